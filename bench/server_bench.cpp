// The shared back-end server under load, on generated data, against a private PostgreSQL cluster with its
// durability settings on (fsync, synchronous commit), the server running as its own process:
//   1. 50 clients, each writing 1,000 documents one after another: throughput and p50/p99 latency, first with
//      the program's own remote document store as the client, then again with clients as light as the floor's
//      (one blocking connection on a thread each, sending the same request bytes), so that the server is what
//      is measured when writers and server share this machine's cores;
//   2. a 10,000-document download in pages of 200 (the sync engine's first pass) through the server, beside
//      the same pages from the embedded back end;
//   3. a page of 200 from a collection of 100,000 documents (first page, a page from the middle, and one
//      ordered by a field).
// Beside 1 and 2, their floor: the same documents written and read straight through libpq in the same run
// (one INSERT ... ON CONFLICT per write, each its own synchronously committed transaction, from as many
// connections as there are clients, into a table shaped and indexed as the server's; one SELECT per page).
// Run by hand: build/bench/bin/server_bench [clients] [writes per client]. Never part of CI's verdict.
// SERVER_BENCH_CLIENT_THREADS (default 5): threads the writing clients are spread over;
// SERVER_BENCH_WORKERS (default: the server's own): the server's --workers;
// SERVER_BENCH_WRITES_ONLY: stop after the writes and their floor;
// SERVER_BENCH_NO_LARGE: ends after the download (no 100,000-document collection);
// SERVER_BENCH_DOWNLOAD_RUNS (default 5): repetitions of the download in the sync engine's pages.
#include "server_bench_support.h"
#include "store/pg_connection.h"
#include "store/pg_document_store.h"
#include "veltra/foundation/json_text.h"
#include "veltra/foundation/private_files.h"
#include "veltra/foundation/process_memory.h"
#include "veltra/platform/access_control.h"
#include "veltra/platform/authorized_services.h"
#include "veltra/platform/document_wire.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"
#include "veltra/platform/identity_admin.h"
#include "veltra/platform/password_hashing.h"
#include "veltra/platform/remote_backend.h"
#include "veltra/platform/remote_document_store.h"
#include "veltra/platform/remote_identity.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <QEventLoop>
#include <QThread>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ctime>

using namespace veltra;
using namespace veltra::platform;

