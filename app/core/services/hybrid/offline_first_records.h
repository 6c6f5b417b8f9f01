#pragma once

#include "core/database/local_entity_type.h"
#include "core/database/local_query.h"
#include "core/services/hybrid/hybrid_read_policy.h"
#include "core/sync/sync_queue_store.h"
#include "veltra/foundation/failure.h"
#include "veltra/foundation/json.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace veltra::database {
class LocalDatabase;
namespace detail {
struct StoredRow;
}
} // namespace veltra::database
namespace veltra::cache {
class AppCache;
}

namespace veltra::hybrid {

class HybridConnectivityService;
class HybridOfflineBootstrap;

// What an offline-first repository of school records runs on: the local store, the last known network
// state, the write queue, the per-school cache and a way to start a synchronisation run of one school.
struct OfflineFirstServices
{
    std::shared_ptr<database::LocalDatabase> localDb;
    std::shared_ptr<HybridConnectivityService> connectivity;
    std::shared_ptr<sync::SyncQueueStore> queue;
    std::shared_ptr<cache::AppCache> cache;
    // One synchronisation run of the school (upload of the queue, download); started, never awaited.
    std::function<QCoro::Task<>(QString schoolId)> syncSchool;

    // The services of a started local-first layer; its sync manager runs the school's synchronisation.
    static OfflineFirstServices fromBootstrap(const HybridOfflineBootstrap &bootstrap);
};

// Who may save school records: nobody signed out, and never into an empty school.
struct RecordWriteGuard
{
    // Whether someone is signed in; an empty function counts as signed out.
    std::function<bool()> signedIn;

    // "Not authenticated" when nobody is signed in, "No school selected" for an empty school, else none.
    std::optional<QString> refusal(const QString &schoolId) const;

    static RecordWriteGuard always() { return RecordWriteGuard {[] { return true; }}; }
};

inline const QString kRecordNotAuthenticated = QStringLiteral("Not authenticated");
inline const QString kRecordNoSchool = QStringLiteral("No school selected");

// The read and write sequences that the offline-first repositories of school records share.
//
// Read: answer locally (the cache entry of the same query, else the local table); offline, return that
// answer; online, start a background cloud refresh every time, return the local answer when it succeeded
// and holds records, otherwise wait for the cloud and return its list when that succeeded, else the local
// answer. "Online" is the connectivity service's last known state; the network is never probed.
//
// Write: the caller stamps ids and times; the rows go to the local store dirty and "pending", the items
// to the write queue, the school's cache entry is dropped and, online, a synchronisation run of the school
// starts in the background. The cloud is written only by the queue's upload.
class OfflineFirstRecords
{
public:
    explicit OfflineFirstRecords(OfflineFirstServices services);

    bool online() const;
    const OfflineFirstServices &services() const { return m_s; }
    database::LocalDatabase &localDb() const { return *m_s.localDb; }

    template<typename T> struct ReadSteps
    {
        // The local answer (cache entry, else local table).
        std::function<QCoro::Task<Result<std::vector<T>>>()> local;
        // The cloud's answer.
        std::function<QCoro::Task<Result<std::vector<T>>>()> cloud;
        // Keeps a list the cloud answered (clean rows, cache entry); a failure is only logged.
        std::function<QCoro::Task<>(std::vector<T>)> store;
    };
    template<typename T> QCoro::Task<Result<std::vector<T>>> read(ReadSteps<T> steps) const;

    // Every live row of the table that the query matches, newest "updatedAt" first: the query's limit is
    // ignored, so a read never stops short of the last matching row.
    std::vector<std::shared_ptr<const database::detail::StoredRow>> allRows(database::LocalEntityType table,
                                                                            database::LocalQuery query) const;

    struct Write
    {
        database::LocalEntityType table {};
        // Local rows of typed records (their toJson, plain values): stored as given.
        std::vector<Json> rows;
        std::vector<sync::SyncQueueStore::Enqueue> items;
        // The school whose cache entry is dropped and that is synchronised.
        QString schoolId;
        // The cache's base key ("cache.attendance"); empty: no entry is dropped.
        QString cacheKey;
        // A failed local row write is only logged (the queue items are still appended).
        bool tolerateLocalErrors = false;

