#include "core/sync/sync_queue_item_model.h"

#include "veltra/foundation/timestamp.h"

#include <array>

namespace veltra::sync {

namespace {

constexpr std::array<const char *, 7> kStatusNames = {
    "pending", "inProgress", "failed", "completed", "paused", "cancelled", "deadLetter"};
constexpr std::array<const char *, 6> kFailureNames = {
    "temporary", "permanent", "network", "conflict", "cancelled", "unknown"};

[[noreturn]] void wrongType(const char *key, const Json &value)
{
    throw SyncQueueFormatError(std::string("sync queue row: ") + key + " has the wrong type ("
        + value.type_name() + ")");
}

// The value under key, or null when missing.
const Json &field(const Json &map, const char *key)
{
    static const Json null;
    const auto it = map.find(key);
    return it == map.end() ? null : *it;
}

std::optional<QString> queueItemOptionalText(const Json &map, const char *key)
{
    const Json &value = field(map, key);
    if (value.is_null()) {
        return std::nullopt;
    }
    if (!value.is_string()) {
        wrongType(key, value);
    }
    return QString::fromStdString(value.get<std::string>());
}

QString text(const Json &map, const char *key, const QString &fallback = {})
{
    return queueItemOptionalText(map, key).value_or(fallback);
}

int integer(const Json &map, const char *key, int fallback)
{
    const Json &value = field(map, key);
    if (value.is_null()) {
        return fallback;
    }
    if (!value.is_number_integer()) {
        wrongType(key, value);
    }
    return value.get<int>();
}

std::optional<DateTimeValue> optionalDate(const Json &map, const char *key)
{
    const Json &value = field(map, key);
    if (value.is_null()) {
        return std::nullopt;
    }
    if (!value.is_string()) {
        wrongType(key, value);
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
    return map;
}

namespace {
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
    const Json &idValue = field(map, "id");
    if (!idValue.is_string()) {
        throw SyncQueueFormatError("sync queue row has no text id");
    }
    SyncQueueItemModel item;
    item.id = QString::fromStdString(idValue.get<std::string>());
    item.entityType = text(map, "entityType");
    item.operation = text(map, "operation", QStringLiteral("UPSERT"));
    item.entityId = text(map, "entityId");
    const Json &payload = field(map, "payload");
    if (!payload.is_null() && !payload.is_object()) {
        wrongType("payload", payload);
    }
    if (withPayload && payload.is_object()) {
        item.payload = payload;
    }
    const auto createdAt = optionalDate(map, "createdAt");
    createdAtRead = createdAt.has_value();
    item.createdAt = createdAt.value_or(DateTimeValue {readAt, false});
    item.schoolId = text(map, "schoolId");
    item.retryCount = integer(map, "retryCount", 0);
    item.maxRetries = integer(map, "maxRetries", 8);
    item.lastError = queueItemOptionalText(map, "lastError");
    item.nextRetryAt = optionalDate(map, "nextRetryAt");
    item.priority = integer(map, "priority", 5);
    item.status = syncOperationStatusFromName(text(map, "status"));
    item.conflictId = queueItemOptionalText(map, "conflictId");
    item.completedAt = optionalDate(map, "completedAt");
    const Json &depends = field(map, "dependsOn");
    if (!depends.is_null() && !depends.is_array()) {
        wrongType("dependsOn", depends);
    }
    if (depends.is_array()) {
        for (const Json &dependency : depends) {
            item.dependsOn.push_back(database::EntityJsonCodec::asString(dependency));
        }
    }
    item.deviceId = text(map, "deviceId");
    item.idempotencyKey = queueItemOptionalText(map, "idempotencyKey");
    item.batchId = queueItemOptionalText(map, "batchId");
    item.pausedAt = optionalDate(map, "pausedAt");
    if (const auto kind = queueItemOptionalText(map, "failureKind")) {
        item.failureKind = syncFailureKindFromName(*kind);
    }
    return item;
}
} // namespace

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
    if (changes.clearError) {
        copy.lastError.reset();
    }
    if (changes.clearNextRetry) {
        copy.nextRetryAt.reset();
    }
    return copy;
}

SyncQueueItemModel SyncQueueItemModel::copyWith(SyncOperationStatus newStatus) const
{
    return copyWith(newStatus, Changes {});
}

} // namespace veltra::sync
