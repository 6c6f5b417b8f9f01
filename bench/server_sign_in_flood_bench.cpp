// A second school's requests while one peer floods the shared server with sign-ins, on generated accounts,
// against a private PostgreSQL cluster, the server running as its own process on the loopback address: the
// flood comes from 127.0.0.2 over many connections, each keeping its 16 sign-ins in flight (the most one
// connection may have) until it has sent its part; the second school's desk (127.0.0.1) signs in and asks for a
// fresh token and reads its school's profile, one after another. Its request times are reported without the
// flood and under it (median, 95th percentile, largest), beside how many of the flood's sign-ins were answered.
// Run by hand: build/dev/bin/server_sign_in_flood_bench [flood connections] [requests] [server options...]
// (for instance "--identity-calls-per-peer 100000" to see the server without a peer's share). Never part of
// CI's verdict.
#include "server_bench_support.h"
#include "veltra/foundation/json_text.h"
#include "veltra/foundation/private_files.h"
#include "veltra/platform/identity_admin.h"
#include "veltra/platform/password_hashing.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace veltra;
using namespace veltra::platform;

namespace {

constexpr const char *kPassword = "bench-password-1";
// Sign-ins one connection keeps in flight: the most the server takes on one connection.
constexpr int kInFlightPerConnection = 16;

struct Figures
{
    double median = 0;
    double p95 = 0;
    double largest = 0;
    int failed = 0;
};

Figures figuresOf(std::vector<double> times, int failed)
{
    Figures f;
    f.failed = failed;
    if (times.empty()) {
        return f;
    }
    std::sort(times.begin(), times.end());
    f.median = times[times.size() / 2];
    f.p95 = times[std::min(times.size() - 1, times.size() * 95 / 100)];
    f.largest = times.back();
    return f;
}

// The second school's desk: `requests` calls one after another, alternately a fresh token (an identity call)
// and its school's profile (a document read), for at most a minute; each call's time in milliseconds. Calls
// not made within the minute count as failed.
Figures deskRequests(const bench::ServerDesk &desk, int requests)
{
    std::vector<double> times;
    int failed = 0;
    QElapsedTimer budget;
    budget.start();
    for (int i = 0; i < requests; ++i) {
        if (budget.elapsed() > 60000) {
            failed += requests - i;
            break;
        }
        QElapsedTimer timer;
        timer.start();
        bool ok = false;
        if (i % 2 == 0) {
            ok = QCoro::waitFor(desk.identity->getIdToken(true)).has_value();
        } else {
            ok = QCoro::waitFor(desk.store->get(QStringLiteral("schools/S2"))).has_value();
        }
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        failed += ok ? 0 : 1;
    }
    return figuresOf(std::move(times), failed);
}

void print(const char *what, const Figures &f)
{
    std::printf("%-34s median %8.1f ms   p95 %8.1f ms   largest %8.1f ms   failed %d\n", what, f.median, f.p95,
                f.largest, f.failed);
    std::fflush(stdout);
}

// One connection of the flood: keeps its sign-ins in flight until it has sent `budget` of them.
struct FloodConnection
{
    std::unique_ptr<QTcpSocket> socket;
    QByteArray request;
    QByteArray received;
    int sent = 0;
    int answered = 0;
    int budget = 0;

    void topUp()
    {
        while (sent - answered < kInFlightPerConnection && sent < budget) {
            socket->write(request);
            ++sent;
        }
    }