namespace {

constexpr const char *kPassword = "bench-password-1";

using Client = bench::ServerDesk;

Client connect(quint16 port, const QString &folder, int n)
{
    return bench::serverDesk(port, QStringLiteral("bench-%1").arg(n), folder + QStringLiteral("/session-%1.json").arg(n));
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

QCoro::Task<void> writer(Client *client, int index, int writes, std::vector<double> *latencies, int *failures)
{
    for (int i = 0; i < writes; ++i) {
        const QString path = QStringLiteral("students/w%1_%2").arg(index).arg(i);
        const Json data {{"schoolId", "S1"}, {"name", "Student"}, {"rollNumber", i}, {"classId", "C1"}};
        QElapsedTimer timer;
        timer.start();
        auto done = co_await client->store->set(path, data);
        latencies->push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!done) {
            ++*failures;
        }
    }
}

QCoro::Task<int> downloadPages(DocumentStore &store, QString school, int pageSize = 200)
{
    int total = 0;
    std::optional<QString> after;
    while (true) {
        Query query = Query(QStringLiteral("students")).whereEqualTo(QStringLiteral("schoolId"), school.toStdString()).orderByDocumentId();
        if (after) {
            query = query.startAfter(Json::array({after->toStdString()}));
        }
        query = query.limit(pageSize);
        auto page = co_await store.runQuery(query);
        if (!page || page->docs.empty()) {
            co_return page ? total : -1;
        }
        total += int(page->size());
        after = page->docs.back().id;
        if (int(page->size()) < pageSize) {
            co_return total;
        }
    }
}

// An identity that is always the given account: the embedded back end's side of the comparison.
class FixedIdentity : public IdentityService
{
public:
    explicit FixedIdentity(IdentityUser user) : m_user(std::move(user)) {}
    std::optional<IdentityUser> currentUser() const override { return m_user; }
    ServiceSubscription listenAuthStateChanges(AuthStateChangeListener) override { return ServiceSubscription([] {}); }
    std::optional<QString> sessionBinding() const override { return std::nullopt; }
    QCoro::Task<PlatformResult<IdentityUser>> createUserWithEmailAndPassword(QString, QString) override { co_return m_user; }
    QCoro::Task<PlatformResult<IdentityUser>> signInWithEmailAndPassword(QString, QString) override { co_return m_user; }
    QCoro::Task<PlatformResult<IdentityUser>> signInWithGoogle() override { co_return m_user; }
    QCoro::Task<PlatformResult<void>> signOut() override { co_return PlatformResult<void> {}; }
    QCoro::Task<PlatformResult<QString>> getIdToken(bool) override { co_return QString(); }
    QCoro::Task<PlatformResult<void>> sendPasswordResetEmail(QString) override { co_return PlatformResult<void> {}; }
    QCoro::Task<PlatformResult<void>> updatePassword(QString) override { co_return PlatformResult<void> {}; }
    QCoro::Task<PlatformResult<void>> deleteCurrentUser() override { co_return PlatformResult<void> {}; }
    QCoro::Task<PlatformResult<void>> undoGoogleSignIn(bool) override { co_return PlatformResult<void> {}; }
    std::shared_ptr<IdentityService> secondaryInstance(const QString &) override { return nullptr; }

private:
    IdentityUser m_user;
};

PlatformResult<void> seed(server::PgDocumentStore &pg, EmbeddedDocumentStore *embedded, const QString &prefix,
                          int count, const char *school)
{
    for (int start = 0; start < count; start += 500) {
        WriteBatch batch;
        for (int i = start; i < std::min(count, start + 500); ++i) {
            batch.set(QStringLiteral("students/%1%2").arg(prefix).arg(i, 6, 10, QLatin1Char('0')),
                      Json {{"schoolId", school}, {"name", "Student " + std::to_string((i * 7919) % count)},
                            {"rollNumber", i}, {"classId", std::string("C").append(std::to_string(i % 12))}});
        }
        if (auto done = pg.commitChecked(batch); !done) {
            return done;
        }
        if (embedded) {
            if (auto done = QCoro::waitFor(embedded->commit(batch)); !done) {
                return done;
            }
        }
    }
    return {};
}

// Runs `client(n, startLine)` for each n in [0, clients), each on a thread of its own. A client opens what it
// needs and then calls `startLine()` once (also when opening failed), which returns when every client has
// called it; answers the seconds from then until the last client ended.
double runClientsTogether(int clients, const std::function<void(int, const std::function<void()> &)> &client)
{
    std::atomic<int> ready {0};
    std::atomic<bool> go {false};
    const std::function<void()> startLine = [&] {
        ++ready;
        while (!go) {
            QThread::msleep(1);
        }
    };
    std::vector<std::unique_ptr<QThread>> threads;
    for (int n = 0; n < clients; ++n) {
        threads.emplace_back(QThread::create([&, n] { client(n, startLine); }));
        threads.back()->start();
    }
    while (ready < clients) {
        QThread::msleep(5);
    }
    QElapsedTimer wall;
    wall.start();
    go = true;
    for (auto &thread : threads) {
        thread->wait();
    }
    return double(wall.nsecsElapsed()) / 1e9;
}

// The write floor: each client a libpq connection on a thread of its own, writing its documents one
// statement after another into `floor_documents`; answers the seconds the whole took, or a negative figure.
double libpqWriteFloor(const QString &conninfo, int clients, int writes, std::vector<double> &latencies)
{
    {
        auto sql = server::PgConnection::open(conninfo);
        if (!sql || !(*sql)->run("CREATE TABLE IF NOT EXISTS floor_documents (LIKE cloud_documents INCLUDING ALL)")
            || !(*sql)->run("CREATE SEQUENCE IF NOT EXISTS floor_document_versions")) {
            return -1;
        }
    }
    std::vector<std::vector<double>> perClient(static_cast<size_t>(clients));
    std::atomic<int> failures {0};
    const double seconds = runClientsTogether(clients, [&](int n, const std::function<void()> &startLine) {
        auto opened = server::PgConnection::open(conninfo);
        startLine();
        if (!opened) {
            ++failures;
            return;
        }
        server::PgConnection &sql = **opened;
        for (int i = 0; i < writes; ++i) {
            const std::string id = std::string("w").append(std::to_string(n)).append("_").append(std::to_string(i));
            const std::string body = Json {{"schoolId", "S1"}, {"name", "Student"}, {"rollNumber", i}, {"classId", "C1"}}.dump();
            QElapsedTimer timer;
            timer.start();
            const auto done = sql.exec("INSERT INTO floor_documents (collection, id, body, data, version) "
                                       "VALUES ('students', $1, $2::text, $2::text::jsonb, nextval('floor_document_versions')) "
                                       "ON CONFLICT (collection, id) DO UPDATE SET body = excluded.body, "
                                       "data = excluded.data, version = excluded.version",
                                       {id, body});
            perClient[size_t(n)].push_back(double(timer.nsecsElapsed()) / 1e6);
            if (!done) {
                ++failures;
            }
        }
    });
    for (const auto &l : perClient) {
        latencies.insert(latencies.end(), l.begin(), l.end());
    }
    return failures ? -1 : seconds;
}

// A writing client as light as the floor's: one kept-alive HTTP/1.1 connection to the server, used by one
// thread with blocking calls. It sends for a write the request the program's remote document store sends
// (same path, headers and body); answers are read by their Content-Length.
class LightHttpClient
{
public:
    explicit LightHttpClient(quint16 port)
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_socket >= 0 && ::connect(m_socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            ::close(m_socket);
            m_socket = -1;
        }
        const int on = 1;
        if (m_socket >= 0) {
            ::setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
    }
    ~LightHttpClient()
    {
        if (m_socket >= 0) {
            ::close(m_socket);
        }
    }
    LightHttpClient(const LightHttpClient &) = delete;
    LightHttpClient &operator=(const LightHttpClient &) = delete;

