/*
 * Turns queue items into JSON rows and back, and makes changed copies of them. The three public
 * readers all end in queueItemFromMap, which first sorts the row's values into slots in a single
 * pass and then reads each field through a small typed helper. A missing key and an explicit null
 * are treated alike and give a default or an empty optional, while a value of the wrong JSON type
 * throws SyncQueueFormatError. toMap is the other direction and writes absent values as null, so
 * both sides must agree on key names and types.
 */
#include "core/sync/sync_queue_item_model.h"

#include "veltra/foundation/timestamp.h"

#include <array>
#include <string_view>

namespace veltra::sync {

namespace {

// Indexed by the enum's numeric value, so the order must match SyncOperationStatus exactly:
// cancelled is 5 there and "cancelled" sits at index 5 here. These strings are what rows store, so
// renaming one makes rows already written read as pending.
constexpr std::array<const char *, 7> kStatusNames = {
    "pending", "inProgress", "failed", "completed", "paused", "cancelled", "deadLetter"};
// Must follow the order of SyncFailureKind in the same way; "cancelled" is index 4 here, not 5 as
// among the statuses.
constexpr std::array<const char *, 6> kFailureNames = {
    "temporary", "permanent", "network", "conflict", "cancelled", "unknown"};

[[noreturn]] void wrongType(const char *key, const Json &value)
{
    throw SyncQueueFormatError(std::string("sync queue row: ") + key + " has the wrong type ("
        + value.type_name() + ")");
}

// The keys of a queue row, in the order `toMap` writes them.
constexpr std::array<std::string_view, 23> kQueueRowKeys = {"id", "entityType", "operation", "entityId", "payload",
    "createdAt", "schoolId", "retryCount", "maxRetries", "lastError", "nextRetryAt", "priority", "status", "conflictId",
    "completedAt", "dependsOn", "deviceId", "idempotencyKey", "batchId", "pausedAt", "failureKind", "baseRevision",
    "baseValues"};

// A known key of a queue row, resolved to its place among the names when the program is compiled.
struct QueueRowKey
{
    // Not explicit, so that a plain literal such as "status" converts at the call. Being
    // consteval, it costs nothing at run time and only accepts constant names.
    consteval QueueRowKey(const char *name)
        : slot(kQueueRowKeys.size())
    {
        for (size_t i = 0; i < kQueueRowKeys.size(); ++i) {
            if (kQueueRowKeys[i] == std::string_view(name)) {
                slot = i;
            }
        }
        if (slot == kQueueRowKeys.size()) {
            // Reaching a throw during constant evaluation is a compile error, so a misspelled key
            // stops the build instead of reading as missing.
            throw "not a key of a queue row";
        }
    }
    // data() ends in a null character here because every view in the table was made from a whole
    // string literal.
    const char *name() const { return kQueueRowKeys[slot].data(); }
    size_t slot;
};

// The values of a row's known keys, found in one pass over the row: a row in the written order costs one
// comparison per key; other orders and unknown keys are looked up among the names.
class QueueRowFields
{
public:
    // Keeps pointers into the row rather than copies, so the row must outlive this object and stay
    // unmodified meanwhile.
    explicit QueueRowFields(const Json &map)
    {
        // The slot expected for the coming key. With keys "id", "operation", "entityId": "id"
        // matches slot 0, "operation" is not the expected "entityType" and is searched for, giving
        // slot 2, and "entityId" then matches slot 3 directly.
        size_t next = 0;
        for (auto it = map.begin(); it != map.end(); ++it) {
            const std::string &key = it.key();
            size_t slot = kQueueRowKeys.size();
            if (next < kQueueRowKeys.size() && key == kQueueRowKeys[next]) {
                slot = next;
            } else {
                for (size_t i = 0; i < kQueueRowKeys.size(); ++i) {
                    if (key == kQueueRowKeys[i]) {
                        slot = i;
                        break;
                    }
                }
            }
            // An unknown key is skipped and leaves the expected slot as it was, so one extra key
            // does not spoil the match of those after it.
            if (slot < kQueueRowKeys.size()) {
                if (values_[slot] == nullptr) {
                    values_[slot] = &it.value();
                }
                next = slot + 1;
            }
        }
    }

