#include "core/sync/sync_manager.h"
#include "core/sync/sync_manager_support.h"

#include "core/database/local_database.h"
#include "core/sync/cloud_time.h"
#include "core/sync/conflict_resolver.h"
#include "core/sync/field_change.h"
#include "core/sync/sync_field_conflicts.h"
#include "core/sync/device_identity.h"
#include "core/sync/sync_checkpoint_store.h"
#include "core/sync/sync_observability.h"
#include "core/sync/sync_queue_store.h"
#include "veltra/foundation/json_text.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_semantics.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/deletion_marks.h"
#include "veltra/platform/record_catalogue.h"
#include "veltra/platform/student_marks_fold.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QPointer>
#include <QSet>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcSyncTrace, "veltra.sync.trace", QtInfoMsg)

// The upload half of SyncManager: draining the queue and writing each item to the cloud.
namespace veltra::sync {

using database::LocalEntityType;
namespace cloud = platform::cloud;
using namespace manager_support;

namespace {

// An upload that can never succeed; the item goes to the dead letter at once.
class PermanentUploadError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

QString textOf(const Json &doc, const char *key)
{
    if (!doc.is_object()) {
        return {};
    }
    const auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// The id a queued change goes up under: its own, except a student's mark queued under an id an earlier release gave
// it, which goes to the id made of its examination, subject and student (the back end's fold moved the mark there
// and removed the other id). A removal stays with the id it removes.
QString uploadEntityId(const SyncQueueItemModel &item)
{
    if (item.entityType != QLatin1String("student_mark") || item.operation.toUpper() == QLatin1String("DELETE")) {
        return item.entityId;
    }
    const QString school = textOf(item.payload, "schoolId");
    const QString exam = textOf(item.payload, "examId");
    const QString student = textOf(item.payload, "studentId");
    const QString subject = textOf(item.payload, "subject");
    if (school.isEmpty() || exam.isEmpty() || student.isEmpty() || subject.trimmed().isEmpty()) {
        return item.entityId;
    }
    return platform::studentMarkId(school, exam, student, subject);
}

// A text that reads as a date in a field that holds one becomes a cloud time stamp.
// Read on the key's UTF-8 bytes: the bytes of a multi-byte character are never ASCII, and no other
// character folds to an ASCII letter of "date".
bool isDateKey(const std::string &key)
{
    if (key == "timestamp" || key.ends_with("At")) {
        return true;
    }
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (size_t i = 0; i + 4 <= key.size(); ++i) {
        if (lower(key[i]) == 'd' && lower(key[i + 1]) == 'a' && lower(key[i + 2]) == 't' && lower(key[i + 3]) == 'e') {
            return true;
        }
    }
    return false;
}

// The instant of a date-time text, or none. A date alone ("2025-04-01", a date key) names a day, not an
// instant: as a time stamp it would come back as "2025-04-01T00:00:00.000" and read as another day in
// another time zone, so it stays text.
std::optional<Timestamp> instantOfText(const Json &value)
{
    // A time part holds a colon: most texts under a date key are dates alone and are passed over here.
    const std::string &raw = value.get_ref<const std::string &>();
    if (raw.find(':') == std::string::npos) {
        return std::nullopt;
    }
    const QString text = QString::fromStdString(raw);
    if (!detail::hasTimePart(text)) {
        return std::nullopt;
    }
    return Timestamp::parseIso(text);
}

void convertDateTexts(Json &doc)
{
    for (auto &[key, value] : doc.items()) {
        if (value.is_string() && isDateKey(key)) {
            if (const auto time = instantOfText(value)) {
                value = cloud::timestampValue(*time);
            }
        }
    }
}

// Entity types that writers queue but that have no cloud collection of their own: the HR records (the HR
// repository writes the cloud copy itself) and the records of the import modules without a collection
// here. Their items complete without a write.
bool isLocalOnlyEntityType(const QString &type)
{
    static const QSet<QString> types {
        QStringLiteral("hr_employees"),    QStringLiteral("hr_leave_requests"), QStringLiteral("hr_departments"),
        QStringLiteral("hr_designations"), QStringLiteral("hr_documents"),      QStringLiteral("hr_payslips"),
        QStringLiteral("library_members"), QStringLiteral("inventory_items"),   QStringLiteral("transport_routes"),
        QStringLiteral("visitors"),        QStringLiteral("vendors"),
    };
    return types.contains(type);
}

// The local row of a record deleted on the back end goes; answers its table when it was stored.
QCoro::Task<std::optional<LocalEntityType>> dropLocalRecordRow(std::shared_ptr<database::LocalDatabase> db,
                                                               QString entityType, QString entityId)
{
    const auto table = localTableFor(entityType);
    if (!table) {
        co_return std::nullopt;
    }
    const auto stored = firstStoredLocalId(entityType, entityId, [&db, &table](const QString &candidate) {
        return db->store().storedRowNow(*table, candidate) != nullptr;
    });
    if (!stored) {
        co_return std::nullopt;
    }
    co_await db->hardDelete(*table, *stored);
    co_return table;
}

// Built outside the coroutines: GCC 12 rejects braced JSON literals inside a coroutine body.
Json uploadFailureDetails(SyncFailureKind kind, qint64 retry)
{
    return Json {{"kind", s(syncFailureKindName(kind))}, {"retry", retry}};
}

Json conflictDetails(Json localUpdatedAt, Json remoteUpdatedAt, const QString &operation)
{
    return Json {{"localUpdatedAt", std::move(localUpdatedAt)},
                 {"remoteUpdatedAt", std::move(remoteUpdatedAt)},
                 {"operation", s(operation)}};
}

// The version of a document that the upload wrote last ("syncRevision"); empty when none.
QString revisionOf(const Json &doc)
{
    return textOf(doc, "syncRevision");
}

Json conflictTimeText(const Json &doc, const char *key)
{
    const auto it = doc.is_object() ? doc.find(key) : doc.end();
    if (it == doc.end() || it->is_null()) {
        return Json();
    }
    if (const auto t = cloud::asTimestamp(*it)) {
        return s(t->toIsoUtc());
    }
    return it->is_string() ? *it : Json(json::dumpText(*it));
}

// What the sync log keeps of a change that met its record deleted on the back end: the change itself, so
// that the office can read what was not applied.
Json deletedConflictDetails(const Json &change, const Json &mark, const QString &operation)
{
    Json lost = change;
    lost.erase("clientDeviceId");
    lost.erase("idempotencyKey");
    return Json {{"localUpdatedAt", conflictTimeText(change, "updatedAt")},
                 {"remoteDeletedAt", conflictTimeText(mark, "deletedAt")},
                 {"operation", s(operation)},
                 {"lostChange", std::move(lost)}};
}

// Whether this desk's last look at the deletion marks of the school's collection is older than the back end
// keeps marks (or there was none): a record deleted meanwhile may have left no mark to find.
QCoro::Task<bool> marksLookIsStale(std::shared_ptr<SyncCheckpointStore> checkpoints, QString collection,
                                   QString schoolId)
{
    if (!checkpoints) {
        co_return false;
    }
    const auto look = co_await checkpoints->get(schoolId, platform::documentpath::deletionMarksOf(collection));
    const qint64 keptMicros = qint64(platform::documentpath::kDeletionMarksKeptDays) * 86'400'000'000LL;
    co_return !look || look->updatedAt.instant.toMicros() < Timestamp::now().toMicros() - keptMicros;
}

// Whether a change was made from a copy of its record that the back end held (downloaded, or uploaded from
// this desk), as opposed to a record created on this desk that has not gone up yet. Told by the version the
// change was made from: none (empty) for a record new here, unless the change was weighed against a copy; the
// id of an earlier change of this desk's queue
// that has not gone up is a version the back end never held. An item queued by an earlier version of the
// program knows no version: its record is new here when a creation of it still waits in the queue.
QCoro::Task<bool> madeFromABackEndCopy(std::shared_ptr<database::LocalDatabase> db, SyncQueueItemModel item)
{
    // A copy that names no version but that the change was weighed against (it carries the fields it changed
    // with their values before) existed before the change: as with an item that knows no version, the record is
    // new here only when a creation of it still waits in the queue.
    // A creation weighed against no copy (a day's first mark, which carries its fields with empty bases) was made
    // from none.
    if (const QString own = item.operation.toUpper(); own == QLatin1String("INSERT") || own == QLatin1String("CREATE")) {
        co_return false;
    }
    if (item.baseRevision && item.baseRevision->isEmpty()) {
        if (!item.baseValues) {
            co_return false;
        }
        item.baseRevision.reset();
    }
    database::LocalQuery query;
    query.filters = {{QStringLiteral("entityId"), Json(item.entityId.toStdString())}};
    const auto rows = co_await db->query(LocalEntityType::syncQueue, std::move(query));
    for (const Json &row : rows) {
        const SyncQueueItemModel other = SyncQueueItemModel::fromMap(row);
        if (other.id == item.id || other.entityType != item.entityType) {
            continue;
        }
        // Only a completed item went up; one cancelled or given up never reached the back end.
        const bool open = other.status != SyncOperationStatus::completed;
        if (item.baseRevision) {
            if (other.id == *item.baseRevision) {
                co_return !open;
            }
            continue;
        }
        const QString op = other.operation.toUpper();
        if (open && (op == QLatin1String("INSERT") || op == QLatin1String("CREATE"))
            && other.createdAt.instant < item.createdAt.instant) {
            co_return false;
        }
    }
    co_return true;
}

// The queued record cut down to the given fields (a change's base values or its written fields), with what
// every upload carries beside them.
Json changedFieldsOf(const Json &data, const Json &fields)
{
    Json cut = Json::object();
    for (const char *kept : {"id", "clientDeviceId", "idempotencyKey", "schoolId", "tenantId"}) {
        if (const auto it = data.find(kept); it != data.end()) {
            cut[kept] = *it;
        }
    }
    for (const auto &[key, value] : fields.items()) {
        const auto it = data.find(key);
        cut[key] = it != data.end() ? *it : Json();
    }
    return cut;
}

Json writtenFieldNames(const Json &written)
{
    Json names = Json::array();
    for (const auto &[key, value] : written.items()) {
        names.push_back(key);
    }
    return names;
}

QString fieldValueText(const Json &value)
{
    if (value.is_null()) {
        return QStringLiteral("(empty)");
    }
    if (const auto t = cloud::asTimestamp(value)) {
        return t->toIsoUtc();
    }
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString::fromStdString(json::dumpText(value));
}

QString fieldConflictMessage(const Json &conflicts)
{
    if (conflicts.empty()) {
        return QStringLiteral("winner=merge policy=fieldMerge");
    }
    QStringList fields;
    for (const Json &conflict : conflicts) {
        fields << QStringLiteral("%1 (kept \"%2\" from another desk; this desk's \"%3\" was not applied)")
                      .arg(QString::fromStdString(conflict["field"].get<std::string>()),
                           fieldValueText(conflict["elsewhere"]), fieldValueText(conflict["here"]));
    }
    return QStringLiteral("winner=merge policy=fieldMerge: changed on both desks: ") + fields.join(QStringLiteral("; "));
}

// The fields of the back end's copy that a record queued whole replaces with other values.
Json overwrittenFields(const Json &local, const Json &remote)
{
    Json fields = Json::array();
    for (const auto &[key, value] : local.items()) {
        if (value.is_null() || key == "id" || key == "updatedAt" || key == "clientDeviceId" || key == "idempotencyKey"
            || key == "payload") {
            continue;
        }
        const auto there = remote.find(key);
        if (there != remote.end() && !there->is_null() && !FieldMergeStrategy::sameFieldValue(value, *there)) {
            fields.push_back(Json {{"field", key}, {"here", value}, {"elsewhere", *there}});
        }
    }
    return fields;
}

// Whether records of `type` follow another record the office edits (a driver's public projection follows the
// driver): a field changed on both desks is told once, through the record it follows.
bool followsAnotherRecord(const QString &type)
{
    return type == QLatin1String("transport_driver_profile");
}

// The log entry by which the office is told of fields changed on both desks (details.conflicts).
SyncLogEntry conflictToldEntry(const QString &type, const Json &details)
{
    SyncLogEntry told;
    told.timestamp = Timestamp::now();
    told.event = QStringLiteral("sync.conflict");
    told.entityType = type;
    told.details = details;
    return told;
}

// The fields of a change that a policy did not apply, each with this desk's value and the back end's (kept).
Json droppedFields(const Json &local, const Json &remote)
{
    Json fields = Json::array();
    const Json changed = FieldMergeStrategy::changedFields(remote, local);
    for (const auto &[key, elsewhere] : changed.items()) {
        if (const auto here = local.find(key); here != local.end()) {
            fields.push_back(Json {{"field", key}, {"here", *here}, {"elsewhere", elsewhere}});
        }
    }
    return fields;
}

Json chatRoomDocument(const QString &current, const QString &other, const Json &clientDeviceId)
{
    return Json {{"participantIds", Json::array({s(current), s(other)})},
                 {"type", "direct"},
                 {"createdAt", cloud::serverTimestamp()},
                 {"clientDeviceId", clientDeviceId}};
}

// Items of a school go up only while that school is signed in; chat and global items carry no school.
bool queuedForSignedInSchool(const SyncQueueItemModel &item,
                             const std::function<std::optional<QString>()> &signedInSchool)
{
    if (!signedInSchool || item.schoolId.isEmpty() || item.schoolId == QLatin1String("_chat")
        || item.schoolId == QLatin1String("_global")) {
        return true;
    }
    return signedInSchool() == item.schoolId;
}

} // namespace

QCoro::Task<> SyncManager::uploadPending()
{
    QPointer<SyncManager> self(this);
    while (true) {
        if (!self || !online() || m_paused) {
            co_return;
        }
        if (!m_uploading) {
            break;
        }
        // Another drain is running: wait for it, then drain again for what this caller queued meanwhile.
        const auto step = m_uploadWaitStep;
        const int steps = m_uploadWaitSteps;
        for (int i = 0; i < steps && self && m_uploading; ++i) {
            co_await QCoro::sleepFor(step);
        }
        if (!self || m_uploading) {
            co_return;
        }
    }
    m_uploading = true;
    m_tenantCache.clear();
    try {
        co_await drainQueue();
    } catch (...) {
        if (self) {
            m_uploading = false;
        }
        throw;
    }
    if (self) {
        m_uploading = false;
    }
}

// What the upload of one item comes to before anything is written to the cloud.
struct SyncManager::UploadStep
{
    // The item's cloud write; none when the item is done without one.
    std::optional<platform::WriteOperation> write;
    // After the write, the local row of the item is marked clean.
    bool markClean = false;
};

// One pass over the due items: the items prepared and waiting for their commit, and the counts that the
// progress shows.
struct SyncManager::UploadPass
{
    struct Prepared
    {
        SyncQueueItemModel item;
        UploadStep step;
        // The item whole, payload included, while its write holds to the version it was prepared against:
        // prepared again when that version has moved on.
        std::optional<SyncQueueItemModel> whole;
    };

