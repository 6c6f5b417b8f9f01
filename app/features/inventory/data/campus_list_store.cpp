/*
 * Keeps school-scoped lists of JSON documents in the cloud and, where a local database is given, a
 * copy on the device. Reads answer from the copy when it holds anything and renew it in the
 * background; an empty copy is filled from the cloud first if the device is online. Writes go
 * straight to the cloud and then into the copy, or, offline, into the copy and the sync queue. A
 * write counter for each list and school lets a refresh notice that a save, edit or delete
 * overtook its query, so that an old answer does not replace newer local data.
 */
#include "features/inventory/data/campus_list_store.h"

#include "core/cache/app_cache.h"
#include "core/cache/cache_keys.h"
#include "core/database/entity_json_codec.h"
#include "core/database/local_database.h"
#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/services/hybrid/hybrid_read_policy.h"
#include "core/sync/sync_queue_store.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/document_store.h"

#include <QDebug>
#include <QSet>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace veltra::campus {

using database::EntityJsonCodec;

// The id becomes a segment of a document path, so a slash is refused: "a/b" would yield
// "schools/a/b/..." and address another place. Blank ids and the two reserved names are refused as
// well, and the reads and writes below then fail before they reach the cloud.
bool isUsableSchoolId(const QString &schoolId)
{
    const QString school = schoolId.trimmed();
    return !school.isEmpty() && !school.contains(QLatin1Char('/')) && school != QLatin1String("SUPERADMIN_SCHOOL")
        && school != QLatin1String("temp_school");
}

// With the collection "items" and the school "s1" this gives "schools/s1/items", or plain "items"
// when the list is not kept under its school. In the second case the path does not separate
// schools, so refresh() adds a filter on schoolId.
QString CampusCollection::collectionPath(const QString &schoolId) const
{
    return underSchool ? QStringLiteral("schools/") + schoolId + QLatin1Char('/') + collection : collection;
}

void logSkippedCampusRecord(const QString &tag, const QString &collection, const Json &doc, const char *error)
{
    QString id;
    // A skipped record may be malformed in just this respect, so its id is read only if it is a
    // string; otherwise the log line shows an empty id.
    if (doc.is_object()) {
        const auto it = doc.find("id");
        if (it != doc.end() && it->is_string()) {
            id = QString::fromStdString(it->get<std::string>());
        }
    }
    qWarning().noquote() << QStringLiteral("[%1] skipped %2/%3: %4").arg(tag, collection, id, QString::fromUtf8(error));
}

CampusListStore::CampusListStore(Collaborators collaborators)
    : m_c(std::move(collaborators))
{
}

bool CampusListStore::online() const
{
    // Without a connectivity service the device counts as online, so reads and writes try the
    // cloud.
    return !m_c.connectivity || m_c.connectivity->isOnline();
}

bool CampusListStore::localFirst() const
{
    return bool(m_c.localDb);
}

// Counts a change to the list. A running refresh() compares the count before and after its query;
// the number itself has no other meaning and starts at 0 for each key.
void CampusListStore::noteWrite(const CampusCollection &list, const QString &schoolId)
{
    ++m_writes[cacheKey(list, schoolId)];
}

quint64 CampusListStore::writesOf(const CampusCollection &list, const QString &schoolId) const
{
    // Looks the key up without inserting it, as operator[] would; a list not yet written to counts
    // as 0.
    const auto found = m_writes.find(cacheKey(list, schoolId));
    return found == m_writes.end() ? 0 : found->second;
}

// Serves both as the key of the cached document list and as the key of the write counter, so the
// two are separated by collection and school in the same way.
QString CampusListStore::cacheKey(const CampusCollection &list, const QString &schoolId) const
{
    return cache::CacheKeys::schoolScoped(QStringLiteral("cache.campus.") + list.collection, schoolId);
}