    bool connected() const { return m_socket >= 0; }

    // The answer's status (0 when the connection failed or the answer could not be read); its body in `body`.
    int post(const std::string &path, const std::string &headers, const std::string &payload, std::string &body)
    {
        std::string request;
        request.reserve(path.size() + headers.size() + payload.size() + 128);
        request.append("POST ").append(path).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n").append(headers);
        request.append("Content-Length: ").append(std::to_string(payload.size())).append("\r\n\r\n").append(payload);
        for (size_t sent = 0; sent < request.size();) {
            const ssize_t n = ::send(m_socket, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return 0;
            }
            sent += size_t(n);
        }
        size_t headEnd;
        while ((headEnd = m_buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!receive()) {
                return 0;
            }
        }
        const std::string_view head(m_buffer.data(), headEnd);
        if (!head.starts_with("HTTP/1.1 ") || head.size() < 12) {
            return 0;
        }
        const int status = std::atoi(m_buffer.c_str() + 9);
        size_t length = 0;
        for (size_t line = head.find("\r\n"); line != std::string_view::npos; line = head.find("\r\n", line + 2)) {
            const std::string_view field = head.substr(line + 2, head.find("\r\n", line + 2) - line - 2);
            if (field.size() > 15 && strncasecmp(field.data(), "content-length:", 15) == 0) {
                length = size_t(std::strtoull(std::string(field.substr(15)).c_str(), nullptr, 10));
            }
        }
        while (m_buffer.size() < headEnd + 4 + length) {
            if (!receive()) {
                return 0;
            }
        }
        body.assign(m_buffer, headEnd + 4, length);
        m_buffer.erase(0, headEnd + 4 + length);
        return status;
    }

private:
    bool receive()
    {
        char chunk[16384];
        const ssize_t n = ::recv(m_socket, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return false;
        }
        m_buffer.append(chunk, size_t(n));
        return true;
    }

