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
    // An unfinished pass in document-id order: the newest "updatedAt" the back end held before its first page
    // was read. The pass, however many runs it takes, counts as current up to that time at most.
    std::optional<DateTimeValue> passBound;
    // A whole pass under way (the collection read in document-id order, then what changed since it began,
    // then the clean rows it did not see let go): when it began, which also marks the rows it stored; none
    // when no whole pass is under way. `wholePassRead`: its read in document-id order has ended.
    std::optional<DateTimeValue> wholePassSince;
    bool wholePassRead = false;

    // A fresh checkpoint (no time, no cursor, page 0, not completed) written now.
    static SyncCheckpoint fresh(QString collection, QString schoolId);

    // "checkpoint_<schoolId>_<collection>": one per school and collection.
    QString id() const;
    // The row in the syncMeta table, 15 keys.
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
    // Start of a pass in document-id order from the first document: not completed, no cursor, page 0, the
    // pass's bound; with `wholeSince`, a whole pass that began then (its read not ended).
    QCoro::Task<> beginPass(QString collection, std::optional<DateTimeValue> bound,
                            std::optional<DateTimeValue> wholeSince, QString schoolId);
    // What the end of a pass does to a whole pass under way: nothing, its read in document-id order ended, or
    // the whole pass over.
    enum class WholePassEnd { keep, read, over };
    // markComplete that also ends the pass's bound, and changes the whole pass as `whole` says.
    QCoro::Task<> markComplete(QString collection, std::optional<DateTimeValue> lastModifiedAt, QString schoolId,
                               WholePassEnd whole);

private:
    QCoro::Task<SyncCheckpoint> current(QString schoolId, QString collection);

    std::shared_ptr<database::LocalDatabase> m_db;
};

} // namespace veltra::sync
