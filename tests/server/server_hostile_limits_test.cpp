// The server against clients that hold on to it without an account: bodies nested too deep, bodies that
// trickle, idle and too many connections (a trusted proxy's in either address form), heads the HTTP layer
// would read otherwise than the guard, requests sent behind others, large bodies without a token, listeners
// the rules refuse or too many of them, sign-up floods from one address, and a stored file's content type
// that would split an answer.
#include "server/server_test_support.h"
#include "sync/local_store_fixture.h"

#include "http/request_guard.h"
#include "http/webhook_calls.h"
#include "store/pg_connection.h"
#include "veltra/foundation/json_text.h"
#include "veltra/platform/embedded_identity.h"
#include "veltra/platform/file_storage.h"
#include "veltra/platform/remote_file_storage.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>

#include <memory>
#include <set>

using namespace veltra;
using namespace veltra::platform;
using veltra::test::ServerTest;

namespace {

// Text nested `depth` deep: [[[...]]] inside an object's "email".
QByteArray nestedBody(int depth)
{
    return "{\"email\":" + QByteArray(depth - 1, '[') + QByteArray(depth - 1, ']') + ",\"password\":\"x\"}";
}

QByteArray post(const QByteArray &path, const QByteArray &body, const QByteArray &extraHeaders = {})
{
    return "POST " + path + " HTTP/1.1\r\nHost: server\r\nContent-Type: application/json\r\n" + extraHeaders
        + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

class ServerHostileLimits : public ServerTest
{
protected:
    void TearDown() override
    {
        sockets.clear();
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
        hostile.reset();
        ServerTest::TearDown();
    }

    // A server in this process on the test's database with its own limits, on a port of its own.
    quint16 startHostile(const std::function<void(server::BackendServerOptions &)> &adjust,
                         const QHostAddress &listenOn = QHostAddress::LocalHost)
    {
        server::BackendServerOptions options;
        options.conninfo = conninfo;
        options.dataFolder = folder.filePath(QStringLiteral("hostile"));
        options.workers = 0;
        adjust(options);
        hostile = std::make_unique<server::BackendServer>(options);
        EXPECT_TRUE(hostile->open().has_value());
        return hostile->listen(listenOn, 0);
    }

    // A connection to the port, from that loopback address; kept until the test ends.
    QTcpSocket *connectFrom(quint16 at, const QHostAddress &from = QHostAddress::LocalHost)
    {
        auto socket = std::make_unique<QTcpSocket>();
        socket->bind(from);
        socket->connectToHost(QHostAddress::LocalHost, at);
        EXPECT_TRUE(socket->waitForConnected(10000));
        sockets.push_back(std::move(socket));
        return sockets.back().get();
    }

    // The answer's head and what came of the body once the answer's end (or the connection's) arrived.
    static QByteArray answerOn(QTcpSocket *socket)
    {
        QByteArray answer;
        test::waitUntil([&] {
            answer += socket->readAll();
            const qsizetype head = answer.indexOf("\r\n\r\n");
            if (head < 0) {
                return socket->state() != QAbstractSocket::ConnectedState;
            }
            const qsizetype at = answer.toLower().indexOf("content-length:");
            if (at < 0 || at > head) {
                return true;
            }
            const qsizetype end = answer.indexOf("\r\n", at);
            const qint64 length = answer.mid(at + 15, end - at - 15).trimmed().toLongLong();
            return answer.size() >= head + 4 + length || socket->state() != QAbstractSocket::ConnectedState;
        }, 20000);
        return answer;
    }

    static bool closedByServer(QTcpSocket *socket)
    {
        return test::waitUntil([socket] {
            socket->readAll();
            return socket->state() == QAbstractSocket::UnconnectedState;
        }, 20000);
    }

    QProcess process;
    std::unique_ptr<server::BackendServer> hostile;
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
};

} // namespace

// A body nested deeper than the limit is refused while it is parsed, and the server program lives on; the
// live channel refuses such a message the same way and keeps its connection.
TEST_F(ServerHostileLimits, BodiesAndMessagesNestedTooDeepAreRefused)
{
    struct Case
    {
        const char *name;
        int depth;
        bool refused;
    };
    const Case cases[] = {
        {"at the limit", json::kMaxOutsideTextDepth, false},
        {"one deeper", json::kMaxOutsideTextDepth + 1, true},
        {"twenty thousand deep", 20000, true},
    };
    stopServer();
    startServerProgram(process);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTcpSocket *socket = connectFrom(port);
        socket->write(post("/v1/identity/signIn", nestedBody(c.depth)));
        const QByteArray answer = answerOn(socket);
        ASSERT_TRUE(answer.startsWith("HTTP/1.1 ")) << answer.left(200).toStdString();
        EXPECT_EQ(answer.contains("nested at most"), c.refused) << answer.left(400).toStdString();
    }
    // The program still answers.
    QTcpSocket *after = connectFrom(port);
    after->write("GET /v1/time HTTP/1.1\r\nHost: server\r\n\r\n");
    EXPECT_TRUE(answerOn(after).startsWith("HTTP/1.1 200")) << "the server program ended";
    EXPECT_EQ(process.state(), QProcess::Running);

