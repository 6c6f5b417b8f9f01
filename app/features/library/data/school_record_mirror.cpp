/*
 * Keeps one cloud collection readable and writable on the device through three layers: the
 * document store, a local table and a cached list per school. Reads answer from the device where
 * they can and bring the cloud's state in behind that. Online writes go to the cloud first and
 * then leave a clean local row; offline writes leave a dirty row and a queued operation.
 * `m_writes` ties the two paths together: online writes and `storeClean` raise it, and `refresh`
 * compares it to avoid storing a cloud read that a write has overtaken. Changes to the local rows
 * are followed by dropping the cached list, because list reads look there first.
 */
#include "features/library/data/school_record_mirror.h"

#include "core/cache/app_cache.h"
#include "core/database/entity_json_codec.h"
#include "core/database/local_database.h"
#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/services/hybrid/hybrid_read_policy.h"
#include "core/sync/field_change.h"
#include "core/sync/sync_queue_store.h"
#include "features/library/domain/library_repository.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/document_store.h"

#include <QDebug>
#include <QSet>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace veltra::library {

using database::EntityJsonCodec;

namespace {

// Lists longer than this are not copied into the cache (the local table answers them).
constexpr size_t kMirrorCacheLimit = 2000;

// A missing key reads as empty text, so a document without a school never matches a named one in
// the ownership checks.
QString mirrorText(const Json &doc, const char *key)
{
    const auto it = doc.find(key);
    return it == doc.end() ? QString() : EntityJsonCodec::asString(*it);
}

// Gives lists the same order whether they came from the cloud, the table or a mix of both.
void mirrorSortById(std::vector<Json> &docs)
{
    std::stable_sort(docs.begin(), docs.end(), [](const Json &a, const Json &b) {
        return mirrorText(a, "id") < mirrorText(b, "id");
    });
}

// A dirty row holds a change the cloud does not have yet. No row, or a row without the flag,
// counts as clean.
bool mirrorRowDirty(const std::optional<Json> &row)
{
    return row && row->value("dirty", false) == true;
}

// A soft-deleted row stays in the table with `deletedAt` set; a missing or null value means the
// record still exists.
bool mirrorRowLive(const Json &row)
{
    const auto deleted = row.find("deletedAt");
    return deleted == row.end() || deleted->is_null();
}

// Holds the mirror weakly until it starts, so a refresh scheduled for a mirror that is gone does
// nothing. Once locked, the mirror lives until the refresh ends. The task has no result, so a
// failure leaves it as an exception.
QCoro::Task<> mirrorBackgroundRefresh(std::weak_ptr<SchoolRecordMirror> weak, QString schoolId)
{
    const auto self = weak.lock();
    if (!self) {
        co_return;
    }
    const auto result = co_await self->refresh(schoolId);
    if (!result) {
        throw std::runtime_error(result.error().message().toStdString());
    }
}

Result<void> mirrorBadId(const QString &id)
{
    // The id becomes the last part of the path "collection/id". A slash would add path segments
    // and address another place: "a/b" would give "collection/a/b".
    if (id.trimmed().isEmpty() || id.contains(QLatin1Char('/'))) {
        return fail(ServerFailure(QStringLiteral("invalid-argument: invalid record id \"%1\"").arg(id)));
    }
    return {};
}

// The refusal of a write over `stored`, this desk's copy of the record, when another school's record is held there.
Result<void> mirrorOtherSchools(const std::optional<Json> &stored, const QString &schoolId)
{
    // No stored copy passes, as there is nothing to overwrite. A copy without a school is refused
    // like one of another school.
    if (stored && mirrorText(*stored, "schoolId") != schoolId) {
        return fail(ServerFailure(kLibraryOtherSchool));
    }
    return {};
}

// The school a write names (trimmed) and the record's id it writes: the refusal when either is none.
Result<void> mirrorWriteRefused(QString &schoolId, const QString &id)
{
    // Trims the caller's own variable through the reference, so the path checks, rows and cache
    // keys that follow use the trimmed school.
    schoolId = schoolId.trimmed();
    if (schoolId.isEmpty()) {
        return fail(ServerFailure(kLibraryNoSchool));
    }
    return mirrorBadId(id);
}

} // namespace

SchoolRecordMirror::SchoolRecordMirror(RecordMirrorCollaborators collaborators, RecordMirrorKind kind)
    : m_c(std::move(collaborators))
    , m_kind(std::move(kind))
{
}