    void onReadable()
    {
        // The answers' status lines, counted as they arrive (one may be split between two reads).
        received += socket->readAll();
        qsizetype at = 0;
        while ((at = received.indexOf("HTTP/1.1 ")) >= 0) {
            ++answered;
            received.remove(0, at + 9);
        }
        received = received.right(8);
        topUp();
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    privatefiles::restrictNewFilesToOwner();
    const int connections = argc > 1 ? std::max(1, std::atoi(argv[1])) : 64;
    const int requests = argc > 2 ? std::max(2, std::atoi(argv[2])) : 200;
    QStringList serverOptions;
    for (int i = 3; i < argc; ++i) {
        serverOptions << QString::fromLocal8Bit(argv[i]);
    }
    QTemporaryDir folder;
    qputenv("VELTRA_HOME", folder.path().toUtf8());

    auto database = bench::freshServerDatabase("server_sign_in_flood_bench");
    if (!database) {
        return 1;
    }
    // The accounts, in an earlier release's file that the server imports at its start: the one the flood signs
    // in to (school S1) and the second school's desk (S2).
    const QString data = folder.filePath(QStringLiteral("server"));
    {
        IdentityAdmin admin(QDir(data).filePath(QStringLiteral("accounts.sqlite")), PasswordHashing::standard());
        WriteBatch batch;
        const std::pair<const char *, const char *> accounts[] = {{"flood@s1.in", "S1"}, {"office@s2.in", "S2"}};
        for (const auto &[email, school] : accounts) {
            auto account = admin.createAccount(QString::fromLatin1(email), QString::fromLatin1(kPassword));
            if (!account) {
                std::fprintf(stderr, "server_sign_in_flood_bench: %s\n", qPrintable(account.error().toString()));
                return 1;
            }
            batch.set(QStringLiteral("schools/") + QString::fromLatin1(school),
                      Json {{"name", std::string("Bench School ") + school}, {"active", true}});
            batch.set(QStringLiteral("users/") + account->user.uid,
                      Json {{"role", "schooladmin"}, {"schoolId", school}, {"approved", true},
                            {"approvalStatus", "approved"}, {"email", email}});
        }
        (void)database->store->commitChecked(batch);
    }
    database->store.reset();

    QProcess server;
    const quint16 port = bench::startServer(server, "server_sign_in_flood_bench", database->conninfo, data, serverOptions);
    if (port == 0) {
        return 1;
    }
    std::printf("server options: %s\n", serverOptions.isEmpty() ? "(defaults)" : qPrintable(serverOptions.join(' ')));

    const auto desk = bench::serverDesk(port, QStringLiteral("bench-second-school"),
                                        folder.filePath(QStringLiteral("desk/session.json")));
    if (!QCoro::waitFor(desk.identity->signInWithEmailAndPassword(QStringLiteral("office@s2.in"),
                                                                   QString::fromLatin1(kPassword)))) {
        std::fprintf(stderr, "server_sign_in_flood_bench: the second school's desk cannot sign in\n");
        return 1;
    }
    print("second school, no flood:", deskRequests(desk, requests));

    const QByteArray body = QByteArray::fromStdString(
        json::dumpText(Json {{"email", "flood@s1.in"}, {"password", kPassword}}));
    const QByteArray request = "POST /v1/identity/signIn HTTP/1.1\r\nHost: server\r\nContent-Type: application/json\r\n"
                               "Content-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    // Each connection sends a bounded number of sign-ins: the flood ends on its own.
    const int budget = kInFlightPerConnection * 40;
    std::vector<std::unique_ptr<FloodConnection>> flood;
    for (int i = 0; i < connections; ++i) {
        auto connection = std::make_unique<FloodConnection>();
        connection->socket = std::make_unique<QTcpSocket>();
        connection->request = request;
        connection->budget = budget;
        connection->socket->bind(QHostAddress(QStringLiteral("127.0.0.2")));
        connection->socket->connectToHost(QHostAddress::LocalHost, port);
        FloodConnection *self = connection.get();
        QObject::connect(self->socket.get(), &QTcpSocket::readyRead, self->socket.get(), [self] { self->onReadable(); });
        QObject::connect(self->socket.get(), &QTcpSocket::connected, self->socket.get(), [self] { self->topUp(); });
        flood.push_back(std::move(connection));
    }
    // The flood under way: every connection has its sign-ins in flight.
    QElapsedTimer settling;
    settling.start();
    while (settling.elapsed() < 3000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    QElapsedTimer flooded;
    flooded.start();
    const Figures under = deskRequests(desk, requests);
    const double seconds = double(flooded.elapsed()) / 1000.0;
    int sent = 0;
    int answered = 0;
    int open = 0;
    for (const auto &connection : flood) {
        sent += connection->sent;
        answered += connection->answered;
        open += connection->socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    }
    print("second school, under the flood:", under);
    std::printf("flood: %d connections from 127.0.0.2 (%d still open), %d sign-ins sent, %d answered by the end of "
                "the %.1f s measured\n",
                connections, open, sent, answered, seconds);
    flood.clear();
    server.terminate();
    server.waitForFinished(10000);
    return 0;
}
