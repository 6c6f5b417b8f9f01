// SyncManager's download half: remote documents into the local store, incremental by checkpoint.

#include "core/sync/sync_manager.h"
#include "core/sync/sync_manager_support.h"

#include "core/cache/app_cache.h"
#include "core/cache/cache_keys.h"
#include "core/database/entity_json_codec.h"
#include "core/database/local_database.h"
#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/services/hybrid/record_json.h"
#include "core/sync/background_sync_scheduler.h"
#include "core/sync/cloud_time.h"
#include "core/sync/conflict_resolver.h"
#include "core/sync/device_identity.h"
#include "core/sync/sync_checkpoint_store.h"
#include "core/sync/sync_observability.h"
#include "core/sync/sync_queue_store.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/preferences.h"
#include "veltra/platform/record_catalogue.h"
#include "veltra/platform/remote_backend.h"
#include "veltra/platform/deletion_marks.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QPointer>
#include <QPromise>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <deque>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace veltra::sync {

using database::LocalEntityType;
namespace cloud = platform::cloud;
using namespace manager_support;

namespace {

std::optional<database::DateTimeValue> asDateTime(const std::optional<Timestamp> &time)
{
    return time ? std::optional(database::DateTimeValue {*time, true}) : std::nullopt;
}

// The cloud time stamp in a document's "updatedAt". Texts are left out: the incremental query compares
// time stamps only, and a text time (a client's clock) must not move the checkpoint past changes that
// the cloud stamped earlier.
std::optional<Timestamp> cloudUpdatedAtOf(const Json &doc)
{
    if (!doc.is_object() || !doc.contains("updatedAt")) {
        return std::nullopt;
    }
    return cloud::asTimestamp(doc["updatedAt"]);
}

// The version a document's last upload wrote ("syncRevision"); empty when none.
QString revisionText(const Json &doc)
{
    const auto it = doc.is_object() ? doc.find("syncRevision") : doc.end();
    return it != doc.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// The base version (SyncQueueItemModel::baseRevision) of the oldest change of the record that has not gone up
// yet (pending, in progress, failed or paused); none when there is no such change or it has none.
QCoro::Task<std::optional<QString>> openChangeBase(std::shared_ptr<database::LocalDatabase> db, QString entityId)
{
    database::LocalQuery query;
    query.filters = {{QStringLiteral("entityId"), Json(entityId.toStdString())}};
    const auto rows = co_await db->query(LocalEntityType::syncQueue, std::move(query));
    std::optional<SyncQueueItemModel> oldest;
    for (const Json &row : rows) {
        SyncQueueItemModel item = SyncQueueItemModel::fromMap(row);
        const bool open = item.status == SyncOperationStatus::pending || item.status == SyncOperationStatus::inProgress
            || item.status == SyncOperationStatus::failed || item.status == SyncOperationStatus::paused;
        if (open && (!oldest || item.createdAt.instant < oldest->createdAt.instant)) {
            oldest = std::move(item);
        }
    }
    co_return oldest ? oldest->baseRevision : std::nullopt;
}

// The field of a local row that names the whole pass which stored it last (its beginning, as text).
constexpr const char *kWholePassMark = "wholePassMark";

// At the end of a whole pass over a collection: the school's rows of it (of its row kind in a shared table)
// that the pass did not store (they lack its mark) go, the back end no longer holding their documents. A row
// with a change not uploaded yet stays (dirty, or with an open change in the queue): its upload meets the
// deletion, if there was one. So does a row written after the pass's last read (an upload, a write made
// online, or a document the back end held back from that read): each row about to go is let go only when the
// back end answers that its document is missing and the row is still the one looked at. Answers whether any
// went.
QCoro::Task<bool> sweepUnmarkedRows(std::shared_ptr<database::LocalDatabase> db,
                                    std::shared_ptr<platform::DocumentStore> cloud, QString collection,
                                    LocalEntityType table, QString kind, QString schoolId, std::string mark,
                                    std::function<bool()> gone)
{
    database::LocalQuery all;
    all.limit = std::numeric_limits<int>::max();
    QSet<QString> waiting;
    for (const Json &row : co_await db->query(LocalEntityType::syncQueue, all)) {
        const SyncQueueItemModel item = SyncQueueItemModel::fromMap(row);
        if (item.status == SyncOperationStatus::pending || item.status == SyncOperationStatus::inProgress
            || item.status == SyncOperationStatus::failed || item.status == SyncOperationStatus::paused) {
            waiting.insert(item.entityId);
        }
    }
    database::LocalQuery query = all;
    query.schoolId = schoolId;
    if (!kind.isEmpty()) {
        query.filters.emplace_back(QStringLiteral("kind"), Json(kind.toStdString()));
    }
    const auto rows = co_await db->queryRows(table, std::move(query));
    struct Unmarked
    {
        QString id;
        QString documentId;
        database::detail::RowPtr row;
    };
    std::vector<Unmarked> unmarked;
    for (const database::detail::RowPtr &row : rows) {
        Json scratch;
        const Json &fields = row->jsonView(scratch);
        const QString id = QString::fromStdString(fields.value("id", std::string()));
        if (id.isEmpty() || fields.value(kWholePassMark, std::string()) == mark
            || fields.value("dirty", Json(false)) == Json(true)) {
            continue;
        }
        // The queue names the record by its document id, which a shared table's row id prefixes.
        std::string documentId = fields.value("entityId", std::string());
        if (const auto payload = fields.find("payload"); documentId.empty() && payload != fields.end()
                                                           && payload->is_object()) {
            documentId = payload->value("id", std::string());
        }
        if (waiting.contains(id) || waiting.contains(QString::fromStdString(documentId))) {
            continue;
        }
        unmarked.push_back(Unmarked {id, documentId.empty() ? id : QString::fromStdString(documentId), row});
    }
    std::vector<const Unmarked *> missing;
    for (const Unmarked &candidate : unmarked) {
        auto held = co_await cloud->get(platform::documentpath::child(collection, candidate.documentId));
        if (gone()) {
            co_return false;
        }
        if (!held) {
            // A document this account may no longer read is gone for this desk as well.
            if (!held.error().is("permission-denied")) {
                throwPlatform(held.error());
            }
        } else if (held->exists) {
            continue;
        }
        missing.push_back(&candidate);
    }
    bool removed = false;
    for (const Unmarked *candidate : missing) {
        if (db->store().storedRowNow(table, candidate->id) != candidate->row) {
            continue;
        }
        removed = true;
        co_await db->hardDelete(table, candidate->id);
    }
    co_return removed;
}

// Applies the deletion marks of a collection's documents made since the last look (its own checkpoint): each
// local row of a deleted document goes, an edit of it not sent yet included (the upload then records the
// lost edit). `gone`: the account that started the look signed out. Answers whether any row went.
QCoro::Task<bool> downloadDeletionMarks(SyncManager::Collaborators c, QString collection, LocalEntityType table,
                                        std::function<QString(const QString &, const QString &)> rowId,
                                        QString schoolId, std::function<bool()> gone)
{
    SyncMetrics &metrics = c.observability->session();
    const QString marks = platform::documentpath::deletionMarksOf(collection);
    bool removed = false;
    try {
        // The marks come in the order of their time, from the newest one the last look saw.
        std::optional<Timestamp> since;
        if (const auto checkpoint = co_await c.checkpoints->get(schoolId, marks)) {
            if (checkpoint->lastModifiedAt) {
                since = checkpoint->lastModifiedAt->instant;
            }
        }
        if (gone()) {
            co_return removed;
        }
        std::optional<Timestamp> newest = since;
        std::optional<platform::DocumentSnapshot> last;
        for (int page = 0; page < SyncManager::kMaxDownloadPages; ++page) {
            platform::Query query = platform::Query(marks).whereEqualTo(QStringLiteral("schoolId"), s(schoolId));
            if (since) {
                query = query.where(QStringLiteral("updatedAt"), platform::FilterOp::Greater,
                                    cloud::timestampValue(*since));
            }
            query = query.orderBy(QStringLiteral("updatedAt")).orderByDocumentId().limit(SyncManager::kDownloadPageSize);
            if (last) {
                query = query.startAfterDocument(*last);
            }
            auto result = co_await c.cloud->runQuery(std::move(query));
            if (gone()) {
                co_return removed;
            }
            if (!result) {
                throwPlatform(result.error());
            }
            ++metrics.firestoreReads;
            for (const platform::DocumentSnapshot &mark : result->docs) {
                if (const auto time = cloudUpdatedAtOf(mark.data); time && (!newest || *time > *newest)) {
                    newest = time;
                }
                const QString localId = rowId(schoolId, mark.id);
                if (c.localDb->store().storedRowNow(table, localId) == nullptr) {
                    continue;
                }
                removed = true;
                co_await c.localDb->hardDelete(table, localId);
            }
            if (qsizetype(result->docs.size()) < SyncManager::kDownloadPageSize) {
                break;
            }
            last = result->docs.back();
        }
        co_await c.checkpoints->markComplete(marks, asDateTime(newest), schoolId);
    } catch (const std::exception &error) {
        qDebug().noquote() << QStringLiteral("download %1 failed: %2").arg(marks, errorText(error));
    }
    co_return removed;
}

} // namespace

QCoro::Task<> SyncManager::applyRemoteToLocal(QString entityType, QString entityId, Json remote)
{
    const auto table = localTableFor(entityType);
    if (!table) {
        co_return;
    }
    auto db = m_c.localDb;
    for (const QString &candidate : localIdCandidates(entityType, entityId)) {
        auto row = db->store().rowNow(*table, candidate);
        if (!row) {
            continue;
        }
        for (const auto &[key, value] : remote.items()) {
            (*row)[key] = value;
        }
        // The record the row carries takes the cloud's fields too, or it would keep the losing edit
        // while the row reads as synced.
        if (row->contains("payload") && (*row)["payload"].is_object()) {
            Json payload = (*row)["payload"];
            for (const auto &[key, value] : remote.items()) {
                payload[key] = value;
            }
            payload["id"] = s(entityId);
            (*row)["payload"] = std::move(payload);
        }
        (*row)["id"] = s(candidate);
        (*row)["dirty"] = false;
        (*row)["syncStatus"] = "synced";
        noteWritten(*table);
        co_await db->put(*table, std::move(*row));
        co_return;
    }
}

namespace {

// A local row built from a downloaded document; normal when the document is (see putAllNormalized). Both
// are taken by value, so that a caller that has no further use for them moves them in instead of copying.
Json buildLocalRow(Json source, Json payloadSource, const std::string &docId, const std::string &localId)
{
    // Looked up by view: a key of another length is passed over without comparing its text.
    const auto present = [&payloadSource](std::string_view key) {
        const auto it = payloadSource.find(key);
        return it != payloadSource.end() && !it->is_null() ? &*it : nullptr;
    };
    // What the row takes from the payload, read before the payload moves into it.
    Json name;
    for (const char *key : {"name", "title", "firstName", "subject"}) {
        if (const Json *value = present(key)) {
            name = *value;
            break;
        }
    }
    if (name.is_null()) {
        name = docId;
    }
    std::vector<std::pair<const char *, Json>> copied;
    for (const char *key : {"classId", "sectionId", "studentId", "examId"}) {
        if (const Json *value = present(key)) {
            copied.emplace_back(key, *value);
        }
    }
    if (const Json *value = present("admissionNumber")) {
        copied.emplace_back("admissionNo", *value);
    }
    if (const Json *value = present("employeeId")) {
        copied.emplace_back("employeeCode", *value);
    }
    Json row = std::move(source);
    row["id"] = localId;
    payloadSource["id"] = docId;
    row["payload"] = std::move(payloadSource);
    row["name"] = std::move(name);
    for (auto &[key, value] : copied) {
        row[key] = std::move(value);
    }
    const auto dirty = row.find(std::string_view("dirty"));
    if (dirty == row.end() || !dirty->is_boolean()) {
        row["dirty"] = false;
    }
    const auto status = row.find(std::string_view("syncStatus"));
    if (status == row.end() || status->is_null()) {
        row["syncStatus"] = "synced";
    }
    return row;
}

// The fields that the attendance repository's local queries filter on beside the payload, as its own rows
// carry them: the person as "studentId" and the day of "date" as "dateKey". A row keeps those it has.
void addAttendanceRowFields(Json &row)
{
    const auto payload = row.find("payload");
    if (payload == row.end() || !payload->is_object()) {
        return;
    }
    // Read before the row grows: a new key may move its fields (and the payload) elsewhere.
    const Json target = payload->value("targetId", Json());
    const Json date = payload->value("date", Json());
    const auto missing = [&row](const char *key) { return !row.contains(key) || row[key].is_null(); };
    if (missing("studentId") && target.is_string()) {
        row["studentId"] = target;
    }
    if (missing("dateKey") && date.is_string()) {
        if (const auto day = hybrid::record_json::parseIso(QString::fromStdString(date.get<std::string>()))) {
            row["dateKey"] = hybrid::record_json::dateKey(*day).toStdString();
        }
    }
}

// A downloaded document met a dirty local row and the two merged. The row keeps the unsent edit where the
// user sees it: the merged document (local fields preferred) at the top level, and a payload of the cloud
// record with the local payload laid over it. It stays dirty and pending until the upload lands.
Json buildMergedLocalRow(const Json &local, const Json &merged, const Json &data, const std::string &docId,
                         const std::string &localId)
{
    Json payloadSource = data;
    if (const auto payload = local.find("payload"); payload != local.end() && payload->is_object()) {
        for (const auto &[key, value] : payload->items()) {
            payloadSource[key] = value;
        }
    }
    Json row = buildLocalRow(merged, std::move(payloadSource), docId, localId);
    // The filter fields that the row carries beside its payload stay as the local edit set them.
    for (const char *key :
         {"name", "classId", "sectionId", "studentId", "examId", "admissionNo", "employeeCode"}) {
        if (const auto value = local.find(key); value != local.end() && !value->is_null()) {
            row[key] = *value;
        }
    }
    row["dirty"] = true;
    const auto status = local.find("syncStatus");
    row["syncStatus"] = status != local.end() && status->is_string() && *status != "synced" ? *status
                                                                                              : Json("pending");
    return row;
}

// A downloaded document's data as its local row starts from: the document's own fields with its id, its
// school where it names none, the synced state and, in a shared table, the row's kind.
Json downloadedData(Json data, const std::string &docId, const QString &schoolId, const QString &kind)
{
    if (!data.is_object()) {
        data = Json::object();
    }
    // A document no version names (stored so by an earlier release of the back end) is still a version the back
    // end holds: a change made from this copy is not a record new here, and is weighed by the copy's contents.
    const auto named = data.find("syncRevision");
    const bool unnamed = named == data.end() || !named->is_string();
    const QString unnamedRevision = unnamed ? unnamedBackEndRevision(data) : QString();
    data["id"] = docId;
    if (!data.contains("schoolId") || data["schoolId"].is_null()) {
        data["schoolId"] = s(schoolId);
    }
    data["dirty"] = false;
    data["syncStatus"] = "synced";
    if (unnamed) {
        data["syncRevision"] = s(unnamedRevision);
    }
    if (!kind.isEmpty()) {
        data["kind"] = s(kind);
        data["entityId"] = docId;
    }
    return data;
}

// The local row that the back end's version of a document becomes. Normalised once here, so that the row
// and its payload share the converted values and the store need not walk them again.
Json downloadedRow(Json data, const std::string &docId, const QString &localId, LocalEntityType table)
{
    database::EntityJsonCodec::normalizeInPlace(data);
    Json payload = data;
    Json row = buildLocalRow(std::move(data), std::move(payload), docId, s(localId));
    if (table == LocalEntityType::attendance) {
        addAttendanceRowFields(row);
    }
    return row;
}

// A downloaded document whose local row was made off the event loop's thread; whether a local edit holds
// the row back is decided when the page is stored.
struct PreparedDocument
{
    QString localId;
    std::string docId;
    // The document's cloud "updatedAt".
    std::optional<Timestamp> time;
};

// A page's documents made into their local rows, encoded as the store holds them (in the same order).
struct PreparedPage
{
    std::vector<PreparedDocument> documents;
    std::shared_ptr<const database::PreparedDownload> rows;
};

PreparedPage prepareDownloadedPage(std::vector<platform::DocumentSnapshot> docs,
                                   const std::function<QString(const QString &, const QString &)> &rowId,
                                   const QString &kind, LocalEntityType table, const QString &schoolId,
                                   const std::string &now, const std::string &passMark)
{
    PreparedPage page;
    page.documents.reserve(docs.size());
    std::vector<Json> rows;
    rows.reserve(docs.size());
    for (auto &document : docs) {
        PreparedDocument prepared;
        prepared.docId = s(document.id);
        prepared.localId = rowId(schoolId, document.id);
        Json data = downloadedData(std::move(document.data), prepared.docId, schoolId, kind);
        prepared.time = cloudUpdatedAtOf(data);
        rows.push_back(downloadedRow(std::move(data), prepared.docId, prepared.localId, table));
        if (!passMark.empty()) {
            rows.back()[kWholePassMark] = passMark;
        }
        page.documents.push_back(std::move(prepared));
    }
    page.rows = database::LocalDatabaseBase::prepareDownloaded(std::move(rows), now);
    return page;
}

// The threads that make downloaded pages into rows: a few pages are made at once while the back end reads
// the next ones and the event loop stores the ones made.
QThreadPool &downloadRowThreads()
{
    static QThreadPool *const pool = [] {
        auto *created = new QThreadPool;
        created->setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 1, 1, 3));
        // Pages still being made when the program ends would meet the codec's statics while they are
        // destroyed: the application waits for them before it goes.
        qAddPostRoutine([] { downloadRowThreads().waitForDone(); });
        return created;
    }();
    return *pool;
}

