#include "core/sync/sync_queue_store.h"

#include "core/database/local_database.h"
#include "core/sync/sync_manager_support.h"
#include "core/sync/sync_queue_index.h"
#include "veltra/foundation/id_generator.h"

#include <QCoro/QCoroFuture>
#include <QHash>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <map>
#include <exception>

namespace veltra::sync {

namespace {

using database::LocalEntityType;

DateTimeValue nowValue()
{
    return DateTimeValue {Timestamp::now(), false};
}

bool isFinished(SyncOperationStatus status)
{
    return status == SyncOperationStatus::completed || status == SyncOperationStatus::cancelled;
}

using detail::SyncQueueIndex;
using detail::SyncQueueIndexed;

// The items due at `now`, in upload order: pending or failed, retry time reached, dependencies completed,
// the oldest open operation of its record; by priority and then age (ties as allItems lists them). Takes
// the items in any order.
std::vector<SyncQueueIndexed> syncQueueDueItems(std::vector<SyncQueueIndexed> items, Timestamp now)
{
    const auto waiting = [](const SyncQueueItemModel &item) {
        return item.status == SyncOperationStatus::pending || item.status == SyncOperationStatus::failed;
    };
    bool dependencies = false;
    for (const auto &entry : items) {
        dependencies = dependencies || (waiting(entry.head()) && !entry.head().dependsOn.isEmpty());
    }
    QSet<QString> completed;
    if (dependencies) {
        for (const auto &entry : items) {
            if (entry.head().status == SyncOperationStatus::completed) {
                completed.insert(entry.head().id);
            }
        }
    }
    std::vector<SyncQueueIndexed> candidates;
    QSet<QString> candidateRecords; // entity ids of the candidates
    for (auto &entry : items) {
        const SyncQueueItemModel &item = entry.head();
        if (!waiting(item) || (item.nextRetryAt && item.nextRetryAt->instant > now)) {
            continue;
        }
        const bool ready = std::all_of(item.dependsOn.begin(), item.dependsOn.end(),
            [&](const QString &dependency) { return completed.contains(dependency); });
        if (ready) {
            if (!item.entityId.isEmpty()) {
                candidateRecords.insert(item.entityId);
            }
            candidates.push_back(std::move(entry));
        }
    }
    // Operations on one record reach the back end in the order they were made, whatever their priorities:
    // a delete queued after an offline create must not run first and be undone by the create. Only the
    // records of the candidates are looked at.
    QHash<QString, qint64> oldestOpenPerRecord;
    const auto recordKey = [](const SyncQueueItemModel &item) {
        return item.entityType + QChar(0x1f) + item.entityId;
    };
    if (!candidateRecords.isEmpty()) {
        for (const auto &entry : items) {
            if (!entry.header) {
                continue; // moved to the candidates, counted below
            }
            const SyncQueueItemModel &item = entry.head();
            if (item.entityId.isEmpty() || !candidateRecords.contains(item.entityId)) {
                continue;
            }
            const bool open = waiting(item) || item.status == SyncOperationStatus::inProgress;
            if (open) {
                const QString key = recordKey(item);
                const qint64 created = item.createdAt.instant.toMicros();
                const auto found = oldestOpenPerRecord.find(key);
                if (found == oldestOpenPerRecord.end() || created < *found) {
                    oldestOpenPerRecord.insert(key, created);
                }
            }
        }
        // The candidates themselves (moved out of `items`) are open too.
        for (const auto &entry : candidates) {
            const SyncQueueItemModel &item = entry.head();
            if (!item.entityId.isEmpty()) {
                const QString key = recordKey(item);
                const qint64 created = item.createdAt.instant.toMicros();
                const auto found = oldestOpenPerRecord.find(key);
                if (found == oldestOpenPerRecord.end() || created < *found) {
                    oldestOpenPerRecord.insert(key, created);
                }
            }
        }
    }
    std::vector<SyncQueueIndexed> due;
    due.reserve(candidates.size());
    for (auto &entry : candidates) {
        const SyncQueueItemModel &item = entry.head();
        if (item.entityId.isEmpty() || item.createdAt.instant.toMicros() <= oldestOpenPerRecord.value(recordKey(item))) {
            due.push_back(std::move(entry));
        }
    }
    std::sort(due.begin(), due.end(), [](const SyncQueueIndexed &a, const SyncQueueIndexed &b) {
        if (a.head().priority != b.head().priority) {
            return a.head().priority < b.head().priority;
        }
        if (a.head().createdAt.instant != b.head().createdAt.instant) {
            return a.head().createdAt.instant < b.head().createdAt.instant;
        }
        return a.listedBefore(b);
    });
    return due;
}

SyncQueueItemModel syncQueueCompleted(const SyncQueueItemModel &item)
{
    SyncQueueItemModel::Changes changes;
    changes.completedAt = nowValue();
    changes.clearError = true;
    changes.clearNextRetry = true;
    return item.copyWith(SyncOperationStatus::completed, changes);
}

// What a look at the whole queue found: what `pick` made of the items (read only as far as the index holds
// them, without payloads), or the failure of reading one.
template<typename T> struct SyncQueueReading
{
    T picked {};
    Timestamp readAt;
    std::exception_ptr failure;
};

// Looks at the queue's rows as they are now through its index, off this thread, and lets `pick` (run there
// too) make what the caller needs of the items: the first look after the store opens reads every row, and a
// long queue takes a while to walk and order, which the event loop must not wait for.
template<typename T, typename Pick>
QCoro::Task<std::shared_ptr<SyncQueueReading<T>>> syncQueueLook(std::shared_ptr<database::LocalDatabase> db,
                                                                std::shared_ptr<SyncQueueIndex> index,
                                                                SyncQueueIndex::Order order, Pick pick)
{
    std::vector<database::detail::RowPtr> rows = db->store().rowSnapshot(LocalEntityType::syncQueue);
    const Timestamp now = Timestamp::now();
    // The reading travels behind a pointer: awaiting a future copies its value.
    QFuture<std::shared_ptr<SyncQueueReading<T>>> running = QtConcurrent::run(
        [rows = std::move(rows), now, index = std::move(index), order, pick = std::move(pick)] {
            auto reading = std::make_shared<SyncQueueReading<T>>();
            reading->readAt = now;
            try {
                reading->picked = pick(index->items(rows, now, order), now);
            } catch (...) {
                reading->failure = std::current_exception();
            }
            return reading;
        });
    std::shared_ptr<SyncQueueReading<T>> reading = co_await running;
    if (reading->failure) {
        std::rethrow_exception(reading->failure);
    }
    co_return reading;
}

// Every item, as allItems lists them.
std::vector<SyncQueueIndexed> syncQueueEveryItem(std::vector<SyncQueueIndexed> items, Timestamp)
{
    return items;
}

} // namespace

SyncQueueStore::SyncQueueStore(std::shared_ptr<database::LocalDatabase> db)
    : m_db(std::move(db))
    , m_index(std::make_shared<detail::SyncQueueIndex>())
{
}

SyncQueueDueItems::SyncQueueDueItems() = default;
SyncQueueDueItems::~SyncQueueDueItems() = default;
SyncQueueDueItems::SyncQueueDueItems(SyncQueueDueItems &&) noexcept = default;
SyncQueueDueItems &SyncQueueDueItems::operator=(SyncQueueDueItems &&) noexcept = default;

size_t SyncQueueDueItems::size() const
{
    return m_items.size();
}

SyncQueueItemModel SyncQueueDueItems::item(size_t position) const
{
    return m_items[position].item(m_readAt);
}

const SyncQueueItemModel &SyncQueueDueItems::header(size_t position) const
{
    return m_items[position].head();
}

SyncQueueItemModel SyncQueueDueItems::takeItem(size_t position)
{
    SyncQueueItemModel item = m_items[position].item(m_readAt);
    m_items[position].row.reset();
    return item;
}

namespace {

SyncQueueItemModel syncQueueNewItem(SyncQueueStore::Enqueue &request)
{
    SyncQueueItemModel item;
    item.id = IdGenerator::instance().uuidV4();
    item.entityType = std::move(request.entityType);
    item.operation = std::move(request.operation);
    item.entityId = std::move(request.entityId);
    item.payload = request.payload.is_object() ? std::move(request.payload) : Json::object();
    item.createdAt = nowValue();
    item.schoolId = std::move(request.schoolId);
    item.retryCount = 0;
    item.maxRetries = SyncQueueStore::kMaxRetries;
    item.priority = request.priority;
    item.status = SyncOperationStatus::pending;
    item.idempotencyKey = std::move(request.idempotencyKey);
    item.batchId = std::move(request.batchId);
    item.baseValues = std::move(request.baseValues);
    return item;
}

// Gives each new item the "syncRevision" of its record's stored row as the version its change was made from
// (empty when none), then lets that row carry the item's id as its "syncRevision": the version the back end
// holds once the item is up, from which a later change of the record is made.
QCoro::Task<> syncQueueNoteRevisions(std::shared_ptr<database::LocalDatabase> db, std::vector<SyncQueueItemModel *> items)
{
    std::map<LocalEntityType, std::vector<Json>> carried;
    for (SyncQueueItemModel *item : items) {
        const auto table = manager_support::localTableFor(item->entityType);
        if (!table) {
            continue;
        }
        const auto &store = db->store();
        database::detail::RowPtr row;
        const auto stored = manager_support::firstStoredLocalId(
            item->entityType, item->entityId, [&store, &table, &row](const QString &candidate) {
                row = store.storedRowNow(*table, candidate);
                return row != nullptr;
            });
        {
            QString base;
            if (row) {
                Json scratch;
                const Json &fields = row->jsonView(scratch);
                const auto it = fields.find("syncRevision");
                if (it != fields.end() && it->is_string()) {
                    base = QString::fromStdString(it->get<std::string>());
                }
            }
            item->baseRevision = base;
        }
        if (stored && item->operation != QLatin1String("DELETE")) {
            carried[*table].push_back(Json {{"id", stored->toStdString()}, {"syncRevision", item->id.toStdString()}});
        }
    }
    for (auto &[table, rows] : carried) {
        co_await db->putAll(table, std::move(rows));
    }
}

} // namespace

QCoro::Task<std::vector<QString>> SyncQueueStore::enqueueAll(std::vector<Enqueue> requests)
{
    std::vector<QString> ids(requests.size());
    std::vector<SyncQueueItemModel> items;
    items.reserve(requests.size());
    std::vector<Enqueue> keyed;
    std::vector<size_t> keyedAt;
    for (size_t i = 0; i < requests.size(); ++i) {
        if (requests[i].idempotencyKey && !requests[i].idempotencyKey->isEmpty()) {
            keyedAt.push_back(i);
            keyed.push_back(std::move(requests[i]));
            continue;
        }
        // Ids and times here, from the shared generator and clock; the rows are made on a worker.
        items.push_back(syncQueueNewItem(requests[i]));
        ids[i] = items.back().id;
    }
    requests.clear();
    if (!items.empty()) {
        std::vector<SyncQueueItemModel *> noted;
        noted.reserve(items.size());
        for (SyncQueueItemModel &item : items) {
            noted.push_back(&item);
        }
        co_await syncQueueNoteRevisions(m_db, std::move(noted));
        QFuture<std::shared_ptr<std::vector<Json>>> encoding = QtConcurrent::run([items = std::move(items)]() mutable {
            auto rows = std::make_shared<std::vector<Json>>();
            rows->reserve(items.size());
            for (SyncQueueItemModel &item : items) {
                // The payload moves into the row instead of being copied.
                Json payload = std::move(item.payload);
                item.payload = Json::object();
                Json row = item.toMap();
                row["payload"] = std::move(payload);
                rows->push_back(std::move(row));
            }
            return rows;
        });
        const std::shared_ptr<std::vector<Json>> rows = co_await encoding;
        co_await m_db->putAll(LocalEntityType::syncQueue, std::move(*rows));
    }
    for (size_t k = 0; k < keyed.size(); ++k) {
        ids[keyedAt[k]] = co_await enqueue(std::move(keyed[k]));
    }
    co_return ids;
}

QCoro::Task<QString> SyncQueueStore::enqueue(Enqueue request)
{
    if (request.idempotencyKey && !request.idempotencyKey->isEmpty()) {
        // Only the rows that carry the key are read (newest first, as allItems orders them), so a burst
        // of keyed writes does not read the whole queue once per write.
        database::LocalQuery query;
        query.filters = {{QStringLiteral("idempotencyKey"), Json(request.idempotencyKey->toStdString())}};
        query.limit = 100000;
        const auto rows = co_await m_db->query(LocalEntityType::syncQueue, query);
        if (!rows.empty()) {
            const SyncQueueItemModel match = SyncQueueItemModel::fromMap(rows.front());
            if (match.status != SyncOperationStatus::cancelled
                && match.status != SyncOperationStatus::deadLetter) {
                co_return match.id;
            }
        }
    }
    SyncQueueItemModel item = syncQueueNewItem(request);
    const QString id = item.id;
    std::vector<SyncQueueItemModel *> noted {&item};
    co_await syncQueueNoteRevisions(m_db, std::move(noted));
    co_await write(std::move(item));
    co_return id;
}

QCoro::Task<std::vector<SyncQueueItemModel>> SyncQueueStore::allItems()
{
    const auto rows = co_await m_db->getAll(LocalEntityType::syncQueue);
    std::vector<SyncQueueItemModel> items;
    items.reserve(rows.size());
    for (const Json &row : rows) {
        items.push_back(SyncQueueItemModel::fromMap(row));
    }
    co_return items;
}

QCoro::Task<SyncQueueDueItems> SyncQueueStore::dueItems()
{
    SyncQueueDueItems due;
    if (m_paused) {
        co_return due;
    }
    const auto reading = co_await syncQueueLook<std::vector<SyncQueueIndexed>>(
        m_db, m_index, SyncQueueIndex::Order::any, syncQueueDueItems);
    due.m_readAt = reading->readAt;
    due.m_items = std::move(reading->picked);
    co_return due;
}

QCoro::Task<std::vector<SyncQueueItemModel>> SyncQueueStore::pending()
{
    const SyncQueueDueItems due = co_await dueItems();
    std::vector<SyncQueueItemModel> items;
    items.reserve(due.size());
    for (size_t i = 0; i < due.size(); ++i) {
        items.push_back(due.item(i));
    }
    co_return items;
}

QCoro::Task<int> SyncQueueStore::count()
{
    const auto openCount = [](const std::vector<SyncQueueIndexed> &items, Timestamp) {
        return int(std::count_if(items.begin(), items.end(),
                                 [](const SyncQueueIndexed &entry) { return !isFinished(entry.head().status); }));
    };
    const auto reading = co_await syncQueueLook<int>(m_db, m_index, SyncQueueIndex::Order::any, openCount);
    co_return reading->picked;
}

QCoro::Task<std::optional<SyncQueueItemModel>> SyncQueueStore::read(QString id)
{
    const auto row = co_await m_db->getById(LocalEntityType::syncQueue, id);
    if (!row) {
        co_return std::nullopt;
    }
    co_return SyncQueueItemModel::fromMap(*row);
}

QCoro::Task<> SyncQueueStore::write(SyncQueueItemModel item)
{
    co_await m_db->put(LocalEntityType::syncQueue, item.toMap());
}

QCoro::Task<> SyncQueueStore::markInProgress(QString id)
{
    const auto item = co_await read(id);
    if (!item) {
        co_return;
    }
    co_await write(item->copyWith(SyncOperationStatus::inProgress));
}

QCoro::Task<> SyncQueueStore::markCompleted(QString id)
{
    const auto item = co_await read(id);
    if (!item) {
        co_return;
    }
    co_await write(syncQueueCompleted(*item));
}

struct SyncQueueStore::ChangedRows
{
    // Each row: its id and the fields the change sets.
    std::vector<Json> rows;
    // Their ids and the stored rows they are merged into, in the same order.
    std::vector<QString> ids;
    std::vector<database::detail::RowPtr> before;
    // The keys of the fields the change sets, and the item those fields read as.
    std::vector<std::string> keys;
    SyncQueueItemModel changed;
};

SyncQueueStore::ChangedRows SyncQueueStore::changedRows(
    const std::vector<QString> &ids, const std::function<SyncQueueItemModel(const SyncQueueItemModel &)> &change) const
{
    // The marks change the same fields of every item to the same values (a status, a time, cleared
    // errors): those fields are found once, on an item whose every field that a change may set holds a
    // value of its own, and each item's row is only those fields. The store merges it into the stored row,
    // which keeps the rest (the queued record above all) as it is, so nothing is copied out of the row and
    // back into it.
    SyncQueueItemModel probe;
    probe.status = SyncOperationStatus::paused;
    probe.retryCount = -1;
    probe.maxRetries = -1;
    probe.lastError = QStringLiteral("\u0001");
    probe.nextRetryAt = DateTimeValue {Timestamp::fromMicros(1), false};
    probe.completedAt = probe.nextRetryAt;
    probe.pausedAt = probe.nextRetryAt;
    probe.failureKind = SyncFailureKind::unknown;
    probe.conflictId = probe.lastError;
    const Json before = probe.toMap();
    const Json after = change(probe).toMap();
    Json changed = Json::object();
    for (auto it = after.begin(); it != after.end(); ++it) {
        if (it.key() == "status" || it.value() != before.value(it.key(), Json())) {
            changed[it.key()] = it.value();
        }
    }
    changed.erase("id");
    ChangedRows out;
    for (auto it = changed.begin(); it != changed.end(); ++it) {
        out.keys.push_back(it.key());
    }
    // The changed fields as a reading of a row that holds them gives them (the index takes them over).
    bool createdAtRead = false;
    out.changed = SyncQueueItemModel::fromMapWithoutPayload(after, Timestamp(), createdAtRead);
    out.rows.reserve(ids.size());
    out.before.reserve(ids.size());
    // Each row is a copy of this one with its own id: a copy of a small object costs less than building it.
    Json rowOfChange = Json::object();
    rowOfChange["id"] = std::string();
    rowOfChange.update(changed);
    for (const QString &id : ids) {
        database::detail::RowPtr stored = m_db->store().storedRowNow(LocalEntityType::syncQueue, id);
        if (!stored) {
            continue;
        }
        Json row = rowOfChange;
        row["id"] = id.toStdString();
        out.rows.push_back(std::move(row));
        out.ids.push_back(id);
        out.before.push_back(std::move(stored));
    }
    return out;
}

QCoro::Task<> SyncQueueStore::storeChangedRows(ChangedRows changed)
{
    if (changed.rows.empty()) {
        co_return;
    }
    // The index's readings of the rows leave with them; then nothing here holds the rows, so that the store
    // may reuse a row that nothing else holds for its replacement instead of copying it.
    std::vector<detail::SyncQueueIndex::Carried> carried = m_index->takeOut(changed.before, changed.keys);
    std::optional<QCoro::Task<>> writing;
    {
        // Nothing of this block outlives it: the old and new rows are not held while the file write is
        // awaited, so that the next mark of these rows may reuse them.
        std::vector<std::weak_ptr<const database::detail::StoredRow>> before(changed.before.begin(),
                                                                             changed.before.end());
        changed.before.clear();
        // The rows are in memory once the write has started; its file write is awaited below.
        writing.emplace(m_db->putAll(LocalEntityType::syncQueue, std::move(changed.rows)));
        std::vector<database::detail::RowPtr> after;
        after.reserve(changed.ids.size());
        for (size_t i = 0; i < changed.ids.size(); ++i) {
            database::detail::RowPtr row
                = m_db->store().storedRowNow(LocalEntityType::syncQueue, changed.ids[i]);
            // A row that was not replaced has not changed.
            after.push_back(row && row != before[i].lock() ? std::move(row) : nullptr);
        }
        m_index->carryOver(std::move(carried), after, changed.keys, changed.changed);
    }
    co_await std::move(*writing);
}

QCoro::Task<> SyncQueueStore::markAllInProgress(std::vector<QString> ids)
{
    ChangedRows changed
        = changedRows(ids, [](const SyncQueueItemModel &item) { return item.copyWith(SyncOperationStatus::inProgress); });
    co_await storeChangedRows(std::move(changed));
}

QCoro::Task<> SyncQueueStore::markAllCompleted(std::vector<QString> ids)
{
    ChangedRows changed = changedRows(ids, syncQueueCompleted);
    co_await storeChangedRows(std::move(changed));
}

QCoro::Task<> SyncQueueStore::markRetry(QString id, QString error, SyncFailureKind failureKind)
{
    const auto item = co_await read(id);
    if (!item) {
        co_return;
    }
    if (failureKind == SyncFailureKind::permanent || failureKind == SyncFailureKind::cancelled) {
        co_await markDeadLetter(id, error, failureKind);
        co_return;
    }
    const int next = item->retryCount + 1;
    if (next > item->maxRetries) {
        co_await markDeadLetter(id, error, SyncFailureKind::permanent);
        co_return;
    }
    SyncQueueItemModel::Changes changes;
    changes.retryCount = next;
    changes.lastError = error;
    changes.failureKind = failureKind;
    const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(exponentialBackoff(next));
    changes.nextRetryAt = DateTimeValue {Timestamp::fromMicros(Timestamp::now().toMicros() + delay.count()), false};
    co_await write(item->copyWith(SyncOperationStatus::failed, changes));
}

QCoro::Task<> SyncQueueStore::markDeadLetter(QString id, QString error, SyncFailureKind failureKind)
{
    const auto item = co_await read(id);
    if (!item) {
        co_return;
    }
    SyncQueueItemModel::Changes changes;
    changes.lastError = error;
    changes.failureKind = failureKind;
    changes.clearNextRetry = true;
    co_await write(item->copyWith(SyncOperationStatus::deadLetter, changes));
}

std::chrono::seconds SyncQueueStore::exponentialBackoff(int attempt)
{
    const int exponent = std::clamp(attempt, 0, 12);
    const qint64 seconds = qint64(1) << exponent;
    return std::chrono::seconds(std::clamp<qint64>(seconds, 1, 3600));
}

QCoro::Task<int> SyncQueueStore::rollbackInProgress()
{
    const auto reading = co_await syncQueueLook<std::vector<SyncQueueIndexed>>(
        m_db, m_index, SyncQueueIndex::Order::listed, syncQueueEveryItem);
    int changed = 0;
    for (const auto &entry : reading->picked) {
        if (entry.head().status != SyncOperationStatus::inProgress) {
            continue;
        }
        SyncQueueItemModel::Changes changes;
        changes.clearNextRetry = true;
        co_await write(entry.item(reading->readAt).copyWith(SyncOperationStatus::pending, changes));
        ++changed;
    }
    co_return changed;
}

QCoro::Task<int> SyncQueueStore::removeFinished(std::optional<Timestamp> finishedBefore)
{
    const auto reading = co_await syncQueueLook<std::vector<SyncQueueIndexed>>(
        m_db, m_index, SyncQueueIndex::Order::listed, syncQueueEveryItem);
    std::vector<QCoro::Task<>> removals;
    for (const auto &entry : reading->picked) {
        const SyncQueueItemModel &item = entry.head();
        if (!isFinished(item.status)) {
            continue;
        }
        const Timestamp finished = item.completedAt ? item.completedAt->instant : item.createdAt.instant;
        if (finishedBefore && !(finished < *finishedBefore)) {
            continue;
        }
        // Each removal changes memory at once; their file writes fold into one.
        removals.push_back(m_db->hardDelete(LocalEntityType::syncQueue, item.id));
    }
    for (auto &removal : removals) {
        co_await std::move(removal);
    }
    co_return int(removals.size());
}

QCoro::Task<int> SyncQueueStore::cleanup()
{
    const auto retention = std::chrono::duration_cast<std::chrono::microseconds>(kRetention);
    co_return co_await removeFinished(Timestamp::fromMicros(Timestamp::now().toMicros() - retention.count()));
}

QCoro::Task<> SyncQueueStore::clearCompleted()
{
    co_await removeFinished(std::nullopt);
}

QCoro::Task<int> SyncQueueStore::cancelBatch(QString batchId)
{
    const auto items = co_await allItems();
    std::vector<QCoro::Task<>> writes;
    for (const auto &item : items) {
        const bool waiting = item.status == SyncOperationStatus::pending || item.status == SyncOperationStatus::failed
            || item.status == SyncOperationStatus::paused || item.status == SyncOperationStatus::deadLetter;
        if (!waiting || item.batchId != batchId) {
            continue;
        }
        SyncQueueItemModel::Changes changes;
        changes.completedAt = nowValue();
        changes.failureKind = SyncFailureKind::cancelled;
        changes.clearNextRetry = true;
        // Each write changes memory at once; their file writes fold into one.
        writes.push_back(write(item.copyWith(SyncOperationStatus::cancelled, changes)));
    }
    for (auto &pending : writes) {
        co_await std::move(pending);
    }
    co_return int(writes.size());
}

QCoro::Task<int> SyncQueueStore::removeBatch(QString batchId)
{
    const auto items = co_await allItems();
    std::vector<QCoro::Task<>> removals;
    for (const auto &item : items) {
        if (item.batchId == batchId) {
            removals.push_back(m_db->hardDelete(LocalEntityType::syncQueue, item.id));
        }
    }
    for (auto &removal : removals) {
        co_await std::move(removal);
    }
    co_return int(removals.size());
}

} // namespace veltra::sync
