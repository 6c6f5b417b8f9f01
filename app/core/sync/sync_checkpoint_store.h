#pragma once

#include "core/database/entity_json_codec.h"
#include "veltra/foundation/json.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace veltra::database {
class LocalDatabase;
}

namespace veltra::sync {

using database::DateTimeValue;

// How far the last download of one cloud collection for one school got.
struct SyncCheckpoint
{
    QString collection;
    QString schoolId;
    // Newest "updatedAt" seen among the downloaded documents.
    std::optional<DateTimeValue> lastModifiedAt;
    // Id of the last document read in the unfinished pass.
    std::optional<QString> cursor;
    int page = 0;
    bool completed = false;
    std::optional<QString> lastError;
    DateTimeValue updatedAt;

    // A fresh checkpoint (no time, no cursor, page 0, not completed) written now.
    static SyncCheckpoint fresh(QString collection, QString schoolId);

    // "checkpoint_<schoolId>_<collection>": one per school and collection.
    QString id() const;
    // The row in the syncMeta table, 12 keys.
    Json toMap() const;
    // Missing texts read empty, times that do not parse as none, page 0, not completed; a missing
    // updatedAt is the time of reading.
    static SyncCheckpoint fromMap(const Json &map);

    struct Changes
    {
        std::optional<QString> cursor;
        std::optional<DateTimeValue> lastModifiedAt;
        std::optional<int> page;
        std::optional<QString> lastError;
        bool clearCursor = false;
        bool clearError = false;
    };
    // A changed copy, written now.
    SyncCheckpoint copyWith(bool completed, const Changes &changes) const;
    SyncCheckpoint copyWith(bool completed) const;
};

// Keeps download checkpoints as rows of the syncMeta table of the local store.
class SyncCheckpointStore
{
public:
    explicit SyncCheckpointStore(std::shared_ptr<database::LocalDatabase> db);

    QCoro::Task<std::optional<SyncCheckpoint>> get(QString schoolId, QString collection);
    QCoro::Task<> save(SyncCheckpoint checkpoint);
    // After a stored page: not completed, cursor and time advanced when given, the error cleared.
    QCoro::Task<> markProgress(QString collection, std::optional<QString> cursor,
        std::optional<DateTimeValue> lastModifiedAt, int page, QString schoolId);
    // End of a pass: completed, no cursor, page 0, the time advanced when given, the error cleared.
    QCoro::Task<> markComplete(QString collection, std::optional<DateTimeValue> lastModifiedAt, QString schoolId);
    // A failed pass: the error recorded; cursor, time and page kept so the next pass resumes.
    QCoro::Task<> markFailed(QString collection, QString error, QString schoolId);

private:
    QCoro::Task<SyncCheckpoint> current(QString schoolId, QString collection);

    std::shared_ptr<database::LocalDatabase> m_db;
};

} // namespace veltra::sync
