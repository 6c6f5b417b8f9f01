/*
 * Gives the server tests a cleared database, a running server and signed-in desktops. SetUp opens
 * the test's own account and document stores on the same database the server uses, so put and
 * stored reach documents directly while desktops go through HTTP. The port the first server gets
 * is kept and shared by later restarts, the server program and each new desktop's URL.
 */
#include "server/server_test_support.h"

#include "store/pg_account_store.h"
#include "veltra/platform/password_hashing.h"

#include <QCoreApplication>
#include <QDir>
#include <QHostAddress>
#include <QTcpServer>

namespace veltra::test {

using namespace veltra::platform;


void ServerTest::SetUp()
{
    QString whyNot;
    PgTestCluster *cluster = PgTestCluster::shared(&whyNot);
    // The skip returns from here, leaving the server and the stores null; TearDown has to cope
    // with that.
    if (!cluster) {
        GTEST_SKIP() << whyNot.toStdString();
    }
    failures = std::make_unique<FailureWatch>();
    conninfo = cluster->sharedDatabase();
    ASSERT_TRUE(folder.isValid());
    // The server's accounts, in the same database.
    auto accounts = server::PgAccountStore::open(conninfo);
    ASSERT_TRUE(accounts.has_value()) << accounts.error().toString().toStdString();
    // The database is shared between tests, so accounts and documents left by an earlier one are
    // cleared before the server starts.
    ASSERT_TRUE((*accounts)->clearAll().has_value());
    admin = std::make_unique<IdentityAdmin>(QString(), PasswordHashing::cheapest(), *accounts);
    auto opened = server::PgDocumentStore::open(conninfo);
    ASSERT_TRUE(opened.has_value()) << opened.error().toString().toStdString();
    raw = *opened;
    ASSERT_TRUE(raw->clearAll().has_value());
    startServer();
}

void ServerTest::startServerProgram(QProcess &process, const QStringList &arguments,
                                    const QProcessEnvironment &environment)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELTRA_SERVER_DATABASE"), conninfo);
    // Inserted last, so the caller's variables win over the system's and over the database set
    // above.
    env.insert(environment);
    process.setProcessEnvironment(env);
    // Errors go to the test's own error output, which leaves standard output for the "listening
    // on" line read below.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/veltra_backend_server"),
                  QStringList {QStringLiteral("--data"), folder.filePath(QStringLiteral("server")),
                               QStringLiteral("--port"), QString::number(port)}
                      + arguments);
    ASSERT_TRUE(process.waitForReadyRead(20000)) << "the server did not start";
    ASSERT_TRUE(process.readLine().startsWith("listening on"));
}

// A skip inside ServerTest::SetUp ends only that call, so a derived fixture must stop its own
// setup when this answers false.
bool ServerTest::setUpOfficeWork()
{
    ServerTest::SetUp();
    if (IsSkipped()) {
        return false;
    }
    officeWork = true;
    return true;
}

void ServerTest::TearDown()
{
    // The server goes first, so the failures are read once it can add no more. `failures` is null
    // after a skip.
    server.reset();
    if (officeWork && failures) {
        const QStringList seen = failures->seen();
        EXPECT_TRUE(seen.isEmpty()) << "refused or not written during the office's own work:\n"
                                    << seen.join(QLatin1Char('\n')).toStdString();
    }
}

void ServerTest::startServer()
{
    server::BackendServerOptions options;
    options.conninfo = conninfo;
    options.dataFolder = folder.filePath(QStringLiteral("server"));
    options.maxBodyBytes = 64 * 1024;
    server = std::make_unique<server::BackendServer>(options);
    auto opened = server->open();
    ASSERT_TRUE(opened.has_value()) << opened.error().toString().toStdString();
    // The first call passes 0 and keeps the port it is given; a call after stopServer asks for
    // that number again, so desktops made earlier still point at the server.
    port = server->listen(QHostAddress::LocalHost, port);
    ASSERT_NE(port, 0);
}

void ServerTest::stopServer()
{
    server.reset();
}

// The account comes first because its uid names the profile document. The e-mail given here
// replaces one in `profile`; a failed creation is recorded and answers an empty uid.
QString ServerTest::account(const QString &email, const Json &profile)
{
    auto created = admin->createAccount(email, QString::fromLatin1(kPassword));
    EXPECT_TRUE(created.has_value()) << (created ? "" : created.error().toString().toStdString());
    if (!created) {
        return {};
    }
    Json data = profile;
    data["email"] = email.toStdString();
    put(QStringLiteral("users/") + created->user.uid, data);
    return created->user.uid;
}

Desktop ServerTest::desktop(const QString &email, QString sessionFile)
{
    RemoteBackendSettings settings;
    settings.url = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
    // The counter rises even when a session file is passed in, so a desktop reopening an old
    // session has a new installation id. The first desktop gets "desktop-1" and, by default,
    // desktop-1/session.json.
    settings.installationId = QStringLiteral("desktop-%1").arg(++desktops);
    Desktop d;
    d.backend = std::make_shared<RemoteBackend>(settings);
    if (sessionFile.isEmpty()) {
        sessionFile = folder.filePath(QStringLiteral("desktop-%1/session.json").arg(desktops));
    }
    d.identity = std::make_shared<RemoteIdentityService>(d.backend, sessionFile);
    // The backend keeps this callback and the identity was built on that backend, so a strong
    // capture could make them own each other. The locked `self` keeps the identity alive across
    // the co_await, after which no capture is touched.
    std::weak_ptr<RemoteIdentityService> weak = d.identity;
    d.backend->setTokenSource([weak](bool force) -> QCoro::Task<std::optional<QString>> {
        auto self = weak.lock();
        if (!self || !self->currentUser()) {
            co_return std::nullopt;
        }
        auto token = co_await self->getIdToken(force);
        co_return token ? std::optional(*token) : std::nullopt;
    });
    d.store = std::make_shared<RemoteDocumentStore>(d.backend);
    d.store->setPollInterval(50);
    // Without an e-mail the desktop stays signed out, and its token source answers nothing.
    if (!email.isEmpty()) {
        auto signedIn = wait(d.identity->signInWithEmailAndPassword(email, QString::fromLatin1(kPassword)));
        EXPECT_TRUE(signedIn.has_value()) << (signedIn ? "" : signedIn.error().toString().toStdString());
    }
    return d;
}

void ServerTest::put(const QString &path, const Json &data)
{
    // Laid down as the back end's seeding writer: a record desks hold copies of takes no blind write.
    WriteBatch batch;
    batch.replace(path, data, QStringLiteral("seeding"));
    auto done = raw->commitChecked(batch);
    ASSERT_TRUE(done.has_value()) << done.error().toString().toStdString();
}

// A failed read and a missing document both answer nullopt.
std::optional<Json> ServerTest::stored(const QString &path)
{
    auto snapshot = raw->getVersioned(path, nullptr);
    if (!snapshot || !snapshot->exists) {
        return std::nullopt;
    }
    return snapshot->data;
}

server::Reply ServerTest::call(const QString &path, const QByteArray &body, const QByteArray &authorization)
{
    server::BackendServer::Incoming in;
    in.path = path;
    in.method = QByteArrayLiteral("POST");
    in.authorization = authorization;
    in.body = body;
    return wait(server->handle(in));
}

} // namespace veltra::test