    account(QStringLiteral("ravi@s1.in"), Json {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", true}});
    auto teacher = desktop(QStringLiteral("ravi@s1.in"));
    const auto token = wait(teacher.identity->getIdToken(false));
    ASSERT_TRUE(token.has_value());
    QWebSocket live;
    std::vector<QString> answers;
    QObject::connect(&live, &QWebSocket::textMessageReceived, &live, [&](const QString &text) { answers.push_back(text); });
    live.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/live").arg(port)));
    ASSERT_TRUE(test::waitUntil([&] { return live.state() == QAbstractSocket::ConnectedState; }, 10000));
    live.sendTextMessage(QString::fromLatin1("{\"op\":\"auth\",\"token\":" + QByteArray(5000, '[') + QByteArray(5000, ']') + "}"));
    ASSERT_TRUE(test::waitUntil([&] { return !answers.empty(); }, 10000));
    EXPECT_TRUE(answers.front().contains(QStringLiteral("invalid-argument"))) << answers.front().toStdString();
    live.sendTextMessage(QString::fromStdString(json::dumpText(Json {{"op", "auth"}, {"token", token->toStdString()}})));
    ASSERT_TRUE(test::waitUntil([&] { return answers.size() >= 2; }, 10000));
    EXPECT_TRUE(answers.back().contains(QStringLiteral("\"ok\":true"))) << answers.back().toStdString();
}

// Connections that hold the server without moving are closed by the state their window leaves: a body that
// stops, a connection idle after its answer; a request under way in time is answered.
TEST_F(ServerHostileLimits, BodiesThatTrickleAndIdleConnectionsAreClosed)
{
    const quint16 at = startHostile([](server::BackendServerOptions &options) {
        options.headWindow = std::chrono::minutes(5);
        options.bodyWindow = std::chrono::milliseconds(300);
        options.minBodyBytesPerSecond = 1024 * 1024 * 1024;
        options.keepAliveWindow = std::chrono::milliseconds(300);
    });
    ASSERT_GT(at, 0);
    struct Case
    {
        const char *name;
        QByteArray bytes;
        // An answer comes before the connection closes.
        bool answered;
    };
    const QByteArray body = R"({"path":"students/x"})";
    const Case cases[] = {
        {"a body that stops short", post("/v1/documents/get", body).chopped(5), false},
        {"a connection idle after its answer", post("/v1/documents/get", body), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTcpSocket *socket = connectFrom(at);
        socket->write(c.bytes);
        QByteArray seen;
        EXPECT_TRUE(test::waitUntil([&] {
            seen += socket->readAll();
            return socket->state() == QAbstractSocket::UnconnectedState;
        }, 20000)) << "the connection is held";
        EXPECT_EQ(seen.startsWith("HTTP/1.1 "), c.answered) << seen.left(200).toStdString();
    }
}

// Connections over the cap of one peer, or of all peers, are closed as they are accepted; a closed one makes
// room again; a trusted proxy's connections count in all only.
TEST_F(ServerHostileLimits, ConnectionsAreCappedPerPeerAndInAll)
{
    const quint16 at = startHostile([](server::BackendServerOptions &options) {
        options.headWindow = std::chrono::minutes(5);
        options.keepAliveWindow = std::chrono::minutes(5);
        options.maxConnectionsPerPeer = 3;
        options.maxConnections = 5;
    });
    ASSERT_GT(at, 0);
    const QHostAddress first(QStringLiteral("127.0.0.1"));
    const QHostAddress second(QStringLiteral("127.0.0.2"));
    const auto served = [this](QTcpSocket *socket) {
        socket->write("GET /v1/time HTTP/1.1\r\nHost: server\r\n\r\n");
        return answerOn(socket).startsWith("HTTP/1.1 200");
    };
    std::vector<QTcpSocket *> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(connectFrom(at, first));
        ASSERT_TRUE(served(held.back())) << i;
    }
    EXPECT_TRUE(closedByServer(connectFrom(at, first))) << "a fourth from one address";
    held.push_back(connectFrom(at, second));
    ASSERT_TRUE(served(held.back()));
    held.push_back(connectFrom(at, second));
    ASSERT_TRUE(served(held.back()));
    EXPECT_TRUE(closedByServer(connectFrom(at, second))) << "a sixth in all";
    // One closes: room for another.
    held.front()->disconnectFromHost();
    ASSERT_TRUE(closedByServer(held.front()));
    QTcpSocket *again = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        again = connectFrom(at, first);
        return served(again);
    }, 20000));
}

