#pragma once

#include "veltra/platform/platform_error.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>

namespace veltra::platform {

class DocumentStore;
class EmbeddedBackend;

// An initialised back-end app: its existence means the back end is ready. Each app has its own
// connection to the shared back end; a secondary app (for instance one that manages other accounts)
// reaches the same data as the default one.
class CloudApp
{
public:
    CloudApp(QString name, std::shared_ptr<EmbeddedBackend> backend);
    ~CloudApp();

    const QString &name() const { return m_name; }
    const std::shared_ptr<EmbeddedBackend> &backend() const { return m_backend; }
    // The document store of this app (one per app, made on first use).
    std::shared_ptr<DocumentStore> documents();

private:
    QString m_name;
    std::shared_ptr<EmbeddedBackend> m_backend;
    std::shared_ptr<DocumentStore> m_documents;
};

// Back-end initialisation. One instance serves the process (shared()); the CloudCorePlugin publishes it.
class CloudCore
{
public:
    static constexpr const char *kDefaultAppName = "[DEFAULT]";

    // `databasePath` empty: EmbeddedBackend::defaultDatabasePath() when the first app opens; every later app
    // uses the same file.
    explicit CloudCore(QString databasePath = {});

    static std::shared_ptr<CloudCore> shared();

    // Opens the back end for that app name (a name already initialised stays as it is); afterwards app(name)
    // gives the app. Fails with "unavailable" when the back end cannot be opened.
    QCoro::Task<PlatformResult<void>> initializeApp(QString name = kDefaultAppName);
    // The same, synchronously, answering the app.
    PlatformResult<std::shared_ptr<CloudApp>> openApp(const QString &name = kDefaultAppName);
    // The app of that name, or null when it is not initialised.
    std::shared_ptr<CloudApp> app(const QString &name = kDefaultAppName) const;
    QStringList appNames() const;
    // Forgets the app (its connection closes once nobody holds it).
    void deleteApp(const QString &name);

    QString databasePath() const;

private:
    QString m_databasePath;
    std::map<QString, std::shared_ptr<CloudApp>> m_apps;
};

} // namespace veltra::platform
