/*
 * Reads the local write queue and the sync log for the offline sync screen, and can put a failed
 * write back in line. Each operation is a coroutine that takes its own shared pointers before its
 * first suspension, so it does not depend on the repository outliving it. Standard exceptions
 * raised on the way come back as a failed Result. The repository keeps no rows itself, so each
 * call asks the stores again.
 */
#include "core/offline_core/offline_sync_repository_impl.h"

#include "core/database/local_database.h"
#include "core/sync/sync_field_conflicts.h"
#include "core/sync/sync_log_store.h"
#include "core/sync/sync_queue_store.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <numeric>

namespace veltra::offline_core {

namespace {

// Makes a failed or given-up write due again (built outside the coroutine for GCC 12).
Json dueAgain(const QString &id)
{
    return Json {{"id", id.toStdString()}, {"status", "pending"}, {"nextRetryAt", nullptr}};
}

} // namespace

OfflineSyncRepositoryImpl::OfflineSyncRepositoryImpl(std::shared_ptr<database::LocalDatabase> db,
                                                     std::shared_ptr<sync::SyncQueueStore> queue,
                                                     std::function<void()> startUpload)
    : m_db(std::move(db))
    , m_queue(std::move(queue))
    , m_startUpload(std::move(startUpload))
{
}

QCoro::Task<Result<std::vector<sync::SyncFieldConflict>>> OfflineSyncRepositoryImpl::getFieldConflicts()
{
    auto log = std::make_shared<sync::SyncLogStore>(m_db);
    try {
        std::vector<sync::SyncLogEntry> entries = co_await log->entries();
        // The comparison is reversed to put the newest entry first. Entries with equal times stay
        // in log order: times 10:00, 12:00, 12:00 give the second, the third, then the first
        // entry.
        std::stable_sort(entries.begin(), entries.end(), [](const sync::SyncLogEntry &a, const sync::SyncLogEntry &b) {
            return b.timestamp < a.timestamp;
        });
        std::vector<sync::SyncFieldConflict> found;
        for (const sync::SyncLogEntry &entry : entries) {
            for (sync::SyncFieldConflict &conflict : sync::syncFieldConflicts(entry)) {
                found.push_back(std::move(conflict));
            }
        }
        co_return found;
    } catch (const std::exception &error) {
        co_return fail(GenericFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<std::vector<SyncQueueItem>>> OfflineSyncRepositoryImpl::getPendingItems()
{
    auto queue = m_queue;
    try {
        const auto items = co_await queue->allItems();
        std::vector<SyncQueueItem> result;
        for (const auto &item : items) {
            // Finished and cancelled rows are the ones left out; a status added later would be
            // listed until it is excluded here.
            if (item.status == sync::SyncOperationStatus::completed
                || item.status == sync::SyncOperationStatus::cancelled) {
                continue;
            }
            result.push_back(SyncQueueItem {item.id, item.entityType, item.operation,
                                            QString::fromStdString(item.payload.dump()),
                                            item.createdAt.instant, item.retryCount, item.lastError});
        }
        // Oldest first, in queue order among equal times; the items move once, into their places.
        std::vector<std::size_t> order(result.size());
        // Indexes are sorted instead of items: creation times 9:05, 9:01, 9:05 give the order 1,
        // 0, 2. Each index occurs once, so no item is read after it was moved from.
        std::iota(order.begin(), order.end(), std::size_t(0));
        std::stable_sort(order.begin(), order.end(), [&result](std::size_t a, std::size_t b) {
            return result[a].createdAt < result[b].createdAt;
        });
        std::vector<SyncQueueItem> sorted;
        sorted.reserve(result.size());
        for (const std::size_t index : order) {
            sorted.push_back(std::move(result[index]));
        }
        co_return sorted;
    } catch (const std::exception &error) {
        co_return fail(GenericFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<void>> OfflineSyncRepositoryImpl::retryOperation(QString id)
{
    auto db = m_db;
    const auto startUpload = m_startUpload;
    try {
        const auto row = co_await db->getById(database::LocalEntityType::syncQueue, id);
        // Counts as success and starts no upload: the row may have left the queue since the screen
        // listed it.
        if (!row) {
            co_return Result<void>();
        }
        const std::string status = row->value("status", std::string());
        // A row in another state is not rewritten, so retrying a completed write does not make it
        // pending again; the upload is started all the same.
        if (status == "failed" || status == "deadLetter") {
            Json row = dueAgain(id);
            co_await db->put(database::LocalEntityType::syncQueue, std::move(row));
        }
        // Comes after the awaited put, so the upload finds the row already pending. The callback
        // may be empty.
        if (startUpload) {
            startUpload();
        }
        co_return Result<void>();
    } catch (const std::exception &error) {
        co_return fail(GenericFailure(QString::fromUtf8(error.what())));
    }
}

} // namespace veltra::offline_core
