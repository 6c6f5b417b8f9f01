#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace veltra::test {

// A private PostgreSQL cluster for the tests of one executable: made with initdb in a temporary folder,
// listening only on a Unix socket there, started on first use and stopped (its folder removed) when the
// executable ends. PostgreSQL refuses to run as root: under root it runs as the unprivileged system user
// "veltra-pg" that scripts/install-deps.sh creates. Durability settings are off: the tests do not pull the
// plug on the database itself, only on the server in front of it.
class PgTestCluster
{
public:
    // The shared cluster, started on first call; none (with the reason in `whyNot`) when PostgreSQL is not
    // installed or does not start.
    static PgTestCluster *shared(QString *whyNot = nullptr);
    // Before the first shared(): keep PostgreSQL's durability settings (fsync, synchronous commit) on, as
    // a real server has them (benchmarks).
    static void setDurable(bool durable);

    // A libpq connection string to a fresh, empty database of the cluster.
    QString freshDatabase();
    // One database that every test of the executable shares (each test empties it first).
    QString sharedDatabase();
    // The connection string of a database by name.
    QString conninfo(const QString &database) const;

    ~PgTestCluster();

private:
    PgTestCluster() = default;
    bool start(QString *whyNot);
    void stop();

    QString m_folder;
    QString m_bin;
    bool m_asOtherUser = false;
    int m_nextDatabase = 0;
    QString m_shared;
};

} // namespace veltra::test