    // The value under key, or null when missing.
    const Json &operator[](QueueRowKey key) const
    {
        // Static, so the reference handed out for a missing key stays valid after the call.
        static const Json null;
        return values_[key.slot] == nullptr ? null : *values_[key.slot];
    }

private:
    std::array<const Json *, kQueueRowKeys.size()> values_ {};
};

const Json &field(const QueueRowFields &map, QueueRowKey key)
{
    return map[key];
}

std::optional<QString> queueItemOptionalText(const QueueRowFields &map, QueueRowKey key)
{
    const Json &value = field(map, key);
    if (value.is_null()) {
        return std::nullopt;
    }
    if (!value.is_string()) {
        wrongType(key.name(), value);
    }
    return QString::fromStdString(value.get<std::string>());
}

// The fallback replaces only a missing or null value; a stored empty string stays empty.
QString text(const QueueRowFields &map, QueueRowKey key, const QString &fallback = {})
{
    return queueItemOptionalText(map, key).value_or(fallback);
}

int integer(const QueueRowFields &map, QueueRowKey key, int fallback)
{
    const Json &value = field(map, key);
    if (value.is_null()) {
        return fallback;
    }
    // A number stored as a float is refused even when whole: 3 is read, 3.0 throws.
    if (!value.is_number_integer()) {
        wrongType(key.name(), value);
    }
    return value.get<int>();
}

// Only a value that is not a string throws. Text that yields no date comes back as an empty
// optional, just like a missing key.
std::optional<DateTimeValue> optionalDate(const QueueRowFields &map, QueueRowKey key)
{
    const Json &value = field(map, key);
    if (value.is_null()) {
        return std::nullopt;
    }
    if (!value.is_string()) {
        wrongType(key.name(), value);
    }
    return database::EntityJsonCodec::tryParseDateTime(value);
}

Json textOrNull(const std::optional<QString> &value)
{
    return value ? Json(value->toStdString()) : Json(nullptr);
}

Json dateOrNull(const std::optional<DateTimeValue> &value)
{
    return value ? Json(value->toIso().toStdString()) : Json(nullptr);
}

} // namespace

QString syncOperationStatusName(SyncOperationStatus status)
{
    return QString::fromLatin1(kStatusNames[size_t(status)]);
}

// An empty name matches nothing and gives pending, which is how a row without a status gets its
// value.
SyncOperationStatus syncOperationStatusFromName(const QString &name)
{
    for (size_t i = 0; i < kStatusNames.size(); ++i) {
        if (name == QLatin1String(kStatusNames[i])) {
            return SyncOperationStatus(i);
        }
    }
    return SyncOperationStatus::pending;
}

QString syncFailureKindName(SyncFailureKind kind)
{
    return QString::fromLatin1(kFailureNames[size_t(kind)]);
}

SyncFailureKind syncFailureKindFromName(const QString &name)
{
    for (size_t i = 0; i < kFailureNames.size(); ++i) {
        if (name == QLatin1String(kFailureNames[i])) {
            return SyncFailureKind(i);
        }
    }
    return SyncFailureKind::unknown;
}

Json SyncQueueItemModel::toMap() const
{
    Json depends = Json::array();
    for (const QString &dependency : dependsOn) {
        depends.push_back(dependency.toStdString());
    }
    // A new field needs its key in kQueueRowKeys, a line here and a line in queueItemFromMap.
    // Nulls are written rather than left out because SyncQueueStore::changedRows compares two of
    // these maps, and a cleared field has to show up there as a change to null.
    Json map = Json::object();
    map["id"] = id.toStdString();
    map["entityType"] = entityType.toStdString();
    map["operation"] = operation.toStdString();
    map["entityId"] = entityId.toStdString();
    map["payload"] = payload;
    map["createdAt"] = createdAt.toIso().toStdString();
    map["schoolId"] = schoolId.toStdString();
    map["retryCount"] = retryCount;
    map["maxRetries"] = maxRetries;
    map["lastError"] = textOrNull(lastError);
    map["nextRetryAt"] = dateOrNull(nextRetryAt);
    map["priority"] = priority;
    map["status"] = syncOperationStatusName(status).toStdString();
    map["conflictId"] = textOrNull(conflictId);
    map["completedAt"] = dateOrNull(completedAt);
    map["dependsOn"] = std::move(depends);
    map["deviceId"] = deviceId.toStdString();
    map["idempotencyKey"] = textOrNull(idempotencyKey);
    map["batchId"] = textOrNull(batchId);
    map["pausedAt"] = dateOrNull(pausedAt);
    map["failureKind"] = failureKind ? Json(syncFailureKindName(*failureKind).toStdString()) : Json(nullptr);
    map["baseRevision"] = textOrNull(baseRevision);
    map["baseValues"] = baseValues ? *baseValues : Json(nullptr);
    return map;
}

namespace {
// Declared ahead because the public readers below call it before its definition.
SyncQueueItemModel queueItemFromMap(const Json &map, Timestamp readAt, bool withPayload, bool &createdAtRead);
} // namespace

SyncQueueItemModel SyncQueueItemModel::fromMap(const Json &map)
{
    return fromMap(map, Timestamp::now());
}

SyncQueueItemModel SyncQueueItemModel::fromMap(const Json &map, Timestamp readAt)
{
    bool createdAtRead = false;
    return queueItemFromMap(map, readAt, true, createdAtRead);
}

SyncQueueItemModel SyncQueueItemModel::fromMapWithoutPayload(const Json &map, Timestamp readAt, bool &createdAtRead)
{
    return queueItemFromMap(map, readAt, false, createdAtRead);
}

namespace {
SyncQueueItemModel queueItemFromMap(const Json &map, Timestamp readAt, bool withPayload, bool &createdAtRead)
{
    if (!map.is_object()) {
        throw SyncQueueFormatError("sync queue row is not an object");
    }
    const QueueRowFields fields(map);
    const Json &idValue = field(fields, "id");
    // The id is the one required field: missing, null and non-text ids all fail this test.
    if (!idValue.is_string()) {
        throw SyncQueueFormatError("sync queue row has no text id");
    }
    SyncQueueItemModel item;
    item.id = QString::fromStdString(idValue.get<std::string>());
    item.entityType = text(fields, "entityType");
    item.operation = text(fields, "operation", QStringLiteral("UPSERT"));
    item.entityId = text(fields, "entityId");
    const Json &payload = field(fields, "payload");
    // Checked before withPayload is looked at, so a reading without the payload rejects the same
    // rows as a full one.
    if (!payload.is_null() && !payload.is_object()) {
        wrongType("payload", payload);
    }
    if (withPayload && payload.is_object()) {
        item.payload = payload;
    }
    const auto createdAt = optionalDate(fields, "createdAt");
    // Must be taken from the optional before the fallback, since afterwards a stored time and
    // readAt look the same.
    createdAtRead = createdAt.has_value();
    item.createdAt = createdAt.value_or(DateTimeValue {readAt, false});
    item.schoolId = text(fields, "schoolId");
    item.retryCount = integer(fields, "retryCount", 0);
    // The fallbacks 8 and, below, 5 repeat the member defaults in the struct; change them
    // together.
    item.maxRetries = integer(fields, "maxRetries", 8);
    item.lastError = queueItemOptionalText(fields, "lastError");
    item.nextRetryAt = optionalDate(fields, "nextRetryAt");
    item.priority = integer(fields, "priority", 5);
    item.status = syncOperationStatusFromName(text(fields, "status"));
    item.conflictId = queueItemOptionalText(fields, "conflictId");
    item.completedAt = optionalDate(fields, "completedAt");
    const Json &depends = field(fields, "dependsOn");
    if (!depends.is_null() && !depends.is_array()) {
        wrongType("dependsOn", depends);
    }
    if (depends.is_array()) {
        for (const Json &dependency : depends) {
            item.dependsOn.push_back(database::EntityJsonCodec::asString(dependency));
        }
    }
    item.deviceId = text(fields, "deviceId");
    item.idempotencyKey = queueItemOptionalText(fields, "idempotencyKey");
    item.batchId = queueItemOptionalText(fields, "batchId");
    item.pausedAt = optionalDate(fields, "pausedAt");
    // An absent kind stays empty, while a present but unrecognised name becomes
    // SyncFailureKind::unknown.
    if (const auto kind = queueItemOptionalText(fields, "failureKind")) {
        item.failureKind = syncFailureKindFromName(*kind);
    }
    item.baseRevision = queueItemOptionalText(fields, "baseRevision");
    const Json &baseValues = field(fields, "baseValues");
    if (!baseValues.is_null() && !baseValues.is_object()) {
        wrongType("baseValues", baseValues);
    }
    // An empty object is kept as a value, distinct from null, which leaves baseValues unset.
    if (baseValues.is_object()) {
        item.baseValues = baseValues;
    }
    return item;
}
} // namespace

// An empty optional in changes means "leave as is", so it cannot erase a value; that is what the
// two clear flags are for. completedAt and failureKind have no such flag and carry over unless
// replaced.
SyncQueueItemModel SyncQueueItemModel::copyWith(SyncOperationStatus newStatus, const Changes &changes) const
{
    SyncQueueItemModel copy = *this;
    copy.status = newStatus;
    if (changes.retryCount) {
        copy.retryCount = *changes.retryCount;
    }
    if (changes.lastError) {
        copy.lastError = changes.lastError;
    }
    if (changes.nextRetryAt) {
        copy.nextRetryAt = changes.nextRetryAt;
    }
    if (changes.completedAt) {
        copy.completedAt = changes.completedAt;
    }
    if (changes.failureKind) {
        copy.failureKind = changes.failureKind;
    }
    // Applied after the assignments, so a clear flag wins when the same Changes also sets the
    // field.
    if (changes.clearError) {
        copy.lastError.reset();
    }
    if (changes.clearNextRetry) {
        copy.nextRetryAt.reset();
    }
    return copy;
}

// Changes the status alone; an earlier error or retry time stays in the copy.
SyncQueueItemModel SyncQueueItemModel::copyWith(SyncOperationStatus newStatus) const
{
    return copyWith(newStatus, Changes {});
}

} // namespace veltra::sync
