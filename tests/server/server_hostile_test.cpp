// The server against a hostile client: bodies refused from their headers before they are read, slow and
// unauthenticated connections closed after their window, live messages over the limit, no plain listening
// off the loopback address, desktops and the console that refuse plain addresses off the loopback, and
// headers a client writes that change nothing.
#include "server/server_test_support.h"
#include "support/console_run.h"
#include "sync/local_store_fixture.h"

#include "backend_console/backend_console.h"
#include "veltra/foundation/json_text.h"
#include "veltra/platform/embedded_identity.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpSocket>
#include <QTextStream>
#include <QWebSocket>

#include <qcoro/qcoronetworkreply.h>

using namespace veltra;
using namespace veltra::platform;
using veltra::test::ServerTest;

namespace {

// The resident memory of a process, in kilobytes (0 when unknown).
qint64 residentKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return 0;
}

class ServerHostile : public ServerTest
{
protected:
    void TearDown() override
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
        hostile.reset();
        ServerTest::TearDown();
    }

    QString serverProgram() const
    {
        return QCoreApplication::applicationDirPath() + QStringLiteral("/veltra_backend_server");
    }

    // The server program on the test's database, on the port the in-process server had.
    void startProcess()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELTRA_SERVER_DATABASE"), conninfo);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(serverProgram(), {QStringLiteral("--data"), folder.filePath(QStringLiteral("server")),
                                        QStringLiteral("--port"), QString::number(port)});
        ASSERT_TRUE(process.waitForReadyRead(20000)) << "the server did not start";
        ASSERT_TRUE(process.readLine().startsWith("listening on"));
    }

    // A second server in this process on the same database, with short windows, on a port of its own.
    quint16 startHostileServer(std::chrono::milliseconds window, int perPeer = 64)
    {
        return startHostileServer([&](server::BackendServerOptions &options) {
            options.headWindow = window;
            options.liveAuthWindow = window;
            options.maxLivePerPeer = perPeer;
        });
    }
    quint16 startHostileServer(const std::function<void(server::BackendServerOptions &)> &adjust)
    {
        server::BackendServerOptions options;
        options.conninfo = conninfo;
        options.dataFolder = folder.filePath(QStringLiteral("hostile"));
        options.workers = 0;
        options.maxLiveMessageBytes = 64 * 1024;
        adjust(options);
        hostile = std::make_unique<server::BackendServer>(options);
        EXPECT_TRUE(hostile->open().has_value());
        return hostile->listen(QHostAddress::LocalHost, 0);
    }

    QProcess process;
    std::unique_ptr<server::BackendServer> hostile;
};

} // namespace

