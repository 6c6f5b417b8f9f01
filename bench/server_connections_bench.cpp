// The shared back-end server's connections to PostgreSQL through a school's morning, on generated accounts,
// against a private PostgreSQL cluster, the server running as its own process: desks sign in and out a few
// hundred times, each session making the calls a desk makes (a file's details, a push subscription, now and
// then a live listener); the connections the server holds (pg_stat_activity of its database) are reported at
// its start, after every block of sign-ins and at the end, beside the figure the server announces for its
// workers. Run by hand: build/dev/bin/server_connections_bench [sign-ins] [workers]. Never part of CI's verdict.
#include "server_bench_support.h"
#include "store/pg_connection.h"
#include "store/pg_document_store.h"
#include "veltra/foundation/private_files.h"
#include "veltra/platform/identity_admin.h"
#include "veltra/platform/password_hashing.h"
#include "veltra/platform/remote_backend.h"
#include "veltra/platform/remote_document_store.h"
#include "veltra/platform/remote_file_storage.h"
#include "veltra/platform/remote_identity.h"
#include "veltra/platform/remote_push_messaging.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <cstdio>

using namespace veltra;
using namespace veltra::platform;

namespace {

constexpr const char *kPassword = "bench-password-1";

int connectionsHeld(server::PgConnection &counter)
{
    auto rows = counter.exec("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                             "AND pid <> pg_backend_pid() AND backend_type = 'client backend'");
    return rows ? int(rows->int64(0, 0)) : -1;
}

// Lets the event loop run until `done` holds or the time is up.
bool settleUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    privatefiles::restrictNewFilesToOwner();
    const int signIns = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    const QString workers = argc > 2 ? QString::fromLatin1(argv[2]) : QStringLiteral("24");
    QTemporaryDir folder;
    qputenv("VELTRA_HOME", folder.path().toUtf8());

    auto database = bench::freshServerDatabase("server_connections_bench");
    if (!database) {
        return 1;
    }
    const QString conninfo = database->conninfo;
    // Accounts of an earlier release's file, which the server imports at its start.
    const QString data = folder.filePath(QStringLiteral("server"));
    constexpr int kAccounts = 10;
    std::vector<QString> emails;
    {
        IdentityAdmin admin(QDir(data).filePath(QStringLiteral("accounts.sqlite")), PasswordHashing::cheapest());
        WriteBatch batch;
        batch.set(QStringLiteral("schools/S1"), Json {{"name", "Bench School"}, {"active", true}});
        for (int i = 0; i < kAccounts; ++i) {
            const QString email = QStringLiteral("teacher%1@bench.in").arg(i);
            auto account = admin.createAccount(email, QString::fromLatin1(kPassword));
            if (!account) {
                std::fprintf(stderr, "server_connections_bench: %s\n", qPrintable(account.error().toString()));
                return 1;
            }
            batch.set(QStringLiteral("users/") + account->user.uid,
                      Json {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", true}, {"approvalStatus", "approved"},
                            {"email", email.toStdString()}});
            emails.push_back(email);
        }
        (void)database->store->commitChecked(batch);
    }
    database->store.reset();

    auto counter = server::PgConnection::open(conninfo);
    if (!counter) {
        std::fprintf(stderr, "server_connections_bench: %s\n", qPrintable(counter.error().toString()));
        return 1;
    }
    const int own = connectionsHeld(**counter);

    QProcess server;
    const quint16 port
        = bench::startServer(server, "server_connections_bench", conninfo, data, {QStringLiteral("--workers"), workers});
    if (port == 0) {
        return 1;
    }
    settleUntil([] { return false; }, 500);
    std::printf("server: %s workers; connections at start: %d\n", qPrintable(workers), connectionsHeld(**counter) - own);

    QElapsedTimer timer;
    timer.start();
    int failures = 0;
    int peak = 0;
    for (int i = 0; i < signIns; ++i) {
        const auto [backend, identity, store] = bench::serverDesk(
            port, QStringLiteral("bench-desk-%1").arg(i), folder.filePath(QStringLiteral("desk-%1/session.json").arg(i)));
        const QString email = emails[size_t(i) % emails.size()];
        auto signedIn = QCoro::waitFor(identity->signInWithEmailAndPassword(email, QString::fromLatin1(kPassword)));
        if (!signedIn) {
            ++failures;
            continue;
        }
        RemoteFileStorage files(backend);
        (void)QCoro::waitFor(files.getMetadata(QStringLiteral("homework/S1/none.pdf")));
        RemotePushMessaging push(backend, folder.filePath(QStringLiteral("desk-%1/push.json").arg(i)));
        (void)QCoro::waitFor(push.subscribeToTopic(QStringLiteral("school_S1_teacher")));
        if (i % 10 == 0) {
            bool heard = false;
            auto listening = store->listenDocument(QStringLiteral("schools/S1"),
                                                   [&heard](const PlatformResult<DocumentSnapshot> &r) { heard = r.has_value(); });
            settleUntil([&heard] { return heard; }, 5000);
        }
        if (!QCoro::waitFor(identity->signOut())) {
            ++failures;
        }
        peak = std::max(peak, connectionsHeld(**counter) - own);
        if ((i + 1) % 50 == 0 || i + 1 == signIns) {
            std::printf("after %4d sign-ins and sign-outs: %d connections (peak %d)\n", i + 1,
                        connectionsHeld(**counter) - own, peak);
            std::fflush(stdout);
        }
    }
    settleUntil([] { return false; }, 1000);
    std::printf("%d sign-ins in %.1f s, %d failed; connections at the end: %d, peak %d\n", signIns,
                double(timer.elapsed()) / 1000.0, failures, connectionsHeld(**counter) - own, peak);
    server.terminate();
    server.waitForFinished(10000);
    return 0;
}