// A downloaded page in the store whose rows are on their way to the disk, and the checkpoint it writes
// once they are there.
struct DownloadPageWrite
{
    QCoro::Task<> rows;
    std::optional<QString> cursor;
    std::optional<Timestamp> progressTime;
    int page = 0;
};

// How many pages may wait for their rows to reach the disk before the next page is read: the table's
// writer folds them into one write.
constexpr size_t kUnsettledPages = 8;

// A page read from the back end whose rows are being made, with what its checkpoint records.
struct PreparingPage
{
    // Finished once `made` holds the rows (a future's result would be copied out of it).
    QFuture<void> rows;
    std::shared_ptr<PreparedPage> made;
    std::optional<QString> cursor;
    std::optional<Timestamp> progressTime;
};

// How many read pages may be waiting to be made into rows and stored while the next one is read.
constexpr size_t kPreparingPages = 4;

// What a pass asks for: documents of the school in document-id order, or, once a pass has finished, those
// stamped after `since` in ("updatedAt", document id) order; `resumed` for a pass that goes on from a stored
// position, which it may share with documents after it.
struct DownloadPass
{
    QString collection;
    QString schoolId;
    bool byTime = false;
    std::optional<Timestamp> since;
    bool resumed = false;
    int pageSize = 0;

    // The query of the page after the given position (none: the pass's first page).
    platform::Query pageAfter(const std::optional<QString> &id, const Json &time) const
    {
        platform::Query query = platform::Query(collection).whereEqualTo(QStringLiteral("schoolId"), s(schoolId));
        if (byTime) {
            query = query
                        .where(QStringLiteral("updatedAt"),
                               resumed ? platform::FilterOp::GreaterOrEqual : platform::FilterOp::Greater,
                               cloud::timestampValue(*since))
                        .orderBy(QStringLiteral("updatedAt"))
                        .orderByDocumentId();
            if (id) {
                query = query.startAfter(Json::array({time, s(*id)}));
            }
        } else {
            query = query.orderByDocumentId();
            if (id) {
                query = query.startAfter(Json::array({s(*id)}));
            }
        }
        return query.limit(pageSize);
    }

