#pragma once

#include "core/sync/sync_queue_item_model.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace veltra::database {
class LocalDatabase;
}

namespace veltra::sync {

namespace detail {
class SyncQueueIndex;
struct SyncQueueIndexed;
} // namespace detail

// The items due for upload, in upload order, each read whole only when asked for.
class SyncQueueDueItems
{
public:
    SyncQueueDueItems();
    ~SyncQueueDueItems();
    SyncQueueDueItems(SyncQueueDueItems &&) noexcept;
    SyncQueueDueItems &operator=(SyncQueueDueItems &&) noexcept;

    size_t size() const;
    bool empty() const { return size() == 0; }
    // The item at `position`, its payload included, as pending() gives it.
    SyncQueueItemModel item(size_t position) const;
    // The same without its payload (empty), read already.
    const SyncQueueItemModel &header(size_t position) const;
    // item(position), once: the stored row is let go of afterwards (header stays), so that a later mark
    // of the item may reuse it instead of copying it.
    SyncQueueItemModel takeItem(size_t position);

private:
    friend class SyncQueueStore;
    std::vector<detail::SyncQueueIndexed> m_items;
    Timestamp m_readAt;
};

// The offline write queue, kept in the syncQueue table of the local store so that queued writes survive a
// restart: de-duplication by idempotency key, the order of due items, retries with exponential back-off,
// the dead letter, recovery of items left in progress and removal of finished items. Operations that look
// at every item read the table through an index of the items without their payloads (SyncQueueIndex), so
// that a long queue costs only the rows written since the last look. Operations that read every item fail with SyncQueueFormatError when a stored row cannot be read; failed table writes
// reach the caller as database::LocalStoreWriteError.
class SyncQueueStore
{
public:
    static constexpr int kMaxRetries = 8;
    static constexpr std::chrono::hours kRetention {24};

    explicit SyncQueueStore(std::shared_ptr<database::LocalDatabase> db);

    struct Enqueue
    {
        QString entityId;
        QString entityType;
        QString operation;
        Json payload = Json::object();
        int priority = 5;
        QString schoolId;
        std::optional<QString> idempotencyKey;
        std::optional<QString> batchId;
        // The fields the change made with their values before it (SyncQueueItemModel::baseValues).
        std::optional<Json> baseValues;
    };
    // The new item's id, or that of a live item (pending, in progress, failed, paused or completed) that
    // already carries the same non-empty idempotency key.
    QCoro::Task<QString> enqueue(Enqueue request);
    // enqueue for many requests: the items of requests without an idempotency key are stored with one
    // write of the table (keyed requests go through enqueue, in order). Answers the ids in request order.
    QCoro::Task<std::vector<QString>> enqueueAll(std::vector<Enqueue> requests);

    // Every item, newest first by the row's first write, at most 100,000.
    QCoro::Task<std::vector<SyncQueueItemModel>> allItems();
    // The items due for upload (pending or failed, retry time reached, dependencies completed), by
    // priority and then age. Empty once the queue is paused.
    QCoro::Task<std::vector<SyncQueueItemModel>> pending();
    // The same items, each read whole only when asked for (an upload reads those of the batch it sends).
    QCoro::Task<SyncQueueDueItems> dueItems();
    // Items that are neither completed nor cancelled (dead-letter items count).
    QCoro::Task<int> count();

    // Each ignores an id that is not in the table.
    QCoro::Task<> markInProgress(QString id);
    QCoro::Task<> markCompleted(QString id);
    // markInProgress and markCompleted of many items, with one table write.
    QCoro::Task<> markAllInProgress(std::vector<QString> ids);
    QCoro::Task<> markAllCompleted(std::vector<QString> ids);
    QCoro::Task<> markRetry(QString id, QString error, SyncFailureKind failureKind);
    QCoro::Task<> markDeadLetter(QString id, QString error, SyncFailureKind failureKind);

    // 2^attempt seconds (exponent capped at 12), limited to 1 second .. 1 hour.
    static std::chrono::seconds exponentialBackoff(int attempt);

    // Puts every in-progress item back to pending; answers how many.
    QCoro::Task<int> rollbackInProgress();
    // Removes completed and cancelled items finished more than 24 hours ago; answers how many.
    QCoro::Task<int> cleanup();
    // Removes every completed and cancelled item.
    QCoro::Task<> clearCompleted();

    // Marks the items of an import batch that have not gone up (pending, failed, paused, dead letter)
    // cancelled, so that no later run uploads them; answers how many.
    QCoro::Task<int> cancelBatch(QString batchId);
    // Removes every item of an import batch; answers how many.
    QCoro::Task<int> removeBatch(QString batchId);

    // From now on pending() answers nothing; enqueue still stores. Lasts until the process ends.
    void pauseQueue() { m_paused = true; }
    bool isPaused() const { return m_paused; }

private:
    QCoro::Task<std::optional<SyncQueueItemModel>> read(QString id);
    QCoro::Task<> write(SyncQueueItemModel item);
    struct ChangedRows;
    // The rows of the stored items among `ids`, changed by `change`.
    ChangedRows changedRows(const std::vector<QString> &ids,
                            const std::function<SyncQueueItemModel(const SyncQueueItemModel &)> &change) const;
    // Stores the changed rows and lets the index take over what it read of the rows they replace.
    QCoro::Task<> storeChangedRows(ChangedRows changed);
    QCoro::Task<int> removeFinished(std::optional<Timestamp> finishedBefore);

    std::shared_ptr<database::LocalDatabase> m_db;
    // Shared with the worker threads that look at the queue.
    std::shared_ptr<detail::SyncQueueIndex> m_index;
    bool m_paused = false;
};

} // namespace veltra::sync