    qsizetype total = 0;
    qsizetype handled = 0;
    qsizetype held = 0;
    // Items that went up in this drain, earlier passes included.
    qsizetype succeeded = 0;
    // Batches whose queue marks have not been waited for.
    int unsettledBatches = 0;
    std::vector<Prepared> prepared;
    // The documents that the prepared writes touch.
    QSet<QString> preparedPaths;
    // Items uploaded and not yet marked completed.
    std::vector<QString> completed;
};

namespace {

// How many batches may go up before the queue's file writes of their marks are waited for. Losing the
// marks to a crash only makes those items upload again, and the merge writes are idempotent.
constexpr int kUnsettledUploadBatches = 4;

// The cloud document that preparing the item reads (the conflict check of an update), if any.
std::optional<QString> conflictReadPath(const SyncQueueItemModel &item)
{
    const QString op = item.operation.toUpper();
    if (item.entityType == QLatin1String("chat_message") || item.entityType == QLatin1String("chat_room")
        || item.operation == QLatin1String("DELETE") || op == QLatin1String("INSERT")
        || op == QLatin1String("CREATE")) {
        return std::nullopt;
    }
    const auto path = SyncManager::cloudPathFor(item.entityType, item.schoolId);
    if (!path) {
        return std::nullopt;
    }
    return *path + QLatin1Char('/') + item.entityId;
}

// Whether an item creates a record of a collection whose existing records the back end lets only a write naming
// their version change: when a record of that id is there already (this desk's own creation, sent before a crash
// kept it from being marked, or another desk's of the same id), the creation is refused and goes again as a change
// made from the version this desk's creation made.
bool createsHeldRecord(const SyncQueueItemModel &item)
{
    const QString op = item.operation.toUpper();
    if ((op != QLatin1String("INSERT") && op != QLatin1String("CREATE")) || (item.baseValues && item.baseValues->is_object())) {
        return false;
    }
    const auto path = SyncManager::cloudPathFor(item.entityType, item.schoolId);
    const platform::CatalogueEntry *entry = path ? platform::RecordCatalogue::standard().find(*path) : nullptr;
    return entry && entry->writeRule == platform::WriteRule::openedCopy;
}

// A creation the back end refused because its record exists, as the change of it from the version this desk's
// creation made (the item's id): it goes up unweighed when the record is still that version, weighed otherwise.
SyncQueueItemModel asChangeOfExistingRecord(SyncQueueItemModel item)
{
    item.operation = QStringLiteral("UPDATE");
    if (!item.baseRevision || item.baseRevision->isEmpty()) {
        item.baseRevision = item.id;
    }
    return item;
}

platform::WriteOperation uploadSetOperation(QString path, Json doc)
{
    platform::WriteOperation write;
    write.kind = platform::WriteOperation::Kind::Set;
    write.path = std::move(path);
    write.data = std::move(doc);
    write.merge = true;
    return write;
}

void addToUploadBatch(platform::WriteBatch &batch, const platform::WriteOperation &write)
{
    batch.write(write);
}

// How often one item is prepared again after the back end's copy moved on between its read and its write,
// before it waits for the next run.
constexpr int kUploadAttemptsAfterMove = 3;

bool movedOnMeanwhile(const platform::PlatformError &error)
{
    return error.is("failed-precondition");
}

} // namespace

QCoro::Task<> SyncManager::drainQueue()
{
    QPointer<SyncManager> self(this);
    auto c = m_c;
    SyncMetrics &metrics = c.observability->session();
    qCDebug(lcSyncTrace) << "[IMPORT_TRACE] uploadPending enter";
    if (m_deviceId.isEmpty() && c.deviceIdentity) {
        const QString deviceId = co_await c.deviceIdentity->getDeviceId();
        if (!self) {
            co_return;
        }
        m_deviceId = deviceId;
    }
    qsizetype succeeded = 0;
    for (int pass = 1; pass <= kMaxUploadPasses; ++pass) {
        // The due items in their order, read whole one batch at a time.
        SyncQueueDueItems pending = co_await c.queue->dueItems();
        if (!self) {
            co_return;
        }
        qCDebug(lcSyncTrace) << "[IMPORT_TRACE] pass" << pass << "pending" << pending.size();
        if (pending.empty()) {
            break;
        }
        auto run = std::make_shared<UploadPass>();
        run->total = qsizetype(pending.size());
        run->succeeded = succeeded;
        for (qsizetype offset = 0, end = 0; offset < run->total; offset = end) {
            if (m_paused || !online()) {
                qCDebug(lcSyncTrace) << "[IMPORT_TRACE] abort batch loop";
                break;
            }
            // A batch holds at most as many items as have gone up so far (at least one): a back end that
            // refuses everything costs one call per item, as it did before batching, and a pause soon
            // after the start still finds most items waiting.
            end = std::min(run->total, offset + std::clamp<qsizetype>(run->succeeded, 1, kUploadBatchSize));
            for (qsizetype i = offset; i < end; ++i) {
                if (m_paused) {
                    break;
                }
                if (!queuedForSignedInSchool(pending.header(size_t(i)), c.signedInSchool)) {
                    qCDebug(lcSyncTrace) << "[IMPORT_TRACE] held: not the signed-in school" << pending.header(size_t(i)).id;
                    ++run->held;
                    continue;
                }
                // The item without its payload: what is kept of it after its upload is prepared.
                const SyncQueueItemModel item = pending.header(size_t(i));
                qCDebug(lcSyncTrace) << "[IMPORT_TRACE] item" << item.id << item.entityType << item.operation
                                     << item.entityId << item.schoolId;
                ++metrics.uploadsAttempted;
                if (const auto read = conflictReadPath(item); read && run->preparedPaths.contains(*read)) {
                    // The conflict check must see the writes queued before this one.
                    co_await commitPrepared(run);
                    if (!self) {
                        co_return;
                    }
                }
                std::optional<QString> failure;
                bool permanent = false;
                UploadStep step;
                std::optional<SyncQueueItemModel> kept;
                try {
                    SyncQueueItemModel whole = pending.takeItem(size_t(i));
                    if (conflictReadPath(item) || createsHeldRecord(item)) {
                        kept = whole;
                    }
                    step = co_await prepareUpload(std::move(whole));
                } catch (const PermanentUploadError &error) {
                    failure = errorText(error);
                    permanent = true;
                } catch (const std::exception &error) {
                    failure = errorText(error);
                }
                if (!self) {
                    co_return;
                }
                if (failure) {
                    co_await uploadFailed(run, item, *failure, permanent);
                    if (!self) {
                        co_return;
                    }
                    continue;
                }
                if (step.write) {
                    run->preparedPaths.insert(step.write->path);
                }
                if (!step.write || (!step.write->precondition && !createsHeldRecord(item))) {
                    kept.reset();
                }
                run->prepared.push_back(UploadPass::Prepared {item, std::move(step), std::move(kept)});
            }
            co_await commitPrepared(run);
            if (!self) {
                co_return;
            }
            if (!run->completed.empty()) {
                m_deferredWrites.push_back(c.queue->markAllCompleted(std::exchange(run->completed, {})));
            }
            ++metrics.batchWrites;
            // The queue's file catches up every few batches: meanwhile the next batches go up and their
            // marks join the same file writes.
            if (++run->unsettledBatches >= kUnsettledUploadBatches) {
                run->unsettledBatches = 0;
                co_await settleDeferredWrites();
                if (!self) {
                    co_return;
                }
            }
        }
        co_await settleDeferredWrites();
        if (!self) {
            co_return;
        }
        succeeded = run->succeeded;
        if (run->held == run->total) {
            break;
        }
    }
    const qint64 count = co_await c.queue->count();
    if (self) {
        HybridSyncStatus::Change change;
        change.pendingCount = count;
        emitStatus(change);
    }
    qCDebug(lcSyncTrace) << "[IMPORT_TRACE] uploadPending exit";
}

QCoro::Task<> SyncManager::commitPrepared(std::shared_ptr<UploadPass> pass)
{
    QPointer<SyncManager> self(this);
    auto c = m_c;
    auto prepared = std::exchange(pass->prepared, {});
    pass->preparedPaths.clear();
    if (prepared.empty()) {
        co_return;
    }
    std::vector<QString> ids;
    ids.reserve(prepared.size());
    platform::WriteBatch batch;
    for (const auto &entry : prepared) {
        ids.push_back(entry.item.id);
        if (entry.step.write) {
            addToUploadBatch(batch, *entry.step.write);
        }
    }
    // In progress before the cloud sees them; the file write catches up with the batch's other writes.
    m_deferredWrites.push_back(c.queue->markAllInProgress(std::move(ids)));
    const qsizetype writes = batch.size();
    std::optional<QString> batchFailure;
    bool batchMoved = false;
    if (writes > 0) {
        const auto committed = co_await c.cloud->commit(std::move(batch));
        if (!self) {
            co_return;
        }
        if (!committed) {
            batchFailure = committed.error().toString();
            batchMoved = movedOnMeanwhile(committed.error());
            qCDebug(lcSyncTrace) << "[IMPORT_TRACE] batch of" << writes << "failed" << *batchFailure;
        }
    }
    for (auto &entry : prepared) {
        if (!entry.step.write || !batchFailure) {
            uploadSucceeded(*pass, entry.item, entry.step);
            continue;
        }
        // The commit is all or nothing: one item the cloud refuses (a denied document, or one that another
        // desk wrote since it was read, say) fails it for all. Each item then goes on its own, so that only
        // the items that fail by themselves wait.
        std::optional<QString> failure = batchFailure;
        bool moved = batchMoved;
        if (writes > 1) {
            const platform::WriteOperation &write = *entry.step.write;
            platform::WriteBatch single;
            addToUploadBatch(single, write);
            const auto written = co_await c.cloud->commit(std::move(single));
            if (!self) {
                co_return;
            }
            failure = written ? std::nullopt : std::optional(written.error().toString());
            moved = !written && movedOnMeanwhile(written.error());
        }
        if (!failure) {
            uploadSucceeded(*pass, entry.item, entry.step);
            continue;
        }
        if (moved && entry.whole) {
            // Another desk's change came between the read and the write: this change is weighed against it
            // as a change made before it is. A creation that met its record goes as a change of it.
            SyncQueueItemModel whole = std::move(*entry.whole);
            if (createsHeldRecord(whole)) {
                whole = asChangeOfExistingRecord(std::move(whole));
            }
            co_await uploadAfterMove(pass, std::move(whole));
            if (!self) {
                co_return;
            }
            continue;
        }
        co_await uploadFailed(pass, entry.item, *failure, false);
        if (!self) {
            co_return;
        }
    }
}

QCoro::Task<> SyncManager::uploadAfterMove(std::shared_ptr<UploadPass> pass, SyncQueueItemModel whole)
{
    QPointer<SyncManager> self(this);
    auto c = m_c;
    for (int attempt = 1;; ++attempt) {
        std::optional<QString> failure;
        bool permanent = false;
        UploadStep step;
        try {
            step = co_await prepareUpload(whole);
        } catch (const PermanentUploadError &error) {
            failure = errorText(error);
            permanent = true;
        } catch (const std::exception &error) {
            failure = errorText(error);
        }
        if (!self) {
            co_return;
        }
        if (!failure && step.write) {
            platform::WriteBatch single;
            addToUploadBatch(single, *step.write);
            const auto written = co_await c.cloud->commit(std::move(single));
            if (!self) {
                co_return;
            }
            if (!written && movedOnMeanwhile(written.error()) && attempt < kUploadAttemptsAfterMove) {
                continue;
            }
            failure = written ? std::nullopt : std::optional(written.error().toString());
        }
        if (failure) {
            co_await uploadFailed(pass, std::move(whole), *failure, permanent);
        } else {
            uploadSucceeded(*pass, whole, step);
        }
        co_return;
    }
}

void SyncManager::uploadSucceeded(UploadPass &pass, const SyncQueueItemModel &item, const UploadStep &step)
{
    SyncMetrics &metrics = m_c.observability->session();
    ++metrics.uploadsSucceeded;
    ++metrics.firestoreWrites;
    if (step.write && step.write->kind == platform::WriteOperation::Kind::Delete) {
        ++metrics.batchDeletes;
    }
    if (step.write) {
        qCDebug(lcSyncTrace) << "[IMPORT_TRACE] wrote" << step.write->path;
    }
    if (step.markClean) {
        markLocalClean(item.entityType, item.entityId);
    }
    pass.completed.push_back(item.id);
    ++pass.succeeded;
    uploadHandled(pass);
}

QCoro::Task<> SyncManager::uploadFailed(std::shared_ptr<UploadPass> pass, SyncQueueItemModel item, QString failure,
                                        bool permanent)
{
    QPointer<SyncManager> self(this);
    auto c = m_c;
    SyncMetrics &metrics = c.observability->session();
    const SyncFailureKind kind = permanent ? SyncFailureKind::permanent : classifyFailure(failure);
    qCDebug(lcSyncTrace) << "[IMPORT_TRACE] item failed" << item.id << failure;
    co_await c.queue->markRetry(item.id, failure, kind);
    ++metrics.uploadsFailed;
    ++metrics.retriesScheduled;
    if (kind == SyncFailureKind::permanent) {
        ++metrics.deadLetterCount;
    }
    SyncLogAppend options = logOptions(SyncLogLevel::warning, item.entityType, item.entityId, {},
                                       uploadFailureDetails(kind, item.retryCount + 1));
    co_await appendLog(QStringLiteral("sync.upload_failed"), failure, std::move(options));
    if (!self) {
        co_return;
    }
    uploadHandled(*pass);
}

void SyncManager::uploadHandled(UploadPass &pass)
{
    ++pass.handled;
    const double progress = std::min(1.0, double(pass.handled) / double(pass.total) * 0.4);
    m_c.observability->setProgress(QStringLiteral("upload"), progress);
    HybridSyncStatus::Change change;
    change.pendingCount = pass.total - pass.handled;
    change.progress = progress;
    change.currentPhase = QStringLiteral("upload");
    emitStatus(change);
}

QCoro::Task<> SyncManager::settleDeferredWrites()
{
    // The batch's queue marks and clean marks are in memory already; here their files catch up. Losing
    // them to a crash only makes the batch upload again, and the merge writes are idempotent.
    auto writes = std::exchange(m_deferredWrites, {});
    std::exception_ptr failure;
    for (auto &write : writes) {
        try {
            co_await write;
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<std::optional<QString>> SyncManager::tenantOf(QString schoolId)
{
    if (const auto it = m_tenantCache.find(schoolId); it != m_tenantCache.end()) {
        co_return it->second;
    }
    QPointer<SyncManager> self(this);
    auto cloudStore = m_c.cloud;
    const auto school = co_await cloudStore->get(QStringLiteral("schools/") + schoolId);
    std::optional<QString> tenant;
    if (!school) {
        qDebug().noquote() << "tenant lookup failed:" << school.error().toString();
        co_return std::nullopt;
    }
    const QString text = textOf(school->data, "tenantId");
    if (school->exists && !text.isEmpty()) {
        tenant = text;
    }
    if (self) {
        m_tenantCache[schoolId] = tenant;
    }
    co_return tenant;
}

QCoro::Task<SyncManager::UploadStep> SyncManager::prepareUpload(SyncQueueItemModel item)
{
    QPointer<SyncManager> self(this);
    UploadStep step;
    auto c = m_c;
    SyncMetrics &metrics = c.observability->session();
    const QString &type = item.entityType;
    const QString entityId = uploadEntityId(item);
    const QString &school = item.schoolId;

    Json data = item.payload.is_object() ? std::move(item.payload) : Json::object();
    if (entityId != item.entityId && data.contains("id")) {
        data["id"] = s(entityId);
    }
    const QString deviceId = !item.deviceId.isEmpty() ? item.deviceId : m_deviceId;
    data["clientDeviceId"] = s(deviceId);
    if (item.idempotencyKey && !item.idempotencyKey->isEmpty()) {
        data["idempotencyKey"] = s(*item.idempotencyKey);
    }

    if (type == QLatin1String("chat_message")) {
        const QString room = textOf(data, "roomId");
        if (room.isEmpty()) {
            co_return step;
        }
        Json doc = std::move(data);
        doc.erase("id");
        if (doc.contains("timestamp") && doc["timestamp"].is_string()) {
            if (const auto time = instantOfText(doc["timestamp"])) {
                doc["timestamp"] = cloud::timestampValue(*time);
            }
        }
        step.write = uploadSetOperation(QStringLiteral("chatRooms/%1/messages/%2").arg(room, entityId), std::move(doc));
        co_return step;
    }
    if (type == QLatin1String("chat_room")) {
        const QString current = textOf(data, "currentUserId");
        const QString other = textOf(data, "otherUserId");
        if (current.isEmpty() || other.isEmpty()) {
            co_return step;
        }
        step.write = uploadSetOperation(QStringLiteral("chatRooms/") + entityId,
                                        chatRoomDocument(current, other, data["clientDeviceId"]));
        co_return step;
    }

    const auto path = cloudPathFor(type, school);
    if (!path && isLocalOnlyEntityType(type)) {
        qCDebug(lcSyncTrace) << "[IMPORT_TRACE] no cloud path for" << type << "- nothing to write";
        co_return step;
    }
    if (!path) {
        throw PermanentUploadError(QStringLiteral("No cloud collection for entity type %1 (entityId=%2)")
                                       .arg(type, entityId)
                                       .toStdString());
    }
    const QString docPath = *path + QLatin1Char('/') + entityId;

    if (item.operation == QLatin1String("DELETE")) {
        platform::WriteOperation removal;
        removal.kind = platform::WriteOperation::Kind::Delete;
        removal.path = docPath;
        step.write = std::move(removal);
        co_return step;
    }

    const QString op = item.operation.toUpper();
    // The version of the document the write is for, as read here: the back end writes it only if the document
    // is still that version when the write arrives, so that a change another desk uploads in between is never
    // overwritten unseen (the write is then refused and this change prepared again against it).
    std::optional<platform::WritePrecondition> readVersion;
    // A change that carries the fields it made with their base values (field_change.h): weighed field by field,
    // whatever the kind's policy for records queued whole.
    const bool fieldChange = item.baseValues && item.baseValues->is_object();
    // A creation that carries base values (a record another desk may have created under the same id meanwhile, as
    // a day's first mark) is weighed against the back end's copy too.
    if ((op != QLatin1String("INSERT") && op != QLatin1String("CREATE")) || fieldChange) {
        const auto existing = co_await c.cloud->get(docPath);
        ++metrics.firestoreReads;
        if (!existing) {
            // Without the back end's version the change cannot be weighed against it: it waits for a later run.
            throw std::runtime_error(QStringLiteral("The conflict check could not read %1: %2")
                                         .arg(docPath, existing.error().toString())
                                         .toStdString());
        }
        readVersion.emplace();
        readVersion->exists = existing->exists;
        if (existing->exists) {
            readVersion->field = QString::fromLatin1(platform::documentsemantics::kSyncRevisionField);
            const QString revision = revisionOf(existing->data);
            readVersion->value = revision.isEmpty() ? Json() : Json(s(revision));
        }
        if (!existing->exists) {
            // Deleted on the back end since this change was made: the edit does not bring the record back.
            const auto mark = co_await c.cloud->get(platform::documentpath::deletionMarkPath(docPath));
            ++metrics.firestoreReads;
            if (!mark) {
                throw std::runtime_error(QStringLiteral("The deletion check could not read %1: %2")
                                             .arg(docPath, mark.error().toString())
                                             .toStdString());
            }
            // Without a mark the record may still have been deleted: marks are kept for a limited time, and
            // deletions made before marks were kept left none. A desk that has not read the marks for longer
            // cannot tell, and a change made from a copy the back end held does not bring it back.
            bool deletedUnmarked = false;
            if (!mark->exists && co_await marksLookIsStale(c.checkpoints, *path, school)) {
                deletedUnmarked = co_await madeFromABackEndCopy(c.localDb, item);
            }
            if (!self) {
                co_return step;
            }
            if (mark->exists || deletedUnmarked) {
                ++metrics.conflictsResolved;
                ++metrics.conflictsServerWins;
                if (const auto table = co_await dropLocalRecordRow(c.localDb, type, entityId)) {
                    noteWritten(*table);
                }
                SyncLogAppend options
                    = logOptions(SyncLogLevel::warning, type, entityId, school,
                                 deletedConflictDetails(data, mark->exists ? mark->data : Json(), item.operation));
                co_await appendLog(QStringLiteral("sync.conflict"),
                                   mark->exists
                                       ? QStringLiteral("winner=remote policy=deleted: the record was deleted on "
                                                        "another desk; this desk's change to it was not applied")
                                       : QStringLiteral("winner=remote policy=deleted: the record is no longer on the "
                                                        "back end and this desk has not read its deletions for longer "
                                                        "than they are kept; this desk's change to it was not applied"),
                                   std::move(options));
                co_return step;
            }
        } else if (item.baseRevision && !item.baseRevision->isEmpty()
                   && (revisionOf(existing->data) == *item.baseRevision
                       || (revisionOf(existing->data).isEmpty()
                           && unnamedBackEndRevision(existing->data) == *item.baseRevision))) {
            // The back end still holds the version this change was made from: no conflict, it goes up (a change
            // of some fields, only those: the rest of the queued record is this desk's copy, not the change).
            if (fieldChange) {
                data = gatherKeyedFields(changedFieldsOf(spreadKeyedFields(data), *item.baseValues), existing->data);
            }
        } else if (fieldChange
                   || (item.baseValues && item.baseValues->is_object()
                       && isUnnamedBackEndRevision(item.baseRevision.value_or(QString())))) {
            // Weighed field by field (also a change whose version cannot be compared with the back end's, whatever
            // the record's policy): a field changed here only goes up, one changed elsewhere only stays, one
            // changed on both sides keeps the back end's value and is logged with both.
            Json remote = existing->data.is_object() ? existing->data : Json::object();
            data = spreadKeyedFields(data);
            auto outcome = FieldMergeStrategy::mergeChanges(data, *item.baseValues, spreadKeyedFields(remote));
            outcome.merged = gatherKeyedFields(outcome.merged, remote);
            ++metrics.conflictsResolved;
            ++metrics.conflictsMerged;
            const auto timeText = [](const Json &doc) { return conflictTimeText(doc, "updatedAt"); };
            Json details = conflictDetails(timeText(data), timeText(remote), item.operation);
            details["written"] = writtenFieldNames(outcome.written);
            const bool follows = followsAnotherRecord(type);
            details[follows ? "followedConflicts" : "conflicts"] = outcome.conflicts;
            // The office is told of the record by its name, never its id.
            details["recordName"] = s(syncRecordName(outcome.merged));
            const bool clash = !follows && !outcome.conflicts.empty();
            const SyncLogEntry told = clash ? conflictToldEntry(type, details) : SyncLogEntry();
            SyncLogAppend options
                = logOptions(clash ? SyncLogLevel::warning : SyncLogLevel::info, type, entityId, school, std::move(details));
            co_await appendLog(QStringLiteral("sync.conflict"), fieldConflictMessage(outcome.conflicts), std::move(options));
            if (!self) {
                co_return step;
            }
            if (clash) {
                Q_EMIT fieldConflictsLogged(syncFieldConflicts(told));
            }
            // This desk shows what the back end holds once the change is in.
            Json merged = outcome.merged;
            merged["id"] = s(entityId);
            co_await applyRemoteToLocal(type, entityId, std::move(merged));
            if (!self) {
                co_return step;
            }
            data = gatherKeyedFields(changedFieldsOf(data, outcome.written), remote);
        } else {
            Json remote = existing->data.is_object() ? existing->data : Json::object();
            remote["id"] = s(entityId);
            // The queued payload is the device's unsent change: it is the dirty local copy.
            Json local = data;
            local["dirty"] = true;
            const ConflictResolutionResult result = c.conflictResolver->resolveDocuments(type, local, remote);
            ++metrics.conflictsResolved;
            const auto timeText = [](const Json &doc) { return conflictTimeText(doc, "updatedAt"); };
            Json details = conflictDetails(timeText(data), timeText(remote), item.operation);
            if (result.winner == ConflictWinner::merge) {
                // A record queued whole (by an earlier version of the program) goes over the back end's values:
                // the values it replaces are kept in the log.
                details["overwritten"] = overwrittenFields(data, remote);
            }
            // The policy kept the back end's copy: the fields this desk changed otherwise are told to the office
            // with both values, as fields changed on both desks are.
            const bool dropped = result.winner == ConflictWinner::remote;
            if (dropped) {
                details["conflicts"] = droppedFields(data, remote);
                const QString name = syncRecordName(remote);
                details["recordName"] = s(name.isEmpty() ? syncRecordName(data) : name);
            }
            const bool told = dropped && !details["conflicts"].empty();
            const SyncLogEntry toldEntry = told ? conflictToldEntry(type, details) : SyncLogEntry();
            SyncLogAppend options
                = logOptions(told ? SyncLogLevel::warning : SyncLogLevel::info, type, entityId, school, std::move(details));
            co_await appendLog(
                QStringLiteral("sync.conflict"),
                QStringLiteral("winner=%1 policy=%2").arg(result.winner, conflictPolicyName(result.policy)),
                std::move(options));
            if (!self) {
                co_return step;
            }
            if (told) {
                Q_EMIT fieldConflictsLogged(syncFieldConflicts(toldEntry));
            }
            if (result.winner == ConflictWinner::remote) {
                ++metrics.conflictsServerWins;
                co_await applyRemoteToLocal(type, entityId, remote);
                co_return step;
            }
            if (result.winner == ConflictWinner::merge) {
                ++metrics.conflictsMerged;
                data = result.merged;
            } else {
                ++metrics.conflictsClientWins;
            }
        }
    }

    Json doc = std::move(data);
    doc.erase("id");
    doc.erase("payload");
    doc["updatedAt"] = cloud::serverTimestamp();
    doc["dirty"] = false;
    if (!school.isEmpty() && school != QLatin1String("_chat") && school != QLatin1String("_global")) {
        const auto it = doc.find("schoolId");
        if (it == doc.end() || (it->is_string() && it->get<std::string>().empty()) || it->is_null()) {
            doc["schoolId"] = s(school);
        }
        const auto tenant = doc.find("tenantId");
        if (tenant == doc.end() || tenant->is_null()
            || (tenant->is_string() && tenant->get<std::string>().empty())) {
            if (const auto found = co_await tenantOf(school)) {
                doc["tenantId"] = s(*found);
            }
        }
    }
    const auto schoolField = doc.find("schoolId");
    if (schoolField == doc.end() || schoolField->is_null()
        || (schoolField->is_string() && schoolField->get<std::string>().empty())) {
        throw std::runtime_error(
            QStringLiteral("Refusing Firestore write without schoolId (entityType=%1 entityId=%2)")
                .arg(type, entityId)
                .toStdString());
    }
    // The version this write makes: a later change made from it goes up without a conflict.
    doc["syncRevision"] = s(item.id);
    convertDateTexts(doc);
    step.write = uploadSetOperation(docPath, std::move(doc));
    step.write->precondition = std::move(readVersion);
    step.markClean = true;
    co_return step;
}

void SyncManager::markLocalClean(const QString &entityType, const QString &entityId)
{
    const auto table = localTableFor(entityType);
    if (!table) {
        return;
    }
    auto db = m_c.localDb;
    // The rows are looked up, not copied; the plain id (the usual one) goes first.
    const auto stored = firstStoredLocalId(entityType, entityId, [&db, &table](const QString &candidate) {
        return db->store().storedRowNow(*table, candidate) != nullptr;
    });
    if (stored) {
        m_deferredWrites.push_back(db->markClean(*table, *stored));
    }
}

} // namespace veltra::sync