bool SchoolRecordMirror::online() const
{
    // Without a connectivity service the mirror counts as online and goes to the cloud.
    return !m_c.connectivity || m_c.connectivity->isOnline();
}

// One key per collection and school, so dropping one school's list leaves the others: collection
// "library_books" and school "s1" give "cache.library_books::s1".
QString SchoolRecordMirror::cacheKey(const QString &schoolId) const
{
    return QStringLiteral("cache.") + m_kind.collection + QStringLiteral("::") + schoolId;
}

// Builds the table row for a document: the kind's own columns for querying, the sync state, and
// the whole document as payload.
Json SchoolRecordMirror::localRow(const Json &doc, bool dirty) const
{
    Json row = Json::object();
    row["id"] = doc.value("id", Json(""));
    row["schoolId"] = doc.value("schoolId", Json(""));
    if (m_kind.columns) {
        m_kind.columns(doc, row);
    }
    // These are set after the kind's columns, so that hook cannot override the sync state. Setting
    // `deletedAt` to null also brings a soft-deleted row back when its record is written again.
    row["dirty"] = dirty;
    row["syncStatus"] = dirty ? "pending" : "synced";
    row["deletedAt"] = nullptr;
    row["payload"] = doc;
    row["updatedAt"] = json::fromQString(Timestamp::now().toLocalIso());
    return row;
}

QCoro::Task<> SchoolRecordMirror::invalidate(QString schoolId)
{
    if (m_c.cache) {
        co_await m_c.cache->invalidate(cacheKey(schoolId));
    }
}

// Answers from the cache when it holds a list and otherwise from the table. It does not fill the
// cache; `refresh` does that.
QCoro::Task<Result<std::vector<Json>>> SchoolRecordMirror::localList(QString schoolId)
{
    if (m_c.cache) {
        const auto cached = co_await m_c.cache->getJson(cacheKey(schoolId));
        if (cached && cached->is_object()) {
            const auto docs = cached->find("docs");
            // An empty cached list counts as a miss, so the table is asked before the school is
            // taken to have no records.
            if (docs != cached->end() && docs->is_array() && !docs->empty()) {
                co_return std::vector<Json>(docs->begin(), docs->end());
            }
        }
    }
    database::LocalQuery query;
    query.schoolId = schoolId;
    // The stored rows are shared, not copied; a plain payload is copied once, as the document.
    const auto rows = co_await m_c.localDb->queryRows(m_kind.table, query);
    std::vector<Json> docs;
    docs.reserve(rows.size());
    Json scratch;
    for (const auto &stored : rows) {
        const Json &row = stored->jsonView(scratch);
        // Where the row offers a view, its document is copied once and the row's id is laid over
        // it. Other rows take the general conversion.
        if (const auto view = EntityJsonCodec::domainView(row)) {
            Json doc = *view->map;
            if (view->id) {
                doc["id"] = *view->id;
            }
            docs.push_back(std::move(doc));
        } else {
            docs.push_back(EntityJsonCodec::domainMap(row));
        }
    }
    mirrorSortById(docs);
    co_return docs;
}

