/*
 * Shared write, delete and list-cache steps for records that are stored locally first and uploaded
 * later. A write goes to the local store, then to the sync queue, then drops the cached list of
 * the school and finally asks for a background sync, which is skipped when offline. Background
 * syncs hold a ticket that feeds a process-wide count, so unfinished work can be observed.
 */
#include "core/services/hybrid/offline_first_records.h"

#include "core/cache/app_cache.h"
#include "core/cache/cache_keys.h"
#include "core/database/local_database.h"
#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/sync/sync_manager.h"
#include "veltra/platform/failure_watch.h"

#include <QDebug>

#include <nlohmann/json.hpp>

#include <limits>

namespace veltra::hybrid {

// Needs a bootstrap that has been initialised, since its accessors throw on an empty holder.
OfflineFirstServices OfflineFirstServices::fromBootstrap(const HybridOfflineBootstrap &bootstrap)
{
    OfflineFirstServices s;
    s.localDb = bootstrap.localDb();
    s.connectivity = bootstrap.connectivity();
    s.queue = bootstrap.syncQueue();
    s.cache = bootstrap.cache();
    // Held weakly, so these services do not keep the manager alive after the bootstrap releases
    // it; a sync asked for later then does nothing. While a sync runs, the locked pointer holds
    // the manager.
    std::weak_ptr<sync::SyncManager> manager = bootstrap.syncManager();
    s.syncSchool = [manager](QString schoolId) -> QCoro::Task<> {
        if (const auto running = manager.lock()) {
            co_await running->syncAll(false, std::move(schoolId));
        }
    };
    return s;
}

// Answers the reason a write is refused, or nullopt when it may go ahead. Sign-in is tested first,
// an unset signedIn callback counts as signed out, and a school id of blanks only counts as
// missing.
std::optional<QString> RecordWriteGuard::refusal(const QString &schoolId) const
{
    if (!signedIn || !signedIn()) {
        return kRecordNotAuthenticated;
    }
    if (schoolId.trimmed().isEmpty()) {
        return kRecordNoSchool;
    }
    return std::nullopt;
}

OfflineFirstRecords::OfflineFirstRecords(OfflineFirstServices services)
    : m_s(std::move(services))
{
}

bool OfflineFirstRecords::online() const
{
    return m_s.connectivity && m_s.connectivity->isOnline();
}

std::vector<database::detail::RowPtr> OfflineFirstRecords::allRows(database::LocalEntityType table,
                                                                   database::LocalQuery query) const
{
    // Overrides any paging the caller set; the rest of the query is kept.
    query.offset = 0;
    query.limit = std::numeric_limits<int>::max();
    return m_s.localDb->store().queryRowsNow(table, query);
}

QCoro::Task<> OfflineFirstRecords::logStoreFailure(std::function<QCoro::Task<>()> store)
{
    try {
        co_await store();
    } catch (const std::exception &error) {
        qWarning().noquote() << QStringLiteral("[OfflineFirst] cloud list not kept: ") + QString::fromUtf8(error.what());
    }
}

namespace {

// A plain int without a lock, so tickets have to be created and destroyed on one thread.
int offlineFirstBackgroundCount = 0;

// The parameters live in the coroutine frame until the sync ends or throws. That keeps the
// captures of `sync` valid while its own coroutine is suspended, and keeps `ticket` counted
// although the body never uses it.
QCoro::Task<> offlineFirstSync(std::function<QCoro::Task<>(QString)> sync, QString schoolId,
                               [[maybe_unused]] std::shared_ptr<void> ticket)
{
    co_await sync(std::move(schoolId));
}

} // namespace

OfflineFirstRecords::BackgroundTicket::BackgroundTicket()
{
    ++offlineFirstBackgroundCount;
}

OfflineFirstRecords::BackgroundTicket::~BackgroundTicket()
{
    --offlineFirstBackgroundCount;
}

int OfflineFirstRecords::backgroundWork()
{
    return offlineFirstBackgroundCount;
}

void OfflineFirstRecords::syncInBackground(const QString &schoolId) const
{
    if (!online() || schoolId.isEmpty() || !m_s.syncSchool) {
        return;
    }
    // Taken before the work is queued, so backgroundWork() also counts a sync that is still
    // waiting for its turn: two writes in a row give 2 until the first sync finishes. It is shared
    // because std::function requires a copyable lambda.
    std::shared_ptr<void> ticket = std::make_shared<BackgroundTicket>();
    HybridReadPolicy::silentRefresh(
        [sync = m_s.syncSchool, schoolId, ticket]() { return offlineFirstSync(sync, schoolId, ticket); });
}

QCoro::Task<> OfflineFirstRecords::write(Write write)
{
    // Rows come before queue items: if the local write fails and is not tolerated, the exception
    // leaves here and nothing is queued for upload. Rows may be empty, which makes this a
    // queue-only write.
    if (!write.rows.empty()) {
        try {
            if (write.rows.size() == 1) {
                co_await m_s.localDb->putNormalized(write.table, std::move(write.rows.front()));
            } else {
                co_await m_s.localDb->putAllNormalized(write.table, std::move(write.rows));
            }
        } catch (const std::exception &error) {
            if (!write.tolerateLocalErrors) {
                throw;
            }
            // A tolerated failure is reported and the items are still queued, so the change can
            // reach the cloud without a local row.
            const QString unwritten = QStringLiteral("[OfflineFirst] local write failed: ") + QString::fromUtf8(error.what());
            platform::noteWatchedFailure(unwritten);
            qWarning().noquote() << unwritten;
        }
    }
    if (write.items.size() == 1) {
        co_await m_s.queue->enqueue(std::move(write.items.front()));
    } else if (!write.items.empty()) {
        co_await m_s.queue->enqueueAll(std::move(write.items));
    }
    // Dropped after the rows are stored, so that a list read afterwards is not answered from the
    // copy made before this write.
    if (m_s.cache && !write.cacheKey.isEmpty() && !write.schoolId.isEmpty()) {
        co_await m_s.cache->invalidate(cache::CacheKeys::schoolScoped(write.cacheKey, write.schoolId));
    }
    // Comes last so that the sync finds the new items already in the queue.
    syncInBackground(write.schoolId);
}

OfflineFirstRecords::Write OfflineFirstRecords::Write::one(database::LocalEntityType table, Json row,
                                                          sync::SyncQueueStore::Enqueue item, QString cacheKey)
{
    Write write;
    write.table = table;
    // Copied before `item` is moved into the queue list below.
    write.schoolId = item.schoolId;
    write.cacheKey = std::move(cacheKey);
    write.rows.push_back(std::move(row));
    write.items.push_back(std::move(item));
    return write;
}

QCoro::Task<> OfflineFirstRecords::remove(database::LocalEntityType table, QString rowId,
                                          sync::SyncQueueStore::Enqueue item, QString cacheKey)
{
    const QString school = item.schoolId;
    // Unlike write(), no local failure is tolerated: if this throws, the deletion is not queued.
    co_await m_s.localDb->softDelete(table, rowId);
    co_await m_s.queue->enqueue(std::move(item));
    if (m_s.cache && !cacheKey.isEmpty() && !school.isEmpty()) {
        co_await m_s.cache->invalidate(cache::CacheKeys::schoolScoped(cacheKey, school));
    }
    syncInBackground(school);
}

// There is one entry per cache key and school, and it names the query it was made for. A list kept
// for query "a" is therefore a miss when "b" is asked for. An empty list is a miss too, which
// sends the caller back to its source.
QCoro::Task<std::optional<Json>> OfflineFirstRecords::cachedList(QString cacheKey, QString schoolId,
                                                                 QString queryKey) const
{
    if (!m_s.cache || schoolId.isEmpty()) {
        co_return std::nullopt;
    }
    const auto entry = co_await m_s.cache->getJson(cache::CacheKeys::schoolScoped(cacheKey, schoolId));
    if (!entry || !entry->is_object() || entry->value("query", std::string()) != queryKey.toStdString()) {
        co_return std::nullopt;
    }
    const auto list = entry->find("records");
    if (list == entry->end() || !list->is_array() || list->empty()) {
        co_return std::nullopt;
    }
    co_return *list;
}

QCoro::Task<> OfflineFirstRecords::dropList(QString cacheKey, QString schoolId) const
{
    if (m_s.cache && !schoolId.isEmpty()) {
        co_await m_s.cache->invalidate(cache::CacheKeys::schoolScoped(cacheKey, schoolId));
    }
}

QCoro::Task<> OfflineFirstRecords::cacheList(QString cacheKey, QString schoolId, QString queryKey, Json list) const
{
    if (!m_s.cache || schoolId.isEmpty()) {
        co_return;
    }
    // This shape is what cachedList() checks: "query" must match and "records" must be a non-empty
    // array.
    Json entry = Json::object();
    entry["query"] = queryKey.toStdString();
    entry["records"] = std::move(list);
    co_await m_s.cache->putJson(cache::CacheKeys::schoolScoped(cacheKey, schoolId), std::move(entry));
}

} // namespace veltra::hybrid