// A trusted proxy's connections count in all only, whatever form its address arrives in: a listener on
// every address of both families sees an IPv4 peer as IPv6 (::ffff:127.0.0.1).
TEST_F(ServerHostileLimits, ATrustedProxyIsKnownByItsAddressOnADualStackListener)
{
    const quint16 at = startHostile([](server::BackendServerOptions &options) {
        options.headWindow = std::chrono::minutes(5);
        options.keepAliveWindow = std::chrono::minutes(5);
        options.maxConnectionsPerPeer = 1;
        options.trustedProxies = {QStringLiteral("127.0.0.1")};
    }, QHostAddress::Any);
    ASSERT_GT(at, 0);
    for (int i = 0; i < 3; ++i) {
        QTcpSocket *socket = connectFrom(at);
        socket->write("GET /v1/time HTTP/1.1\r\nHost: server\r\n\r\n");
        EXPECT_TRUE(answerOn(socket).startsWith("HTTP/1.1 200")) << "connection " << i << " from the proxy";
    }
    // Another address is one peer still.
    QTcpSocket *first = connectFrom(at, QHostAddress(QStringLiteral("127.0.0.2")));
    first->write("GET /v1/time HTTP/1.1\r\nHost: server\r\n\r\n");
    ASSERT_TRUE(answerOn(first).startsWith("HTTP/1.1 200"));
    EXPECT_TRUE(closedByServer(connectFrom(at, QHostAddress(QStringLiteral("127.0.0.2")))));
}

// Every head the HTTP layer could read otherwise than the guard is refused and its connection closed: the
// request hidden where the guard would count a body (a request for the time here) is never answered.
TEST_F(ServerHostileLimits, HeadsTheHttpLayerReadsOtherwiseAreRefused)
{
    const quint16 at = startHostile([](server::BackendServerOptions &options) {
        options.headWindow = std::chrono::seconds(30);
    });
    ASSERT_GT(at, 0);
    const QByteArray hidden = "GET /v1/time HTTP/1.1\r\nHost: server\r\n\r\n";
    const QByteArray length = QByteArray::number(hidden.size());
    QByteArray manyFields;
    for (int i = 0; i < 100; ++i) {
        manyFields += "X-Field-" + QByteArray::number(i) + ": v\r\n";
    }
    const QByteArray start = "POST /v1/documents/get HTTP/1.1\r\nHost: server\r\n";
    struct Case
    {
        const char *name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"white space before a header's colon", start + "X-A : b\r\nContent-Length: " + length + "\r\n\r\n" + hidden},
        {"white space before Content-Length's colon", start + "Content-Length : " + length + "\r\n\r\n" + hidden},
        {"a header name that is not a token", start + "X@A: b\r\nContent-Length: " + length + "\r\n\r\n" + hidden},
        {"a line without a colon", start + "Note\r\nContent-Length: " + length + "\r\n\r\n" + hidden},
        {"a folded line", start + "X-A: b\r\n Content-Length: " + length + "\r\n\r\n" + hidden},
        {"more header lines than the HTTP layer reads", start + manyFields + "Content-Length: " + length + "\r\n\r\n" + hidden},
        {"two Content-Lengths", start + "Content-Length: " + length + "\r\nContent-Length: 0\r\n\r\n" + hidden},
        {"a Content-Length that is not digits", start + "Content-Length: +" + length + "\r\n\r\n" + hidden},
        {"an empty Transfer-Encoding", start + "Transfer-Encoding:\r\nContent-Length: " + length + "\r\n\r\n" + hidden},
        {"bare line feeds", "GET /v1/time HTTP/1.1\nHost: server\n\n"},
        {"a bare carriage return", "GET /v1/time HTTP/1.1\r\nHost: server\rX-A: b\r\n\r\n"},
        {"two spaces in the request line", "POST  /v1/documents/get HTTP/1.1\r\nContent-Length: " + length + "\r\n\r\n" + hidden},
        {"an upgrade without a Connection that names it",
         "GET /v1/live HTTP/1.1\r\nHost: server\r\nUpgrade: websocket\r\n\r\n" + hidden},
        {"a WebSocket opening with a body",
         "GET /v1/live HTTP/1.1\r\nHost: server\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nContent-Length: "
             + length + "\r\n\r\n" + hidden},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTcpSocket *socket = connectFrom(at);
        socket->write(c.bytes);
        QByteArray answer;
        EXPECT_TRUE(test::waitUntil([&] {
            answer += socket->readAll();
            return socket->state() == QAbstractSocket::UnconnectedState;
        }, 20000)) << "the connection is held";
        // The guard's refusal (it closes the connection), the only answer.
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 4")) << answer.left(300).toStdString();
        EXPECT_TRUE(answer.contains("\r\nConnection: close\r\n")) << answer.left(300).toStdString();
        EXPECT_EQ(answer.count("HTTP/1.1 "), 1) << answer.toStdString();
    }
}

