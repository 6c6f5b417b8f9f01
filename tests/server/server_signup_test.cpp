/*
 * Runs sign-up against the real server, from the new account through its mailed code to the
 * profile and the request for approval. The code is read back from where the server put it: the
 * outbox folder when no mail host is set, or an SMTP double when one is. The first test uses the
 * fixture's own server, while the mail tests start the server program with their own arguments,
 * since the mail settings are given at its start. The last test checks which permissions on the
 * password file let that program start.
 */
#include "server/server_test_support.h"

#include "smtp_double/smtp_double.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

using namespace veltra;
using namespace veltra::platform;

namespace veltra::test {
namespace {

// Reads codes from the outbox as files, with no help from the server, so it also serves to show
// that nothing was put there.
class ServerSignup : public ServerTest
{
protected:
    // The code of the newest message to `email` in the server's mail folder (no mail channel configured).
    QString mailedCode(const QString &email)
    {
        static const QRegularExpression digits(QStringLiteral("code is (\\d{6})"));
        const QDir outbox(folder.filePath(QStringLiteral("server/outbox")));
        // Sorted by name in reverse, so the first file addressed to `email` is the newest one as
        // long as the names sort by time.
        const QStringList files = outbox.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name | QDir::Reversed);
        for (const QString &name : files) {
            QFile file(outbox.filePath(name));
            if (file.open(QIODevice::ReadOnly)) {
                const QString text = QString::fromUtf8(file.readAll());
                // The line break is part of the comparison, so an address that merely begins with
                // `email` does not match.
                if (text.startsWith(QStringLiteral("To: ") + email + QLatin1Char('\n'))) {
                    return digits.match(text).captured(1);
                }
            }
        }
        // No message to the address gives an empty string, which callers tell apart from a code by
        // its size.
        return {};
    }
};

// An applicant signs up through the server as the desktop does: the account, then its code from the
// server's mail folder, then its profile and request; the server refuses them before the code and never
// shows the applicant its deciders' profiles.
TEST_F(ServerSignup, AnApplicantWritesItsSignUpOnlyAfterTheCodeAndLearnsItsDecidersByUid)
{
    put(QStringLiteral("school_directory/S1"), Json {{"active", true}, {"schoolName", "Sunrise"}, {"tenantId", "T1"}});
    // The only account made here that can decide for S1, so its uid is the whole answer expected
    // from signupDeciders below.
    const QString head = account(QStringLiteral("head@s1.in"),
                                 Json {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true}});
    Desktop applicant = desktop();
    auto made = wait(applicant.identity->createUserWithEmailAndPassword(QStringLiteral("new@s1.in"),
                                                                        QStringLiteral("first-pass-1")));
    ASSERT_TRUE(made.has_value()) << made.error().toString().toStdString();
    EXPECT_FALSE(made->emailVerified);
    const QString uid = made->uid;
    const Json profile {{"email", "new@s1.in"}, {"role", "teacher"}, {"schoolId", "S1"}, {"tenantId", "T1"},
                        {"approved", false}, {"approvalStatus", "pending_school_approval"}};
    const Json request {{"userId", uid.toStdString()}, {"schoolId", "S1"}, {"status", "pending"}};

    // The same write with the same profile succeeds after the code is verified, so the refusal
    // here comes from the unproved address and not from the profile's content.
    auto early = wait(applicant.store->set(QStringLiteral("users/") + uid, profile));
    ASSERT_FALSE(early.has_value());
    EXPECT_EQ(early.error().code, QStringLiteral("permission-denied"));

    ASSERT_TRUE(wait(applicant.identity->sendEmailVerification()).has_value());
    const QString code = mailedCode(QStringLiteral("new@s1.in"));
    ASSERT_EQ(code.size(), 6);
    {
        // The console on the server machine lists the code from the server's data folder, as the operator
        // reads it before giving it out.
        QProcess console;
        // Starts from the test's own environment and adds to it, so the console keeps whatever
        // else it needs to run. The data folder must be the server's own, where the codes are
        // kept.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELTRA_SERVER_DATABASE"), conninfo);
        env.insert(QStringLiteral("VELTRA_SERVER_DATA"), folder.filePath(QStringLiteral("server")));
        console.setProcessEnvironment(env);
        console.start(QCoreApplication::applicationDirPath() + QStringLiteral("/veltra_backend_console"),
                      {QStringLiteral("pending-codes")});
        ASSERT_TRUE(console.waitForFinished(30000));
        const QString listed = QString::fromUtf8(console.readAllStandardOutput());
        EXPECT_EQ(console.exitCode(), 0) << console.readAllStandardError().constData();
        EXPECT_TRUE(listed.contains(QStringLiteral("new@s1.in\t") + code)) << listed.toStdString();
    }
    // Raises the first digit by one and wraps 9 to 0, so 482913 becomes 582913 and 950000 becomes
    // 050000. The result still has six digits and always differs from the real code, so it is
    // refused for its value and not its form.
    QString wrong = code;
    wrong[0] = QChar(u'0' + char16_t((code[0].digitValue() + 1) % 10));
    auto refused = wait(applicant.identity->verifyEmail(wrong));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, QStringLiteral("invalid-verification-code"));
    // The right code still works after one wrong attempt.
    ASSERT_TRUE(wait(applicant.identity->verifyEmail(code)).has_value());
    EXPECT_TRUE(applicant.identity->currentUser()->emailVerified);

    auto written = wait(applicant.store->set(QStringLiteral("users/") + uid, profile));
    ASSERT_TRUE(written.has_value()) << written.error().toString().toStdString();
    // Written after the profile, in the order the desktop keeps.
    auto asked = wait(applicant.store->set(QStringLiteral("user_approvals/") + uid, request));
    ASSERT_TRUE(asked.has_value()) << asked.error().toString().toStdString();

    auto deciders = wait(applicant.identity->signupDeciders());
    ASSERT_TRUE(deciders.has_value()) << deciders.error().toString().toStdString();
    EXPECT_EQ(*deciders, QStringList {head});
    EXPECT_FALSE(wait(applicant.store->get(QStringLiteral("users/") + head)).has_value())
        << "the decider's profile stays closed to the applicant";
    // The same code that succeeded above is sent again by the same account.
    EXPECT_FALSE(wait(applicant.identity->verifyEmail(code)).has_value()) << "a code is used once";
}

