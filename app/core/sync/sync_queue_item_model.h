#pragma once

#include "core/database/entity_json_codec.h"
#include "veltra/foundation/json.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

namespace veltra::sync {

// Where a queued write stands; stored as the member name.
enum class SyncOperationStatus { pending, inProgress, failed, completed, paused, cancelled, deadLetter };

// Why an upload failed; stored as the member name.
enum class SyncFailureKind { temporary, permanent, network, conflict, cancelled, unknown };

QString syncOperationStatusName(SyncOperationStatus status);
// Unknown names read as pending.
SyncOperationStatus syncOperationStatusFromName(const QString &name);
QString syncFailureKindName(SyncFailureKind kind);
// Unknown names read as unknown.
SyncFailureKind syncFailureKindFromName(const QString &name);

// A stored queue row that cannot be read: a value of the wrong type under a key, or no text id.
class SyncQueueFormatError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

using database::DateTimeValue;

// One queued write, as kept in the syncQueue table.
struct SyncQueueItemModel
{
    QString id;
    QString entityType;
    QString operation = QStringLiteral("UPSERT");
    QString entityId;
    Json payload = Json::object();
    DateTimeValue createdAt;
    QString schoolId;
    int retryCount = 0;
    int maxRetries = 8;
    std::optional<QString> lastError;
    std::optional<DateTimeValue> nextRetryAt;
    int priority = 5;
    SyncOperationStatus status = SyncOperationStatus::pending;
    std::optional<QString> conflictId;
    std::optional<DateTimeValue> completedAt;
    QStringList dependsOn;
    QString deviceId;
    std::optional<QString> idempotencyKey;
    std::optional<QString> batchId;
    std::optional<DateTimeValue> pausedAt;
    std::optional<SyncFailureKind> failureKind;
    // The back-end version the change was made from: the "syncRevision" the record held on this desk when
    // the change was queued (empty: none). None for an item queued by an earlier version of the program.
    std::optional<QString> baseRevision;
    // The fields the change made, each with its value when the change began ({"field": base value}): the
    // change is weighed field by field against the back end's copy. None when the change is the record whole
    // (a creation, a writer that does not tell, an item queued by an earlier version of the program).
    std::optional<Json> baseValues;

    // All 23 keys in their fixed order, absent values as null.
    Json toMap() const;
    // Reads a stored row; missing keys take their defaults (a missing or unreadable createdAt is the time
    // of reading). Throws SyncQueueFormatError for a value of the wrong type or a row without a text id.
    static SyncQueueItemModel fromMap(const Json &map);
    // The same, with the time of reading given (for a reader on a worker thread, which must not ask the clock).
    static SyncQueueItemModel fromMap(const Json &map, Timestamp readAt);
    // fromMap(map, readAt) with an empty payload (its type is checked all the same), for a reader that needs
    // everything but the record itself; `createdAtRead` says whether createdAt came from the map rather than
    // from readAt.
    static SyncQueueItemModel fromMapWithoutPayload(const Json &map, Timestamp readAt, bool &createdAtRead);

    struct Changes
    {
        std::optional<int> retryCount;
        std::optional<QString> lastError;
        std::optional<DateTimeValue> nextRetryAt;
        std::optional<DateTimeValue> completedAt;
        std::optional<SyncFailureKind> failureKind;
        bool clearError = false;
        bool clearNextRetry = false;
    };
    // A copy with the new status and the given changes.
    SyncQueueItemModel copyWith(SyncOperationStatus newStatus, const Changes &changes) const;
    SyncQueueItemModel copyWith(SyncOperationStatus newStatus) const;
};

} // namespace veltra::sync
