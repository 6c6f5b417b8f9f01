// The server's connections to PostgreSQL: bounded by its settings whatever the desktops do (sign-ins and
// sign-outs, file and push calls on every worker, live listeners), and a database that cannot take another
// connection refuses a request clearly, then serves the next once it can, without a restart.
#include "server/server_test_support.h"

#include "store/pg_connection.h"
#include "veltra/platform/remote_file_storage.h"
#include "veltra/platform/remote_push_messaging.h"

using namespace veltra;
using namespace veltra::platform;
using veltra::test::ServerTest;

namespace {

class ServerDatabaseConnections : public ServerTest
{
protected:
    // Client connections to the test's database but the one that counts (whoever holds them; PostgreSQL's own
    // workers, autovacuum say, are not clients).
    int connectionsHeld()
    {
        if (!counter) {
            auto opened = server::PgConnection::open(conninfo);
            EXPECT_TRUE(opened.has_value());
            if (!opened) {
                return -1;
            }
            counter = std::move(*opened);
        }
        auto rows = counter->exec("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                                  "AND pid <> pg_backend_pid() AND backend_type = 'client backend'");
        EXPECT_TRUE(rows.has_value());
        return rows ? int(rows->int64(0, 0)) : -1;
    }

    // The server again, with `workers` and at most `bound` connections to the database; answers what the
    // test's own side holds without it.
    int restartServer(int workers, int bound, std::chrono::milliseconds callerLifetime = std::chrono::seconds(2))
    {
        stopServer();
        const int own = connectionsHeld();
        server::BackendServerOptions options;
        options.conninfo = conninfo;
        options.dataFolder = folder.filePath(QStringLiteral("server"));
        options.workers = workers;
        options.maxDatabaseConnections = bound;
        options.callerLifetime = callerLifetime;
        server = std::make_unique<server::BackendServer>(options);
        auto opened = server->open();
        EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().toString().toStdString());
        port = server->listen(QHostAddress::LocalHost, port);
        EXPECT_NE(port, 0);
        return own;
    }

    std::unique_ptr<server::PgConnection> counter;
};

const Json kTeacher {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", true}, {"approvalStatus", "approved"}};

TEST_F(ServerDatabaseConnections, SignInsSessionsAndListenersNeverRaiseTheServersConnectionsPastItsBound)
{
    // More sign-ins than the test cluster has connection slots (200).
    constexpr int kSignIns = 240;
    const int bound = server::BackendServer::databaseConnectionsFor(4);
    const int own = restartServer(4, bound);
    const QString email = QStringLiteral("t@s1.in");
    const QString uid = account(email, kTeacher);
    const int atStart = connectionsHeld() - own;
    EXPECT_LE(atStart, bound);

    for (int i = 0; i < kSignIns; ++i) {
        auto desk = desktop(email);
        ASSERT_TRUE(desk.identity->currentUser().has_value()) << "sign-in " << i;
        // Calls that decide access on whichever worker takes them, and a live listener now and then.
        RemoteFileStorage files(desk.backend);
        (void)wait(files.getMetadata(QStringLiteral("homework/S1/none.pdf")));
        RemotePushMessaging push(desk.backend, folder.filePath(QStringLiteral("push-%1.json").arg(i)));
        (void)wait(push.subscribeToTopic(QStringLiteral("school_S1_teacher")));
        if (i % 20 == 0) {
            bool heard = false;
            auto listening = desk.store->listenDocument(QStringLiteral("users/") + uid,
                                                        [&](const PlatformResult<DocumentSnapshot> &r) { heard = r.has_value(); });
            ASSERT_TRUE(test::waitUntil([&] { return heard; })) << "listener " << i;
        }
        ASSERT_TRUE(wait(desk.identity->signOut()).has_value()) << "sign-out " << i;
        if (i % 40 == 39) {
            EXPECT_LE(connectionsHeld() - own, bound) << "after " << i + 1 << " sign-ins";
        }
    }
    const int after = connectionsHeld() - own;
    EXPECT_LE(after, bound) << "at start " << atStart;
    EXPECT_LE(after, atStart + 1) << "the sign-ins left connections behind";

    // The server still answers.
    auto last = desktop(email);
    const auto profile = wait(last.store->get(QStringLiteral("users/") + uid));
    ASSERT_TRUE(profile.has_value()) << profile.error().toString().toStdString();
    EXPECT_TRUE(profile->exists);
}

TEST_F(ServerDatabaseConnections, ASettingBelowWhatTheWorkersNeedLowersTheWorkers)
{
    const int own = restartServer(24, server::BackendServer::databaseConnectionsFor(3));
    EXPECT_EQ(server->options().workers, 3);
    const QString email = QStringLiteral("t@s1.in");
    account(email, kTeacher);
    for (int i = 0; i < 12; ++i) {
        auto desk = desktop(email);
        RemoteFileStorage files(desk.backend);
        (void)wait(files.getMetadata(QStringLiteral("homework/S1/none.pdf")));
    }
    EXPECT_LE(connectionsHeld() - own, server::BackendServer::databaseConnectionsFor(3));

    stopServer();
    server::BackendServerOptions tooFew;
    tooFew.conninfo = conninfo;
    tooFew.dataFolder = folder.filePath(QStringLiteral("server"));
    tooFew.maxDatabaseConnections = server::BackendServer::minDatabaseConnections() - 1;
    server = std::make_unique<server::BackendServer>(tooFew);
    const auto refused = server->open();
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message.contains(QString::number(server::BackendServer::minDatabaseConnections())));
}

TEST_F(ServerDatabaseConnections, ARequestTheDatabaseCannotConnectIsRefusedClearlyAndTheNextSucceedsWithoutARestart)
{
    // Every request checks its token against the accounts in the database (none kept from an earlier one).
    restartServer(2, 0, std::chrono::milliseconds(1));
    const QString email = QStringLiteral("t@s1.in");
    const QString uid = account(email, kTeacher);
    auto desk = desktop(email);
    ASSERT_TRUE(wait(desk.store->get(QStringLiteral("users/") + uid)).has_value());

    // The server's sessions ended by the database, then every slot they left taken by others.
    ASSERT_GE(connectionsHeld(), 0);
    ASSERT_TRUE(counter->exec("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = "
                              "current_database() AND pid <> pg_backend_pid() AND backend_type = 'client backend'")
                    .has_value());
    // Gone once PostgreSQL has ended them (the listening connection, tried again every second, may be back).
    ASSERT_TRUE(test::waitUntil([&] { return connectionsHeld() <= 1; }));
    std::vector<std::unique_ptr<server::PgConnection>> hogs;
    while (hogs.size() < 400) {
        auto opened = server::PgConnection::open(conninfo);
        if (!opened) {
            break;
        }
        hogs.push_back(std::move(*opened));
    }
    ASSERT_LT(hogs.size(), 400u) << "the cluster never ran out of connections";
    counter.reset();
    raw.reset();

    const auto refused = wait(desk.store->get(QStringLiteral("users/") + uid));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().is("unavailable")) << refused.error().toString().toStdString();

    hogs.clear();
    const auto served = wait(desk.store->get(QStringLiteral("users/") + uid));
    ASSERT_TRUE(served.has_value()) << served.error().toString().toStdString();
    EXPECT_TRUE(served->exists);
}

} // namespace