// A request behind another on one connection is guarded as the first: bytes that arrived with an earlier
// request and that the HTTP layer reads later are counted once. The attack: a head left behind a request,
// then a body whose end the guard would read again as a head of its own, and a head the guard would then
// count as that head's body.
TEST_F(ServerHostileLimits, ARequestBehindAnotherIsGuardedAsTheFirst)
{
    const quint16 at = startHostile([](server::BackendServerOptions &options) {
        options.headWindow = std::chrono::seconds(30);
        options.bodyWindow = std::chrono::seconds(30);
    });
    ASSERT_GT(at, 0);
    const QByteArray time = "GET /v1/time HTTP/1.1\r\nHost: server\r\n\r\n";
    const auto answersIn = [](const QByteArray &seen) { return seen.count("HTTP/1.1 "); };

    // Two requests in one write are both answered, in turn.
    QTcpSocket *pipelined = connectFrom(at);
    pipelined->write(time + time);
    QByteArray seen;
    EXPECT_TRUE(test::waitUntil([&] {
        seen += pipelined->readAll();
        return answersIn(seen) >= 2 || pipelined->state() != QAbstractSocket::ConnectedState;
    }, 20000));
    EXPECT_EQ(seen.count("HTTP/1.1 200"), 2) << seen.toStdString();

    QTcpSocket *socket = connectFrom(at);
    const qint64 bodyLength = 600;
    const QByteArray left = "POST /v1/identity/signIn HTTP/1.1\r\nHost: server\r\nContent-Length: "
        + QByteArray::number(bodyLength) + "\r\n\r\n";
    socket->write(time + left);
    seen.clear();
    ASSERT_TRUE(test::waitUntil([&] {
        seen += socket->readAll();
        return answersIn(seen) >= 1 || socket->state() != QAbstractSocket::ConnectedState;
    }, 20000));
    ASSERT_TRUE(seen.startsWith("HTTP/1.1 200")) << seen.toStdString();
    // The body ends in what would be a head as long as the one left behind, declaring a body of its own.
    QByteArray phantom = "POST /v1/identity/signIn HTTP/1.1\r\nContent-Length: 1000\r\nX-Pad: ";
    phantom += QByteArray(left.size() - phantom.size() - 4, 'p') + "\r\n\r\n";
    ASSERT_EQ(phantom.size(), left.size());
    socket->write(QByteArray(bodyLength - phantom.size(), ' ') + phantom);
    ASSERT_TRUE(test::waitUntil([&] {
        seen += socket->readAll();
        return answersIn(seen) >= 2 || socket->state() != QAbstractSocket::ConnectedState;
    }, 20000));
    // A file's head without a token, far over every limit: refused from its head.
    seen.clear();
    socket->write("POST /v1/storage/put?path=x HTTP/1.1\r\nHost: server\r\nContent-Length: 4000000000\r\n\r\n");
    EXPECT_TRUE(test::waitUntil([&] {
        seen += socket->readAll();
        return answersIn(seen) >= 1 || socket->state() != QAbstractSocket::ConnectedState;
    }, 20000));
    EXPECT_TRUE(seen.startsWith("HTTP/1.1 413")) << seen.left(300).toStdString();
}

// One connection has at most so many requests in flight: requests sent without waiting for their answers
// within the cap are all answered; past it the connection gets a refusal that says why, and is closed. The
// server serves the next connection as before.
TEST_F(ServerHostileLimits, RequestsInFlightAreCappedPerConnection)
{
    const quint16 at = startHostile([](server::BackendServerOptions &options) { options.maxRequestsInFlight = 4; });
    ASSERT_GT(at, 0);
    const QByteArray time = "GET /v1/time HTTP/1.1\r\nHost: server\r\n\r\n";
    const auto burst = [&](int requests) {
        QTcpSocket *socket = connectFrom(at);
        socket->write(time.repeated(requests));
        QByteArray seen;
        test::waitUntil([&] {
            seen += socket->readAll();
            return seen.count("HTTP/1.1 ") >= requests || socket->state() != QAbstractSocket::ConnectedState;
        }, 20000);
        return std::pair {seen, socket};
    };
    const auto [within, kept] = burst(4);
    EXPECT_EQ(within.count("HTTP/1.1 200"), 4) << within.toStdString();
    EXPECT_EQ(kept->state(), QAbstractSocket::ConnectedState);

    const auto [past, closed] = burst(12);
    EXPECT_EQ(past.count("HTTP/1.1 429 Too Many Requests"), 1) << past.toStdString();
    EXPECT_LT(past.count("HTTP/1.1 "), 12) << past.toStdString();
    EXPECT_TRUE(past.contains("Too many requests at once on one connection")) << past.toStdString();
    EXPECT_TRUE(closedByServer(closed));

    const auto [after, next] = burst(1);
    EXPECT_TRUE(after.startsWith("HTTP/1.1 200")) << after.toStdString();
}

