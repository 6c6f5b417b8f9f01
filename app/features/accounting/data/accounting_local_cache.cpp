#include "features/accounting/data/accounting_local_cache.h"

#include "core/database/detail/row_keys.h"
#include "core/database/detail/row_text.h"
#include "core/database/local_database.h"
#include "core/sync/sync_queue_store.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/foundation/timestamp.h"

#include <nlohmann/json.hpp>

#include <QDebug>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <unordered_map>

namespace veltra::accounting {

namespace {

using database::LocalEntityType;

Json localCacheRow(const QString &id, const QString &schoolId, const QString &name, Json payload, bool dirty)
{
    Json row = Json::object();
    row["id"] = id.toStdString();
    row["schoolId"] = schoolId.toStdString();
    row["name"] = name.toStdString();
    row["updatedAt"] = toLocalIsoString(Clock::instance().now()).toStdString();
    row["dirty"] = dirty;
    row["syncStatus"] = dirty ? "pending" : "synced";
    row["version"] = 1;
    row["payload"] = std::move(payload);
    return row;
}

Json localCacheAccountRow(const Account &account, Json payload, bool dirty)
{
    Json row = localCacheRow(account.id, account.schoolId, account.name, std::move(payload), dirty);
    row["code"] = account.code.toStdString();
    return row;
}

Json localCacheAccountRow(const Account &account, bool dirty)
{
    return localCacheAccountRow(account, account.toMap(), dirty);
}

Json localCacheJournalRow(const JournalEntry &entry, bool dirty)
{
    return localCacheRow(entry.id, entry.schoolId, entry.entryNo, entry.toMap(), dirty);
}

// Stores a record's row (its typed fields: plain values, stored in the plain form) and, given a queue,
// queues its upload.
template<typename Record>
QCoro::Task<> localCachePut(std::shared_ptr<database::LocalDatabase> db, std::shared_ptr<sync::SyncQueueStore> queue,
                            LocalEntityType type, Json row, Record record, const char *entityType, int priority)
{
    co_await db->putNormalized(type, std::move(row));
    if (queue) {
        sync::SyncQueueStore::Enqueue item;
        item.entityId = record.id;
        item.entityType = QString::fromLatin1(entityType);
        item.operation = QStringLiteral("UPSERT");
        item.payload = record.toMap();
        item.priority = priority;
        item.schoolId = record.schoolId;
        co_await queue->enqueue(std::move(item));
    }
}

bool localCacheRowDirty(const Json &row)
{
    const auto it = row.find("dirty");
    return it != row.end() && it->is_boolean() && it->get<bool>();
}

template<typename T> std::vector<LocalRecord<T>> localCacheRead(const std::vector<Json> &rows, bool dirtyOnly = false)
{
    std::vector<LocalRecord<T>> records;
    records.reserve(dirtyOnly ? 0 : rows.size());
    for (const Json &row : rows) {
        if (dirtyOnly && !localCacheRowDirty(row)) {
            continue;
        }
        const auto payload = row.find("payload");
        auto record = T::fromMap(payload != row.end() && payload->is_object() ? *payload : row);
        if (!record) {
            qWarning().noquote() << QStringLiteral("Ledger: unreadable local row %1: %2")
                                        .arg(json::getString(row, "id"), record.error().message());
            continue;
        }
        records.push_back({std::move(*record), localCacheRowDirty(row)});
    }
    return records;
}

template<typename T> std::vector<T> localCacheRecordsOnly(std::vector<LocalRecord<T>> records)
{
    std::vector<T> plain;
    plain.reserve(records.size());
    for (auto &record : records) {
        plain.push_back(std::move(record.record));
    }
    return plain;
}

// What a mirror leaves alone: rows that are dirty here (a local change the cloud has not taken yet), and
// rows whose payload is already the one the cloud gave.
struct LocalCacheKept
{
    QSet<QString> dirty;
    std::unordered_map<QString, Json> payloads;

