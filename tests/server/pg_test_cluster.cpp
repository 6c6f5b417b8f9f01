/*
 * Runs a throwaway PostgreSQL server for the test process and hands out libpq connection strings
 * to its databases. The first shared() call makes the only start attempt, and its outcome, server
 * or reason, is kept for later calls. Starting goes from finding the programs through choosing the
 * user and making the folder to initdb and pg_ctl, each step needing the one before. The folder's
 * path ties the rest together: it holds the data, log and socket, goes into every connection
 * string, and tells stop() whether there is anything to undo.
 */
#include "server/pg_test_cluster.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <libpq-fe.h>

#include <pwd.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace veltra::test {

namespace {

constexpr const char *kUser = "veltra-pg";

// The folder holding initdb, pg_ctl and postgres: on PATH when it has all three, else Debian's versioned
// folder (the newest).
QString findPostgresBin()
{
    // A pg_ctl alone is not enough: start() takes initdb from the same folder, and pg_ctl needs
    // the postgres program.
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("pg_ctl"));
    if (!onPath.isEmpty()) {
        const QDir dir = QFileInfo(onPath).absoluteDir();
        if (QFileInfo::exists(dir.filePath(QStringLiteral("postgres")))
            && QFileInfo::exists(dir.filePath(QStringLiteral("initdb")))) {
            return dir.absolutePath();
        }
    }
    QDir versions(QStringLiteral("/usr/lib/postgresql"));
    auto entries = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // Compared as numbers, so 16 comes before 9, which as text would be the other way round. A
    // name that is not a number counts as 0 and sorts behind the versions.
    std::sort(entries.begin(), entries.end(), [](const QString &a, const QString &b) { return a.toInt() > b.toInt(); });
    for (const auto &version : entries) {
        const QString bin = versions.filePath(version + QStringLiteral("/bin"));
        if (QFileInfo::exists(bin + QStringLiteral("/pg_ctl")) && QFileInfo::exists(bin + QStringLiteral("/postgres"))) {
            return bin;
        }
    }
    return {};
}

// Read once, while start() builds the server's options; a later change does not reach a running
// server.
bool g_durable = false;

std::unique_ptr<PgTestCluster> &instance()
{
    static std::unique_ptr<PgTestCluster> cluster;
    return cluster;
}