TEST_F(ServerHostile, ADeclaredBodyOverTheLimitIsRefusedBeforeItIsRead)
{
    stopServer();
    startProcess();
    const qint64 before = residentKb(process.processId());
    ASSERT_GT(before, 0);
    const qint64 declared = qint64(200) * 1024 * 1024;
    const QByteArray head = "POST /v1/documents/get HTTP/1.1\r\nHost: server\r\nContent-Type: application/json\r\n"
                            "Content-Length: "
        + QByteArray::number(declared) + "\r\n\r\n";

    // The answer comes from the head alone: not a byte of the body was sent.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(socket.waitForConnected(10000));
    socket.write(head);
    QByteArray answer;
    ASSERT_TRUE(test::waitUntil([&] {
        answer += socket.readAll();
        return answer.contains("\r\n\r\n") || socket.state() != QAbstractSocket::ConnectedState;
    }, 20000));
    answer += socket.readAll();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 413")) << answer.left(200).toStdString();

    // A client that sends its body all the same is cut off: the server never holds it.
    QTcpSocket pushing;
    pushing.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(pushing.waitForConnected(10000));
    qint64 flushed = 0;
    QObject::connect(&pushing, &QTcpSocket::bytesWritten, &pushing, [&](qint64 n) { flushed += n; });
    pushing.write(head);
    const QByteArray chunk(256 * 1024, 'x');
    int stalls = 0;
    while (flushed < declared && pushing.state() == QAbstractSocket::ConnectedState && stalls < 30) {
        if (pushing.bytesToWrite() == 0) {
            pushing.write(chunk);
        }
        const qint64 had = flushed;
        pushing.waitForBytesWritten(100);
        pushing.readAll();
        stalls = flushed == had ? stalls + 1 : 0;
    }
    EXPECT_LT(flushed, declared) << "the server took the whole body";
    EXPECT_LT(residentKb(process.processId()) - before, 32 * 1024) << "kilobytes the server grew by";

    // A declared length within the limit is answered as before.
    QTcpSocket small;
    small.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(small.waitForConnected(10000));
    const QByteArray body = R"({"path":"students/x"})";
    small.write("POST /v1/documents/get HTTP/1.1\r\nHost: server\r\nContent-Type: application/json\r\nContent-Length: "
                + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray reply;
    ASSERT_TRUE(test::waitUntil([&] {
        reply += small.readAll();
        return reply.contains("\r\n\r\n");
    }, 20000));
    EXPECT_FALSE(reply.startsWith("HTTP/1.1 413")) << reply.left(200).toStdString();
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 ")) << reply.left(200).toStdString();
}

TEST_F(ServerHostile, PlainListeningOffTheLoopbackAddressRefusesToStart)
{
    QProcess refused;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELTRA_SERVER_DATABASE"), conninfo);
    refused.setProcessEnvironment(env);
    refused.start(serverProgram(), {QStringLiteral("--data"), folder.filePath(QStringLiteral("plain")),
                                    QStringLiteral("--listen"), QStringLiteral("0.0.0.0"), QStringLiteral("--port"),
                                    QStringLiteral("0")});
    ASSERT_TRUE(refused.waitForFinished(20000));
    EXPECT_EQ(refused.exitCode(), 2);
    EXPECT_TRUE(refused.readAllStandardError().contains("--tls-cert")) << "the reason is named";
}

TEST_F(ServerHostile, SlowUnauthenticatedAndOversizedConnectionsAreClosed)
{
    account(QStringLiteral("ravi@s1.in"), Json {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", true}});
    auto teacher = desktop(QStringLiteral("ravi@s1.in"));
    const auto token = wait(teacher.identity->getIdToken(false));
    ASSERT_TRUE(token.has_value());
    const quint16 at = startHostileServer(std::chrono::milliseconds(300));
    ASSERT_GT(at, 0);

    // An authenticated live connection, opened first.
    QWebSocket big;
    bool bigClosed = false;
    std::vector<QString> answers;
    QObject::connect(&big, &QWebSocket::disconnected, &big, [&] { bigClosed = true; });
    QObject::connect(&big, &QWebSocket::textMessageReceived, &big, [&](const QString &text) { answers.push_back(text); });
    big.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/live").arg(at)));
    ASSERT_TRUE(test::waitUntil([&] { return big.state() == QAbstractSocket::ConnectedState; }, 10000));
    big.sendTextMessage(QString::fromStdString(json::dumpText(Json {{"op", "auth"}, {"token", token->toStdString()}})));
    ASSERT_TRUE(test::waitUntil([&] { return !answers.empty(); }, 10000));
    ASSERT_TRUE(answers.front().contains(QStringLiteral("\"ok\":true"))) << answers.front().toStdString();

    // A head that never ends is closed after its window.
    QTcpSocket slow;
    slow.connectToHost(QHostAddress::LocalHost, at);
    ASSERT_TRUE(test::waitUntil([&] { return slow.state() == QAbstractSocket::ConnectedState; }, 10000));
    slow.write("POST /v1/documents/get HTTP/1.1\r\nHost: ser");
    EXPECT_TRUE(test::waitUntil([&] { return slow.state() == QAbstractSocket::UnconnectedState; }, 20000));

    // A live connection that never authenticates is closed after its window; the authenticated one, whose
    // window ended before, stays.
    QWebSocket silent;
    bool silentClosed = false;
    QObject::connect(&silent, &QWebSocket::disconnected, &silent, [&] { silentClosed = true; });
    silent.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/live").arg(at)));
    EXPECT_TRUE(test::waitUntil([&] { return silentClosed; }, 20000));
    EXPECT_FALSE(bigClosed);

    // A message over the limit closes its connection.
    big.sendTextMessage(QString(128 * 1024, QLatin1Char('x')));
    EXPECT_TRUE(test::waitUntil([&] { return bigClosed; }, 20000));

    // A WebSocket anywhere but the live path is refused.
    QWebSocket elsewhere;
    bool elsewhereDone = false;
    QObject::connect(&elsewhere, &QWebSocket::disconnected, &elsewhere, [&] { elsewhereDone = true; });
    QObject::connect(&elsewhere, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), &elsewhere,
                     [&](QAbstractSocket::SocketError) { elsewhereDone = true; });
    elsewhere.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/documents/get").arg(at)));
    ASSERT_TRUE(test::waitUntil([&] { return elsewhereDone; }, 10000));
    EXPECT_NE(elsewhere.state(), QAbstractSocket::ConnectedState);
}

TEST_F(ServerHostile, LiveConnectionsFromOneAddressAreCapped)
{
    const quint16 at = startHostileServer(std::chrono::minutes(5), 3);
    ASSERT_GT(at, 0);
    std::vector<std::unique_ptr<QWebSocket>> sockets;
    int closed = 0;
    int connected = 0;
    for (int i = 0; i < 5; ++i) {
        auto socket = std::make_unique<QWebSocket>();
        QObject::connect(socket.get(), &QWebSocket::connected, socket.get(), [&] { ++connected; });
        QObject::connect(socket.get(), &QWebSocket::disconnected, socket.get(), [&] { ++closed; });
        socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/live").arg(at)));
        sockets.push_back(std::move(socket));
    }
    // Nothing but the cap closes a connection here (the window is minutes long).
    ASSERT_TRUE(test::waitUntil([&] { return closed >= 2; }, 20000));
    EXPECT_EQ(hostile->liveConnectionCount(), 3U);
}

TEST_F(ServerHostile, PlainAddressesOffTheLoopbackAreRefusedByDesktopAndConsole)
{
    struct Case
    {
        const char *url;
        bool refused;
    };
    const Case cases[] = {{"http://10.1.2.3:8471", true},  {"ws://school-server:8471/v1/live", true},
                          {"http://127.0.0.1:8471", false}, {"http://localhost:8471", false},
                          {"http://[::1]:8471", false},      {"https://10.1.2.3:8471", false}};
    for (const Case &c : cases) {
        EXPECT_EQ(!RemoteBackendSettings::plainTransportRefusal(QUrl(QString::fromLatin1(c.url))).isEmpty(), c.refused)
            << c.url;
    }
    // A desktop pointed at a plain address on the network sends nothing there.
    RemoteBackendSettings settings;
    settings.url = QUrl(QStringLiteral("http://10.1.2.3:8471"));
    auto backend = std::make_shared<RemoteBackend>(settings);
    const auto answered = wait(backend->call(QStringLiteral("/v1/time"), Json::object()));
    ASSERT_FALSE(answered.has_value());
    EXPECT_EQ(answered.error().code, QStringLiteral("failed-precondition"));

    // The console refuses before it asks for the operator's password.
    const auto refused = veltra::test::runConsole({QStringLiteral("--backend"), QStringLiteral("http://10.1.2.3:8471"),
                                                   QStringLiteral("--operator-email"), QStringLiteral("op@veltra.in"),
                                                   QStringLiteral("dump")});
    EXPECT_NE(refused.code, 0);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("not encrypted"))) << refused.err.toStdString();
}