    // The position a page leaves the pass at: its last document, and in time order that one's "updatedAt" as
    // stored (documents come ordered by time there, so it is the newest so far).
    Json positionTime(const platform::DocumentSnapshot &last) const
    {
        return byTime && last.data.is_object() ? last.data.value("updatedAt", Json()) : Json();
    }
};

// The pages of a pass, each asked for as soon as the page before it has come (its position is known then)
// and up to a few pages ahead of the download that takes them, so that the back end reads on while the
// download stores pages and other threads make rows. A page asked for runs on its own to its end; the pages
// a download no longer takes are left.
struct PageReader
{
    struct Page
    {
        std::optional<platform::PlatformResult<platform::QuerySnapshot>> result;
        std::exception_ptr error;
        QPromise<void> done;
        // The query of the page after this one, when this one came full.
        std::optional<platform::Query> following;
        std::shared_ptr<Page> next;
        // Whether it came while the download's account was still signed in (set once it came).
        bool cameBeforeGone = false;
    };

    std::shared_ptr<platform::DocumentStore> cloud;
    DownloadPass pass;
    // Whether the download has stopped taking pages (its account is gone, say).
    std::function<bool()> gone;
    bool abandoned = false;
    // How many pages the reader may ask for in all.
    int maxPages = 0;
    int started = 0;
    int taken = 0;
    // The next page the download takes; the last page asked for.
    std::shared_ptr<Page> head;
    std::shared_ptr<Page> tail;
    // Whether the page taken last came while the account was signed in.
    bool lastCameBeforeGone = false;
};