bool runAs(bool otherUser, const QString &program, const QStringList &arguments, QString *output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (otherUser) {
        // The "--" ends runuser's own options, so that arguments such as -D reach the program.
        process.start(QStringLiteral("runuser"), QStringList {QStringLiteral("-u"), QString::fromLatin1(kUser),
                                                              QStringLiteral("--"), program}
                                                     + arguments);
    } else {
        process.start(program, arguments);
    }
    // A program still running after two minutes is killed; the second wait collects its exit,
    // which then counts as a failure below.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
    }
    if (output) {
        *output = QString::fromLocal8Bit(process.readAll());
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

void PgTestCluster::setDurable(bool durable)
{
    g_durable = durable;
}

PgTestCluster *PgTestCluster::shared(QString *whyNot)
{
    static bool tried = false;
    static QString reason;
    if (!tried) {
        tried = true;
        // Owned locally until it runs: after a failed start the destructor calls stop(), which
        // removes a half-made folder.
        std::unique_ptr<PgTestCluster> cluster(new PgTestCluster());
        if (cluster->start(&reason)) {
            // This first use of the static pointer comes before the atexit registration, so at
            // exit the handler runs before the pointer itself is destroyed.
            instance() = std::move(cluster);
            // Stopped when the executable ends, whatever the tests did.
            std::atexit([] { instance().reset(); });
        }
    }
    if (whyNot) {
        *whyNot = reason;
    }
    return instance().get();
}

bool PgTestCluster::start(QString *whyNot)
{
    m_bin = findPostgresBin();
    if (m_bin.isEmpty()) {
        *whyNot = QStringLiteral("PostgreSQL is not installed (no initdb/pg_ctl/postgres found); "
                                 "bash scripts/install-deps.sh installs it");
        return false;
    }
    m_asOtherUser = geteuid() == 0;
    // Stays null unless running as root; the chown condition below tests m_asOtherUser first and
    // so never reads it then.
    struct passwd *account = nullptr;
    if (m_asOtherUser) {
        account = getpwnam(kUser);
        if (!account) {
            *whyNot = QStringLiteral("PostgreSQL refuses to run as root and the user veltra-pg is missing; "
                                     "bash scripts/install-deps.sh creates it");
            return false;
        }
    }
    // Short: the socket's path must stay under the limit of Unix socket names.
    char pattern[] = "/tmp/vpg-XXXXXX";
    // mkdtemp writes the final name into the pattern itself and opens the folder to its owner
    // only, which is why root must hand it over below.
    if (!mkdtemp(pattern)) {
        *whyNot = QStringLiteral("Cannot create a temporary folder for PostgreSQL");
        return false;
    }
    m_folder = QString::fromLatin1(pattern);
    if (m_asOtherUser && chown(pattern, account->pw_uid, account->pw_gid) != 0) {
        *whyNot = QStringLiteral("Cannot hand the temporary folder to veltra-pg");
        return false;
    }
    QString output;
    const QString data = m_folder + QStringLiteral("/data");
    // The trust setting lets conninfo() do without a password, and its user matches the -U name
    // here. Without a locale, text sorts the same on every machine.
    if (!runAs(m_asOtherUser, m_bin + QStringLiteral("/initdb"),
               {QStringLiteral("-D"), data, QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-U"),
                QStringLiteral("veltra"), QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--no-locale"),
                QStringLiteral("--no-sync")},
               &output)) {
        *whyNot = QStringLiteral("initdb failed: %1").arg(output.right(600));
        return false;
    }
    const QString options = g_durable
        ? QStringLiteral("-k %1 -c listen_addresses= -c max_connections=200").arg(m_folder)
        : QStringLiteral("-k %1 -c listen_addresses= -c fsync=off -c synchronous_commit=off "
                         "-c full_page_writes=off -c max_connections=200")
              .arg(m_folder);
    // With -w, pg_ctl returns only once the server is ready or has failed, so databases can be
    // created as soon as start() succeeds.
    if (!runAs(m_asOtherUser, m_bin + QStringLiteral("/pg_ctl"),
               {QStringLiteral("-D"), data, QStringLiteral("-o"), options, QStringLiteral("-l"),
                m_folder + QStringLiteral("/log"), QStringLiteral("-w"), QStringLiteral("start")},
               &output)) {
        // The log lies in the folder that stop() removes, so it is read first.
        QFile log(m_folder + QStringLiteral("/log"));
        log.open(QIODevice::ReadOnly);
        *whyNot = QStringLiteral("PostgreSQL did not start: %1 %2").arg(output.right(300), QString::fromLocal8Bit(log.readAll().right(600)));
        stop();
        return false;
    }
    return true;
}

void PgTestCluster::stop()
{
    // Empty when no folder was made or it is already gone, which makes a second call harmless.
    if (m_folder.isEmpty()) {
        return;
    }
    // Without a helper program (this also runs at exit, after the application object is gone): the
    // postmaster's pid from its file, an immediate shutdown, a wait until it is gone.
    QFile pidFile(m_folder + QStringLiteral("/data/postmaster.pid"));
    if (pidFile.open(QIODevice::ReadOnly)) {
        // An unreadable number becomes 0 and is skipped below: kill() with 0 or a negative pid
        // would signal whole process groups.
        const pid_t pid = pid_t(pidFile.readLine().trimmed().toLongLong());
        pidFile.close();
        if (pid > 0 && ::kill(pid, SIGQUIT) == 0) {
            // Signal 0 only asks whether the process still exists. The wait is at most 200 times
            // 50 ms, about 10 seconds, before the folder is removed.
            for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i) {
                ::usleep(50000);
            }
        }
    }
    QDir(m_folder).removeRecursively();
    m_folder.clear();
}

PgTestCluster::~PgTestCluster()
{
    stop();
}

QString PgTestCluster::conninfo(const QString &database) const
{
    // libpq takes a host that starts with a slash as the folder of a Unix socket.
    return QStringLiteral("host=%1 user=veltra dbname=%2").arg(m_folder, database);
}

QString PgTestCluster::sharedDatabase()
{
    if (m_shared.isEmpty()) {
        m_shared = freshDatabase();
    }
    return m_shared;
}

QString PgTestCluster::freshDatabase()
{
    // The counter rises before use: in process 4242 the first name is test_4242_1, the next
    // test_4242_2.
    const QString name = QStringLiteral("test_%1_%2").arg(getpid()).arg(++m_nextDatabase);
    // CREATE DATABASE needs a connection to an existing database; initdb has made the one named
    // postgres.
    PGconn *conn = PQconnectdb(conninfo(QStringLiteral("postgres")).toUtf8().constData());
    if (PQstatus(conn) == CONNECTION_OK) {
        // The name is made here of digits and letters only.
        PGresult *result = PQexec(conn, QStringLiteral("CREATE DATABASE %1").arg(name).toUtf8().constData());
        PQclear(result);
    }
    // Needed after a failed connection too, as libpq still allocates the object.
    PQfinish(conn);
    return conninfo(name);
}

} // namespace veltra::test