// A body above the anonymous limit needs a valid token in its head: refused from the head otherwise, with
// nothing of the body read.
TEST_F(ServerHostileLimits, ALargeBodyWithoutAValidTokenIsRefusedFromItsHead)
{
    account(QStringLiteral("ravi@s1.in"), Json {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", true}});
    auto teacher = desktop(QStringLiteral("ravi@s1.in"));
    const auto token = wait(teacher.identity->getIdToken(false));
    ASSERT_TRUE(token.has_value());
    const quint16 at = startHostile([](server::BackendServerOptions &options) {
        options.maxAnonymousBodyBytes = 1024;
        options.maxBodyBytes = 1024 * 1024;
    });
    ASSERT_GT(at, 0);
    struct Case
    {
        const char *name;
        QByteArray path;
        QByteArray authorization;
        qint64 length;
        int status;
    };
    const Case cases[] = {
        {"a file without a token", "/v1/storage/put?path=x", {}, 512 * 1024, 401},
        {"a commit with a forged token", "/v1/documents/commit", "Bearer a.b.c", 4096, 401},
        {"a sign-in body within the anonymous limit", "/v1/identity/signIn", {}, 100, 400},
        {"a commit with the teacher's token", "/v1/documents/commit", "Bearer " + token->toLatin1(), 4096, 400},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTcpSocket *socket = connectFrom(at);
        const QByteArray head = "POST " + c.path + " HTTP/1.1\r\nHost: server\r\nContent-Type: application/json\r\n"
            + (c.authorization.isEmpty() ? QByteArray() : "Authorization: " + c.authorization + "\r\n")
            + "Content-Length: " + QByteArray::number(c.length) + "\r\n\r\n";
        socket->write(head);
        QByteArray answer;
        if (c.status == 401) {
            // Decided on the head alone: no byte of the body is sent.
            answer = answerOn(socket);
        } else {
            socket->write(QByteArray(c.length, ' '));
            answer = answerOn(socket);
        }
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 " + QByteArray::number(c.status))) << answer.left(300).toStdString();
    }
}

// A listener the rules refuse is answered with the refusal and never runs; a session holds at most so many
// listeners; the server answers requests while a session sends listeners by the thousand.
TEST_F(ServerHostileLimits, ListenersAreCheckedFirstAndCappedPerSession)
{
    account(QStringLiteral("ravi@s1.in"), Json {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", true}});
    account(QStringLiteral("fresh@mail.in"), Json::object());
    put(QStringLiteral("attendance/a1"), Json {{"schoolId", "S1"}, {"classId", "C1"}, {"targetId", "st1"}});
    const quint16 at = startHostile([](server::BackendServerOptions &options) { options.maxListenersPerSession = 3; });
    ASSERT_GT(at, 0);
    struct Case
    {
        const char *name;
        const char *email;
        const char *collection;
        int listens;
        // Results by their code ("" for a result).
        std::map<std::string, int> answers;
    };
    const Case cases[] = {
        {"a fresh sign-up on attendance", "fresh@mail.in", "attendance", 3, {{"permission-denied", 3}}},
        {"a teacher over the cap", "ravi@s1.in", "classes", 5, {{"", 3}, {"too-many-requests", 2}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto d = desktop(QString::fromLatin1(c.email));
        const auto token = wait(d.identity->getIdToken(false));
        ASSERT_TRUE(token.has_value());
        QWebSocket live;
        std::vector<Json> answers;
        QObject::connect(&live, &QWebSocket::textMessageReceived, &live, [&](const QString &text) {
            if (auto parsed = json::parseText(text.toStdString()); parsed && parsed->value("op", "") == "result") {
                answers.push_back(*parsed);
            }
        });
        live.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/live").arg(at)));
        ASSERT_TRUE(test::waitUntil([&] { return live.state() == QAbstractSocket::ConnectedState; }, 10000));
        live.sendTextMessage(QString::fromStdString(json::dumpText(Json {{"op", "auth"}, {"token", token->toStdString()}})));
        for (int i = 0; i < c.listens; ++i) {
            const Json query {{"collection", c.collection},
                              {"filters", Json::array({Json {{"field", "schoolId"}, {"op", "=="}, {"value", "S1"}}})}};
            live.sendTextMessage(QString::fromStdString(json::dumpText(Json {{"op", "listen"}, {"id", i + 1}, {"query", query}})));
        }
        ASSERT_TRUE(test::waitUntil([&] { return int(answers.size()) >= c.listens; }, 20000)) << answers.size();
        std::map<std::string, int> counted;
        for (const Json &answer : answers) {
            ++counted[answer.contains("error") ? answer["error"].value("code", std::string("?")) : std::string()];
        }
        EXPECT_EQ(counted, c.answers);
    }
}

// Sign-ups from one address pass freely up to their number, then wait; a header a client writes changes
// nothing, unless the peer is a trusted proxy, whose X-Forwarded-For names the client.
TEST_F(ServerHostileLimits, SignUpsFromOneAddressAreThrottled)
{
    stopServer();
    test::FakeClockScope clock(QDateTime::currentDateTime());
    struct Case
    {
        const char *name;
        QStringList trustedProxies;
        int refused;
    };
    const int attempts = EmbeddedIdentityService::kFreeSignUpsPerOrigin + 3;
    const Case cases[] = {
        {"no proxy: the address counts, its header does not", {}, 3},
        {"behind a trusted proxy: each client counts", {QStringLiteral("127.0.0.1")}, 0},
    };
    int run = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++run;
        const quint16 at = startHostile([&](server::BackendServerOptions &options) {
            options.trustedProxies = c.trustedProxies;
            options.dataFolder = folder.filePath(QStringLiteral("hostile-%1").arg(run));
        });
        ASSERT_GT(at, 0);
        QNetworkAccessManager network;
        int refused = 0;
        for (int i = 0; i < attempts; ++i) {
            QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/v1/identity/signUp").arg(at)));
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
            request.setRawHeader("X-Forwarded-For", "203.0.113." + QByteArray::number(run * 50 + i));
            const Json body {{"email", QStringLiteral("new%1-%2@mail.in").arg(run).arg(i).toStdString()},
                             {"password", "secret-pass-1"}};
            QNetworkReply *reply = network.post(request, QByteArray::fromStdString(json::dumpText(body)));
            ASSERT_TRUE(test::waitUntil([reply] { return reply->isFinished(); }, 30000));
            refused += reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 429 ? 1 : 0;
            reply->deleteLater();
        }
        EXPECT_EQ(refused, c.refused);
        hostile.reset();
    }
}

// One peer's sign-ins held up in the database (here by the test, which holds the sign-in lock of the address
// they sign in to) take no more than the peer's share of the workers: another peer's identity call is answered
// while they wait, and each of them once the lock goes. With a statement timeout, a sign-in held past it is
// cancelled and answered while the lock is still held.
TEST_F(ServerHostileLimits, OnePeersSignInsCannotHoldEveryWorker)
{
    const QString held = QStringLiteral("ravi@s1.in");
    account(held, Json {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", true}});
    account(QStringLiteral("anu@s2.in"), Json {{"role", "teacher"}, {"schoolId", "S2"}, {"approved", true}});
    const QByteArray heldSignIn = post("/v1/identity/signIn", QByteArray::fromStdString(json::dumpText(
                                                                  Json {{"email", held.toStdString()}, {"password", kPassword}})));
    const QByteArray otherSignIn = post("/v1/identity/signIn", QByteArray::fromStdString(json::dumpText(
                                                                   Json {{"email", "anu@s2.in"}, {"password", kPassword}})));
    const QHostAddress flooder(QStringLiteral("127.0.0.2"));
    struct Case
    {
        const char *name;
        std::chrono::milliseconds statementTimeout;
        // The held sign-ins are answered while the lock is held (cancelled by the timeout).
        bool cancelled;
    };
    const Case cases[] = {
        {"no statement timeout: held until the lock goes", std::chrono::milliseconds(0), false},
        {"a statement timeout: cancelled", std::chrono::milliseconds(300), true},
    };
    int run = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++run;
        const quint16 at = startHostile([&](server::BackendServerOptions &options) {
            options.dataFolder = folder.filePath(QStringLiteral("share-%1").arg(run));
            options.workers = 2;
            options.identityCallsPerPeer = 1;
            options.statementTimeout = c.statementTimeout;
        });
        ASSERT_GT(at, 0);
        // The attempts lock of the address (the account store's "e-mail" attempts lock), held by the test.
        auto lock = server::PgConnection::open(conninfo);
        ASSERT_TRUE(lock.has_value());
        ASSERT_TRUE((*lock)->exec("SELECT pg_advisory_lock(742300103, hashtext($1))", {held.toStdString()}).has_value());
        auto waiters = server::PgConnection::open(conninfo);
        ASSERT_TRUE(waiters.has_value());
        const auto lockWaiters = [&] {
            auto rows = (*waiters)->exec("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted");
            return rows ? rows->int64(0, 0) : -1;
        };
        std::vector<QTcpSocket *> flood;
        for (int i = 0; i < 4; ++i) {
            flood.push_back(connectFrom(at, flooder));
            flood.back()->write(heldSignIn);
        }
        ASSERT_TRUE(test::waitUntil([&] { return lockWaiters() >= 1; }, 20000)) << "no sign-in reached the lock";

        QTcpSocket *other = connectFrom(at);
        other->write(otherSignIn);
        const QByteArray answer = answerOn(other);
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << "another peer's sign-in waited on the flood: "
                                                       << answer.left(300).toStdString();
        if (c.cancelled) {
            // Answered ("unavailable") with the lock still held, one after another.
            for (QTcpSocket *socket : flood) {
                EXPECT_TRUE(answerOn(socket).startsWith("HTTP/1.1 503")) << "a sign-in held past the timeout";
            }
            ASSERT_TRUE((*lock)->exec("SELECT pg_advisory_unlock_all()").has_value());
        } else {
            ASSERT_TRUE((*lock)->exec("SELECT pg_advisory_unlock_all()").has_value());
            for (QTcpSocket *socket : flood) {
                EXPECT_TRUE(answerOn(socket).startsWith("HTTP/1.1 200")) << "a waiting sign-in was lost";
            }
        }
        sockets.clear();
        hostile.reset();
    }
}

// The statement timeout goes into the connection string whatever form it has, and keeps the options the string
// named.
TEST_F(ServerHostileLimits, TheStatementTimeoutKeepsTheConnectionsOwnOptions)
{
    struct Case
    {
        const char *name;
        QString conninfo;
        const char *searchPath;
    };
    const QString host = conninfo.section(QStringLiteral("host="), 1).section(QLatin1Char(' '), 0, 0);
    const QString database = conninfo.section(QStringLiteral("dbname="), 1).section(QLatin1Char(' '), 0, 0);
    const Case cases[] = {
        {"keywords", conninfo, "\"$user\", public"},
        {"keywords with options", conninfo + QStringLiteral(" options='-c search_path=elsewhere'"), "elsewhere"},
        {"a URI", QStringLiteral("postgresql:///%1?host=%2&user=veltra&options=-c%20search_path%3Delsewhere")
                      .arg(database, QString::fromLatin1(QUrl::toPercentEncoding(host))),
         "elsewhere"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = server::PgConnection::open(
            server::PgConnection::withStatementTimeout(c.conninfo, std::chrono::milliseconds(1500)));
        ASSERT_TRUE(opened.has_value()) << opened.error().toString().toStdString();
        auto timeout = (*opened)->exec("SHOW statement_timeout");
        ASSERT_TRUE(timeout.has_value());
        EXPECT_EQ(timeout->text(0, 0), "1500ms");
        auto path = (*opened)->exec("SHOW search_path");
        ASSERT_TRUE(path.has_value());
        EXPECT_EQ(path->text(0, 0), c.searchPath);
    }
}

// A sign-up that never proves its address goes once its code no longer holds; one with a profile, and one
// whose code (sent later) still holds, stay.
TEST_F(ServerHostileLimits, UnprovedSignUpsAreRemovedOnASchedule)
{
    stopServer();
    test::FakeClockScope clock(QDateTime::currentDateTime());
    startServer();
    std::vector<test::Desktop> desktops;
    const auto signUp = [&](const QString &email) {
        desktops.push_back(desktop());
        auto made = wait(desktops.back().identity->createUserWithEmailAndPassword(email, QString::fromLatin1(kPassword)));
        EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().toString().toStdString());
        return made ? made->uid : QString();
    };
    signUp(QStringLiteral("squat@mail.in"));
    const QString profiled = signUp(QStringLiteral("staff@mail.in"));
    put(QStringLiteral("users/") + profiled, Json {{"role", "teacher"}, {"schoolId", "S1"}});
    signUp(QStringLiteral("late@mail.in"));
    clock->advanceSeconds(EmbeddedIdentityService::kEmailCodeLifetimeSeconds / 2 + 60);
    ASSERT_TRUE(wait(desktops.back().identity->sendEmailVerification()).has_value());
    clock->advanceSeconds(EmbeddedIdentityService::kEmailCodeLifetimeSeconds / 2 + 60);
    // The schedule runs at start and then every so often.
    stopServer();
    startServer();
    const auto exists = [&](const char *email) { return admin->accountByEmail(QString::fromLatin1(email)).has_value(); };
    EXPECT_FALSE(exists("squat@mail.in"));
    EXPECT_TRUE(exists("staff@mail.in"));
    EXPECT_TRUE(exists("late@mail.in")) << "its code still holds";
}

// A content type that is not a type/subtype is refused at the upload; one stored before the check goes out as
// plain bytes, with nothing added to the answer's headers.
TEST_F(ServerHostileLimits, AStoredFilesContentTypeCannotSplitTheAnswer)
{
    account(QStringLiteral("admin@s1.in"), Json {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true}});
    auto d = desktop(QStringLiteral("admin@s1.in"));
    const auto token = wait(d.identity->getIdToken(false));
    ASSERT_TRUE(token.has_value());
    QNetworkAccessManager network;
    const auto upload = [&](const QString &path, const QString &contentType) {
        QUrl url(QStringLiteral("http://127.0.0.1:%1/v1/storage/put").arg(port));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("path"), QString::fromLatin1(QUrl::toPercentEncoding(path)));
        query.addQueryItem(QStringLiteral("contentType"), QString::fromLatin1(QUrl::toPercentEncoding(contentType)));
        url.setQuery(query);
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
        request.setRawHeader("Authorization", "Bearer " + token->toLatin1());
        QNetworkReply *reply = network.post(request, QByteArray("hello"));
        EXPECT_TRUE(test::waitUntil([reply] { return reply->isFinished(); }, 20000));
        reply->deleteLater();
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    };
    struct Case
    {
        const char *contentType;
        int status;
    };
    const Case cases[] = {
        {"text/plain", 200},
        {"text/html\r\nX-Injected: yes", 400},
        {"text/html; charset=utf-8", 400},
        {"text", 400},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(upload(QStringLiteral("documents/S1/d1/a.txt"), QString::fromLatin1(c.contentType)), c.status)
            << c.contentType;
    }
    // A file whose metadata an earlier version wrote with such a type.
    QStringList metas;
    for (QDirIterator it(folder.filePath(QStringLiteral("server")), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString file = it.next();
        if (file.contains(QStringLiteral("meta")) && file.contains(QStringLiteral("a.txt"))) {
            metas << file;
        }
    }
    ASSERT_EQ(metas.size(), 1) << metas.join(QLatin1Char(' ')).toStdString();
    QFile metaFile(metas.front());
    ASSERT_TRUE(metaFile.open(QIODevice::ReadOnly));
    QJsonObject object = QJsonDocument::fromJson(metaFile.readAll()).object();
    metaFile.close();
    ASSERT_EQ(object.value(QStringLiteral("contentType")).toString(), QStringLiteral("text/plain"));
    object.insert(QStringLiteral("contentType"), QStringLiteral("text/html\r\nX-Injected: yes"));
    ASSERT_TRUE(metaFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    metaFile.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
    metaFile.close();

    const auto address = wait(RemoteFileStorage(d.backend).getDownloadUrl(QStringLiteral("documents/S1/d1/a.txt")));
    ASSERT_TRUE(address.has_value()) << address.error().toString().toStdString();
    const QUrl url(*address);
    QTcpSocket *socket = connectFrom(port);
    socket->write("GET " + url.path(QUrl::FullyEncoded).toLatin1() + "?" + url.query(QUrl::FullyEncoded).toLatin1()
                  + " HTTP/1.1\r\nHost: server\r\n\r\n");
    const QByteArray answer = answerOn(socket);
    ASSERT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.left(300).toStdString();
    const QByteArray head = answer.left(answer.indexOf("\r\n\r\n")).toLower();
    EXPECT_FALSE(head.contains("x-injected")) << head.toStdString();
    EXPECT_TRUE(head.contains("content-type: application/octet-stream")) << head.toStdString();
    EXPECT_TRUE(head.contains("x-content-type-options: nosniff")) << head.toStdString();
}

// What limits count a peer by: an IPv6 address by its /64, a forwarded address only from a trusted proxy;
// and the school ids' webhook secrets, one name each.
TEST(ServerPeerAddresses, PeersAreGroupedAndForwardedAddressesBelievedOnlyFromTrustedProxies)
{
    struct Case
    {
        const char *peer;
        QByteArray forwardedFor;
        QStringList trusted;
        const char *client;
    };
    const Case cases[] = {
        {"2001:db8:1:2:aaaa::1", {}, {}, "2001:db8:1:2::/64"},
        {"2001:db8:1:2:bbbb::9", {}, {}, "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", {}, {}, "2001:db8:1:3::/64"},
        {"::ffff:198.51.100.7", {}, {}, "198.51.100.7"},
        {"198.51.100.7", "203.0.113.9", {}, "198.51.100.7"},
        {"127.0.0.1", "203.0.113.9", {QStringLiteral("127.0.0.1")}, "203.0.113.9"},
        {"127.0.0.1", "10.9.9.9, 203.0.113.9, 127.0.0.1", {QStringLiteral("127.0.0.1")}, "203.0.113.9"},
        {"127.0.0.1", "not-an-address", {QStringLiteral("127.0.0.1")}, "127.0.0.1"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(server::clientAddress(QHostAddress(QString::fromLatin1(c.peer)), c.forwardedFor, c.trusted),
                  QString::fromLatin1(c.client))
            << c.peer << " " << c.forwardedFor.toStdString();
    }

    const QStringList schools {QStringLiteral("S1"), QStringLiteral("s1"), QStringLiteral("s_1"), QStringLiteral("s-1"),
                               QStringLiteral("S-1"), QStringLiteral("s__1"), QStringLiteral("s_01")};
    std::set<QString> names;
    for (const QString &school : schools) {
        const QString name = server::webhookSecretName(school);
        EXPECT_TRUE(names.insert(name.toUpper()).second) << "two schools share " << name.toStdString();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[a-z0-9_]+$")).match(name).hasMatch()) << name.toStdString();
    }
}

// The desktop's client does not follow a redirect: its token and body go nowhere else.
TEST_F(ServerHostileLimits, TheDesktopsClientRefusesRedirects)
{
    QTcpServer elsewhere;
    ASSERT_TRUE(elsewhere.listen(QHostAddress::LocalHost, 0));
    int reached = 0;
    QObject::connect(&elsewhere, &QTcpServer::newConnection, &elsewhere, [&] { ++reached; });
    QTcpServer redirecting;
    ASSERT_TRUE(redirecting.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&redirecting, &QTcpServer::newConnection, &redirecting, [&] {
        QTcpSocket *client = redirecting.nextPendingConnection();
        QObject::connect(client, &QTcpSocket::readyRead, client, [client, &elsewhere] {
            client->readAll();
            client->write("HTTP/1.1 307 Temporary Redirect\r\nLocation: http://127.0.0.1:"
                          + QByteArray::number(elsewhere.serverPort()) + "/v1/documents/get\r\nContent-Length: 0\r\n\r\n");
        });
    });
    RemoteBackendSettings settings;
    settings.url = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(redirecting.serverPort()));
    auto backend = std::make_shared<RemoteBackend>(settings);
    backend->setTokenSource([](bool) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("secret-token"); });
    const auto answered = wait(backend->call(QStringLiteral("/v1/documents/get"), Json {{"path", "students/x"}}));
    ASSERT_FALSE(answered.has_value());
    EXPECT_EQ(answered.error().code, QStringLiteral("failed-precondition")) << answered.error().toString().toStdString();
    QCoreApplication::processEvents();
    EXPECT_EQ(reached, 0);
}
