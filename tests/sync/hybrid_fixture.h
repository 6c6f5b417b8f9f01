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
    LogCapture();
    ~LogCapture();

    static QStringList &lines();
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
    explicit HybridPlatform(const QString &cloudFile = {});

    hybrid::HybridPlatformServices services();

    static QCoro::Task<std::shared_ptr<database::LocalDatabase>> open(std::shared_ptr<database::LocalDatabase> db);

    void setOnline(bool online);
};

} // namespace veltra::test
