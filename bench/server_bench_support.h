#pragma once

// What the benchmarks of the shared back-end server share: a fresh database of the private PostgreSQL cluster,
// the server started on it as its own process, and a desk's connection to the server.
#include "server/pg_test_cluster.h"
#include "store/pg_document_store.h"
#include "veltra/platform/remote_backend.h"
#include "veltra/platform/remote_document_store.h"
#include "veltra/platform/remote_identity.h"

#include <QCoreApplication>
#include <QProcess>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <memory>
#include <optional>

namespace veltra::bench {

// A fresh database of the cluster and the server's store over it.
struct ServerDatabase
{
    QString conninfo;
    std::shared_ptr<server::PgDocumentStore> store;
};

// The database, or none when the cluster or the store cannot be had (said on stderr under `program`'s name).
inline std::optional<ServerDatabase> freshServerDatabase(const char *program)
{
    QString whyNot;
    auto *cluster = test::PgTestCluster::shared(&whyNot);
    if (!cluster) {
        std::fprintf(stderr, "%s: %s\n", program, qPrintable(whyNot));
        return std::nullopt;
    }
    ServerDatabase database {cluster->freshDatabase(), nullptr};
    auto pg = server::PgDocumentStore::open(database.conninfo);
    if (!pg) {
        std::fprintf(stderr, "%s: %s\n", program, qPrintable(pg.error().toString()));
        return std::nullopt;
    }
    database.store = std::move(*pg);
    return database;
}

// Starts the back-end server built beside this program on the database `conninfo`, its data in `data`, on a
// free port, with `more` arguments; its port, or 0 when it did not start (said on stderr under `program`'s name).
inline quint16 startServer(QProcess &server, const char *program, const QString &conninfo, const QString &data,
                           const QStringList &more = {})
{
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELTRA_SERVER_DATABASE"), conninfo);
    server.setProcessEnvironment(env);
    server.start(QCoreApplication::applicationDirPath() + QStringLiteral("/veltra_backend_server"),
                 QStringList {QStringLiteral("--data"), data, QStringLiteral("--port"), QStringLiteral("0")} + more);
    if (!server.waitForReadyRead(20000)) {
        std::fprintf(stderr, "%s: the server did not start\n", program);
        return 0;
    }
    const QString line = QString::fromLatin1(server.readLine()).trimmed();
    return quint16(line.section(QLatin1Char(':'), -1).toUInt());
}

// A desk of the server on `port`: its connection, whose calls carry the token of the session signed in on it,
// that session (kept in `sessionFile`) and its document store.
struct ServerDesk
{
    std::shared_ptr<platform::RemoteBackend> backend;
    std::shared_ptr<platform::RemoteIdentityService> identity;
    std::shared_ptr<platform::RemoteDocumentStore> store;
};

inline ServerDesk serverDesk(quint16 port, const QString &installationId, const QString &sessionFile)
{
    platform::RemoteBackendSettings settings;
    settings.url = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
    settings.installationId = installationId;
    ServerDesk desk;
    desk.backend = std::make_shared<platform::RemoteBackend>(settings);
    desk.identity = std::make_shared<platform::RemoteIdentityService>(desk.backend, sessionFile);
    std::weak_ptr<platform::RemoteIdentityService> weak = desk.identity;
    desk.backend->setTokenSource([weak](bool force) -> QCoro::Task<std::optional<QString>> {
        auto self = weak.lock();
        if (!self || !self->currentUser()) {
            co_return std::nullopt;
        }
        auto token = co_await self->getIdToken(force);
        co_return token ? std::optional(*token) : std::nullopt;
    });
    desk.store = std::make_shared<platform::RemoteDocumentStore>(desk.backend);
    return desk;
}

} // namespace veltra::bench