// Pages read before the download takes them, at most.
constexpr int kPagesReadAhead = 3;

QCoro::Task<> readDownloadPage(std::shared_ptr<PageReader> reader, platform::Query query,
                               std::shared_ptr<PageReader::Page> page);

void startDownloadPage(const std::shared_ptr<PageReader> &reader, platform::Query query)
{
    auto page = std::make_shared<PageReader::Page>();
    page->done.start();
    if (!reader->head) {
        reader->head = page;
    }
    if (reader->tail) {
        reader->tail->next = page;
    }
    reader->tail = page;
    ++reader->started;
    fireAndForget(readDownloadPage(reader, std::move(query), page), QStringLiteral("download"));
}

// Asks for the page after the last one asked for, where that one came full and the reader is not too far
// ahead.
void chainDownloadPage(const std::shared_ptr<PageReader> &reader)
{
    const std::shared_ptr<PageReader::Page> tail = reader->tail;
    if (!tail || !tail->following || tail->next || reader->abandoned || reader->gone()
        || reader->started >= reader->maxPages || reader->started - reader->taken >= kPagesReadAhead) {
        return;
    }
    startDownloadPage(reader, *tail->following);
}

QCoro::Task<> readDownloadPage(std::shared_ptr<PageReader> reader, platform::Query query,
                               std::shared_ptr<PageReader::Page> page)
{
    try {
        auto result = co_await reader->cloud->runQuery(std::move(query));
        if (result && qsizetype(result->docs.size()) >= reader->pass.pageSize) {
            const platform::DocumentSnapshot &last = result->docs.back();
            page->following = reader->pass.pageAfter(last.id, reader->pass.positionTime(last));
        }
        page->result.emplace(std::move(result));
    } catch (...) {
        page->error = std::current_exception();
    }
    page->cameBeforeGone = !reader->gone();
    chainDownloadPage(reader);
    page->done.finish();
}

// The next page of the pass: the one asked for already, else `query` asked for now.
QCoro::Task<platform::PlatformResult<platform::QuerySnapshot>> takeDownloadPage(std::shared_ptr<PageReader> reader,
                                                                                platform::Query query)
{
    if (!reader->head) {
        startDownloadPage(reader, std::move(query));
    }
    const std::shared_ptr<PageReader::Page> page = reader->head;
    QFuture<void> done = page->done.future();
    co_await done;
    reader->head = page->next;
    ++reader->taken;
    reader->lastCameBeforeGone = page->cameBeforeGone;
    chainDownloadPage(reader);
    if (page->error) {
        std::rethrow_exception(page->error);
    }
    co_return std::move(*page->result);
}

// Leaves a reader's pages when the download that took them ends, however it ends.
struct AbandonReader
{
    std::shared_ptr<PageReader> *reader;
    ~AbandonReader()
    {
        if (*reader) {
            (*reader)->abandoned = true;
        }
    }
};

