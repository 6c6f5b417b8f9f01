/*
 * Keeps, for each school and collection, how far a paged pass has come, as one JSON row among the
 * local database's syncMeta rows. A pass starts with beginPass, moves on with markProgress and
 * ends in markComplete or markFailed. Each of these reads the current checkpoint (or a fresh one),
 * changes a copy and writes the whole row back. Since there are waits between the read and the
 * write, calls for the same checkpoint must run one after another, or the later write replaces
 * what the earlier one changed.
 */
#include "core/sync/sync_checkpoint_store.h"

#include "core/database/local_database.h"
#include "veltra/foundation/timestamp.h"

namespace veltra::sync {

namespace {

using database::EntityJsonCodec;
using database::LocalEntityType;

DateTimeValue checkpointNowValue()
{
    return DateTimeValue {Timestamp::now(), false};
}

QString checkpointTextOf(const Json &map, const char *key)
{
    const auto it = map.find(key);
    return it != map.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Keeps a missing value apart from an empty text, which checkpointTextOf does not: null or a value
// of another type gives none, "" stays "".
std::optional<QString> checkpointOptionalTextOf(const Json &map, const char *key)
{
    const auto it = map.find(key);
    if (it == map.end() || !it->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(it->get<std::string>());
}

std::optional<DateTimeValue> dateOf(const Json &map, const char *key)
{
    const auto it = map.find(key);
    if (it == map.end() || !it->is_string()) {
        return std::nullopt;
    }
    return EntityJsonCodec::tryParseDateTime(*it);
}

Json checkpointTextOrNull(const std::optional<QString> &value)
{
    return value ? Json(value->toStdString()) : Json(nullptr);
}

} // namespace

SyncCheckpoint SyncCheckpoint::fresh(QString collection, QString schoolId)
{
    SyncCheckpoint checkpoint;
    checkpoint.collection = std::move(collection);
    checkpoint.schoolId = std::move(schoolId);
    checkpoint.updatedAt = checkpointNowValue();
    return checkpoint;
}

// The row's key, made from the two names alone: school "s1" and collection "students" give
// "checkpoint_s1_students". SyncCheckpointStore::get builds it again to find the row, so a change
// of format would leave rows already stored unfound.
QString SyncCheckpoint::id() const
{
    return QStringLiteral("checkpoint_") + schoolId + QLatin1Char('_') + collection;
}

Json SyncCheckpoint::toMap() const
{
    Json map = Json::object();
    map["id"] = id().toStdString();
    map["kind"] = "sync_checkpoint";
    map["collection"] = collection.toStdString();
    map["schoolId"] = schoolId.toStdString();
    // An empty optional is written as null, which fromMap reads back as none because it accepts
    // only text.
    map["lastModifiedAt"] = lastModifiedAt ? Json(lastModifiedAt->toIso().toStdString()) : Json(nullptr);
    map["cursor"] = checkpointTextOrNull(cursor);
    map["page"] = page;
    map["completed"] = completed;
    map["lastError"] = checkpointTextOrNull(lastError);
    map["updatedAt"] = updatedAt.toIso().toStdString();
    // The same in every row, like "kind" and "version"; fromMap reads none of the three back, nor
    // "id", which is worked out anew from the school and collection.
    map["dirty"] = false;
    map["version"] = 1;
    map["passBound"] = passBound ? Json(passBound->toIso().toStdString()) : Json(nullptr);
    map["wholePassSince"] = wholePassSince ? Json(wholePassSince->toIso().toStdString()) : Json(nullptr);
    map["wholePassRead"] = wholePassRead;
    return map;
}

// Reads field by field and does not refuse a row for a missing field or one of the wrong type:
// that field falls back to empty, 0, false or none, and the rest are kept.
SyncCheckpoint SyncCheckpoint::fromMap(const Json &map)
{
    SyncCheckpoint checkpoint;
    // Anything but an object gives a blank checkpoint, without collection or school, stamped with
    // the current time.
    if (!map.is_object()) {
        checkpoint.updatedAt = checkpointNowValue();
        return checkpoint;
    }
    checkpoint.collection = checkpointTextOf(map, "collection");
    checkpoint.schoolId = checkpointTextOf(map, "schoolId");
    checkpoint.lastModifiedAt = dateOf(map, "lastModifiedAt");
    checkpoint.cursor = checkpointOptionalTextOf(map, "cursor");
    const auto page = map.find("page");
    checkpoint.page = page != map.end() && page->is_number() ? int(EntityJsonCodec::asInt(*page)) : 0;
    const auto completed = map.find("completed");
    checkpoint.completed = completed != map.end() && completed->is_boolean() && completed->get<bool>();
    checkpoint.lastError = checkpointOptionalTextOf(map, "lastError");
    // This date is not optional in the checkpoint, so a row without a readable one takes the
    // current time.
    checkpoint.updatedAt = dateOf(map, "updatedAt").value_or(checkpointNowValue());
    checkpoint.passBound = dateOf(map, "passBound");
    checkpoint.wholePassSince = dateOf(map, "wholePassSince");
    const auto read = map.find("wholePassRead");
    checkpoint.wholePassRead = read != map.end() && read->is_boolean() && read->get<bool>();
    return checkpoint;
}

// Fields left out of `changes` keep their values, while `completed` and updatedAt are replaced on
// every call. The pass bound and the two whole-pass fields are carried over untouched; beginPass
// and markComplete set them on the copy afterwards.
SyncCheckpoint SyncCheckpoint::copyWith(bool isCompleted, const Changes &changes) const
{
    SyncCheckpoint copy = *this;
    copy.completed = isCompleted;
    if (changes.cursor) {
        copy.cursor = changes.cursor;
    }
    if (changes.lastModifiedAt) {
        copy.lastModifiedAt = changes.lastModifiedAt;
    }
    if (changes.page) {
        copy.page = *changes.page;
    }
    if (changes.lastError) {
        copy.lastError = changes.lastError;
    }
    // The clear flags come after the given values, so a clear wins when both are set.
    if (changes.clearCursor) {
        copy.cursor.reset();
    }
    if (changes.clearError) {
        copy.lastError.reset();
    }
    copy.updatedAt = checkpointNowValue();
    return copy;
}

SyncCheckpoint SyncCheckpoint::copyWith(bool isCompleted) const
{
    return copyWith(isCompleted, Changes {});
}

SyncCheckpointStore::SyncCheckpointStore(std::shared_ptr<database::LocalDatabase> db)
    : m_db(std::move(db))
{
}

QCoro::Task<std::optional<SyncCheckpoint>> SyncCheckpointStore::get(QString schoolId, QString collection)
{
    // Serves only to build the row's id from the school and collection.
    SyncCheckpoint key;
    key.schoolId = schoolId;
    key.collection = collection;
    const auto row = co_await m_db->getById(LocalEntityType::syncMeta, key.id());
    if (!row) {
        co_return std::nullopt;
    }
    co_return SyncCheckpoint::fromMap(*row);
}

QCoro::Task<> SyncCheckpointStore::save(SyncCheckpoint checkpoint)
{
    co_await m_db->put(LocalEntityType::syncMeta, checkpoint.toMap());
}

// A fresh checkpoint is only returned, not stored; it reaches the database when a caller saves it.
QCoro::Task<SyncCheckpoint> SyncCheckpointStore::current(QString schoolId, QString collection)
{
    auto stored = co_await get(schoolId, collection);
    co_return stored ? *stored : SyncCheckpoint::fresh(collection, schoolId);
}

// Records a step of a running pass: not completed, earlier error cleared. A cursor or date given
// as none leaves the stored one in place, whereas the page is always replaced: with cursor "c2"
// stored, a call with no cursor and page 3 stores "c2" and 3.
QCoro::Task<> SyncCheckpointStore::markProgress(QString collection, std::optional<QString> cursor,
    std::optional<DateTimeValue> lastModifiedAt, int page, QString schoolId)
{
    const SyncCheckpoint checkpoint = co_await current(schoolId, collection);
    SyncCheckpoint::Changes changes;
    changes.cursor = cursor;
    changes.lastModifiedAt = lastModifiedAt;
    changes.page = page;
    changes.clearError = true;
    co_await save(checkpoint.copyWith(false, changes));
}

QCoro::Task<> SyncCheckpointStore::markComplete(
    QString collection, std::optional<DateTimeValue> lastModifiedAt, QString schoolId)
{
    // Leaves the whole-pass fields as they are, for a caller that does not deal with them.
    co_await markComplete(std::move(collection), std::move(lastModifiedAt), std::move(schoolId), WholePassEnd::keep);
}

QCoro::Task<> SyncCheckpointStore::markComplete(QString collection, std::optional<DateTimeValue> lastModifiedAt,
                                                QString schoolId, WholePassEnd whole)
{
    const SyncCheckpoint checkpoint = co_await current(schoolId, collection);
    SyncCheckpoint::Changes changes;
    changes.lastModifiedAt = lastModifiedAt;
    // The finished pass's position is dropped, page, cursor and bound alike, while lastModifiedAt
    // stays, or moves to the given date, and outlives the pass.
    changes.page = 0;
    changes.clearCursor = true;
    changes.clearError = true;
    SyncCheckpoint completed = checkpoint.copyWith(true, changes);
    completed.passBound.reset();
    // `read` counts only if a whole pass was begun, that is, wholePassSince is set; the date then
    // stays beside the flag. `over` empties both, and `keep` falls through with neither touched.
    if (whole == WholePassEnd::read && completed.wholePassSince) {
        completed.wholePassRead = true;
    } else if (whole == WholePassEnd::over) {
        completed.wholePassSince.reset();
        completed.wholePassRead = false;
    }
    co_await save(std::move(completed));
}

QCoro::Task<> SyncCheckpointStore::beginPass(QString collection, std::optional<DateTimeValue> bound,
                                             std::optional<DateTimeValue> wholeSince, QString schoolId)
{
    const SyncCheckpoint checkpoint = co_await current(schoolId, collection);
    SyncCheckpoint::Changes changes;
    changes.page = 0;
    changes.clearCursor = true;
    changes.clearError = true;
    SyncCheckpoint begun = checkpoint.copyWith(false, changes);
    // Assigned directly and not through Changes, so a bound given as none removes the one left by
    // an earlier pass.
    begun.passBound = bound;
    // Beginning a whole pass also resets its read flag. Without a date the whole-pass fields stay,
    // so one already under way survives the start of another pass.
    if (wholeSince) {
        begun.wholePassSince = wholeSince;
        begun.wholePassRead = false;
    }
    co_await save(std::move(begun));
}

// Stores the error and marks the checkpoint not completed, but leaves the cursor, page and bound,
// so the place the pass had reached is still on record. The error stays until markProgress,
// markComplete or beginPass clears it.
QCoro::Task<> SyncCheckpointStore::markFailed(QString collection, QString error, QString schoolId)
{
    const SyncCheckpoint checkpoint = co_await current(schoolId, collection);
    SyncCheckpoint::Changes changes;
    changes.lastError = error;
    co_await save(checkpoint.copyWith(false, changes));
}

} // namespace veltra::sync
