#pragma once

#include "core/database/local_database.h"
#include "core/database/local_database_memory.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "local_store_fixture.h"
#include "veltra/platform/connectivity.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"
#include "veltra/platform/file_storage.h"
#include "veltra/platform/preferences.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace veltra::test {

// Collects every console line printed while it lives.
class LogCapture
{
public:
    LogCapture()
    {
        lines().clear();
        m_previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &text) { lines() << text; });
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }

    static QStringList &lines()
    {
        static QStringList collected;
        return collected;
    }
    int count(const QString &part) const { return int(lines().filter(part).size()); }

private:
    QtMessageHandler m_previous = nullptr;
};

// The platform services of one desktop: a switchable network, memory preferences, an embedded back end
// and file storage in a temporary folder, and a memory-only local store.
struct HybridPlatform
{
    QTemporaryDir folder;
    std::shared_ptr<platform::FakeConnectivity> network = std::make_shared<platform::FakeConnectivity>();
    std::shared_ptr<platform::MemoryPreferences> preferences
        = std::make_shared<platform::MemoryPreferences>();
    std::shared_ptr<platform::EmbeddedDocumentStore> cloud;
    std::shared_ptr<platform::EmbeddedFileStorage> files;
    std::shared_ptr<database::LocalDatabase> db;
    int localDbOpens = 0;

    // `cloudFile` empty: a back end of its own in the temporary folder.
    explicit HybridPlatform(const QString &cloudFile = {})
    {
        auto backend = platform::EmbeddedBackend::open(
            cloudFile.isEmpty() ? folder.filePath(QStringLiteral("cloud.sqlite")) : cloudFile);
        cloud = std::make_shared<platform::EmbeddedDocumentStore>(*backend);
        files = std::make_shared<platform::EmbeddedFileStorage>(folder.filePath(QStringLiteral("storage")));
        db = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseMemory>());
    }

    hybrid::HybridPlatformServices services()
    {
        hybrid::HybridPlatformServices services;
        services.connectivity = network;
        services.preferences = preferences;
        services.cloud = cloud;
        services.fileStorage = files;
        services.openLocalDb = [this] {
            ++localDbOpens;
            return open(db);
        };
        return services;
    }

    static QCoro::Task<std::shared_ptr<database::LocalDatabase>>
    open(std::shared_ptr<database::LocalDatabase> db)
    {
        co_await db->initialize();
        co_return db;
    }

    void setOnline(bool online)
    {
        network->setResults(
            {online ? platform::ConnectivityResult::Wifi : platform::ConnectivityResult::None});
        QCoreApplication::processEvents();
    }
};

} // namespace veltra::test