Json CampusListStore::localRow(const CampusCollection &list, const Json &doc, bool dirty) const
{
    // Yields an empty string for a field that is missing or not a string, so the
    // get<std::string>() calls below cannot throw a type error.
    const auto text = [&doc](const char *key) {
        const auto it = doc.find(key);
        return it != doc.end() && it->is_string() ? *it : Json("");
    };
    Json row = Json::object();
    // The prefix goes on the row's id only, while the payload keeps the document as it came. With
    // the prefix "r:" the document "7" is stored as row "r:7", and localDocuments() cuts the first
    // two characters off again.
    row["id"] = (list.rowPrefix + EntityJsonCodec::asString(text("id"))).toStdString();
    row["schoolId"] = text("schoolId");
    row["kind"] = list.entityType.toStdString();
    Json name = text("name");
    // The first non-empty name wins, in this order. A document without "name" but with vehicleName
    // "Bus 4" and itemName "Pump" is stored under "Bus 4", since itemName is no longer looked at
    // once a name is found.
    for (const char *key : {"routeName", "vehicleName", "studentName", "itemName"}) {
        if (name.get<std::string>().empty()) {
            name = text(key);
        }
    }
    row["name"] = name;
    row["status"] = text("status");
    row["dirty"] = dirty;
    row["syncStatus"] = dirty ? "pending" : "synced";
    row["payload"] = EntityJsonCodec::normalize(doc);
    const Json updated = text("updatedAt");
    // A document without its own updatedAt is stamped with the device's current time, so the row's
    // column is not left empty.
    row["updatedAt"] = updated.get<std::string>().empty() ? Json(Timestamp::now().toLocalIso().toStdString()) : updated;
    return row;
}

// Takes its arguments by value, like the other coroutines here: the frame keeps its own copies
// while it is suspended, when a caller's references might already be gone. For a list with a table
// the local database must be present; callers check that first.
QCoro::Task<std::vector<Json>> CampusListStore::localDocuments(CampusCollection list, QString schoolId)
{
    std::vector<Json> docs;
    if (list.table) {
        database::LocalQuery query;
        query.schoolId = schoolId;
        // The table may hold rows of several lists, so the kind written by localRow() selects
        // those of this one.
        query.filters.emplace_back(QStringLiteral("kind"), Json(list.entityType.toStdString()));
        const std::vector<Json> rows = co_await m_c.localDb->query(*list.table, query);
        docs.reserve(rows.size());
        for (const Json &row : rows) {
            docs.push_back(EntityJsonCodec::domainMap(row));
            docs.back()["id"] = EntityJsonCodec::asString(row.value("id", Json())).mid(list.rowPrefix.size()).toStdString();
        }
        co_return docs;
    }
    if (m_c.cache) {
        if (const auto cached = co_await m_c.cache->getJson(cacheKey(list, schoolId))) {
            // A missing cache entry, or one whose "docs" is not an array, reads as an empty list
            // rather than as a failure.
            const auto stored = cached->find("docs");
            if (stored != cached->end() && stored->is_array()) {
                docs.assign(stored->begin(), stored->end());
            }
        }
    }
    co_return docs;
}