TEST_F(ServerHostile, HeadersAClientWritesChangeNothing)
{
    account(QStringLiteral("ravi@s1.in"), Json {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", true}});
    put(QStringLiteral("students/st_S2"), Json {{"schoolId", "S2"}, {"name", "Other"}});
    auto teacher = desktop(QStringLiteral("ravi@s1.in"));
    const auto token = wait(teacher.identity->getIdToken(false));
    ASSERT_TRUE(token.has_value());
    QNetworkAccessManager network;
    const auto post = [&](const QString &path, const Json &body, QList<std::pair<QByteArray, QByteArray>> headers) {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        for (const auto &[name, value] : headers) {
            request.setRawHeader(name, value);
        }
        QNetworkReply *reply = network.post(request, QByteArray::fromStdString(json::dumpText(body)));
        EXPECT_TRUE(test::waitUntil([reply] { return reply->isFinished(); }, 20000));
        reply->deleteLater();
        return std::make_pair(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll());
    };
    // Wrong passwords with a new installation header each time: the address is what counts. The clock stands
    // still while they are sent (set with the server stopped, so no worker reads it while it changes): a slow
    // machine's requests would otherwise outlast the back-off and pass it.
    stopServer();
    test::FakeClockScope clock(QDateTime::currentDateTime());
    startServer();
    std::map<int, int> statuses;
    for (int i = 0; i < EmbeddedIdentityService::kPairFreeFailures + 3; ++i) {
        const auto [status, body] = post(QStringLiteral("/v1/identity/signIn"),
                                         Json {{"email", "ravi@s1.in"}, {"password", "wrong-pass-0"}},
                                         {{"X-Veltra-Installation", QByteArray::number(i) + "-rotated"}});
        ++statuses[status];
    }
    EXPECT_EQ(statuses[429], 3);
    EXPECT_EQ(statuses[400] + statuses[401] + statuses[403], EmbeddedIdentityService::kPairFreeFailures);

    // A preview header from an account that is not the operator reaches nothing more.
    const QByteArray bearer = "Bearer " + token->toLatin1();
    const auto plain = post(QStringLiteral("/v1/documents/get"), Json {{"path", "students/st_S2"}},
                            {{"Authorization", bearer}});
    const auto previewing = post(QStringLiteral("/v1/documents/get"), Json {{"path", "students/st_S2"}},
                                 {{"Authorization", bearer}, {"X-Veltra-Preview-School", "S2"}});
    EXPECT_EQ(plain.first, 403);
    EXPECT_EQ(previewing.first, plain.first);
}