    int m_socket = -1;
    std::string m_buffer;
};

// The same 50 x 1,000 writes through the server, each client a LightHttpClient on a thread of its own (as each
// of the floor's connections is), signed in as the bench's account (`token`). Answers the seconds the whole
// took, or a negative figure when any write failed.
double lightClientWrites(quint16 port, const QString &token, int clients, int writes, std::vector<double> &latencies)
{
    const std::string headers = std::string("Content-Type: application/json\r\nAuthorization: Bearer ")
                                    .append(token.toStdString())
                                    .append("\r\nX-Veltra-Installation: bench-light\r\n");
    std::vector<std::vector<double>> perClient(static_cast<size_t>(clients));
    std::atomic<int> failures {0};
    const double seconds = runClientsTogether(clients, [&](int n, const std::function<void()> &startLine) {
        LightHttpClient http(port);
        startLine();
        if (!http.connected()) {
            ++failures;
            return;
        }
        std::string answer;
        for (int i = 0; i < writes; ++i) {
            WriteBatch batch;
            batch.set(QStringLiteral("students/l%1_%2").arg(n).arg(i),
                      Json {{"schoolId", "S1"}, {"name", "Student"}, {"rollNumber", i}, {"classId", "C1"}});
            const std::string payload = json::dumpText(Json {{"writes", wire::batchToJson(batch)}});
            QElapsedTimer timer;
            timer.start();
            const int status = http.post("/v1/documents/commit", headers, payload, answer);
            perClient[size_t(n)].push_back(double(timer.nsecsElapsed()) / 1e6);
            if (status != 200) {
                if (++failures == 1) {
                    std::fprintf(stderr, "server_bench: a light client's write: status %d %s\n", status, answer.c_str());
                }
                if (status == 0) {
                    return;
                }
            }
        }
    });
    for (const auto &l : perClient) {
        latencies.insert(latencies.end(), l.begin(), l.end());
    }
    return failures ? -1 : seconds;
}

// The read floor: the school's documents in pages of 200 in id order, one SELECT per page over one libpq
// connection, each page's bodies parsed as the clients parse what they receive. Answers the documents read.
int libpqDownloadFloor(server::PgConnection &sql, const std::string &school, int pageSize = 200)
{
    int total = 0;
    std::string after;
    while (true) {
        auto page = sql.exec("SELECT id, body FROM cloud_documents WHERE collection = 'students' "
                             "AND data -> 'schoolId' = to_jsonb($1::text) AND id > $2 ORDER BY id LIMIT $3",
                             {school, after, std::to_string(pageSize)});
        if (!page) {
            return -1;
        }
        const int rows = page->rows();
        for (int r = 0; r < rows; ++r) {
            const Json body = Json::parse(page->text(r, 1));
            total += body.is_object() ? 1 : 0;
        }
        if (rows > 0) {
            after = std::string(page->text(rows - 1, 0));
        }
        if (rows < pageSize) {
            return total;
        }
    }
}

// CPU nanoseconds a process has run, all its threads (from /proc/<pid>/task/*/schedstat); -1 when unreadable.
qint64 processCpuNanos(qint64 pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    const QStringList threads = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (threads.isEmpty()) {
        return -1;
    }
    qint64 total = 0;
    for (const QString &thread : threads) {
        QFile stat(tasks.filePath(thread + QStringLiteral("/schedstat")));
        if (stat.open(QIODevice::ReadOnly)) {
            total += stat.readAll().split(' ').value(0).toLongLong();
        }
    }
    return total;
}

qint64 ownCpuNanos()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// First touches of fresh memory (minor page faults) a process has taken so far, all its threads; -1 when
// unreadable.
qint64 processFaults(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray text = stat.readAll();
    const qsizetype nameEnd = text.lastIndexOf(')');
    // After the name: state, ppid, pgrp, session, tty_nr, tpgid, flags, minflt.
    const QList<QByteArray> fields = text.mid(nameEnd + 2).split(' ');
    return nameEnd > 0 && fields.size() > 7 ? fields[7].toLongLong() : -1;
}

// The same summed over the database's client backends (the server's connections), the asking one left out.
qint64 databaseFaults(server::PgConnection &sql)
{
    auto rows = sql.exec("SELECT pid FROM pg_stat_activity WHERE backend_type = 'client backend' "
                         "AND pid <> pg_backend_pid()");
    if (!rows) {
        return -1;
    }
    qint64 total = 0;
    for (int r = 0; r < rows->rows(); ++r) {
        total += std::max<qint64>(0, processFaults(rows->int64(r, 0)));
    }
    return total;
}

// What the first touch of a fresh 4 KiB page costs on this machine, in microseconds: 32 MiB mapped without
// huge pages and written a byte a page, as a heap growing into new memory touches it.
double firstTouchMicros()
{
    const size_t size = size_t(32) << 20;
    void *area = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) {
        return -1;
    }
    madvise(area, size, MADV_NOHUGEPAGE);
    QElapsedTimer clock;
    clock.start();
    for (size_t at = 0; at < size; at += 4096) {
        static_cast<volatile char *>(area)[at] = 1;
    }
    const double micros = double(clock.nsecsElapsed()) / 1e3 / double(size / 4096);
    munmap(area, size);
    return micros;
}

// First touches of memory by the three processes of a download: the server, this client and the database.
struct Touches
{
    qint64 server = 0;
    qint64 client = 0;
    qint64 database = 0;

    static Touches now(qint64 serverPid, server::PgConnection *sql)
    {
        return {processFaults(serverPid), processFaults(getpid()), sql ? databaseFaults(*sql) : 0};
    }
    Touches operator-(const Touches &before) const
    {
        return {server - before.server, client - before.client, database - before.database};
    }
    qint64 total() const { return server + client + database; }
};

} // namespace