// Adds a server process that can be started again with other mail settings, and a reader for the
// messages the SMTP double took in.
class ServerSignupMail : public ServerSignup
{
protected:
    // An ASSERT that fails inside a round skips that round's own kill, so the child is ended here
    // if it still runs, before the base fixture is taken down.
    void TearDown() override
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
        ServerSignup::TearDown();
    }

    // The code in the text body of one submitted message (base64 after the headers).
    static QString codeIn(const QByteArray &message)
    {
        static const QRegularExpression digits(QStringLiteral("code is (\\d{6})"));
        // The first empty line ends the headers; the four bytes skipped are its two line breaks.
        // The base64 decoder passes over the line breaks inside the body.
        const qsizetype split = message.indexOf("\r\n\r\n");
        const QString body = QString::fromUtf8(QByteArray::fromBase64(message.mid(split + 4)));
        // A body that does not name the 15 minutes gives no code, so the caller's size check also
        // covers that the applicant is told how long the code lasts.
        return body.contains(QStringLiteral("15 minutes")) ? digits.match(body).captured(1) : QString();
    }

    QProcess process;
};

// The server with a mail setting mails the code to the applicant, whose code then verifies the account;
// a mail server that does not offer the TLS the setting requires never sees the password, and the
// applicant hears that the code could not be sent. (Without a setting the code goes to the outbox: above.)
TEST_F(ServerSignupMail, TheCodeIsMailedToTheApplicantAndThePasswordOnlyOverTheTlsAsked)
{
    // Each round also hands the password over in a different way, by file in the first and by
    // environment variable in the second. `mailed` stands for both the login and the delivery:
    // without the TLS asked for, neither may happen.
    const struct
    {
        const char *tls;
        bool passwordInFile;
        bool mailed;
    } cases[] = {
        {"none", true, true},      // loopback: a password may go without TLS
        {"starttls", false, false}, // the double offers no STARTTLS
    };
    int round = 0;
    for (const auto &c : cases) {
        // A new double for each round, so its commands and messages belong to that round alone.
        tools::SmtpDouble smtp;
        ASSERT_TRUE(smtp.start());
        const QString passwordFile = folder.filePath(QStringLiteral("smtp-password-%1").arg(round));
        {
            // The inner scope closes the file, and so flushes it, before the server is started and
            // reads it.
            QFile file(passwordFile);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("mail-secret-1\n");
            // The server refuses a password file that others may read, so the permissions are set
            // rather than left to the system's default.
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
        QStringList arguments {QStringLiteral("--smtp-host"), QStringLiteral("127.0.0.1"), QStringLiteral("--smtp-port"),
                               QString::number(smtp.port()), QStringLiteral("--smtp-tls"), QString::fromLatin1(c.tls),
                               QStringLiteral("--smtp-user"), QStringLiteral("codes"), QStringLiteral("--smtp-from"),
                               QStringLiteral("codes@veltra.example")};
        QProcessEnvironment environment;
        if (c.passwordInFile) {
            arguments << QStringLiteral("--smtp-password-file") << passwordFile;
        } else {
            environment.insert(QStringLiteral("VELTRA_SERVER_SMTP_PASSWORD"), QStringLiteral("mail-secret-1"));
        }
        // Only the first round finds the fixture's own server running; later rounds follow a
        // process that was killed at the end of the round before.
        if (round == 0) {
            stopServer();
        }
        startServerProgram(process, arguments, environment);

        const QString email = QStringLiteral("new%1@s1.in").arg(round);
        Desktop applicant = desktop();
        auto made = wait(applicant.identity->createUserWithEmailAndPassword(email, QStringLiteral("first-pass-1")));
        ASSERT_TRUE(made.has_value()) << made.error().toString().toStdString();
        auto sent = wait(applicant.identity->sendEmailVerification());
        // An AUTH command is what would carry the password, so its absence from the double's log
        // shows that the password was not sent.
        const bool authenticated = smtp.commands().filter(QRegularExpression(QStringLiteral("^AUTH"))).size() > 0;
        EXPECT_EQ(authenticated, c.mailed) << c.tls;
        EXPECT_TRUE(mailedCode(email).isEmpty()) << "nothing goes to the outbox with a mail setting";
        if (c.mailed) {
            ASSERT_TRUE(sent.has_value()) << sent.error().toString().toStdString();
            ASSERT_EQ(smtp.messages().size(), 1);
            const QByteArray message = smtp.messages().front();
            EXPECT_TRUE(message.contains("To: <" + email.toUtf8() + ">")) << message.toStdString();
            EXPECT_TRUE(message.contains("From: <codes@veltra.example>")) << message.toStdString();
            const QString code = codeIn(message);
            ASSERT_EQ(code.size(), 6) << message.toStdString();
            ASSERT_TRUE(wait(applicant.identity->verifyEmail(code)).has_value());
            EXPECT_TRUE(applicant.identity->currentUser()->emailVerified);
        } else {
            ASSERT_FALSE(sent.has_value());
            // The applicant is told of the failure, and the account made before it remains.
            EXPECT_EQ(sent.error().code, QStringLiteral("verification-code-not-sent"));
            EXPECT_TRUE(smtp.messages().isEmpty());
        }
        // Ends this round's server so that the same QProcess can be started with the next round's
        // settings.
        process.kill();
        process.waitForFinished();
        ++round;
    }
}

// The SMTP password file is the school's mail password: one its owner and group read (root:veltra 0640, the
// service reading a secret it cannot rewrite) starts the server; one that others may read, or the group may
// write, is refused at start, with the reason, before anything listens.
TEST_F(ServerSignupMail, AnSmtpPasswordFileIsReadByItsOwnerAndGroupOnly)
{
    // `starts` is the expected outcome: true for a server that gets as far as listening, false for
    // one that exits first.
    struct Case
    {
        const char *name;
        QFileDevice::Permissions permissions;
        bool starts;
    };
    const QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const Case cases[] = {
        {"owner only", owner, true},
        {"owner and group read", owner | QFileDevice::ReadGroup, true},
        {"others read", owner | QFileDevice::ReadOther, false},
        {"group writes", owner | QFileDevice::ReadGroup | QFileDevice::WriteGroup, false},
    };
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A file of its own for each case, so no permissions carry over from the case before.
        const QString passwordFile = folder.filePath(QStringLiteral("smtp-password-%1").arg(round));
        {
            QFile file(passwordFile);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("mail-secret-1\n");
            file.setPermissions(c.permissions);
        }
        QProcess server;
        // Puts standard output and standard error into one stream, so the search below finds the
        // listening line and the reason for a refusal wherever they are printed.
        server.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELTRA_SERVER_DATABASE"), conninfo);
        server.setProcessEnvironment(env);
        // Port 0 lets the system pick a free port, and each case has its own data folder, so these
        // servers do not collide with one another.
        server.start(QCoreApplication::applicationDirPath() + QStringLiteral("/veltra_backend_server"),
                     {QStringLiteral("--data"), folder.filePath(QStringLiteral("mode-%1").arg(round)),
                      QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--smtp-host"),
                      QStringLiteral("127.0.0.1"), QStringLiteral("--smtp-from"), QStringLiteral("codes@veltra.example"),
                      QStringLiteral("--smtp-password-file"), passwordFile});
        ++round;
        QByteArray output;
        // Ends when the server listens or when it has exited, so a refusal does not use up the
        // whole minute. True therefore does not yet mean that it listens, and the text is checked
        // again below.
        const bool listening = waitUntil(
            [&] {
                output += server.readAll();
                return output.contains("listening on") || server.state() == QProcess::NotRunning;
            },
            60000);
        // Picks up what was printed between the last read and the exit; a refusal's reason may
        // arrive there.
        output += server.readAll();
        if (c.starts) {
            EXPECT_TRUE(listening && output.contains("listening on")) << output.constData();
            server.kill();
            server.waitForFinished();
            continue;
        }
        // The state comes first because waitForFinished returns false for a process that has
        // already ended.
        ASSERT_TRUE(server.state() == QProcess::NotRunning || server.waitForFinished(20000));
        EXPECT_EQ(server.exitCode(), 2);
        EXPECT_TRUE(output.contains("read by its owner and group only")) << output.constData();
        // The listening line must be absent from the whole output, which shows that the refusal
        // came before the server opened its port.
        EXPECT_FALSE(output.contains("listening on"));
    }
}

} // namespace
} // namespace veltra::test
