// The server as its own process: acknowledged writes survive kill -9, desktops keep their offline session
// meanwhile, and the back-end console makes the operator on the server machine.
#include "server/server_test_support.h"
#include "support/console_run.h"

#include "backend_console/backend_console.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

#include <csignal>

using namespace veltra;
using namespace veltra::platform;
using veltra::test::Desktop;
using veltra::test::ServerTest;

namespace {

// Adds a server in a child process to the fixture, so a test can end it with a signal while the
// test program, its desktops and its database connection live on.
class ServerProcess : public ServerTest
{
protected:
    // A test may leave the child running, already dead or never started, so its state is looked at
    // first. It is ended and waited for before the base fixture takes down what the child works
    // on.
    void TearDown() override
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
        ServerTest::TearDown();
    }

    void startProcess() { startServerProgram(process); }

    QProcess process;
};

} // namespace

TEST_F(ServerProcess, AcknowledgedWritesSurviveKillNine)
{
    // The account is made while the fixture's own server still runs. The process started next
    // signs the same address in, so the two servers work on one database, one after the other.
    account(QStringLiteral("a@s1.in"), Json {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true}});
    stopServer();
    startProcess();
    auto first = desktop(QStringLiteral("a@s1.in"));
    auto second = desktop(QStringLiteral("a@s1.in"));
    ASSERT_TRUE(first.identity->currentUser().has_value());

    // Two desktops write 1,000 documents between them; the server is killed part-way.
    std::vector<QString> acknowledged;
    // Counts every answer, refused or failed ones included; only the successful ones also enter
    // `acknowledged`.
    int answered = 0;
    bool killed = false;
    // Ties the callbacks below to this scope. It is declared after the variables they capture by
    // reference, so it is destroyed before them.
    QObject context;
    // Takes the store and the path by value and captures nothing, so the coroutine's frame owns
    // what it needs after the loop has moved on.
    const auto write = [](std::shared_ptr<RemoteDocumentStore> store, QString path) -> QCoro::Task<PlatformResult<void>> {
        const Json data = Json {{"schoolId", "S1"}, {"name", "Asha"}};
        co_return co_await store->set(path, data);
    };
    // The writes are started without waiting for one another, so many are still open when the kill
    // comes. The paths run from students/k1_0 and students/k2_0 to students/k1_499 and
    // students/k2_499, each written once.
    for (int i = 0; i < 500; ++i) {
        for (Desktop *d : {&first, &second}) {
            const QString path = QStringLiteral("students/k%1_%2").arg(d == &first ? 1 : 2).arg(i);
            QCoro::connect(write(d->store, path), &context, [&, path](const PlatformResult<void> &done) {
                ++answered;
                if (done) {
                    acknowledged.push_back(path);
                }
                // The 300th acknowledgement triggers the kill. Answers already on their way can
                // still raise the count afterwards, so the flag keeps the signal to one. SIGKILL
                // cannot be caught, so the server gets no chance to finish or flush anything.
                if (!killed && acknowledged.size() >= 300) {
                    killed = true;
                    ::kill(pid_t(process.processId()), SIGKILL);
                }
            });
        }
    }
    ASSERT_TRUE(test::waitUntil([&] { return answered == 1000; }, 120000));
    ASSERT_TRUE(killed);
    process.waitForFinished();
    EXPECT_GE(acknowledged.size(), 300u);
    // Fewer than 1,000 acknowledgements shows that the kill really cut into the writes.
    EXPECT_LT(acknowledged.size(), 1000u);

    // Meanwhile the desktop's session stands offline: a restart without the server restores it.
    RemoteBackendSettings unreachable;
    unreachable.url = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
    const QString sessionFile = folder.filePath(QStringLiteral("desktop-1/session.json"));
    // Built from the session file alone, at an address where the killed server no longer answers.
    RemoteIdentityService restarted(std::make_shared<RemoteBackend>(unreachable), sessionFile);
    ASSERT_TRUE(restarted.currentUser().has_value());
    EXPECT_EQ(restarted.currentUser()->uid, first.identity->currentUser()->uid);
    const auto offlineToken = QCoro::waitFor(restarted.getIdToken(true));
    ASSERT_FALSE(offlineToken.has_value());
    EXPECT_TRUE(offlineToken.error().is("network-request-failed"));
    EXPECT_TRUE(restarted.currentUser().has_value()) << "an unreachable server is no verdict on the session";
    // A sign-in the unreachable server cannot answer is a network failure, not a refusal of the account.
    const auto offlineSignIn = QCoro::waitFor(
        restarted.signInWithEmailAndPassword(QStringLiteral("nobody@school.in"), QStringLiteral("any-password-1")));
    ASSERT_FALSE(offlineSignIn.has_value());
    EXPECT_TRUE(offlineSignIn.error().is("network-request-failed")) << offlineSignIn.error().code.toStdString();

    // After the restart every acknowledged write is there.
    startProcess();
    // Only acknowledged paths are looked up. A write whose answer was lost may or may not have
    // been stored, so nothing is expected of it.
    for (const QString &path : acknowledged) {
        ASSERT_TRUE(stored(path).has_value()) << path.toStdString();
    }
}

TEST_F(ServerProcess, TheConsoleMakesTheOperatorOnTheServerMachine)
{
    qputenv("VELTRA_SERVER_DATABASE", conninfo.toUtf8());
    const auto made = veltra::test::runConsole({QStringLiteral("create-superadmin"), QStringLiteral("--email"),
                                                QStringLiteral("op@veltra.in"), QStringLiteral("--password-stdin")},
                                               QStringLiteral("operator-secret-1\n"));
    // Cleared before the first assertion, since a failing ASSERT leaves the test at once and would
    // pass the variable on to later tests.
    qunsetenv("VELTRA_SERVER_DATABASE");
    ASSERT_EQ(made.code, 0) << made.err.toStdString();
    EXPECT_FALSE(made.out.contains(conninfo));

    // The student belongs to school S2 and the operator's account was given no school, so the read
    // below succeeds through the operator's role alone.
    put(QStringLiteral("students/st_S2"), Json {{"schoolId", "S2"}, {"name", "Bala"}});
    auto op = desktop();
    ASSERT_TRUE(QCoro::waitFor(op.identity->signInWithEmailAndPassword(QStringLiteral("op@veltra.in"),
                                                                        QStringLiteral("operator-secret-1")))
                    .has_value());
    const auto read = QCoro::waitFor(op.store->get(QStringLiteral("students/st_S2")));
    ASSERT_TRUE(read.has_value()) << read.error().toString().toStdString();
    EXPECT_TRUE(read->exists);
}