int main(int argc, char *argv[])
{
    // The desktop's allocator settings, for its side of the downloads below.
    keepFreedMemoryForReuse();
    QCoreApplication app(argc, argv);
    privatefiles::restrictNewFilesToOwner();
    const int clients = argc > 1 ? std::atoi(argv[1]) : 50;
    const int writes = argc > 2 ? std::atoi(argv[2]) : 1000;
    QTemporaryDir folder;
    qputenv("VELTRA_HOME", folder.path().toUtf8());

    test::PgTestCluster::setDurable(qEnvironmentVariableIsEmpty("SERVER_BENCH_NO_FSYNC"));
    auto database = bench::freshServerDatabase("server_bench");
    if (!database) {
        return 1;
    }
    const QString conninfo = database->conninfo;
    server::PgDocumentStore &pg = *database->store;
    const QString data = folder.filePath(QStringLiteral("server"));
    IdentityAdmin admin(QDir(data).filePath(QStringLiteral("accounts.sqlite")), PasswordHashing::cheapest());
    auto account = admin.createAccount(QStringLiteral("op@bench.in"), QString::fromLatin1(kPassword));
    if (!account) {
        std::fprintf(stderr, "server_bench: %s\n", qPrintable(account.error().toString()));
        return 1;
    }
    const QString uid = account->user.uid;
    const Json profile {{"role", "superadmin"}, {"approved", true}, {"approvalStatus", "approved"}, {"email", "op@bench.in"}};
    {
        WriteBatch batch;
        batch.set(QStringLiteral("users/") + uid, profile);
        (void)pg.commitChecked(batch);
    }

    QProcess server;
    QStringList workers;
    if (!qEnvironmentVariableIsEmpty("SERVER_BENCH_WORKERS")) {
        workers << QStringLiteral("--workers") << qEnvironmentVariable("SERVER_BENCH_WORKERS");
    }
    const quint16 port = bench::startServer(server, "server_bench", conninfo, data, workers);
    if (port == 0) {
        return 1;
    }
    std::printf("server on port %u\n", unsigned(port));

    // 1. Concurrent writes. The clients are spread over a few threads of their own (as desktops are separate
    // machines), so that one client thread's event loop does not become what is measured.
    const int clientThreads = std::clamp(qEnvironmentVariableIntValue("SERVER_BENCH_CLIENT_THREADS") > 0
                                             ? qEnvironmentVariableIntValue("SERVER_BENCH_CLIENT_THREADS")
                                             : 5,
                                         1, std::max(1, clients));
    std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
    std::vector<int> failuresOf(static_cast<size_t>(clientThreads), 0);
    std::vector<QString> signInErrors(static_cast<size_t>(clientThreads));
    std::atomic<int> ready {0};
    std::atomic<bool> go {false};
    // One sign-in at a time: an attempt counts as failed until its password is checked, so many at once
    // to the one account would be refused as a run of failures.
    std::mutex signingIn;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < clientThreads; ++t) {
        threads.emplace_back(QThread::create([&, t] {
            std::vector<std::pair<int, Client>> mine;
            for (int n = t; n < clients; n += clientThreads) {
                mine.emplace_back(n, connect(port, folder.path(), n));
                const std::lock_guard one(signingIn);
                auto signedIn = QCoro::waitFor(mine.back().second.identity->signInWithEmailAndPassword(
                    QStringLiteral("op@bench.in"), QString::fromLatin1(kPassword)));
                if (!signedIn) {
                    signInErrors[size_t(t)] = signedIn.error().toString();
                }
            }
            ++ready;
            while (!go) {
                QThread::msleep(1);
            }
            QEventLoop loop;
            QObject context;
            size_t finished = 0;
            for (auto &[n, client] : mine) {
                QCoro::connect(writer(&client, n, writes, &latencies[size_t(n)], &failuresOf[size_t(t)]), &context,
                               [&finished, &mine, &loop] {
                                   if (++finished == mine.size()) {
                                       loop.quit();
                                   }
                               });
            }
            if (!mine.empty()) {
                loop.exec();
            }
        }));
        threads.back()->start();
    }
    while (ready < clientThreads) {
        QThread::msleep(5);
    }
    for (const auto &error : signInErrors) {
        if (!error.isEmpty()) {
            std::fprintf(stderr, "server_bench: sign-in: %s\n", qPrintable(error));
            return 1;
        }
    }
    // Marks the start of the measured writes for a profiler watching this output.
    std::printf("writing (%s)\n", qPrintable(conninfo));
    std::fflush(stdout);
    QElapsedTimer wall;
    wall.start();
    go = true;
    for (auto &thread : threads) {
        thread->wait();
    }
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    int failures = 0;
    for (const int f : failuresOf) {
        failures += f;
    }
    std::vector<double> all;
    for (const auto &l : latencies) {
        all.insert(all.end(), l.begin(), l.end());
    }
    std::printf("writes: %d clients (%d client threads) x %d = %zu writes in %.2f s: %.0f writes/s, p50 %.2f ms, "
                "p99 %.2f ms, failures %d\n",
                clients, clientThreads, writes, all.size(), seconds, double(all.size()) / seconds,
                percentile(all, 0.50), percentile(all, 0.99), failures);

    {
        // The same writes again from light clients: the server's own throughput, without the program's HTTP
        // client (a desktop's, on another machine in a school) sharing these cores with it.
        QString token;
        {
            Client tokenOf = connect(port, folder.path(), clients + 1);
            auto signedIn = QCoro::waitFor(tokenOf.identity->signInWithEmailAndPassword(
                QStringLiteral("op@bench.in"), QString::fromLatin1(kPassword)));
            auto idToken = signedIn ? QCoro::waitFor(tokenOf.identity->getIdToken(false))
                                    : PlatformResult<QString>(std::unexpected(signedIn.error()));
            if (!idToken) {
                std::fprintf(stderr, "server_bench: sign-in: %s\n", qPrintable(idToken.error().toString()));
                return 1;
            }
            token = *idToken;
        }
        std::vector<double> lightLatencies;
        const double lightSeconds = lightClientWrites(port, token, clients, writes, lightLatencies);
        if (lightSeconds <= 0) {
            std::fprintf(stderr, "server_bench: the light clients' writes failed\n");
            return 1;
        }
        const double lightRate = double(lightLatencies.size()) / lightSeconds;
        std::printf("writes from light clients: %d connections x %d = %zu writes in %.2f s: %.0f writes/s, p50 %.2f ms, "
                    "p99 %.2f ms\n",
                    clients, writes, lightLatencies.size(), lightSeconds, lightRate, percentile(lightLatencies, 0.50),
                    percentile(lightLatencies, 0.99));

        std::vector<double> floorLatencies;
        const double floorSeconds = libpqWriteFloor(conninfo, clients, writes, floorLatencies);
        if (floorSeconds <= 0) {
            std::fprintf(stderr, "server_bench: the libpq floor's writes failed\n");
            return 1;
        }
        const double floorRate = double(floorLatencies.size()) / floorSeconds;
        std::printf("libpq floor: %d connections x %d = %zu writes in %.2f s: %.0f writes/s, p50 %.2f ms, p99 %.2f ms; "
                    "server at %.0f %% of the floor's throughput from the program's clients, %.0f %% from light clients\n",
                    clients, writes, floorLatencies.size(), floorSeconds, floorRate, percentile(floorLatencies, 0.50),
                    percentile(floorLatencies, 0.99), 100.0 * (double(all.size()) / seconds) / floorRate,
                    100.0 * lightRate / floorRate);
    }
    if (!qEnvironmentVariableIsEmpty("SERVER_BENCH_WRITES_ONLY")) {
        server.kill();
        server.waitForFinished();
        return 0;
    }

    // The reads below come from one more client on this thread.
    std::vector<Client> pool;
    pool.push_back(connect(port, folder.path(), clients));
    if (auto signedIn = QCoro::waitFor(pool.back().identity->signInWithEmailAndPassword(
            QStringLiteral("op@bench.in"), QString::fromLatin1(kPassword)));
        !signedIn) {
        std::fprintf(stderr, "server_bench: sign-in: %s\n", qPrintable(signedIn.error().toString()));
        return 1;
    }

    // 2. A 10,000-document download, through the server and from the embedded back end.
    auto embeddedBackend = EmbeddedBackend::open(folder.filePath(QStringLiteral("embedded/cloud.sqlite")));
    auto embedded = std::make_shared<EmbeddedDocumentStore>(*embeddedBackend);
    if (auto done = seed(pg, embedded.get(), QStringLiteral("d"), 10000, "S2"); !done) {
        std::fprintf(stderr, "server_bench: seed: %s\n", qPrintable(done.error().toString()));
        return 1;
    }
    {
        WriteBatch batch;
        batch.set(QStringLiteral("users/") + uid, profile);
        (void)QCoro::waitFor(embedded->commit(batch));
    }
    auto fixed = std::make_shared<FixedIdentity>(IdentityUser {uid, QStringLiteral("op@bench.in"), {}, {}, {}, false});
    auto access = std::make_shared<AccessControl>(fixed, embedded);
    AuthorizedDocumentStore embeddedChecked(embedded, access);
    QElapsedTimer t;
    t.start();
    const int viaServer = QCoro::waitFor(downloadPages(*pool[0].store, QStringLiteral("S2")));
    const double serverMs = double(t.nsecsElapsed()) / 1e6;
    t.restart();
    const int viaEmbedded = QCoro::waitFor(downloadPages(embeddedChecked, QStringLiteral("S2")));
    const double embeddedMs = double(t.nsecsElapsed()) / 1e6;
    std::printf("download of 10,000 documents in pages of 200: server %.0f ms (%d docs), embedded %.0f ms (%d docs), "
                "ratio %.2f\n",
                serverMs, viaServer, embeddedMs, viaEmbedded, serverMs / embeddedMs);
    if (auto sql = server::PgConnection::open(conninfo); sql) {
        t.restart();
        const int viaLibpq = libpqDownloadFloor(**sql, "S2");
        const double libpqMs = double(t.nsecsElapsed()) / 1e6;
        std::printf("libpq floor of that download: %.0f ms (%d docs); server %.2fx the floor\n", libpqMs, viaLibpq,
                    serverMs / libpqMs);
    }
    // The same download as the sync engine asks a shared server for it (RemoteBackend::kDownloadPageSize): the
    // first pages of that size the just-started server process and this client answer and take (their memory
    // for answers that large is faulted in now, once per process; the repeated runs below are a server that has
    // been running a while). Beside it the server in pages of 200 again, both with the database as warm as the
    // embedded back end's first pass above; then the embedded back end's second pass (from its cache) and the
    // libpq floor in the larger pages.
    auto watch = server::PgConnection::open(conninfo);
    server::PgConnection *watching = watch ? watch->get() : nullptr;
    Touches firstTouches;
    double firstLargeMs = 0;
    {
        const int page = RemoteBackend::kDownloadPageSize;
        const qint64 serverBefore = processCpuNanos(server.processId());
        const qint64 clientBefore = ownCpuNanos();
        const Touches touchesBefore = Touches::now(server.processId(), watching);
        t.restart();
        const int viaServerLarge = QCoro::waitFor(downloadPages(*pool[0].store, QStringLiteral("S2"), page));
        const double largeMs = double(t.nsecsElapsed()) / 1e6;
        firstLargeMs = largeMs;
        const double largeClientCpu = double(ownCpuNanos() - clientBefore) / 1e6;
        const double largeServerCpu = double(processCpuNanos(server.processId()) - serverBefore) / 1e6;
        firstTouches = Touches::now(server.processId(), watching) - touchesBefore;
        t.restart();
        const int viaServerAgain = QCoro::waitFor(downloadPages(*pool[0].store, QStringLiteral("S2")));
        const double againMs = double(t.nsecsElapsed()) / 1e6;
        t.restart();
        const int viaEmbeddedAgain = QCoro::waitFor(downloadPages(embeddedChecked, QStringLiteral("S2")));
        const double embeddedAgainMs = double(t.nsecsElapsed()) / 1e6;
        double libpqLargeMs = 0;
        int viaLibpqLarge = -1;
        if (auto sql = server::PgConnection::open(conninfo); sql) {
            t.restart();
            viaLibpqLarge = libpqDownloadFloor(**sql, "S2", page);
            libpqLargeMs = double(t.nsecsElapsed()) / 1e6;
        }
        std::printf(
            "download of 10,000 documents as the sync engine asks the server (pages of %d): server %.0f ms "
            "(%d docs; server process CPU %.0f ms, client CPU %.0f ms; first touches of memory: server %lld, "
            "client %lld, database %lld), %.2fx the embedded back end's first "
            "pass; server in pages of 200 again %.0f ms (%d docs); "
            "embedded second pass %.0f ms (%d docs); libpq floor in pages of %d %.0f ms (%d docs), server "
            "%.2fx the floor\n",
            page, largeMs, viaServerLarge, largeServerCpu, largeClientCpu, firstTouches.server,
            firstTouches.client, firstTouches.database, largeMs / embeddedMs, againMs, viaServerAgain,
            embeddedAgainMs, viaEmbeddedAgain, page, libpqLargeMs, viaLibpqLarge, largeMs / libpqLargeMs);
    }

    // The download in the sync engine's pages, repeated: wall time beside the CPU it cost the server process (all
    // its threads) and this client, against the embedded back end's passes (CPU and wall are the same thread there).
    {
        const int page = RemoteBackend::kDownloadPageSize;
        const int kRuns = std::max(1, qEnvironmentVariableIntValue("SERVER_BENCH_DOWNLOAD_RUNS") > 0
                                          ? qEnvironmentVariableIntValue("SERVER_BENCH_DOWNLOAD_RUNS")
                                          : 5);
        std::vector<double> walls;
        std::vector<double> serverCpu;
        std::vector<double> clientCpu;
        std::vector<double> embeddedWalls;
        std::vector<double> touches;
        int docs = 0;
        for (int r = 0; r < kRuns; ++r) {
            const qint64 serverBefore = processCpuNanos(server.processId());
            const qint64 clientBefore = ownCpuNanos();
            const Touches touchesBefore = Touches::now(server.processId(), watching);
            t.restart();
            docs = QCoro::waitFor(downloadPages(*pool[0].store, QStringLiteral("S2"), page));
            walls.push_back(double(t.nsecsElapsed()) / 1e6);
            clientCpu.push_back(double(ownCpuNanos() - clientBefore) / 1e6);
            serverCpu.push_back(double(processCpuNanos(server.processId()) - serverBefore) / 1e6);
            touches.push_back(double((Touches::now(server.processId(), watching) - touchesBefore).total()));
            t.restart();
            (void)QCoro::waitFor(downloadPages(embeddedChecked, QStringLiteral("S2")));
            embeddedWalls.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        std::printf("download in pages of %d, median of %d runs (%d docs): server %.0f ms wall (%.2fx the embedded back "
                    "end's first pass), server process CPU %.0f ms, client CPU %.0f ms; embedded back end (cached "
                    "passes) %.0f ms\n",
                    page, kRuns, docs, percentile(walls, 0.5), percentile(walls, 0.5) / embeddedMs,
                    percentile(serverCpu, 0.5), percentile(clientCpu, 0.5), percentile(embeddedWalls, 0.5));
        // What the first pass paid for touching memory the three processes had not used before, at this
        // machine's cost of a first touch.
        const double touch = firstTouchMicros();
        const double beyond = double(firstTouches.total()) - percentile(touches, 0.5);
        std::printf(
            "first touches of memory in the download: first pass %lld, repeated runs %.0f (median); a first "
            "touch of a 4 KiB page here %.1f us: the first pass's %.0f more touches about %.1f ms of its "
            "%.0f ms over the repeated runs\n",
            firstTouches.total(), percentile(touches, 0.5), touch, beyond, beyond * touch / 1e3,
            firstLargeMs - percentile(walls, 0.5));
    }

    // 3. A page of 200 from 100,000 documents (left out with SERVER_BENCH_NO_LARGE set).
    if (!qEnvironmentVariableIsEmpty("SERVER_BENCH_NO_LARGE")) {
        server.kill();
        server.waitForFinished();
        return 0;
    }
    if (auto done = seed(pg, nullptr, QStringLiteral("h"), 100000, "S3"); !done) {
        std::fprintf(stderr, "server_bench: seed: %s\n", qPrintable(done.error().toString()));
        return 1;
    }
    // The planner's statistics as PostgreSQL's autovacuum leaves them shortly after a bulk load (right after
    // it, before that, the planner still counts the collection as small).
    if (auto sql = server::PgConnection::open(conninfo); !sql || !(*sql)->run("ANALYZE cloud_documents")) {
        std::fprintf(stderr, "server_bench: cannot update the planner's statistics\n");
        return 1;
    }
    const Query base = Query(QStringLiteral("students")).whereEqualTo(QStringLiteral("schoolId"), "S3");
    struct Case
    {
        const char *name;
        Query query;
    };
    const std::vector<Case> cases {
        {"first page in id order", base.orderByDocumentId().limit(200)},
        {"page after the 50,000th", base.orderByDocumentId().startAfter(Json::array({"h050000"})).limit(200)},
        {"first page by class then id", base.whereEqualTo(QStringLiteral("classId"), "C3").orderByDocumentId().limit(200)},
        {"first page ordered by name", base.orderBy(QStringLiteral("name")).limit(200)},
    };
    for (const auto &c : cases) {
        std::vector<double> times;
        int size = 0;
        for (int r = 0; r < 5; ++r) {
            t.restart();
            auto page = QCoro::waitFor(pool[0].store->runQuery(c.query));
            times.push_back(double(t.nsecsElapsed()) / 1e6);
            size = page ? int(page->size()) : -1;
        }
        std::printf("query of 100,000 documents, %s: %d docs, median %.1f ms\n", c.name, size, percentile(times, 0.5));
    }
    server.kill();
    server.waitForFinished();
    return 0;
}