// Waits for every write; rethrows the first failure once all have finished.
QCoro::Task<> settleDownloadWrites(std::vector<QCoro::Task<>> writes)
{
    std::exception_ptr failure;
    for (auto &write : writes) {
        try {
            co_await std::move(write);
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

} // namespace

QCoro::Task<> SyncManager::downloadLatest(bool incremental, QString schoolId)
{
    static const std::vector<DownloadTarget> targets = [] {
        std::vector<DownloadTarget> out;
        for (const platform::CatalogueEntry *entry : platform::RecordCatalogue::standard().downloaded()) {
            const auto table = database::localEntityTypeFromName(entry->localTable);
            if (!table) {
                throw std::logic_error("the catalogue names an unknown local table: " + entry->localTable.toStdString());
            }
            out.push_back({entry->collection, *table, entry->rowKind,
                           [entry](const QString &school, const QString &id) { return entry->localRowId(school, id); },
                           entry->cacheKey});
        }
        return out;
    }();
    QPointer<SyncManager> self(this);
    auto observability = m_c.observability;
    const quint64 epoch = m_accountEpoch;
    // The collections of the school the account reads: none for an applicant the school has not approved yet,
    // who reads its profile no more than its records.
    const auto readBefore = observability->session().downloadsAttempted;
    size_t done = 0;
    for (size_t group = 0; group < targets.size(); group += kParallelDownloads) {
        if (!self || m_paused || !online() || m_accountEpoch != epoch) {
            break;
        }
        std::vector<QCoro::Task<>> running;
        const size_t end = std::min(targets.size(), group + kParallelDownloads);
        for (size_t i = group; i < end; ++i) {
            running.push_back(downloadCollection(targets[i], incremental, schoolId));
        }
        for (auto &task : running) {
            co_await task;
        }
        if (!self) {
            co_return;
        }
        done = end;
        const double progress = std::min(0.9, 0.5 + double(done) / double(targets.size()) * 0.4);
        observability->setProgress(QStringLiteral("download"), progress);
        HybridSyncStatus::Change change;
        change.progress = progress;
        change.currentPhase = QStringLiteral("download");
        emitStatus(change);
    }
    if (!self || m_accountEpoch != epoch || observability->session().downloadsAttempted == readBefore) {
        co_return;
    }
    try {
        co_await downloadSchoolProfile(schoolId);
    } catch (const std::exception &error) {
        qDebug().noquote() << "download school profile failed:" << errorText(error);
    }
}

QCoro::Task<> SyncManager::downloadCollection(DownloadTarget target, bool incremental, QString schoolId)
{
    QPointer<SyncManager> self(this);
    auto c = m_c;
    const quint64 epoch = m_accountEpoch;
    // Whether the account that started this download is gone: what is left is not read under the next one.
    const auto accountGone = [&] { return !self || m_accountEpoch != epoch; };
    SyncMetrics &metrics = c.observability->session();
    const QString &collection = target.collection;
    // Only what the signed-in role may read is asked for: a collection it does not read is left alone.
    const auto cloud = c.cloud;
    // Named first: GCC 12 destroys some temporaries of a co_await expression twice.
    platform::Query probe = platform::Query(collection).whereEqualTo(QStringLiteral("schoolId"), s(schoolId));
    const bool readable = co_await cloud->mayRunQuery(std::move(probe));
    if (!readable || accountGone()) {
        co_return;
    }
    ++metrics.downloadsAttempted;
    std::optional<QString> failure;
    std::deque<DownloadPageWrite> unsettled;
    std::vector<QCoro::Task<>> checkpointWrites;
    bool rowsFailed = false;
    // Whether any page wrote rows: the school's cached query answers of the collection are then stale.
    bool wroteRows = false;
    // A whole pass under way: the rows its pages store carry its mark, and at its end the clean rows without
    // it go (see sweepUnmarkedRows).
    bool sweeping = false;
    // This pass is the whole pass's read in document-id order (else, while one is under way, the read of what
    // changed since it began, which ends it).
    bool wholeRead = false;
    std::optional<database::DateTimeValue> wholeSince;
    // A stored pass in document-id order that this one resumes: its bound.
    std::optional<database::DateTimeValue> storedBound;
    bool wholeReadEnded = false;
    try {
        // Two kinds of pass. Without a known "updatedAt" (a first or forced download, or an unfinished one
        // of those) documents come in document-id order, so every document arrives whatever its
        // "updatedAt" holds, and the pass resumes after the last id it stored. Once a pass has finished,
        // the next one asks only for documents whose "updatedAt" time stamp is newer, ordered by
        // ("updatedAt", document id), and pages after the last pair it read.
        std::optional<Timestamp> since;
        std::optional<QString> cursor;
        const auto checkpoint = co_await c.checkpoints->get(schoolId, collection);
        if (accountGone()) {
            co_return;
        }
        // Deletions reach this desk as marks, which the back end keeps for a limited time: a whole pass lets go
        // of the rows it did not store and then reads the marks made since it began, so one that began longer
        // ago than marks are kept begins again (a record deleted after its row was read, whose mark is gone,
        // would stay for good).
        const qint64 keptMicros = qint64(platform::documentpath::kDeletionMarksKeptDays) * 86'400'000'000LL;
        const auto beforeMarksKept = [keptMicros](const database::DateTimeValue &at) {
            return at.instant.toMicros() < Timestamp::now().toMicros() - keptMicros;
        };
        bool wholeAgain = false;
        if (checkpoint) {
            wholeSince = checkpoint->wholePassSince;
            wholeAgain = wholeSince && beforeMarksKept(*wholeSince);
        }
        if (incremental && checkpoint) {
            if (checkpoint->lastModifiedAt) {
                since = checkpoint->lastModifiedAt->instant;
            }
            if (!checkpoint->completed) {
                cursor = checkpoint->cursor;
                storedBound = checkpoint->passBound;
                // An unfinished pass in document-id order (a bound is stored for those only) goes on in that
                // order: its cursor is a document id, no position in time order.
                if (storedBound) {
                    since.reset();
                }
            }
            if (wholeSince && !wholeAgain) {
                // A whole pass goes on where the last run left it: in document-id order until its read
                // ends, then by time from the time its read counts as current up to.
                wholeRead = !checkpoint->wholePassRead;
                if (wholeRead) {
                    since.reset();
                }
            } else {
                // A desk that has not read the marks for longer than they are kept reads the collection
                // whole again and lets go of the rows the back end no longer holds.
                if (!wholeAgain) {
                    const auto marks
                        = co_await c.checkpoints->get(schoolId, platform::documentpath::deletionMarksOf(collection));
                    if (accountGone()) {
                        co_return;
                    }
                    wholeAgain = marks && beforeMarksKept(marks->updatedAt);
                }
                if (wholeAgain) {
                    since.reset();
                    cursor.reset();
                    storedBound.reset();
                    wholeSince = database::DateTimeValue {Timestamp::now(), true};
                    wholeRead = true;
                }
            }
        } else if (wholeSince) {
            // A forced pass while a whole pass is under way reads from the first document as that pass (as a
            // new one when that one began before the oldest marks kept).
            if (wholeAgain) {
                wholeSince = database::DateTimeValue {Timestamp::now(), true};
            }
            wholeRead = true;
        }
        sweeping = wholeSince.has_value();
        const std::string passMark = sweeping ? wholeSince->toIso().toStdString() : std::string();
        const auto base = [&] {
            return platform::Query(collection).whereEqualTo(QStringLiteral("schoolId"), s(schoolId));
        };
        bool byTime = since.has_value();
        std::optional<Timestamp> newest = since;
        // A pass in document-id order can be overtaken: a document written while it runs, behind its
        // position (or committed after a later one was read), carries a time stamp below the newest one
        // the pass reads. Such a pass therefore ends no later than the newest time stamp there was before
        // it began, so that the next pass in time order reads what was written meanwhile (again, harmlessly,
        // for what the pass did read).
        bool boundedByStart = false;
        std::optional<Timestamp> newestBeforeStart;
        if (!byTime) {
            const platform::Query probe = base()
                                              .where(QStringLiteral("updatedAt"), platform::FilterOp::Greater,
                                                     cloud::timestampValue(Timestamp::fromMicros(0)))
                                              .orderBy(QStringLiteral("updatedAt"), true)
                                              .limit(1);
            auto newestDoc = co_await c.cloud->runQuery(probe);
            if (accountGone()) {
                co_return;
            }
            if (newestDoc) {
                ++metrics.firestoreReads;
                boundedByStart = true;
                if (!newestDoc->docs.empty()) {
                    newestBeforeStart = cloudUpdatedAtOf(newestDoc->docs.front().data);
                }
            } else if (!newestDoc.error().toString().contains(QLatin1String("requires an index"))) {
                throwPlatform(newestDoc.error());
            }
            // A pass resumed from an earlier run ends no later than the newest time stamp before its first
            // page: documents written between its runs behind its position are read by the next pass.
            if (storedBound) {
                newestBeforeStart = newestBeforeStart ? std::min(*newestBeforeStart, storedBound->instant)
                                                      : storedBound->instant;
                boundedByStart = true;
            }
            if (!cursor) {
                co_await c.checkpoints->beginPass(collection,
                                                  boundedByStart ? asDateTime(newestBeforeStart) : std::nullopt,
                                                  wholeRead ? wholeSince : std::nullopt, schoolId);
                if (accountGone()) {
                    co_return;
                }
            }
        }
        // The last document read: its id, and in time order its "updatedAt" value as stored.
        std::optional<QString> positionId = cursor;
        Json positionTime = byTime && cursor ? cloud::timestampValue(*since) : Json();
        int pages = 0;
        qsizetype stored = 0;
        bool reachedEnd = false;
        // A page's checkpoint is written once the page's rows are on the disk; meanwhile the next pages
        // are read and stored, and their file writes join the ones still running.
        const auto settleOldest = [&]() -> DownloadPageWrite {
            DownloadPageWrite page = std::move(unsettled.front());
            unsettled.pop_front();
            return page;
        };
        // A shared server is asked for larger pages than the embedded back end (see RemoteBackend).
        const int pageSize = platform::RemoteBackend::shared() ? platform::RemoteBackend::kDownloadPageSize
                                                                : kDownloadPageSize;
        // The query of the page after the last document read.
        const auto passNow = [&] {
            return DownloadPass {collection, schoolId, byTime, since, cursor.has_value(), pageSize};
        };
        const auto pageQuery = [&] { return passNow().pageAfter(positionId, positionTime); };
        // The pass's pages, read ahead; made anew when the pass changes its order.
        std::shared_ptr<PageReader> reader;
        AbandonReader abandonReader {&reader};
        // Pages read and being made into rows off this thread, oldest first: while the back end reads the
        // next page and other threads make the rows of the last few, this thread stores the oldest.
        std::deque<PreparingPage> preparing;
        int pagesRead = 0;
        bool readingOn = true;
        // A read that failed: the pages read before it are stored first, then it ends the pass.
        std::exception_ptr readFailure;
        while (readingOn || !preparing.empty()) {
            if (readingOn && preparing.size() < kPreparingPages) {
                // After a sign-out only a page that came before it is taken.
                if (accountGone() && !(reader && reader->head && reader->head->cameBeforeGone)) {
                    readingOn = false;
                    continue;
                }
                if (!reader) {
                    reader = std::make_shared<PageReader>();
                    reader->cloud = c.cloud;
                    reader->pass = passNow();
                    // By value: the reader may outlive this pass (abandoned, it no longer asks).
                    reader->gone = [self, epoch] { return !self || self->m_accountEpoch != epoch; };
                    reader->maxPages = m_maxDownloadPages - pagesRead;
                }
                // Named first: GCC 12 destroys some temporaries of a co_await expression twice.
                QCoro::Task<platform::PlatformResult<platform::QuerySnapshot>> reading
                    = takeDownloadPage(reader, pageQuery());
                auto result = co_await std::move(reading);
                if (!self) {
                    co_return;
                }
                if (m_accountEpoch != epoch && !reader->lastCameBeforeGone) {
                    // Refused or not, the pages read so far are kept and the pass resumes from them later; a
                    // page that comes after the account changed is not stored under the next one.
                    readingOn = false;
                    continue;
                }
                if (!result && byTime) {
                    const QString text = result.error().toString();
                    if (text.contains(QLatin1String("failed-precondition"))
                        && text.contains(QLatin1String("requires an index"))) {
                        qDebug().noquote()
                            << QStringLiteral("download %1: index missing, falling back to schoolId-only query")
                                   .arg(collection);
                        byTime = false;
                        // The document-id order keeps the stored cursor; a position read in time order
                        // during this pass means nothing there.
                        positionId = cursor;
                        reader->abandoned = true;
                        reader.reset();
                        continue;
                    }
                }
                if (!result) {
                    try {
                        throwPlatform(result.error());
                    } catch (...) {
                        readFailure = std::current_exception();
                    }
                    readingOn = false;
                    continue;
                }
                ++metrics.firestoreReads;
                // The page's documents are this download's own: their data moves into the rows.
                auto &docs = result->docs;
                if (docs.empty()) {
                    reachedEnd = true;
                    readingOn = false;
                    continue;
                }
                ++pagesRead;
                positionId = docs.back().id;
                positionTime = passNow().positionTime(docs.back());
                // A full page is followed by another (the reader has asked for it already).
                const bool fullPage = qsizetype(docs.size()) >= pageSize;
                if (!fullPage || pagesRead >= m_maxDownloadPages) {
                    reachedEnd = !fullPage;
                    readingOn = false;
                }
                // Read before the documents' data moves into the rows.
                std::optional<Timestamp> progressTime;
                if (byTime) {
                    progressTime = cloudUpdatedAtOf(docs.back().data);
                }
                auto made = std::make_shared<PreparedPage>();
                // The time a new row is stamped with, read here: the clock belongs to this thread.
                QFuture<void> making = QtConcurrent::run(
                    &downloadRowThreads(), [made, docs = std::move(docs), rowId = target.rowId, kind = target.kind,
                                            table = target.table, schoolId,
                                            now = database::LocalDatabaseBase::stampNow(), passMark]() mutable {
                        *made = prepareDownloadedPage(std::move(docs), rowId, kind, table, schoolId, now, passMark);
                    });
                preparing.push_back(PreparingPage {std::move(making), std::move(made), positionId, progressTime});
                if (readingOn && !preparing.front().rows.isFinished() && preparing.size() < kPreparingPages) {
                    // Nothing to store yet: the next page is read meanwhile.
                    continue;
                }
            }
            if (preparing.empty()) {
                continue;
            }
            PreparingPage oldest = std::move(preparing.front());
            preparing.pop_front();
            co_await oldest.rows;
            if (!self) {
                co_return;
            }
            PreparedPage prepared = std::move(*oldest.made);
            const std::optional<QString> pageCursor = oldest.cursor;
            const std::optional<Timestamp> progressTime = oldest.progressTime;
            // The prepared rows that a local edit holds back, and the rows that replace them.
            std::vector<bool> heldBack(prepared.documents.size(), false);
            std::vector<Json> rows;
            const auto editedHere = [&](const PreparedDocument &document) {
                const database::detail::RowPtr local = c.localDb->store().storedRowNow(target.table, document.localId);
                Json scratch;
                return local && local->jsonView(scratch).value("dirty", Json(false)) == Json(true);
            };
            std::vector<size_t> edited;
            for (size_t at = 0; at < prepared.documents.size(); ++at) {
                const PreparedDocument &document = prepared.documents[at];
                if (document.time && (!newest || *document.time > *newest)) {
                    newest = document.time;
                }
                if (editedHere(document)) {
                    heldBack[at] = true;
                    edited.push_back(at);
                }
            }
            while (!edited.empty()) {
                for (const size_t at : edited) {
                    const PreparedDocument &document = prepared.documents[at];
                    // A local edit not sent yet: it is weighed against the document as the back end holds it
                    // now (the page's copy went into the row made off this thread).
                    auto current = co_await c.cloud->get(
                        platform::documentpath::child(collection, QString::fromStdString(document.docId)));
                    if (!self) {
                        co_return;
                    }
                    ++metrics.firestoreReads;
                    if (!current) {
                        if (accountGone()) {
                            continue;
                        }
                        throwPlatform(current.error());
                    }
                    if (!current->exists) {
                        // Removed meanwhile: the edit stays, to go up.
                        continue;
                    }
                    Json data = downloadedData(std::move(current->data), document.docId, schoolId, target.kind);
                    const database::detail::RowPtr local
                        = c.localDb->store().storedRowNow(target.table, document.localId);
                    Json scratch;
                    if (local && local->jsonView(scratch).value("dirty", Json(false)) == Json(true)) {
                        // The back end still holds the version the change waiting here was made from: that
                        // change goes up as it is, and the row stays as this desk has it.
                        const auto base = co_await openChangeBase(c.localDb, QString::fromStdString(document.docId));
                        if (!self) {
                            co_return;
                        }
                        if (base && !base->isEmpty() && *base == revisionText(data)) {
                            continue;
                        }
                        const Json localRow = local->json();
                        const auto resolution = c.conflictResolver->resolveDocuments(collection, localRow, data);
                        ++metrics.conflictsResolved;
                        if (resolution.winner == ConflictWinner::local) {
                            ++metrics.conflictsClientWins;
                            continue;
                        }
                        if (resolution.winner == ConflictWinner::merge) {
                            ++metrics.conflictsMerged;
                            Json merged = buildMergedLocalRow(localRow, resolution.merged, data, document.docId,
                                                              s(document.localId));
                            database::EntityJsonCodec::normalizeInPlace(merged);
                            if (target.table == LocalEntityType::attendance) {
                                addAttendanceRowFields(merged);
                            }
                            rows.push_back(std::move(merged));
                            continue;
                        }
                        ++metrics.conflictsServerWins;
                    }
                    rows.push_back(downloadedRow(std::move(data), document.docId, document.localId, target.table));
                    if (!passMark.empty()) {
                        rows.back()[kWholePassMark] = passMark;
                    }
                }
                // Rows edited here while the back end was asked are held back and weighed too: the page's
                // other rows are stored with no wait between this look and their storing.
                edited.clear();
                for (size_t at = 0; at < prepared.documents.size(); ++at) {
                    if (!heldBack[at] && editedHere(prepared.documents[at])) {
                        heldBack[at] = true;
                        edited.push_back(at);
                    }
                }
            }
            const qsizetype count = qsizetype(std::count(heldBack.begin(), heldBack.end(), false) + rows.size());
            if (count > 0) {
                noteWritten(target.table);
                wroteRows = true;
            }
            QCoro::Task<> storing = c.localDb->putPreparedDownloaded(target.table, std::move(prepared.rows),
                                                                     std::move(heldBack), std::move(rows));
            stored += count;
            metrics.downloadsSucceeded += count;
            ++metrics.batchWrites;
            ++pages;
            // A pass in document-id order leaves the stored time as it is: a resumed pass then stays in
            // that order and reaches every document it has not read yet.
            unsettled.push_back(DownloadPageWrite {std::move(storing), pageCursor, progressTime, pages});
            while (!unsettled.empty() && (unsettled.front().rows.isReady() || unsettled.size() > kUnsettledPages)) {
                DownloadPageWrite page = settleOldest();
                try {
                    co_await std::move(page.rows);
                } catch (...) {
                    rowsFailed = true;
                    throw;
                }
                if (!self) {
                    co_return;
                }
                checkpointWrites.push_back(c.checkpoints->markProgress(collection, page.cursor,
                                                                       asDateTime(page.progressTime), page.page,
                                                                       schoolId));
            }
        }
        if (readFailure) {
            std::rethrow_exception(readFailure);
        }
        while (!unsettled.empty()) {
            DownloadPageWrite page = settleOldest();
            try {
                co_await std::move(page.rows);
            } catch (...) {
                rowsFailed = true;
                throw;
            }
            if (!self) {
                co_return;
            }
            checkpointWrites.push_back(c.checkpoints->markProgress(collection, page.cursor,
                                                                   asDateTime(page.progressTime), page.page, schoolId));
        }
        co_await settleDownloadWrites(std::exchange(checkpointWrites, {}));
        if (reachedEnd) {
            // Without any time stamp seen, the pass counts as current up to now: documents without one are
            // not read again by every later pass. A pass that read no document at all keeps no time: the
            // time stamps of documents written later come from the back end's clock, which this machine's
            // "now" may run ahead of (and a document committed while this pass ran may carry an earlier
            // one), so such documents would never be read. Asking an empty collection again costs the same
            // one query.
            std::optional<Timestamp> completedUpTo = newest;
            if (boundedByStart && (newest || storedBound)) {
                // Nothing stamped before the pass began: every stamped document it read came meanwhile, and
                // the next pass reads the collection again from the start. A pass that began in an earlier run
                // read every document stamped before its bound (this run's documents are only its last ones).
                if (!newestBeforeStart) {
                    completedUpTo.reset();
                } else if (storedBound || !newest) {
                    completedUpTo = newestBeforeStart;
                } else {
                    completedUpTo = std::min(*newest, *newestBeforeStart);
                }
            } else if (!completedUpTo && pages > 0) {
                completedUpTo = Timestamp::now();
            }
            using WholePassEnd = SyncCheckpointStore::WholePassEnd;
            if (sweeping && !wholeRead && !accountGone()) {
                // The read of what changed since the whole pass began has ended too: every document the
                // back end holds has been stored with the pass's mark since, and the rows without it go.
                if (co_await sweepUnmarkedRows(c.localDb, c.cloud, collection, target.table, target.kind, schoolId,
                                           passMark, accountGone)) {
                    wroteRows = true;
                }
                if (!self) {
                    co_return;
                }
                // The desk has seen every deletion made before the pass began: its look at the marks dates
                // from then (the marks read below moves it on), so a failed read of them does not start a
                // whole pass again.
                const QString marks = platform::documentpath::deletionMarksOf(collection);
                const std::optional<SyncCheckpoint> looked = co_await c.checkpoints->get(schoolId, marks);
                SyncCheckpoint look = looked ? *looked : SyncCheckpoint::fresh(marks, schoolId).copyWith(true);
                if (look.updatedAt.instant.toMicros() < wholeSince->instant.toMicros()) {
                    look.updatedAt = *wholeSince;
                    co_await c.checkpoints->save(std::move(look));
                }
                co_await c.checkpoints->markComplete(collection, asDateTime(completedUpTo), schoolId, WholePassEnd::over);
                sweeping = false;
            } else {
                co_await c.checkpoints->markComplete(collection, asDateTime(completedUpTo), schoolId,
                                                     wholeRead ? WholePassEnd::read : WholePassEnd::keep);
                wholeReadEnded = wholeRead;
            }
            if (stored == 0) {
                ++metrics.downloadsSucceeded;
            }
        }
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!failure) {
        if (wroteRows) {
            noteWritten(target.table);
            co_await dropCachedAnswers(target, schoolId);
        }
        // A whole pass whose read in document-id order ended reads what changed since it began at once,
        // which ends it (see above).
        if (wholeReadEnded && !accountGone()) {
            co_await downloadCollection(target, true, schoolId);
            co_return;
        }
        // A whole pass that did not get to its end (and so could not let go of rows) leaves the marks'
        // checkpoint as it is: the next run goes on with it.
        if (!accountGone() && !sweeping) {
            const bool removed = co_await downloadDeletionMarks(c, collection, target.table, target.rowId, schoolId,
                                                                accountGone);
            if (!self) {
                co_return;
            }
            if (removed) {
                noteWritten(target.table);
                co_await dropCachedAnswers(target, schoolId);
            }
        }
        co_return;
    }
    // The pages stored before the failure keep their checkpoints, as far as their rows reached the disk.
    try {
        // After a page whose rows did not reach the disk no later checkpoint may be written: it would skip
        // that page on the next pass.
        bool written = !rowsFailed;
        while (!unsettled.empty()) {
            DownloadPageWrite page = std::move(unsettled.front());
            unsettled.pop_front();
            try {
                co_await std::move(page.rows);
            } catch (const std::exception &) {
                written = false;
            }
            if (written) {
                checkpointWrites.push_back(c.checkpoints->markProgress(collection, page.cursor,
                                                                       asDateTime(page.progressTime), page.page,
                                                                       schoolId));
            }
        }
        co_await settleDownloadWrites(std::exchange(checkpointWrites, {}));
    } catch (const std::exception &inner) {
        qDebug().noquote() << "recording the downloaded pages failed:" << errorText(inner);
    }
    ++metrics.downloadsFailed;
    qDebug().noquote() << QStringLiteral("download %1 failed: %2").arg(collection, *failure);
    try {
        co_await c.checkpoints->markFailed(collection, *failure, schoolId);
        if (self) {
            SyncLogAppend options = logOptions(SyncLogLevel::warning, collection, std::nullopt, schoolId);
            co_await appendLog(QStringLiteral("sync.download_failed"), *failure, std::move(options));
        }
    } catch (const std::exception &inner) {
        qDebug().noquote() << "recording the failed download failed:" << errorText(inner);
    }
    if (wroteRows) {
        co_await dropCachedAnswers(target, schoolId);
    }
}

QCoro::Task<> SyncManager::dropCachedAnswers(DownloadTarget target, QString schoolId)
{
    auto appCache = m_c.cache;
    if (!appCache || target.cacheKey.isEmpty() || schoolId.isEmpty()) {
        co_return;
    }
    try {
        co_await appCache->invalidate(cache::CacheKeys::schoolScoped(target.cacheKey, schoolId));
    } catch (const std::exception &error) {
        qDebug().noquote() << "dropping the cached answers of" << target.collection << "failed:" << errorText(error);
    }
}

QCoro::Task<> SyncManager::downloadSchoolProfile(QString schoolId)
{
    QPointer<SyncManager> self(this);
    auto c = m_c;
    const quint64 epoch = m_accountEpoch;
    // Only the current school's profile: its document id is the school id.
    const auto document = co_await c.cloud->get(QStringLiteral("school_profile/") + schoolId);
    ++c.observability->session().firestoreReads;
    // Signed out (or another account) while the profile was read: the answer, or its refusal under the next
    // account's rights, belongs to no one signed in now.
    if (!self || m_accountEpoch != epoch) {
        co_return;
    }
    if (!document) {
        // A profile the signed-in account may not read is left alone, as a collection it may not read is (a
        // run the scheduler starts after a sign-out still names the previous account's school).
        if (document.error().is("permission-denied")) {
            co_return;
        }
        throwPlatform(document.error());
    }
    if (!document->exists) {
        co_return;
    }
    Json row = document->data.is_object() ? document->data : Json::object();
    row["id"] = s(document->id);
    row["schoolId"] = s(document->id);
    row["dirty"] = false;
    row["payload"] = row;
    if (!row.contains("name") || row["name"].is_null()) {
        row["name"] = s(document->id);
    }
    // The profile is read on every download: only a changed one counts as written.
    const QString id = document->id;
    const std::optional<Json> before = c.localDb->store().rowNow(LocalEntityType::schoolProfile, id);
    QCoro::Task<> storing = c.localDb->put(LocalEntityType::schoolProfile, std::move(row));
    if (self && c.localDb->store().rowNow(LocalEntityType::schoolProfile, id) != before) {
        noteWritten(LocalEntityType::schoolProfile);
    }
    co_await std::move(storing);
    ++c.observability->session().downloadsSucceeded;
}

} // namespace veltra::sync
