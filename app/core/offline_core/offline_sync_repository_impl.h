#pragma once

#include "veltra/foundation/failure.h"
#include "veltra/foundation/timestamp.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace veltra::sync {
class SyncQueueStore;
struct SyncFieldConflict;
}
namespace veltra::database {
class LocalDatabase;
}

namespace veltra::offline_core {

// One write waiting in the offline queue, as the offline sync screen lists it.
struct SyncQueueItem
{
    QString id;
    QString entityType;
    QString operation;
    QString payloadJson;
    Timestamp createdAt;
    qint64 retryCount = 0;
    std::optional<QString> lastError;

    bool operator==(const SyncQueueItem &) const = default;
};

// The offline sync screen's view of the write queue: the writes not yet uploaded, and a retry that makes a
// failed or given-up write due at once.
class OfflineSyncRepositoryImpl
{
public:
    OfflineSyncRepositoryImpl(std::shared_ptr<database::LocalDatabase> db,
                              std::shared_ptr<sync::SyncQueueStore> queue,
                              std::function<void()> startUpload = {});

    // Writes that are pending, in progress, failed, paused or given up, oldest first.
    QCoro::Task<Result<std::vector<SyncQueueItem>>> getPendingItems();
    // An unknown id changes nothing.
    QCoro::Task<Result<void>> retryOperation(QString id);
    // The fields that uploads of this desk found changed on another desk too, as the sync log keeps them,
    // newest first.
    QCoro::Task<Result<std::vector<sync::SyncFieldConflict>>> getFieldConflicts();

private:
    std::shared_ptr<database::LocalDatabase> m_db;
    std::shared_ptr<sync::SyncQueueStore> m_queue;
    std::function<void()> m_startUpload;
};

} // namespace veltra::offline_core
