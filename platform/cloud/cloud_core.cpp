#include "veltra/platform/cloud_core.h"

#include "veltra/platform/account_store.h"
#include "veltra/platform/proved_address_repair.h"
#include "veltra/platform/student_marks_fold.h"
#include "veltra/platform/deletion_mark_purge.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"
#include "veltra/platform/remote_backend.h"
#include "veltra/platform/remote_document_store.h"

#include "veltra/foundation/timestamp.h"

#include <QDebug>

namespace veltra::platform {

CloudApp::CloudApp(QString name, std::shared_ptr<EmbeddedBackend> backend)
    : m_name(std::move(name))
    , m_backend(std::move(backend))
{
}

CloudApp::~CloudApp() = default;

std::shared_ptr<DocumentStore> CloudApp::documents()
{
    if (!m_documents) {
        // A shared back-end server, when one is set, holds the documents; else the embedded file does.
        if (auto remote = RemoteBackend::shared()) {
            m_documents = std::make_shared<RemoteDocumentStore>(remote);
        } else {
            m_documents = std::make_shared<EmbeddedDocumentStore>(m_backend);
        }
    }
    return m_documents;
}

CloudCore::CloudCore(QString databasePath)
    : m_databasePath(std::move(databasePath))
{
}

std::shared_ptr<CloudCore> CloudCore::shared()
{
    static const auto core = std::make_shared<CloudCore>();
    return core;
}

QString CloudCore::databasePath() const
{
    return m_databasePath.isEmpty() ? EmbeddedBackend::defaultDatabasePath() : m_databasePath;
}

QCoro::Task<PlatformResult<void>> CloudCore::initializeApp(QString name)
{
    const bool opening = !app(name);
    auto opened = openApp(name);
    if (!opened) {
        co_return std::unexpected(opened.error());
    }
    // The embedded back end lets go of the deletion marks past their keep window when a program opens it (a
    // shared server does so on its own schedule).
    if (opening && !RemoteBackend::shared()) {
        const auto app = *opened;
        const auto collections = app->backend()->deletionMarkCollections();
        std::optional<PlatformError> failed;
        if (!collections) {
            failed = collections.error();
        } else {
            const Timestamp before = deletionMarksKeptSince();
            const auto purged = co_await purgeDeletionMarks(app->documents(), *collections, before);
            if (!purged) {
                failed = purged.error();
            }
        }
        if (failed) {
            qWarning().noquote() << QStringLiteral("[Cloud] deletion marks not purged: %1").arg(failed->toString());
        }
        // Once per back end: the accounts' addresses as their identities hold them (the console lists what
        // changed).
        auto accounts = openSqliteAccountStore(app->backend()->filePath());
        PlatformResult<ProvedAddressRepair> repaired = std::unexpected(PlatformError {});
        if (accounts) {
            repaired = co_await repairProvedAddresses(app->documents(), *accounts);
        } else {
            repaired = std::unexpected(accounts.error());
        }
        if (!repaired) {
            qWarning().noquote() << QStringLiteral("[Cloud] accounts' addresses not repaired: %1").arg(repaired.error().toString());
        } else {
            for (const auto &change : repaired->changes) {
                qInfo().noquote() << QStringLiteral("[Cloud] address repair: %1 %2 \"%3\" -> \"%4\"")
                                         .arg(change.path, change.field, change.before, change.after);
            }
        }
        // Once per back end: one mark per examination, subject and student, under the id made of them.
        if (const auto folded = co_await foldStudentMarks(app->documents()); !folded) {
            qWarning().noquote() << QStringLiteral("[Cloud] marks not folded: %1").arg(folded.error().toString());
        } else if (folded->ran) {
            qInfo().noquote() << QStringLiteral("[Cloud] marks folded: %1 copies removed, %2 moved")
                                     .arg(folded->folded)
                                     .arg(folded->moved);
        }
    }
    co_return PlatformResult<void> {};
}

PlatformResult<std::shared_ptr<CloudApp>> CloudCore::openApp(const QString &name)
{
    if (auto existing = app(name)) {
        return existing;
    }
    // The first app pins the file, so every later app reaches the same back end.
    if (m_databasePath.isEmpty()) {
        m_databasePath = EmbeddedBackend::defaultDatabasePath();
    }
    auto backend = EmbeddedBackend::open(m_databasePath);
    if (!backend) {
        qWarning().noquote()
            << QStringLiteral("[Cloud] back end not opened: %1").arg(backend.error().toString());
        return std::unexpected(backend.error());
    }
    auto created = std::make_shared<CloudApp>(name, *backend);
    m_apps[name] = created;
    return created;
}

std::shared_ptr<CloudApp> CloudCore::app(const QString &name) const
{
    const auto it = m_apps.find(name);
    return it == m_apps.end() ? nullptr : it->second;
}

QStringList CloudCore::appNames() const
{
    QStringList names;
    for (const auto &[name, app] : m_apps) {
        names.append(name);
    }
    return names;
}

void CloudCore::deleteApp(const QString &name)
{
    m_apps.erase(name);
}

} // namespace veltra::platform