// Chooses between speed and freshness. Offline, the local list is the answer even when empty.
// Online, a local list that has entries is answered at once and renewed in the background, while
// an empty one waits for the cloud, since it may only mean that nothing was loaded yet.
QCoro::Task<Result<std::vector<Json>>> SchoolRecordMirror::list(QString schoolId)
{
    schoolId = schoolId.trimmed();
    if (schoolId.isEmpty()) {
        co_return fail(ServerFailure(kLibraryNoSchool));
    }
    // Keeps the mirror alive across the awaits below, even if its owner lets go meanwhile. It
    // requires the mirror to be owned by a `shared_ptr`; otherwise this call throws.
    const auto self = shared_from_this();
    if (!m_c.localDb) {
        co_return co_await refresh(schoolId);
    }
    try {
        auto local = co_await localList(schoolId);
        if (!online()) {
            co_return local;
        }
        if (local && !local->empty()) {
            // The weak pointer and the school id are copied into the background coroutine, so it
            // depends neither on this frame nor on the mirror still existing.
            hybrid::HybridReadPolicy::silentRefresh(std::bind(mirrorBackgroundRefresh, weak_from_this(), schoolId));
            co_return local;
        }
        co_return co_await refresh(schoolId);
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

// Reads the school's documents from the cloud, merges in local changes not yet uploaded, and
// brings the table and cache in line. The answer is the merged list.
QCoro::Task<Result<std::vector<Json>>> SchoolRecordMirror::refresh(QString schoolId)
{
    schoolId = schoolId.trimmed();
    if (schoolId.isEmpty()) {
        co_return fail(ServerFailure(kLibraryNoSchool));
    }
    const auto self = shared_from_this();
    std::vector<Json> docs;
    quint64 before = 0;
    for (int attempt = 0;; ++attempt) {
        // Taken before the query, so that a write starting while the cloud answers shows as a
        // changed count. The loop reads at most three times (attempts 0, 1 and 2).
        before = m_writes;
        auto snapshot = co_await m_c.documents->runQuery(
            platform::Query(m_kind.collection).whereEqualTo(QStringLiteral("schoolId"), json::fromQString(schoolId)));
        if (!snapshot) {
            co_return fail(ServerFailure(snapshot.error().toString()));
        }
        docs.clear();
        docs.reserve(snapshot->docs.size());
        for (const auto &document : snapshot->docs) {
            docs.push_back(EntityJsonCodec::fromFirestoreData(document.data, document.id));
        }
        // A write of this mirror went on while the cloud was read: what was read may be older than the
        // local row that write leaves, so read again (a few times; then answer without storing).
        if (m_writes == before || attempt == 2) {
            break;
        }
    }
    // Compares against the count of the last read. It is asked again after awaits, because a write
    // can run during each of them.
    const auto overtaken = [this, before] { return m_writes != before; };
    try {
        // Still overtaken after the last read: the documents are answered, but the table and cache
        // stay as the write left them.
        if (m_c.localDb && overtaken()) {
            mirrorSortById(docs);
            co_return docs;
        }
        if (m_c.localDb) {
            QSet<QString> inCloud;
            std::vector<Json> rows;
            for (Json &doc : docs) {
                const QString id = mirrorText(doc, "id");
                inCloud.insert(id);
                const auto stored = m_c.localDb->store().rowNow(m_kind.table, id);
                if (mirrorRowDirty(stored)) {
                    // A change not uploaded yet stays, and is what the device shows.
                    doc = EntityJsonCodec::domainMap(*stored);
                    // Skipping the row keeps it out of `rows`, so the bulk store below cannot
                    // replace the pending change with the cloud's older document.
                    continue;
                }
                rows.push_back(localRow(doc, false));
            }
            database::LocalQuery query;
            query.schoolId = schoolId;
            // Looks at local rows the cloud did not return. A clean one was in the cloud once and
            // is gone from there, so it is deleted here too; a dirty one is still waiting for its
            // upload.
            for (const Json &row : co_await m_c.localDb->query(m_kind.table, query)) {
                const QString id = mirrorText(row, "id");
                if (inCloud.contains(id)) {
                    continue;
                }
                if (row.value("dirty", false) == true) {
                    // Made here and not uploaded yet: listed, as the local table lists it.
                    docs.push_back(EntityJsonCodec::domainMap(row));
                } else {
                    co_await m_c.localDb->hardDelete(m_kind.table, id);
                }
            }
            // The query and deletions above gave other writes a chance to run. Storing `rows` now
            // could put older documents over what such a write left.
            if (overtaken()) {
                mirrorSortById(docs);
                co_return docs;
            }
            co_await m_c.localDb->putAll(m_kind.table, std::move(rows));
        }
        mirrorSortById(docs);
        // Without a local table `list` goes straight to the cloud and never reads the cache, so
        // nothing is cached then.
        if (m_c.cache && m_c.localDb) {
            // A write during the bulk store makes this list out of date, so the cached entry is
            // dropped instead of replaced.
            if (overtaken()) {
                co_await invalidate(schoolId);
            } else if (docs.size() <= kMirrorCacheLimit) {
                Json entry = Json::object();
                entry["docs"] = Json(docs);
                co_await m_c.cache->putJson(cacheKey(schoolId), std::move(entry));
            } else {
                // A list too long to cache must also remove the earlier entry, or `localList`
                // would go on answering the old one: 2000 documents are cached, 2001 are not.
                co_await invalidate(schoolId);
            }
        }
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
    co_return docs;
}

// Lists the school's records whose `field` equals `value`, from the cloud when online and from the
// table otherwise. It stores nothing, so a partial list never stands in for the school's full one.
QCoro::Task<Result<std::vector<Json>>> SchoolRecordMirror::listWhere(QString schoolId, QString field, QString value)
{
    schoolId = schoolId.trimmed();
    if (schoolId.isEmpty()) {
        co_return fail(ServerFailure(kLibraryNoSchool));
    }
    const auto self = shared_from_this();
    std::vector<Json> docs;
    if (online() || !m_c.localDb) {
        // The narrow filter first: the back end looks its candidates up by the first equality.
        auto snapshot = co_await m_c.documents->runQuery(
            platform::Query(m_kind.collection)
                .whereEqualTo(field, json::fromQString(value))
                .whereEqualTo(QStringLiteral("schoolId"), json::fromQString(schoolId)));
        if (!snapshot) {
            co_return fail(ServerFailure(snapshot.error().toString()));
        }
        for (const auto &document : snapshot->docs) {
            docs.push_back(EntityJsonCodec::fromFirestoreData(document.data, document.id));
        }
    } else {
        database::LocalQuery query;
        query.schoolId = schoolId;
        query.filters.emplace_back(field, json::fromQString(value));
        for (const Json &row : co_await m_c.localDb->query(m_kind.table, query)) {
            docs.push_back(EntityJsonCodec::domainMap(row));
        }
    }
    mirrorSortById(docs);
    co_return docs;
}

// Reads one record by id. A missing record is a success with an empty `MirroredDoc`, not a
// failure. No school is passed in, so the caller has to compare the record's school itself.
QCoro::Task<Result<MirroredDoc>> SchoolRecordMirror::get(QString id)
{
    if (const auto bad = mirrorBadId(id); !bad) {
        co_return fail(bad.error());
    }
    const auto self = shared_from_this();
    if (online() || !m_c.localDb) {
        auto read = co_await m_c.documents->get(m_kind.collection + QLatin1Char('/') + id);
        if (!read) {
            co_return fail(ServerFailure(read.error().toString()));
        }
        if (!read->exists) {
            co_return MirroredDoc {};
        }
        co_return MirroredDoc {true, EntityJsonCodec::fromFirestoreData(read->data, read->id)};
    }
    const auto row = m_c.localDb->store().rowNow(m_kind.table, id);
    // A record deleted on this device while offline reads as missing, although its row is still in
    // the table.
    if (!row || !mirrorRowLive(*row)) {
        co_return MirroredDoc {};
    }
    co_return MirroredDoc {true, EntityJsonCodec::domainMap(*row)};
}

// Queues one offline change for upload. `baseValues` is given only for an edit of a live record;
// whole saves, inserts and deletions carry none.
QCoro::Task<> SchoolRecordMirror::enqueue(QString schoolId, QString id, QString operation, Json payload,
                                          std::optional<Json> baseValues)
{
    sync::SyncQueueStore::Enqueue item;
    item.entityId = id;
    item.entityType = m_kind.entityType;
    item.operation = operation;
    item.payload = std::move(payload);
    item.priority = operation == QLatin1String("DELETE") ? 2 : 3;
    item.schoolId = schoolId;
    item.baseValues = std::move(baseValues);
    co_await m_c.queue->enqueue(item);
}

// Succeeds when the document is absent or belongs to the school, so a new record passes. An
// unreadable document fails, and the write that asked is then not made.
QCoro::Task<Result<void>> SchoolRecordMirror::otherSchoolsOnBackEnd(QString path, QString schoolId)
{
    auto existing = co_await m_c.documents->get(path);
    if (!existing) {
        // The rules refuse to show a document of another school.
        if (existing.error().is("permission-denied")) {
            co_return fail(ServerFailure(kLibraryOtherSchool));
        }
        co_return fail(ServerFailure(existing.error().toString()));
    }
    co_return mirrorOtherSchools(existing->exists ? std::optional<Json>(existing->data) : std::nullopt, schoolId);
}

// Saves an edit field by field: `opened` is the record as the form first showed it, `edited` as it
// was left. This way a change another desk made to other fields can survive, which `save`, writing
// the whole document, does not offer.
QCoro::Task<Result<void>> SchoolRecordMirror::saveEdit(QString schoolId, QString id, std::optional<Json> opened,
                                                       Json edited, QString what)
{
    if (const auto refused = mirrorWriteRefused(schoolId, id); !refused) {
        co_return refused;
    }
    const auto self = shared_from_this();
    // Both versions get the same id, school and normal form, so a difference between them comes
    // from the edit and not from how they were written down.
    const auto shaped = [&id, &schoolId](Json doc) {
        doc["id"] = json::fromQString(id);
        doc["schoolId"] = json::fromQString(schoolId);
        return EntityJsonCodec::normalize(doc);
    };
    edited = shaped(std::move(edited));
    if (opened) {
        opened = shaped(std::move(*opened));
    }
    const QString path = m_kind.collection + QLatin1Char('/') + id;
    try {
        if (online() || !m_c.localDb) {
            // Raised before and after the cloud write. With the count at 4, a refresh already
            // reading sees 5, and one that starts during the write takes 5 and later sees 6; both
            // notice that they were overtaken.
            ++m_writes;
            sync::OnlineFieldChange change;
            change.documents = m_c.documents;
            change.path = path;
            change.what = what;
            change.opened = std::move(opened);
            change.edited = std::move(edited);
            change.schoolId = schoolId;
            change.notFound = ServerFailure(kLibraryOtherSchool);
            auto written = co_await sync::writeFieldChange(std::move(change));
            ++m_writes;
            if (!written) {
                // Refused (or not written): this desk's copy takes what the back end holds now, so that the form
                // opened again, online or not, shows the other desk's changes.
                if (m_c.localDb) {
                    // The document is read again and kept only if it belongs to this school, so a
                    // refused write cannot bring another school's record into the local table.
                    if (const auto current = co_await m_c.documents->get(path);
                        current && current->exists && mirrorText(current->data, "schoolId") == schoolId) {
                        Json held = EntityJsonCodec::normalize(current->data);
                        held["id"] = json::fromQString(id);
                        co_await m_c.localDb->put(m_kind.table, localRow(held, false));
                        co_await invalidate(schoolId);
                    }
                }
                // A refusal by the back end's rules gets the same text as the ownership checks;
                // other errors pass through unchanged.
                co_return fail(written.error().message().startsWith(QLatin1String("permission-denied"))
                                   ? ServerFailure(kLibraryOtherSchool)
                                   : written.error());
            }
            if (m_c.localDb) {
                // The row is built from the document the write returned, not from `edited`, so it
                // also holds fields that this edit did not touch.
                Json saved = EntityJsonCodec::normalize(written->document);
                saved["id"] = json::fromQString(id);
                co_await m_c.localDb->put(m_kind.table, localRow(saved, false));
                co_await invalidate(schoolId);
            }
            co_return Result<void> {};
        }
        // Offline: weighed against this desk's copy, which keeps what it holds beside the fields the edit changed.
        const auto stored = m_c.localDb->store().rowNow(m_kind.table, id);
        if (const auto refused = mirrorOtherSchools(stored, schoolId); !refused) {
            co_return refused;
        }
        // Starting point for a record with no live row here: the whole edit is stored and queued
        // as an INSERT without base values.
        Json record = edited;
        std::optional<Json> baseValues;
        // A soft-deleted row is not live, so saving over it counts as making the record anew.
        const bool live = stored && mirrorRowLive(*stored);
        if (live) {
            const Json held = EntityJsonCodec::normalize(EntityJsonCodec::domainMap(*stored));
            auto weighed = sync::weighHeldChange(opened, edited, held, what);
            if (!weighed) {
                co_return fail(weighed.error());
            }
            // No base values means the edit changed no field. That is a success, and neither a
            // dirty row nor a queue entry is made.
            if (weighed->baseValues.empty()) {
                co_return Result<void> {};
            }
            record = std::move(weighed->record);
            record["id"] = json::fromQString(id);
            baseValues = std::move(weighed->baseValues);
        }
        // The row is marked dirty so that `refresh` keeps it, and the queue entry carries the
        // change to the cloud. The cached list goes last, as it would otherwise still show the
        // record as it was.
        co_await m_c.localDb->put(m_kind.table, localRow(record, true));
        co_await enqueue(schoolId, id, live ? QStringLiteral("UPDATE") : QStringLiteral("INSERT"), record,
                         std::move(baseValues));
        co_await invalidate(schoolId);
        co_return Result<void> {};
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

// Writes the whole document in place of what is stored, with no comparison against an earlier
// version. The id and school from the arguments override those inside `doc`.
QCoro::Task<Result<void>> SchoolRecordMirror::save(QString schoolId, QString id, Json doc)
{
    if (const auto refused = mirrorWriteRefused(schoolId, id); !refused) {
        co_return refused;
    }
    const auto self = shared_from_this();
    doc["id"] = json::fromQString(id);
    doc["schoolId"] = json::fromQString(schoolId);
    doc = EntityJsonCodec::normalize(doc);
    const QString path = m_kind.collection + QLatin1Char('/') + id;
    try {
        if (online() || !m_c.localDb) {
            ++m_writes;
            // Asked before the write, because `set` names only the path and would not notice that
            // the record there belongs to another school.
            if (const auto refused = co_await otherSchoolsOnBackEnd(path, schoolId); !refused) {
                co_return refused;
            }
            auto written = co_await m_c.documents->set(path, doc);
            ++m_writes;
            if (!written) {
                co_return fail(ServerFailure(written.error().toString()));
            }
            if (m_c.localDb) {
                // Reached only after the cloud took the document, so the row can be marked clean.
                co_await m_c.localDb->put(m_kind.table, localRow(doc, false));
                co_await invalidate(schoolId);
            }
            co_return Result<void> {};
        }
        const auto stored = m_c.localDb->store().rowNow(m_kind.table, id);
        if (const auto refused = mirrorOtherSchools(stored, schoolId); !refused) {
            co_return refused;
        }
        co_await m_c.localDb->put(m_kind.table, localRow(doc, true));
        co_await enqueue(schoolId, id, stored && mirrorRowLive(*stored) ? QStringLiteral("UPDATE") : QStringLiteral("INSERT"), doc);
        co_await invalidate(schoolId);
        co_return Result<void> {};
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

// Online, the record leaves the cloud first and then the table, so a failed removal keeps the
// local row. Offline, the row is only marked deleted and the removal is queued.
QCoro::Task<Result<void>> SchoolRecordMirror::remove(QString schoolId, QString id)
{
    if (const auto refused = mirrorWriteRefused(schoolId, id); !refused) {
        co_return refused;
    }
    const auto self = shared_from_this();
    const QString path = m_kind.collection + QLatin1Char('/') + id;
    try {
        if (online() || !m_c.localDb) {
            ++m_writes;
            if (const auto refused = co_await otherSchoolsOnBackEnd(path, schoolId); !refused) {
                co_return refused;
            }
            auto removed = co_await m_c.documents->remove(path);
            ++m_writes;
            if (!removed) {
                co_return fail(ServerFailure(removed.error().toString()));
            }
            if (m_c.localDb) {
                co_await m_c.localDb->hardDelete(m_kind.table, id);
                co_await invalidate(schoolId);
            }
            co_return Result<void> {};
        }
        const auto stored = m_c.localDb->store().rowNow(m_kind.table, id);
        if (const auto refused = mirrorOtherSchools(stored, schoolId); !refused) {
            co_return refused;
        }
        // The record may exist in the cloud without a row on this device. There is nothing to mark
        // then, but the DELETE is queued all the same.
        if (stored) {
            co_await m_c.localDb->softDelete(m_kind.table, id);
        }
        // A deletion needs only to name its record, so the payload holds the id and school and no
        // other fields.
        Json payload = Json::object();
        payload["id"] = json::fromQString(id);
        payload["schoolId"] = json::fromQString(schoolId);
        co_await enqueue(schoolId, id, QStringLiteral("DELETE"), std::move(payload));
        co_await invalidate(schoolId);
        co_return Result<void> {};
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

// Takes in documents the caller knows to be in the cloud already, so they are stored clean and
// nothing is queued. `schoolId` only picks the cached list to drop; each row takes its school from
// its own document, so the two must agree.
QCoro::Task<> SchoolRecordMirror::storeClean(QString schoolId, std::vector<Json> docs)
{
    if (!m_c.localDb) {
        co_return;
    }
    const auto self = shared_from_this();
    // Raised before the rows are stored, so a refresh that is reading the cloud right now does not
    // put older documents over them.
    ++m_writes;
    std::vector<Json> rows;
    rows.reserve(docs.size());
    for (const Json &doc : docs) {
        rows.push_back(localRow(EntityJsonCodec::normalize(doc), false));
    }
    co_await m_c.localDb->putAll(m_kind.table, std::move(rows));
    co_await invalidate(schoolId);
}

} // namespace veltra::library
