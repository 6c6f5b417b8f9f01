/*
 * Reads an import file into headers and rows, writes a module's header line as CSV, and carries a
 * confirmed import through to records checked in the cloud. The run commits the preview, then uses
 * the batch id from that commit to find the local records and the queue items. It uploads the
 * queue, reads the same items again and looks up the uploaded records in the cloud. A failed check
 * throws and ends the run at that step; nothing here undoes the steps before it.
 */
#include "core/desktop/import/import_workflow.h"

#include "core/cache/app_cache.h"
#include "core/database/local_database.h"
#include "core/desktop/import/import_batch_scan.h"
#include "core/desktop/import/import_module_registry.h"
#include "core/desktop/import/import_sheet_selection.h"
#include "core/desktop/import/import_time_slice.h"
#include "core/desktop/import/workbook_reader.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/sync/sync_manager.h"
#include "core/sync/sync_queue_item_model.h"
#include "core/sync/sync_queue_store.h"
#include "veltra/platform/document_store.h"

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QPointer>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace veltra::desktop {

namespace {

// A missing key and a null both give an empty string. Any other value that is not a string is
// given as its JSON text, so the number 12 becomes "12" and can be compared with a string id.
QString workflowField(const Json &row, const char *key)
{
    const auto it = row.find(key);
    if (it == row.end() || it->is_null()) {
        return {};
    }
    return it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
}

void workflowTrace(const QString &line)
{
    qDebug().noquote() << QStringLiteral("[E2E] ") + line;
}

struct WorkflowQueueItems
{
    std::vector<sync::SyncQueueItemModel> items;
    // Set when a row could not be decoded; items then holds only the rows before it, so this has
    // to be looked at first.
    std::exception_ptr failure;
};

// Decodes queue rows on a worker thread; a row that cannot be read fails the whole, as the queue's reads do.
WorkflowQueueItems workflowDecodeItems(std::vector<Json> rows)
{
    WorkflowQueueItems out;
    try {
        out.items.reserve(rows.size());
        for (const Json &row : rows) {
            out.items.push_back(sync::SyncQueueItemModel::fromMap(row));
        }
    } catch (...) {
        // Carried as a value, the exception keeps its type for the awaiting side. One that left a
        // QtConcurrent function without being a QException would arrive as QUnhandledException.
        out.failure = std::current_exception();
    }
    return out;
}

} // namespace

// Failure is told through content.error, with headers and rows left empty. The module key only
// helps to recognise the header row.
ImportFileContent importReadFileContent(const QByteArray &bytes, const QString &fileName, const QString &moduleKey,
                                        const QString &temporaryFolder)
{
    ImportFileContent content;
    const WorkbookReadResult read = WorkbookReader::read(bytes, fileName, temporaryFolder);
    if (!read.ok()) {
        content.error = read.error;
        return content;
    }
    // The pointer leads into read.sheets, so read has to stay alive until the rows have been
    // selected.
    const WorkbookSheet *sheet = importChooseSheet(read.sheets);
    if (!sheet) {
        content.error = QStringLiteral("File is empty or invalid.");
        return content;
    }
    ImportSheetSelection selection = importSelectRows(*sheet, moduleKey);
    // A sheet without text gives a selection without headers and gets the same message as a
    // workbook without sheets.
    if (selection.headers.empty()) {
        content.error = QStringLiteral("File is empty or invalid.");
        return content;
    }
    content.headers = std::move(selection.headers);
    content.rows = std::move(selection.rows);
    content.rowNumbers = std::move(selection.rowNumbers);
    return content;
}

// Quotes are doubled before the field is wrapped; the other way round, the enclosing quotes would
// be doubled too. The text a"b becomes "a""b", and plain text without comma, quote or line break
// stays as it is.
QString importCsvEscape(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    if (escaped.contains(QLatin1Char(',')) || escaped.contains(QLatin1Char('"')) || escaped.contains(QLatin1Char('\n'))
        || escaped.contains(QLatin1Char('\r'))) {
        escaped = QLatin1Char('"') + escaped + QLatin1Char('"');
    }
    return escaped;
}

// The headers Name and "Class, section" give the line Name,"Class, section" with a line feed; a
// module without headers gives just the line feed.
QString importSampleCsv(const ImportModuleDefinition &module)
{
    QStringList fields;
    for (const QString &header : module.templateHeaders) {
        fields << importCsvEscape(header);
    }
    return fields.join(QLatin1Char(',')) + QLatin1Char('\n');
}

ImportConfirmedRun::ImportConfirmedRun(Services services, Progress progress)
    : m_services(std::move(services))
    , m_progress(std::move(progress))
{
}

// The parameters are taken by value because the coroutine suspends many times, and references to
// the caller's strings could dangle by then.
QCoro::Task<ImportDashboardReport> ImportConfirmedRun::run(QString moduleKey, ImportPreviewReport preview,
                                                           QString fileName, QString fileBase64, QString schoolId,
                                                           QString userId)
{
    // From these copies on the coroutine uses no member, so it does not depend on this object
    // while it is suspended.
    const Services s = m_services;
    const Progress progress = m_progress;
    const auto report = [&progress](const QString &step, int done = 0, int total = 0) {
        if (progress) {
            progress(ImportRunProgress {step, done, total});
        }
    };
    const std::shared_ptr<const ImportModuleDefinition> module = ImportModuleRegistry::require(moduleKey);

    report(QStringLiteral("Saving records on this device…"));
    // Logged before the commit because preview is moved into that call.
    workflowTrace(QStringLiteral("step 2 commitImport module=%1 valid=%2").arg(moduleKey).arg(preview.validRowCount));
    // Named first: a temporary inside a co_await expression is destroyed twice by GCC 12.
    const QString storedName = fileName.isEmpty() ? QStringLiteral("Unknown") : fileName;
    const ImportDashboardReport committed
        = co_await s.engine->commitImport(fileBase64, moduleKey, storedName, std::move(preview), schoolId, userId);
    const QString batchId = committed.batchId;
    if (committed.importedCount <= 0) {
        throw ImportStateError("FAILED STEP 2: importedRows=0 file=enterprise_import_engine commitImport");
    }

    report(QStringLiteral("Checking the saved records…"));
    // The database, cache, queue and sync manager are all taken from the bootstrap only after this
    // await.
    co_await s.bootstrap->ensureInitialized();
    {
        // Confirms the commit's report against the stored records of this school and batch. Only a
        // count of zero fails; the number itself is just logged.
        const ImportBatchScan scan {module->entityType, schoolId, QStringLiteral("importBatchId"), batchId};
        const size_t local = co_await importCountBatchRows(s.bootstrap->localDb(), scan);
        workflowTrace(QStringLiteral("step 3 local rows=%1 batch=%2").arg(local).arg(batchId));
        if (local == 0) {
            throw ImportStateError(QStringLiteral("FAILED STEP 3: LocalDatabase has 0 %1 for batch %2\n"
                                                  "file=student_import_screen after commitImport\n"
                                                  "reason=putAll did not persist importBatchId rows")
                                       .arg(database::localEntityTypeName(module->entityType), batchId)
                                       .toStdString());
        }
    }
    const std::shared_ptr<sync::SyncQueueStore> queue = s.bootstrap->syncQueue();
    // Used before and after the upload: both reads must cover the same items, since their
    // difference tells which ones left the queue.
    const ImportBatchScan queueScan {database::LocalEntityType::syncQueue, std::nullopt, QStringLiteral("batchId"), batchId};
    // The records the batch queued for upload, by id.
    QSet<QString> queuedIds;
    {
        const std::vector<Json> queuedRows = co_await importBatchRows(s.bootstrap->localDb(), queueScan);
        for (const Json &item : queuedRows) {
            queuedIds.insert(workflowField(item, "entityId"));
        }
        const size_t queued = queuedRows.size();
        workflowTrace(QStringLiteral("step 4 queued=%1").arg(queued));
        if (queued == 0) {
            throw ImportStateError(QStringLiteral("FAILED STEP 4: SyncQueue empty for batch %1\n"
                                                  "file=student_import_screen\n"
                                                  "reason=enqueue did not create queue rows (or wrong LocalDatabase instance)")
                                       .arg(batchId)
                                       .toStdString());
        }
    }
    // By now the records are stored and queued, so a cache that could not be dropped is logged and
    // the upload goes ahead.
    try {
        co_await s.bootstrap->cache()->invalidateModuleCaches(schoolId);
    } catch (const std::exception &error) {
        workflowTrace(QStringLiteral("cache drop failed: ") + QString::fromUtf8(error.what()));
    }

    // Two runs, so that what was queued while another sync was draining goes up too.
    const std::shared_ptr<sync::SyncManager> manager = s.bootstrap->syncManager();
    // The pending items are asked for without a batch id, so the total can include work queued by
    // others.
    const int total = int((co_await queue->pending()).size());
    report(QStringLiteral("Uploading to the cloud…"), 0, total);
    QMetaObject::Connection watch;
    if (progress && total > 0) {
        // With the manager as context object the connection ends with it. The callback is captured
        // by value, so it does not refer to this coroutine's frame.
        watch = QObject::connect(manager.get(), &sync::SyncManager::statusChanged, manager.get(),
                                 [progress, total](const sync::HybridSyncStatus &status) {
                                     if (status.currentPhase == QLatin1String("upload")) {
                                         // With a total of 120 and 45 still pending, 75 are done.
                                         // Items queued meanwhile can lift the pending count to
                                         // 130, and the clamp then shows 0 instead of -10.
                                         const int done = std::clamp(int(total - status.pendingCount), 0, total);
                                         progress(ImportRunProgress {QStringLiteral("Uploading to the cloud…"), done, total});
                                     }
                                 });
    }
    // The failure is held back so that the progress connection is cut on both paths; otherwise
    // later syncs would go on calling this run's callback.
    std::exception_ptr uploadFailure;
    try {
        co_await manager->uploadPending();
        co_await manager->uploadPending();
    } catch (...) {
        uploadFailure = std::current_exception();
    }
    // Without a progress callback or pending items the connection was never made, and
    // disconnecting an empty one does nothing.
    QObject::disconnect(watch);
    if (uploadFailure) {
        std::rethrow_exception(uploadFailure);
    }

    report(QStringLiteral("Checking the upload…"));
    std::vector<sync::SyncQueueItemModel> completed;
    std::vector<sync::SyncQueueItemModel> failed;
    int pending = 0;
    std::vector<Json> batchRows = co_await importBatchRows(s.bootstrap->localDb(), queueScan);
    // The items travel behind a pointer: awaiting a future copies its value.
    QFuture<std::shared_ptr<WorkflowQueueItems>> decoding = QtConcurrent::run(
        [](std::vector<Json> rows) { return std::make_shared<WorkflowQueueItems>(workflowDecodeItems(std::move(rows))); },
        std::move(batchRows));
    const std::shared_ptr<WorkflowQueueItems> decoded = co_await decoding;
    if (decoded->failure) {
        std::rethrow_exception(decoded->failure);
    }
    // An item gone from the queue since it was queued went up in a synchronisation run that went on meanwhile
    // and cleared its completed items (failed and pending ones stay): its record is checked in the cloud as
    // the completed ones are.
    for (const sync::SyncQueueItemModel &item : decoded->items) {
        // If A, B and C were queued and B and C are still there, only A remains in the set. This
        // has to come before the next loop, which moves the items out.
        queuedIds.remove(item.entityId);
    }
    for (sync::SyncQueueItemModel &item : decoded->items) {
        switch (item.status) {
        case sync::SyncOperationStatus::completed:
            completed.push_back(std::move(item));
            break;
        case sync::SyncOperationStatus::failed:
        // Dead-lettered items count as failed, so one of them is enough to end the run below.
        case sync::SyncOperationStatus::deadLetter:
            failed.push_back(std::move(item));
            break;
        case sync::SyncOperationStatus::pending:
            ++pending;
            break;
        default:
            break;
        }
    }
    workflowTrace(QStringLiteral("step 5 completed=%1 cleared=%2 pending=%3 failed=%4")
                      .arg(completed.size())
                      .arg(queuedIds.size())
                      .arg(pending)
                      .arg(failed.size()));
    // Failures are looked at before pending items, so a batch with both reports the failure. The
    // message names the first failed item only.
    if (!failed.empty()) {
        throw ImportStateError(QStringLiteral("FAILED STEP 5/6/7: queue upload failed\nentityId=%1\nerror=%2\n"
                                              "file=lib/core/sync/sync_manager _uploadOne")
                                   .arg(failed.front().entityId, failed.front().lastError.value_or(QString()))
                                   .toStdString());
    }
    if (pending > 0) {
        throw ImportStateError(QStringLiteral("FAILED STEP 5: %1 still PENDING after upload\n"
                                              "file=lib/core/sync/sync_manager uploadPending\n"
                                              "reason=queue not drained (concurrent sync or upload skipped)")
                                   .arg(pending)
                                   .toStdString());
    }
    std::vector<QString> uploadedIds;
    uploadedIds.reserve(completed.size());
    for (const sync::SyncQueueItemModel &item : completed) {
        uploadedIds.push_back(item.entityId);
    }
    for (const QString &id : std::as_const(queuedIds)) {
        // An empty id would give a document path that ends after the collection's slash.
        if (!id.isEmpty()) {
            uploadedIds.push_back(id);
        }
    }
    if (uploadedIds.empty()) {
        throw ImportStateError("FAILED STEP 5: zero completed queue items\nfile=lib/core/sync/sync_manager uploadPending");
    }

    report(QStringLiteral("Checking the cloud records…"), 0, int(uploadedIds.size()));
    QStringList wrong;
    // Bounds how many reads are under way at once: 130 ids are read as 64, 64 and 2.
    constexpr size_t kCheckChunk = 64;
    ImportTimeSlice slice;
    for (size_t start = 0; start < uploadedIds.size(); start += kCheckChunk) {
        // Called between chunks, when no read of this loop is outstanding.
        co_await slice.breathe();
        const size_t end = std::min(uploadedIds.size(), start + kCheckChunk);
        std::vector<QCoro::Task<platform::PlatformResult<platform::DocumentSnapshot>>> reads;
        for (size_t i = start; i < end; ++i) {
            // A QCoro task starts when it is created, so the chunk's reads overlap and the loop
            // below merely collects them.
            reads.push_back(s.cloud->get(module->collection + QLatin1Char('/') + uploadedIds[i]));
        }
        for (size_t i = start; i < end; ++i) {
            // The reads vector is new for each chunk: id 70 belongs to the second one, which
            // starts at 64, and is found at reads[6].
            const auto read = co_await std::move(reads[i - start]);
            const QString &id = uploadedIds[i];
            // A read that failed and a document that does not exist are treated alike, and both
            // are listed by the bare id.
            if (!read || !read->exists) {
                wrong << id;
                continue;
            }
            // A record without a schoolId yields an empty string, so for a non-empty school it is
            // listed as wrong too.
            const QString school = workflowField(read->data, "schoolId");
            if (school != schoolId) {
                wrong << id + QStringLiteral("(wrongSchool=") + school + QLatin1Char(')');
            }
        }
        report(QStringLiteral("Checking the cloud records…"), int(end), int(uploadedIds.size()));
    }
    // Thrown only after the last chunk, so that the message lists every id that did not pass.
    if (!wrong.isEmpty()) {
        throw ImportStateError(QStringLiteral("FAILED STEP 8: Firestore missing/wrong school for %1\ncollection=%2")
                                   .arg(wrong.join(QStringLiteral(", ")), module->collection)
                                   .toStdString());
    }
    workflowTrace(QStringLiteral("step 8 cloud verified=%1 batch=%2").arg(uploadedIds.size()).arg(batchId));
    // The report is the commit's own, unchanged; the later steps only decide whether it is
    // returned.
    co_return committed;
}

} // namespace veltra::desktop
