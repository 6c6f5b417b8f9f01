/*
 * Runs the back end's console program as a child process and judges it by exit code and printed
 * text. Each test then opens the same accounts from its own process, through the identity service
 * or the document store, to see what the command really stored. That works only because both
 * processes use the same storage. Refusals are told apart by exit code: 1 when the command was
 * understood but the account rules it out, 2 when the command line or the password given is not
 * acceptable.
 */
#include "veltra/platform/backend_folders.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"
#include "veltra/platform/embedded_identity.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace veltra::platform;

namespace {

struct ConsoleRun
{
    int code = -1;
    QString out;
    QString err;
};

// Blocks until the program ends or 60 seconds pass, then collects both output streams, so a test
// can pass several commands one after another and rely on their order.
ConsoleRun console(const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/" VELTRA_BACKEND_CONSOLE_NAME), arguments);
    process.write(input);
    // Closing the channel gives the child an end of input; a command that reads standard input to
    // its end would otherwise keep waiting.
    process.closeWriteChannel();
    process.waitForFinished(60000);
    return ConsoleRun {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
}

} // namespace

TEST(BackendConsoleTest, CreatesASuperAdminWhoCanSignIn)
{
    const ConsoleRun created = console({"create-superadmin", "--email", "Owner@Veltra.in", "--first-name", "Anita",
                                 "--last-name", "Rao"});
    ASSERT_EQ(created.code, 0) << created.err.toStdString();
    // Group 1 takes everything up to the next white space, so the password is captured without the
    // line break after it.
    const auto match = QRegularExpression("Generated password \\(shown once, store it safely\\): (\\S+)").match(created.out);
    ASSERT_TRUE(match.hasMatch()) << created.out.toStdString();
    const QString password = match.captured(1);
    EXPECT_GE(password.size(), 20);

    EmbeddedIdentityService identity;
    auto user = QCoro::waitFor(identity.signInWithEmailAndPassword("owner@veltra.in", password));
    ASSERT_TRUE(user) << user.error().toString().toStdString();
    EXPECT_EQ(user->displayName, "Anita Rao");

    auto backend = EmbeddedBackend::open(BackendFolders::cloudDatabase());
    ASSERT_TRUE(backend);
    EmbeddedDocumentStore documents(*backend);
    auto profile = QCoro::waitFor(documents.get("users/" + user->uid));
    ASSERT_TRUE(profile && profile->exists);
    EXPECT_EQ(profile->data["uid"], user->uid.toStdString());
    EXPECT_EQ(profile->data["email"], "owner@veltra.in");
    EXPECT_EQ(profile->data["role"], "superadmin");
    EXPECT_EQ(profile->data["approved"], true);
    EXPECT_EQ(profile->data["approvalStatus"], "approved");
    EXPECT_EQ(profile->data["firstName"], "Anita");
    EXPECT_EQ(profile->data["lastName"], "Rao");
    EXPECT_TRUE(profile->data.contains("createdAt"));

    // Once only: the same e-mail again is refused, and the password never appears again.
    const ConsoleRun again = console({"create-superadmin", "--email", "owner@veltra.in"});
    EXPECT_EQ(again.code, 1);
    EXPECT_TRUE(again.err.contains("email-already-in-use"));
    const ConsoleRun listed = console({"list-accounts"});
    EXPECT_EQ(listed.code, 0);
    EXPECT_TRUE(listed.out.contains("owner@veltra.in"));
    EXPECT_FALSE(listed.out.contains(password));
    const ConsoleRun dumped = console({"dump", "users"});
    EXPECT_EQ(dumped.code, 0);
    // Compares raw text, so the dump must print compact JSON, with no space after the colon.
    EXPECT_TRUE(dumped.out.contains("\"role\":\"superadmin\""));
    EXPECT_FALSE(dumped.out.contains(password));
}

TEST(BackendConsoleTest, DisablesAndResetsAccounts)
{
    // The line break ends the password and is not part of it: the sign-in below succeeds with
    // first-secret alone.
    ASSERT_EQ(console({"create-superadmin", "--email", "ops@veltra.in", "--password-stdin"}, "first-secret\n").code, 0);
    EXPECT_EQ(console({"create-superadmin", "--email", "short@veltra.in", "--password-stdin"}, "short\n").code, 2);
    EXPECT_EQ(console({"create-superadmin", "--email", "x@veltra.in", "--password", "on-the-command-line"}).code, 2);

    EmbeddedIdentityService identity;
    ASSERT_TRUE(QCoro::waitFor(identity.signInWithEmailAndPassword("ops@veltra.in", "first-secret")));
    ASSERT_TRUE(QCoro::waitFor(identity.sendPasswordResetEmail("ops@veltra.in")));
    EXPECT_TRUE(console({"reset-requests"}).out.contains("ops@veltra.in"));

    ASSERT_EQ(console({"disable", "--email", "ops@veltra.in"}).code, 0);
    // This service signed in before the account was disabled by another process; asking for a
    // forced refresh must notice the change instead of answering from the running session.
    EXPECT_EQ(QCoro::waitFor(identity.getIdToken(true)).error().code, "user-disabled");
    EXPECT_EQ(QCoro::waitFor(identity.signInWithEmailAndPassword("ops@veltra.in", "first-secret")).error().code,
              "user-disabled");
    ASSERT_EQ(console({"enable", "--email", "ops@veltra.in"}).code, 0);

    ASSERT_EQ(console({"reset-password", "--email", "ops@veltra.in", "--password-stdin"}, "second-secret\n").code, 0);
    // Setting a new password also settles the request made above, without a separate command.
    EXPECT_TRUE(console({"reset-requests"}).out.contains("0 open requests"));
    EXPECT_EQ(QCoro::waitFor(identity.signInWithEmailAndPassword("ops@veltra.in", "first-secret")).error().code,
              "wrong-password");
    EXPECT_TRUE(QCoro::waitFor(identity.signInWithEmailAndPassword("ops@veltra.in", "second-secret")));
    EXPECT_EQ(console({"disable", "--email", "nobody@veltra.in"}).code, 1);
    EXPECT_EQ(console({"no-such-command"}).code, 2);
}
