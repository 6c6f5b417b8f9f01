/*
 * Runs periodic upkeep as one coroutine per timer tick. Each tick goes through its steps in a
 * fixed order: caches, master data, a settings scan on some ticks, attachment uploads, then
 * synchronisation. The last two run only with an initialised bootstrap and a connection. The
 * started flag guards the timer, while the running flag guards the tick body, so stopping the
 * timer does not cut short a tick already under way.
 */
#include "core/enterprise/background_job_service.h"

#include "core/enterprise/cache_manager.h"
#include "core/enterprise/data_integrity_service.h"
#include "core/enterprise/enterprise_config.h"
#include "core/enterprise/enterprise_logger.h"
#include "core/enterprise/offline_attachment_queue.h"
#include "core/master_data/master_data_service.h"
#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/sync/sync_manager.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/platform/file_storage.h"

#include <QPointer>

#include <nlohmann/json.hpp>

namespace veltra::enterprise {

namespace {

Json errorData(const QString &error)
{
    return Json {{"error", error.toStdString()}};
}

// Matches substrings and respects case: "enterprise.configuration_center.v1" passes through
// "enterprise", and a key such as "author" passes through "auth".
bool scannedKey(const QString &key)
{
    return key.contains(QLatin1String("cache")) || key.contains(QLatin1String("auth"))
        || key.contains(QLatin1String("enterprise"));
}

} // namespace

// Allocated once and never deleted, so no destructor of the timer or the service runs at program
// exit.
BackgroundJobService &BackgroundJobService::instance()
{
    static auto *service = new BackgroundJobService(hybrid::HybridOfflineBootstrap::instance());
    return *service;
}

BackgroundJobService::BackgroundJobService(hybrid::HybridOfflineBootstrap &bootstrap, QObject *parent)
    : QObject(parent)
    , m_bootstrap(bootstrap)
{
    // The interval is read once here; a later change of the configuration does not reach this
    // timer.
    m_timer.setInterval(EnterpriseConfig::instance().jobInterval());
    connect(&m_timer, &QTimer::timeout, this,
            [this] { fireAndForget(runTick(), QStringLiteral("BackgroundJobService")); });
}

void BackgroundJobService::stop()
{
    m_timer.stop();
    m_started = false;
}

void BackgroundJobService::start()
{
    // With the flag off nothing is marked as started, so a later call can still succeed once the
    // flag is on.
    if (!EnterpriseConfig::instance().flag(QStringLiteral("background_jobs")) || m_started) {
        return;
    }
    m_started = true;
    m_timer.stop();
    m_timer.start();
    EnterpriseLogger::info(QStringLiteral("background jobs started"), Json(), QStringLiteral("sync"));
}

QCoro::Task<QString> BackgroundJobService::uploadAttachment(std::shared_ptr<platform::FileStorage> storage,
                                                            OfflineAttachmentItem item)
{
    if (!storage) {
        throw std::runtime_error("unavailable: no file storage to upload attachments to");
    }
    // The four-argument form fills all places in one pass, so a "%1" inside a file name stays as
    // it is. School "s1", type "student", id "42" and file "photo.jpg" give
    // "attachments/s1/student/42/photo.jpg".
    const QString path = QStringLiteral("attachments/%1/%2/%3/%4")
                             .arg(item.schoolId, item.entityType, item.entityId, item.fileName);
    const auto stored = co_await storage->putFile(path, item.localPath, item.mimeType);
    if (!stored) {
        throw std::runtime_error(stored.error().toString().toStdString());
    }
    co_return stored->path;
}

QCoro::Task<> BackgroundJobService::runTick()
{
    if (m_running) {
        co_return;
    }
    // Set before the first suspension, so a timer event arriving during any later wait finds the
    // tick taken. Dropped ticks return above and do not raise the count.
    m_running = true;
    const int tick = ++m_tickCount;
    // The service may be destroyed while this coroutine is suspended; members may be touched after
    // a wait only once this pointer has been checked.
    QPointer<BackgroundJobService> self(this);
    std::optional<QString> failure;
    try {
        CacheManager::instance().cleanup();

        const auto masterData = master_data::MasterDataService::instance();
        std::optional<QString> masterDataError;
        if (!masterData) {
            masterDataError = QStringLiteral("the master data service is not available");
        } else {
            // Caught on its own so that a failed refresh costs only a warning and the remaining
            // steps still run.
            try {
                co_await masterData->ensureLoaded();
            } catch (const std::exception &error) {
                masterDataError = QString::fromUtf8(error.what());
            }
        }
        if (masterDataError) {
            EnterpriseLogger::warning(QStringLiteral("master data refresh skipped"),
                                      errorData(*masterDataError));
        }

        // The count starts at 1 for the first tick, so the scan falls on ticks 4, 8, 12 and so on.
        if (tick % 4 == 0) {
            co_await DataIntegrityService::instance().scanPreferences(scannedKey);
        }

        if (self && m_bootstrap.isInitialized() && m_bootstrap.connectivity()->isOnline()) {
            auto storage = m_bootstrap.platformServices().fileStorage;
            // Named first: GCC 12 destroys some temporaries of a co_await expression twice, and this one
            // holds the file storage (a second release of it frees the storage under its owners).
            OfflineAttachmentQueue::Uploader upload = [storage](const OfflineAttachmentItem &item) {
                return uploadAttachment(storage, item);
            };
            co_await OfflineAttachmentQueue::instance().processQueue(std::move(upload));
        }

        // Asked again because the uploads may have taken long enough for the connection or the
        // service itself to go away.
        if (self && m_bootstrap.isInitialized() && m_bootstrap.connectivity()->isOnline()) {
            auto manager = m_bootstrap.syncManager();
            if (!manager->isPaused() && !manager->status().isRunning) {
                co_await manager->syncAll(false);
            }
        }
    } catch (const std::exception &error) {
        // An exception caught here skips the remaining steps of this tick, but control still
        // reaches the release of the running flag below; otherwise every later tick would be
        // dropped.
        failure = QString::fromUtf8(error.what());
    }
    if (failure) {
        EnterpriseLogger::error(*failure);
    }
    if (self) {
        m_running = false;
    }
}

} // namespace veltra::enterprise