// Makes the device's copy match the given documents. An empty vector is a valid answer and clears
// the list, except for rows still waiting for their upload.
QCoro::Task<> CampusListStore::replaceLocal(CampusCollection list, QString schoolId, std::vector<Json> docs)
{
    if (!m_c.localDb) {
        co_return;
    }
    if (list.table) {
        database::LocalQuery query;
        query.schoolId = schoolId;
        query.filters.emplace_back(QStringLiteral("kind"), Json(list.entityType.toStdString()));
        const std::vector<Json> stored = co_await m_c.localDb->query(*list.table, query);
        QSet<QString> dirty;
        QSet<QString> present;
        for (const Json &row : stored) {
            const QString id = EntityJsonCodec::asString(row.value("id", Json()));
            present.insert(id);
            if (row.value("dirty", false) == true) {
                dirty.insert(id);
            }
        }
        // Suppose the device holds A (dirty), B and C, and the documents are A, B and D. B and D
        // are written as clean rows, A is left alone, and only C remains in "present", so C is
        // deleted. A would also survive if the documents lacked it.
        std::vector<Json> rows;
        rows.reserve(docs.size());
        for (const Json &doc : docs) {
            Json row = localRow(list, doc, false);
            const QString id = EntityJsonCodec::asString(row["id"]);
            present.remove(id);
            // A change not uploaded yet stays as the device has it.
            if (!dirty.contains(id)) {
                rows.push_back(std::move(row));
            }
        }
        co_await m_c.localDb->putAll(*list.table, std::move(rows));
        // Rows the cloud no longer holds are gone elsewhere, unless they wait for their upload.
        for (const QString &id : present) {
            if (!dirty.contains(id)) {
                co_await m_c.localDb->hardDelete(*list.table, id);
            }
        }
        co_return;
    }
    if (m_c.cache) {
        // A list without a table is one cache entry that is replaced as a whole, which is why
        // patchLocal() has to pass in the complete list even for a single change.
        Json entry = Json::object();
        entry["docs"] = Json::array();
        for (const Json &doc : docs) {
            entry["docs"].push_back(EntityJsonCodec::normalize(doc));
        }
        co_await m_c.cache->putJson(cacheKey(list, schoolId), std::move(entry));
    }
}

QCoro::Task<> CampusListStore::patchLocal(CampusCollection list, QString schoolId, Json doc, bool removed, bool dirty)
{
    // Counted before the first suspension and even without a local database, because refresh()
    // relies on the count in both setups.
    noteWrite(list, schoolId);
    if (!m_c.localDb) {
        co_return;
    }
    const QString id = EntityJsonCodec::asString(doc.value("id", Json()));
    if (list.table) {
        if (removed) {
            co_await m_c.localDb->hardDelete(*list.table, list.rowPrefix + id);
        } else {
            co_await m_c.localDb->put(*list.table, localRow(list, doc, dirty));
        }
        co_return;
    }
    if (!m_c.cache) {
        co_return;
    }
    // A cached list is read whole, changed and written back. The old version with the same id is
    // taken out first so that the id does not appear twice; a changed document therefore moves to
    // the end of the list.
    std::vector<Json> docs = co_await localDocuments(list, schoolId);
    std::erase_if(docs, [&id](const Json &stored) { return EntityJsonCodec::asString(stored.value("id", Json())) == id; });
    if (!removed) {
        docs.push_back(doc);
    }
    co_await replaceLocal(list, schoolId, std::move(docs));
}

QCoro::Task<Result<std::vector<Json>>> CampusListStore::refresh(CampusCollection list, QString schoolId)
{
    if (!isUsableSchoolId(schoolId)) {
        co_return fail(ServerFailure(kNoSchoolSelected));
    }
    platform::Query query(list.collectionPath(schoolId));
    if (!list.underSchool) {
        query = query.whereEqualTo(QStringLiteral("schoolId"), Json(schoolId.toStdString()));
    }
    // A save or delete made while the query was out may be missing from its answer: read again (a few
    // times at most; then a local copy, which holds the writes, is the answer, and without one the last read
    // is, put over nothing).
    auto writesBefore = writesOf(list, schoolId);
    auto snapshot = co_await m_c.cloud->runQuery(query);
    for (int again = 0; snapshot && writesOf(list, schoolId) != writesBefore && again < 3; ++again) {
        writesBefore = writesOf(list, schoolId);
        snapshot = co_await m_c.cloud->runQuery(query);
    }
    const bool overtaken = writesOf(list, schoolId) != writesBefore;
    if (snapshot && overtaken && localFirst()) {
        co_return co_await localDocuments(list, schoolId);
    }
    if (!snapshot) {
        co_return fail(ServerFailure(snapshot.error().toString()));
    }
    std::vector<Json> docs;
    docs.reserve(snapshot->docs.size());
    for (const platform::DocumentSnapshot &document : snapshot->docs) {
        Json doc = document.data.is_object() ? document.data : Json::object();
        // The id comes from the document's place in the cloud and replaces an "id" field in its
        // data. Data that is not an object becomes a document with nothing but this id.
        doc["id"] = document.id.toStdString();
        docs.push_back(std::move(doc));
    }
    // An overtaken answer is still returned when there is no local copy, but it is not stored.
    if (!overtaken) {
        co_await replaceLocal(list, schoolId, docs);
    }
    co_return docs;
}