        // One row of `table` and its queue item, for the item's school and the cache entry `cacheKey`.
        static Write one(database::LocalEntityType table, Json row, sync::SyncQueueStore::Enqueue item,
                         QString cacheKey = {});
    };
    // Rows, queue items, cache, background synchronisation. Errors of the queue reach the caller.
    QCoro::Task<> write(Write write);

    // Marks the row deleted, queues the item, drops the school's cache entry (when the school is known)
    // and, online, synchronises the school in the background.
    QCoro::Task<> remove(database::LocalEntityType table, QString rowId, sync::SyncQueueStore::Enqueue item,
                         QString cacheKey);

    // The cached list of `queryKey` in the school's entry under `cacheKey`, when the entry was filled for
    // exactly that query and holds records.
    QCoro::Task<std::optional<Json>> cachedList(QString cacheKey, QString schoolId, QString queryKey) const;
    // Fills the school's entry with the list of `queryKey`.
    QCoro::Task<> cacheList(QString cacheKey, QString schoolId, QString queryKey, Json list) const;
    // Drops the school's entry under `cacheKey`.
    QCoro::Task<> dropList(QString cacheKey, QString schoolId) const;
    // Fills the school's entry with what `local` answers for `queryKey` once the entry is dropped. The entry
    // answers later reads in place of the local table, so it holds what the table holds (the back end's copies
    // and this desktop's records not uploaded yet), never a back-end answer alone.
    template<typename T>
    QCoro::Task<> cacheLocalAnswer(QString cacheKey, QString schoolId, QString queryKey,
                                   std::function<QCoro::Task<Result<std::vector<T>>>()> local) const;

    // A synchronisation run of the school in the background, when online and the school is not empty.
    void syncInBackground(const QString &schoolId) const;

    // How many background refreshes and synchronisation runs that these repositories started have not
    // ended yet (started ones and ones still waiting for their turn of the event loop).
    static int backgroundWork();

private:
    // Counts one piece of background work while it lives.
    struct BackgroundTicket
    {
        BackgroundTicket();
        ~BackgroundTicket();
        BackgroundTicket(const BackgroundTicket &) = delete;
        BackgroundTicket &operator=(const BackgroundTicket &) = delete;
    };

    static QCoro::Task<> logStoreFailure(std::function<QCoro::Task<>()> store);

    OfflineFirstServices m_s;
};

template<typename T>
QCoro::Task<Result<std::vector<T>>> OfflineFirstRecords::read(ReadSteps<T> steps) const
{
    auto local = co_await steps.local();
    if (!online()) {
        co_return local;
    }
    auto ticket = std::make_shared<BackgroundTicket>();
    HybridReadPolicy::silentRefresh([cloud = steps.cloud, store = steps.store, ticket]() -> QCoro::Task<> {
        const auto held = ticket;
        auto fresh = co_await cloud();
        if (!fresh) {
            throw std::runtime_error(fresh.error().message().toStdString());
        }
        co_await store(std::move(*fresh));
    });
    if (local && !local->empty()) {
        co_return local;
    }
    auto fresh = co_await steps.cloud();
    if (!fresh) {
        co_return local;
    }
    // Named first: a temporary inside a co_await expression is destroyed twice by this compiler.
    std::function<QCoro::Task<>()> keep = [store = steps.store, list = *fresh]() { return store(list); };
    co_await logStoreFailure(std::move(keep));
    co_return fresh;
}

template<typename T>
QCoro::Task<> OfflineFirstRecords::cacheLocalAnswer(QString cacheKey, QString schoolId, QString queryKey,
                                                    std::function<QCoro::Task<Result<std::vector<T>>>()> local) const
{
    if (schoolId.isEmpty()) {
        co_return;
    }
    co_await dropList(cacheKey, schoolId);
    const auto answer = co_await local();
    if (!answer) {
        co_return;
    }
    Json list = Json::array();
    for (const T &record : *answer) {
        list.push_back(record.toJson());
    }
    co_await cacheList(std::move(cacheKey), std::move(schoolId), std::move(queryKey), std::move(list));
}

} // namespace veltra::hybrid
