#pragma once

#include "http/backend_server.h"
#include "server/pg_test_cluster.h"
#include "store/pg_document_store.h"
#include "support/test_env.h"
#include "veltra/platform/failure_watch.h"
#include "veltra/platform/identity_admin.h"
#include "veltra/platform/remote_backend.h"
#include "veltra/platform/remote_document_store.h"
#include "veltra/platform/remote_identity.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <memory>

namespace veltra::test {

// One desktop as the server sees it: its connection, identity (session kept in its own file) and store.
struct Desktop
{
    std::shared_ptr<platform::RemoteBackend> backend;
    std::shared_ptr<platform::RemoteIdentityService> identity;
    std::shared_ptr<platform::RemoteDocumentStore> store;
};

// A shared back-end server on a private PostgreSQL database (its documents and accounts), listening on
// loopback, with its data folder in a temporary folder. Skips when PostgreSQL is not installed.
class ServerTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    template<typename T> static T wait(QCoro::Task<T> &&task) { return QCoro::waitFor(std::move(task)); }

    // An account with that e-mail (password "secret-pass-1") and its "users" profile; answers its uid.
    QString account(const QString &email, const Json &profile);
    // A desktop signed in with the account's e-mail; `sessionFile` empty: one in the test's folder.
    Desktop desktop(const QString &email = {}, QString sessionFile = {});
    // Writes straight to the database (the test's own hand, past the rules).
    void put(const QString &path, const Json &data);
    std::optional<Json> stored(const QString &path);
    // One raw request to the server, without a socket.
    server::Reply call(const QString &path, const QByteArray &body, const QByteArray &authorization = {});
    // Stops the server (its port closes) and starts it again on the same port.
    void stopServer();
    void startServer();
    // The server program on the test's database and data folder, on the port the in-process server had
    // (stop that one first), with more arguments and environment; waits for its "listening on" line.
    void startServerProgram(QProcess &process, const QStringList &arguments = {},
                            const QProcessEnvironment &environment = {});

    static constexpr const char *kPassword = "secret-pass-1";

    // A test of the office's own work (a fixture sets it): it fails on any request the server refused while it
    // ran and on any record written beside the work that was not (an audit entry), unless the test cleared the
    // refusals it asked for from `failures`.
    bool officeWork = false;
    // SetUp for a fixture of the office's own work: sets `officeWork`; false when the test is skipped.
    bool setUpOfficeWork();
    std::unique_ptr<platform::FailureWatch> failures;

    QTemporaryDir folder;
    QString conninfo;
    quint16 port = 0;
    std::unique_ptr<server::BackendServer> server;
    // The test's own connection to the database, whatever the server does.
    std::shared_ptr<server::PgDocumentStore> raw;
    std::unique_ptr<platform::IdentityAdmin> admin;
    int desktops = 0;
};

} // namespace veltra::test