namespace {

// Holds only a weak reference until it runs, so a waiting refresh does not keep the store alive;
// if the store is gone, nothing happens. Once locked, the store stays alive until the refresh
// ends.
QCoro::Task<> campusBackgroundRefresh(std::weak_ptr<CampusListStore> weak, CampusCollection list, QString schoolId)
{
    const auto self = weak.lock();
    if (!self) {
        co_return;
    }
    const auto result = co_await self->refresh(list, schoolId);
    if (!result) {
        // The task has no return value, so a failed refresh is passed on as an exception.
        throw std::runtime_error(result.error().message().toStdString());
    }
}

} // namespace

QCoro::Task<Result<std::vector<Json>>> CampusListStore::documents(CampusCollection list, QString schoolId)
{
    if (!isUsableSchoolId(schoolId)) {
        co_return fail(ServerFailure(kNoSchoolSelected));
    }
    try {
        if (!localFirst()) {
            co_return co_await refresh(list, schoolId);
        }
        std::vector<Json> local = co_await localDocuments(list, schoolId);
        // Offline the copy is the answer even when it is empty, so an empty result here does not
        // prove that the school has no records.
        if (!online()) {
            co_return local;
        }
        if (!local.empty()) {
            // The caller gets the copy at once, and it may be older than the cloud; the renewed
            // data reaches the copy for a later read. weak_from_this() yields a usable reference
            // only if the store is owned by a shared_ptr.
            hybrid::HybridReadPolicy::silentRefresh(std::bind(campusBackgroundRefresh, weak_from_this(), list, schoolId));
            co_return local;
        }
        co_return co_await refresh(list, schoolId);
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

// True when a write must go to the cloud now: the device is online, or there is no copy, no entity
// type or no queue to hold the change until later. A false result therefore guarantees that
// enqueue() has its queue and that the local database exists.
bool CampusListStore::writesThrough(const CampusCollection &list) const
{
    return online() || !localFirst() || list.entityType.isEmpty() || !m_c.queue;
}

QCoro::Task<> CampusListStore::enqueue(CampusCollection list, QString schoolId, QString id, QString operation,
                                       Json payload, int priority, std::optional<Json> baseValues)
{
    sync::SyncQueueStore::Enqueue item {.entityId = std::move(id), .entityType = list.entityType,
                                        .operation = std::move(operation), .payload = std::move(payload),
                                        .priority = priority, .schoolId = std::move(schoolId),
                                        .baseValues = std::move(baseValues)};
    co_await m_c.queue->enqueue(std::move(item));
}

// Puts documents into the copy as already synced, one after the other, without writing to the
// cloud or the queue.
QCoro::Task<> CampusListStore::remember(CampusCollection list, QString schoolId, std::vector<Json> docs)
{
    for (Json &doc : docs) {
        co_await patchLocal(list, schoolId, std::move(doc), false, false);
    }
}

QCoro::Task<Result<void>> CampusListStore::save(CampusCollection list, QString schoolId, QString id, Json doc)
{
    // Counted here and again in patchLocal(), to cover the whole write. If the count goes from 0
    // to 1 here and to 2 there, a refresh begun earlier and ending during the cloud write sees 1
    // instead of 0, and one begun during the write sees 2 instead of 1.
    noteWrite(list, schoolId);
    if (!isUsableSchoolId(schoolId)) {
        co_return fail(ServerFailure(kNoSchoolSelected));
    }
    try {
        doc["id"] = id.toStdString();
        if (writesThrough(list)) {
            const QString path = list.collectionPath(schoolId) + QLatin1Char('/') + id;
            const auto written = co_await m_c.cloud->set(path, doc);
            // The copy changes only after the cloud has accepted the document. A refused write is
            // reported and neither stored locally nor queued.
            if (!written) {
                co_return fail(ServerFailure(written.error().toString()));
            }
            co_await patchLocal(list, schoolId, doc, false, false);
            co_return Result<void> {};
        }
        // The dirty mark keeps replaceLocal() from overwriting a table row with the cloud's older
        // version before the queued change is uploaded.
        co_await patchLocal(list, schoolId, doc, false, true);
        co_await enqueue(list, schoolId, id, QStringLiteral("INSERT"), EntityJsonCodec::normalize(doc), 4);
        co_return Result<void> {};
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<sync::StoredRecord>> CampusListStore::saveEdit(CampusCollection list, QString schoolId, QString id,
                                                    std::optional<Json> opened, Json edited, QString what)
{
    noteWrite(list, schoolId);
    if (!isUsableSchoolId(schoolId)) {
        co_return fail(ServerFailure(kNoSchoolSelected));
    }
    try {
        // Both versions get the same id, so that it cannot differ between them when they are
        // compared.
        edited["id"] = id.toStdString();
        if (opened) {
            (*opened)["id"] = id.toStdString();
        }
        if (writesThrough(list)) {
            sync::OnlineFieldChange change;
            change.documents = m_c.cloud;
            change.path = list.collectionPath(schoolId) + QLatin1Char('/') + id;
            change.what = what;
            change.opened = std::move(opened);
            change.edited = std::move(edited);
            change.schoolId = schoolId;
            change.notFound = ServerFailure(QStringLiteral("This %1 was deleted on another desk.").arg(what));
            auto written = co_await sync::writeFieldChange(std::move(change));
            if (!written) {
                // Refused (or not written): this desk's copy takes what the back end holds now, so that the form
                // opened again, online or not, shows the other desk's changes.
                const QString path = list.collectionPath(schoolId) + QLatin1Char('/') + id;
                // If the document no longer exists or cannot be read, the copy stays as it is. In
                // either case the caller receives the failure of the write, not that of this read.
                if (const auto current = co_await m_c.cloud->get(path); current && current->exists) {
                    Json doc = EntityJsonCodec::normalize(current->data);
                    doc["id"] = id.toStdString();
                    co_await patchLocal(list, schoolId, std::move(doc), false, false);
                }
                co_return fail(written.error());
            }
            // The copy and the caller take the document returned by the write, not the form's
            // version, since it may hold fields changed elsewhere.
            Json saved = EntityJsonCodec::normalize(written->document);
            saved["id"] = id.toStdString();
            co_await patchLocal(list, schoolId, saved, false, false);
            co_return sync::StoredRecord {std::move(saved)};
        }
        // Offline: weighed against this desk's copy, which keeps what it holds beside the fields the edit changed;
        // the queue carries those fields with their values before the edit.
        const std::vector<Json> local = co_await localDocuments(list, schoolId);
        const auto held = std::find_if(local.begin(), local.end(), [&id](const Json &doc) {
            return EntityJsonCodec::asString(doc.value("id", Json())) == id;
        });
        // If the device holds no copy of the record, there is nothing to weigh against: the whole
        // edited document is stored and queued without base values.
        Json record = EntityJsonCodec::normalize(edited);
        std::optional<Json> baseValues;
        if (held != local.end()) {
            const Json heldDoc = EntityJsonCodec::normalize(*held);
            auto weighed = sync::weighHeldChange(
                opened ? std::optional<Json>(EntityJsonCodec::normalize(*opened)) : std::nullopt, record, heldDoc, what);
            if (!weighed) {
                co_return fail(weighed.error());
            }
            // No base values means that the edit changed nothing, so no row is marked dirty and
            // nothing is queued.
            if (weighed->baseValues.empty()) {
                co_return sync::StoredRecord {heldDoc};
            }
            record = std::move(weighed->record);
            record["id"] = id.toStdString();
            baseValues = std::move(weighed->baseValues);
        }
        co_await patchLocal(list, schoolId, record, false, true);
        co_await enqueue(list, schoolId, id, QStringLiteral("UPDATE"), record, 4, std::move(baseValues));
        co_return sync::StoredRecord {std::move(record)};
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

// Runs saveEdit() and drops the stored record for callers that need only success or failure. The
// store must be owned by a shared_ptr, or shared_from_this() throws.
QCoro::Task<Result<void>> CampusListStore::edit(CampusCollection list, QString schoolId, QString id,
                                                std::optional<Json> opened, Json edited, QString what)
{
    const auto self = shared_from_this(); // held until the edit is written
    const auto saved = co_await saveEdit(std::move(list), std::move(schoolId), std::move(id), std::move(opened),
                                         std::move(edited), std::move(what));
    if (!saved) {
        co_return fail(saved.error());
    }
    co_return Result<void> {};
}

// Online this is the same as edit(). Offline it differs from saveEdit(): the change is weighed
// against the version it started from, not against the device's copy, so differences in that copy
// do not enter the comparison.
QCoro::Task<Result<void>> CampusListStore::editFollowing(CampusCollection list, QString schoolId, QString id, Json opened,
                                                         Json edited, QString what)
{
    const auto self = shared_from_this(); // held until the edit is written
    if (writesThrough(list)) {
        co_return co_await edit(std::move(list), std::move(schoolId), std::move(id), std::move(opened), std::move(edited),
                                std::move(what));
    }
    noteWrite(list, schoolId);
    if (!isUsableSchoolId(schoolId)) {
        co_return fail(ServerFailure(kNoSchoolSelected));
    }
    try {
        opened["id"] = id.toStdString();
        edited["id"] = id.toStdString();
        const Json base = EntityJsonCodec::normalize(opened);
        auto weighed = sync::weighHeldChange(base, EntityJsonCodec::normalize(edited), base, what);
        if (!weighed) {
            co_return fail(weighed.error());
        }
        if (weighed->baseValues.empty()) {
            co_return Result<void> {};
        }
        // This desk's copy, where it holds one, takes the changed fields.
        const std::vector<Json> local = co_await localDocuments(list, schoolId);
        const auto held = std::find_if(local.begin(), local.end(), [&id](const Json &doc) {
            return EntityJsonCodec::asString(doc.value("id", Json())) == id;
        });
        // Only the changed fields are laid over the held record. If "seats" went from 40 to 45 and
        // the copy also holds a driver, the result has 45 seats and keeps the driver. Without a
        // held record the starting version is the base.
        Json record = held != local.end() ? EntityJsonCodec::normalize(*held) : base;
        for (const auto &[field, value] : weighed->baseValues.items()) {
            // A changed field that is absent from the weighed record is stored as null.
            record[field] = weighed->record.value(field, Json());
        }
        record["id"] = id.toStdString();
        co_await patchLocal(list, schoolId, record, false, true);
        co_await enqueue(list, schoolId, id, QStringLiteral("UPDATE"), record, 4, std::move(weighed->baseValues));
        co_return Result<void> {};
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<void>> CampusListStore::remove(CampusCollection list, QString schoolId, QString id)
{
    noteWrite(list, schoolId);
    if (!isUsableSchoolId(schoolId)) {
        co_return fail(ServerFailure(kNoSchoolSelected));
    }
    try {
        // The local removal needs only the id; the school goes along for the queued delete's
        // payload.
        Json stub = Json::object();
        stub["id"] = id.toStdString();
        stub["schoolId"] = schoolId.toStdString();
        if (writesThrough(list)) {
            const auto removed = co_await m_c.cloud->remove(list.collectionPath(schoolId) + QLatin1Char('/') + id);
            if (!removed) {
                co_return fail(ServerFailure(removed.error().toString()));
            }
            co_await patchLocal(list, schoolId, stub, true, false);
            co_return Result<void> {};
        }
        // The row itself goes away, so there is nothing to mark dirty; the queue entry carries the
        // delete to the cloud.
        co_await patchLocal(list, schoolId, stub, true, false);
        co_await enqueue(list, schoolId, id, QStringLiteral("DELETE"), stub, 2);
        co_return Result<void> {};
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

} // namespace veltra::campus