    explicit LocalCacheKept(std::vector<Json> rows)
    {
        for (Json &row : rows) {
            const QString id = json::getString(row, "id");
            if (localCacheRowDirty(row)) {
                dirty.insert(id);
            } else if (const auto payload = row.find("payload"); payload != row.end()) {
                payloads.emplace(id, std::move(*payload));
            }
        }
    }
    bool keeps(const QString &id, const Json &payload) const
    {
        if (dirty.contains(id)) {
            return true;
        }
        const auto it = payloads.find(id);
        return it != payloads.end() && it->second == payload;
    }
};

// The key of a journal row by its source: the row's school, the entry's source module and source id.
std::string localCacheSourceKey(const std::string &school, const std::string &module, const std::string &source)
{
    std::string key;
    key.reserve(school.size() + module.size() + source.size() + 2);
    key.append(school).append(1, '\x1f').append(module).append(1, '\x1f').append(source);
    return key;
}

const database::detail::RowFields &localCacheSourceFields()
{
    static const database::detail::RowFields fields = [] {
        database::detail::RowFields f;
        f.fields = {"schoolId", "payload", "sourceModule", "sourceId"};
        f.payloadFields = {"sourceModule", "sourceId"};
        return f;
    }();
    return fields;
}

// A journal row's source key. The entry is read from "payload" when that is an object and from the row
// itself otherwise, as localCacheRead does; an entry without a source id has none (empty), one without a
// module is a manual one.
std::string localCacheJournalSourceOf(const Json &view)
{
    const auto school = view.find("schoolId");
    if (school == view.end() || !school->is_string()) {
        return {};
    }
    const auto payload = view.find("payload");
    const Json &entry = payload != view.end() && payload->is_object() ? *payload : view;
    const auto source = entry.find("sourceId");
    if (source == entry.end() || !source->is_string()) {
        return {};
    }
    const auto module = entry.find("sourceModule");
    std::string moduleText = "manual";
    if (module != entry.end() && module->is_string()) {
        moduleText = module->get<std::string>();
    } else if (module != entry.end() && !module->is_null()) {
        return {};
    }
    return localCacheSourceKey(school->get<std::string>(), moduleText, source->get<std::string>());
}

// The journal table's kept keys: each row's source key, written beside the table file, so that the first
// look-up by source of a later session reads them instead of parsing every journal row. Kept by the store
// from the first use on.
const database::detail::RowKeys &localCacheJournalKeys()
{
    static const std::shared_ptr<const database::detail::RowKeys> keys = [] {
        auto made = std::make_shared<database::detail::RowKeys>();
        made->form = "journal-source/1";
        made->fields = &localCacheSourceFields();
        made->keyOf = [](const Json &view) {
            const std::string key = localCacheJournalSourceOf(view);
            return key.empty() ? std::string("-") : "+" + key;
        };
        database::detail::keepRowKeys(LocalEntityType::finJournal, made);
        return std::shared_ptr<const database::detail::RowKeys>(std::move(made));
    }();
    return *keys;
}

// Journal rows by source (rows without one are left out). Made at start, which keeps the journal table's
// keys from then on, so that a program that posts before it looks a source up keeps them too.
const database::detail::RowLookup kLocalCacheJournalSource {
    &localCacheSourceFields(), localCacheJournalSourceOf, &localCacheJournalKeys()};

} // namespace

AccountingLocalCache::AccountingLocalCache(std::shared_ptr<database::LocalDatabase> db,
                                           std::shared_ptr<sync::SyncQueueStore> queue)
    : m_db(std::move(db))
    , m_queue(std::move(queue))
{
}

QCoro::Task<> AccountingLocalCache::putAccount(Account account, bool dirty)
{
    Json row = localCacheAccountRow(account, dirty);
    // Named first: GCC 12 mishandles the temporaries of a conditional inside a co_await expression.
    std::shared_ptr<sync::SyncQueueStore> queue = dirty ? m_queue : nullptr;
    co_await localCachePut(m_db, std::move(queue), LocalEntityType::finAccount, std::move(row), std::move(account), "fin_account", 5);
}

QCoro::Task<> AccountingLocalCache::putJournal(JournalEntry entry, bool dirty)
{
    Json row = localCacheJournalRow(entry, dirty);
    // Named first: GCC 12 mishandles the temporaries of a conditional inside a co_await expression.
    std::shared_ptr<sync::SyncQueueStore> queue = dirty ? m_queue : nullptr;
    co_await localCachePut(m_db, std::move(queue), LocalEntityType::finJournal, std::move(row), std::move(entry), "fin_journal", 3);
}

QCoro::Task<> AccountingLocalCache::mirrorAccounts(QString schoolId, std::vector<Account> accounts)
{
    auto db = m_db;
    const LocalCacheKept kept(co_await db->getAll(LocalEntityType::finAccount, schoolId));
    std::vector<Json> rows;
    for (const auto &account : accounts) {
        // The payload decides; the row around it is made only for an account that is written.
        Json payload = account.toMap();
        if (!kept.keeps(account.id, payload)) {
            rows.push_back(localCacheAccountRow(account, std::move(payload), false));
        }
    }
    if (!rows.empty()) {
        co_await db->putAllNormalized(LocalEntityType::finAccount, std::move(rows));
    }
}

QCoro::Task<> AccountingLocalCache::mirrorJournals(QString schoolId, std::vector<JournalEntry> entries,
                                                   std::vector<QString> stamps)
{
    auto db = m_db;
    database::LocalQuery query;
    query.schoolId = schoolId;
    // The stored rows are shared, not copied; only their flags and stamps are looked at.
    const auto stored = co_await db->queryRows(LocalEntityType::finJournal, query);
    struct Mirrored
    {
        bool dirty = false;
        QString stamp;
        database::detail::RowPtr row;
    };
    std::unordered_map<QString, Mirrored> known;
    known.reserve(stored.size());
    Json scratch;
    for (const auto &row : stored) {
        const Json &view = row->jsonView(scratch);
        known.emplace(QString::fromStdString(row->id),
                      Mirrored {localCacheRowDirty(view), json::getString(view, "cloudStamp"), row});
    }
    std::vector<Json> rows;
    for (size_t i = 0; i < entries.size(); ++i) {
        const JournalEntry &entry = entries[i];
        const QString stamp = i < stamps.size() ? stamps[i] : QString();
        const auto it = known.find(entry.id);
        if (it != known.end() && (it->second.dirty || (!stamp.isEmpty() && it->second.stamp == stamp))) {
            continue;
        }
        Json row = localCacheJournalRow(entry, false);
        if (it != known.end() && stamp.isEmpty()) {
            const Json &view = it->second.row->jsonView(scratch);
            const auto payload = view.find("payload");
            if (payload != view.end() && *payload == row["payload"]) {
                continue;
            }
        }
        if (!stamp.isEmpty()) {
            row["cloudStamp"] = stamp.toStdString();
        }
        rows.push_back(std::move(row));
    }
    if (!rows.empty()) {
        co_await db->putAllNormalized(LocalEntityType::finJournal, std::move(rows));
    }
}

QCoro::Task<std::vector<LocalRecord<Account>>> AccountingLocalCache::accountRecords(QString schoolId)
{
    auto db = m_db;
    co_return localCacheRead<Account>(co_await db->getAll(LocalEntityType::finAccount, schoolId));
}

QCoro::Task<std::vector<LocalRecord<JournalEntry>>> AccountingLocalCache::journalRecords(QString schoolId)
{
    auto db = m_db;
    co_return localCacheRead<JournalEntry>(co_await db->getAll(LocalEntityType::finJournal, schoolId));
}

QCoro::Task<std::optional<JournalEntry>> AccountingLocalCache::journalBySource(QString schoolId, QString sourceModule,
                                                                                 QString sourceId)
{
    auto db = m_db;
    const auto found = co_await db->lookupRows(
        LocalEntityType::finJournal, kLocalCacheJournalSource,
        localCacheSourceKey(schoolId.toStdString(), sourceModule.toStdString(), sourceId.toStdString()));
    // Newest "updatedAt" first, as the school's journals are listed.
    std::vector<std::pair<std::string, Json>> rows;
    for (const auto &row : found) {
        if (row->deleted) {
            continue;
        }
        Json json = row->json();
        rows.emplace_back(json::getString(json, "updatedAt").toStdString(), std::move(json));
    }
    std::stable_sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (auto &[updatedAt, row] : rows) {
        auto records = localCacheRead<JournalEntry>({std::move(row)});
        if (!records.empty() && records.front().record.sourceModule == sourceModule
            && records.front().record.sourceId == sourceId) {
            co_return std::move(records.front().record);
        }
    }
    co_return std::nullopt;
}

QCoro::Task<std::vector<JournalEntry>> AccountingLocalCache::dirtyJournals(QString schoolId)
{
    auto db = m_db;
    database::LocalQuery query;
    query.schoolId = schoolId;
    query.filters.emplace_back(QStringLiteral("dirty"), Json(true));
    co_return localCacheRecordsOnly(localCacheRead<JournalEntry>(co_await db->query(LocalEntityType::finJournal, query), true));
}

QCoro::Task<std::vector<Account>> AccountingLocalCache::listAccounts(QString schoolId)
{
    co_return localCacheRecordsOnly(co_await accountRecords(std::move(schoolId)));
}

QCoro::Task<std::vector<JournalEntry>> AccountingLocalCache::listJournals(QString schoolId)
{
    co_return localCacheRecordsOnly(co_await journalRecords(std::move(schoolId)));
}

} // namespace veltra::accounting
