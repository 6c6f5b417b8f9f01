/*
 * Takes spreadsheet rows through preview, commit and rollback. The preview maps headers to field
 * keys and sorts the rows into valid, invalid and duplicate ones; the commit turns the valid ones
 * into records, stores them, queues an upload for each and writes a history row; the rollback
 * takes a committed batch back, here and in the cloud. The batch id made by the preview ties these
 * together, as records, queue items and history are all found again by it. Work on plain values
 * runs on worker threads, while the stores and the id generator are used from the calling
 * coroutine.
 */
#include "core/desktop/import/enterprise_import_engine.h"

#include "core/database/local_database.h"
#include "core/desktop/import/entity_custom_field_service.h"
#include "core/desktop/import/entity_extras_store.h"
#include "core/desktop/import/import_batch_scan.h"
#include "core/desktop/import/import_module_registry.h"
#include "core/desktop/import/import_time_slice.h"
#include "core/desktop/import/smart_import_mapper.h"
#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/sync/sync_manager.h"
#include "core/sync/sync_queue_store.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/failure_watch.h"

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QtConcurrent/QtConcurrentRun>
#include <QSet>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>

namespace veltra::desktop {

using database::LocalEntityType;

namespace {

// Both rows of a batch live in the settings table, and the prefix tells them apart: batch "b1" has
// "import_history_b1" for its record and "import_file_b1" for the uploaded file. getImportHistory
// picks its rows by the first prefix, so changing it would hide the batches already stored.
const QString kEngineHistoryPrefix = QStringLiteral("import_history_");
const QString kEngineFilePrefix = QStringLiteral("import_file_");

std::string engineStd(const QString &text)
{
    return text.toStdString();
}

// A string comes back without JSON quotes and null as empty text; other values come back as their
// JSON, so the number 5 gives "5" and true gives "true".
QString engineText(const Json &value)
{
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    if (value.is_null()) {
        return {};
    }
    return QString::fromStdString(value.dump());
}

// The trimmed text of a field, empty when absent.
QString engineField(const Json &map, const QString &key)
{
    if (!map.is_object()) {
        return {};
    }
    const auto it = map.find(engineStd(key));
    // A missing key, a null and a blank string all come out empty, so callers treat the three
    // alike.
    return it == map.end() ? QString() : engineText(*it).trimmed();
}

// The queue's batch of a rollback's cloud deletions.
QString engineRollbackBatch(const QString &batchId)
{
    // Differs from the id of the batch's uploads, so that settleRollback looks at the deletions
    // only: the uploads of "b1" stay under "b1" while its deletions go under "rollback_b1".
    return QStringLiteral("rollback_") + batchId;
}

Json engineSettingsRow(const QString &id, const QString &valueJson)
{
    // The id serves getById and the key serves the prefix test in getImportHistory, so both must
    // hold the same text. The row carries no school, which is why readers take the school from the
    // decoded history record.
    return Json {{"id", engineStd(id)}, {"key", engineStd(id)}, {"valueJson", engineStd(valueJson)}};
}

Json engineRowsJson(const std::vector<Json> &rows)
{
    // Starts as an explicit array, so that a list without rows is written as [] and not as null.
    Json array = Json::array();
    for (const Json &row : rows) {
        array.push_back(row);
    }
    return array;
}

Json engineEmptyRow(int spreadsheetRow)
{
    // The name is set here because an empty row skips engineNameRejected; spreadsheet row 5 is
    // listed as "Row 5".
    return Json {{"_row", spreadsheetRow},
                 {"_error", "Row empty or columns not mapped. Use Import Mapping Preview."},
                 {"name", engineStd(QStringLiteral("Row ") + QString::number(spreadsheetRow))}};
}

// "name" for the lists of rejected rows: firstName, else fatherName, else "Row n".
void engineNameRejected(Json &row, int spreadsheetRow)
{
    // Only the presence of the key counts, so a name already in the row stays whatever its value
    // is.
    if (row.contains("name")) {
        return;
    }
    if (row.contains("firstName")) {
        row["name"] = row["firstName"];
    } else if (row.contains("fatherName")) {
        row["name"] = row["fatherName"];
    } else {
        row["name"] = engineStd(QStringLiteral("Row ") + QString::number(spreadsheetRow));
    }
}

// Removes the rows of the batch; each removal changes memory at once and their table writes fold into one.
QCoro::Task<> engineDeleteBatch(std::shared_ptr<database::LocalDatabase> db, LocalEntityType type,
                                std::vector<Json> rows, QString batchId)
{
    std::vector<QCoro::Task<>> removals;
    for (const Json &row : rows) {
        // The batch id must not be empty: a row that was never imported has no importBatchId,
        // reads as empty text here and would match.
        if (engineField(row, QStringLiteral("importBatchId")) == batchId) {
            removals.push_back(db->hardDelete(type, engineField(row, QStringLiteral("id"))));
        }
    }
    for (auto &removal : removals) {
        co_await std::move(removal);
    }
}

// The classification of the data rows: pure work on values, run on a worker thread.
struct EnginePreviewWork
{
    std::shared_ptr<const ImportModuleDefinition> module;
    MasterDataResolver resolver;
    // One field key per column, at the column's index; an empty key leaves the column out of the
    // rows.
    std::vector<QString> keys;
    // Entries of the form "key=value". It starts with the stored records' values and grows with
    // each row accepted as valid, so that repeats within the sheet are caught too.
    QSet<QString> known;
    std::vector<std::vector<Json>> rows;
    // The sheet's own number for each data row. It may be shorter than the rows; the rest are then
    // numbered by position.
    std::vector<int> rowNumbers;
};

// What the worker hands back for the calling thread to finish. The rows counted in emptyRows are
// also in the report's invalid rows; the count is kept apart for the log.
struct EnginePreviewOutcome
{
    ImportPreviewReport report;
    int emptyRows = 0;
    // Valid rows that need a generated id.
    std::vector<size_t> needIds;
};

// Puts each row into exactly one of the three lists, in the order of the sheet. The steps build on
// each other: cells become fields, fields are canonicalized and normalized, then validated, then
// class and section are resolved, and only then is the row compared with known values. The work is
// taken by value, so the worker owns all the rows it changes.
EnginePreviewOutcome enginePreviewRows(EnginePreviewWork work)
{
    const std::shared_ptr<const ImportModuleDefinition> &module = work.module;
    const MasterDataResolver &resolver = work.resolver;
    const std::vector<QString> &keys = work.keys;
    QSet<QString> &known = work.known;
    const std::vector<std::vector<Json>> &rows = work.rows;
    EnginePreviewOutcome out;
    out.report.totalRowCount = int(rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        // Without a given number the rows are counted as if a header sat in row 1, so the first
        // data row (index 0) is row 2 and index 3 is row 5.
        const int spreadsheetRow = r < work.rowNumbers.size() ? work.rowNumbers[r] : int(r) + 2;
        const std::vector<Json> &cells = rows[r];
        Json row = Json::object();
        Json custom = Json::object();
        for (size_t i = 0; i < keys.size(); ++i) {
            const QString &key = keys[i];
            if (key.isEmpty()) {
                continue;
            }
            const auto text = i < cells.size() ? SmartImportMapper::cellToString(cells[i]) : std::nullopt;
            // Empty cells leave no field behind, so a row without a filled, mapped cell stays an
            // empty object and is recognised as such further down.
            if (!text || text->isEmpty()) {
                continue;
            }
            const std::string k = engineStd(key);
            // Custom fields gather in an object of their own. When two columns share a custom key
            // the last filled one wins, unlike the plain fields below.
            if (key.startsWith(QLatin1String("cf_"))) {
                custom[k] = engineStd(*text);
            } else if (!row.contains(k)) {
                // The first filled column wins when several map to the same field: with the cells
                // "", "123" and "456" the field becomes "123".
                row[k] = engineStd(*text);
            }
        }
        if (!custom.empty()) {
            row["customFields"] = std::move(custom);
        }
        if (module->canonicalize) {
            // Runs before the validator and the duplicate search, so that both see the canonical
            // fields.
            module->canonicalize(row);
        }
        if (module->usesClassSection) {
            // Reading row["classId"] with the index operator adds a null entry when the key is
            // missing. The check prevents that, as such an entry would keep an otherwise empty row
            // from being counted as empty below.
            if (const QString v = engineField(row, QStringLiteral("classId")); !v.isEmpty()) {
                row["classId"] = engineStd(MasterDataResolver::normalizeClass(engineText(row["classId"])));
            }
            if (const QString v = engineField(row, QStringLiteral("sectionId")); !v.isEmpty()) {
                row["sectionId"] = engineStd(MasterDataResolver::normalizeSection(engineText(row["sectionId"])));
            }
        }
        // A row that holds nothing but custom fields is not empty here; it goes on to the
        // validator and the identity check, which give it a more exact reason.
        if (row.empty()) {
            out.report.invalidRows.push_back(engineEmptyRow(spreadsheetRow));
            ++out.emptyRows;
            continue;
        }

        // A module without a validator passes every row on to the identity check. A validator's
        // message, when there is one, is kept and the identity check is skipped.
        std::optional<QString> failure = module->validator ? module->validator(row) : std::nullopt;
        if (!failure) {
            // One filled identity field is enough. The test is false for an empty list, so a
            // module has to name at least one identity field for its rows to be accepted.
            const bool identified = std::any_of(module->identityFields.cbegin(), module->identityFields.cend(),
                                                [&row](const QString &f) { return !engineField(row, f).isEmpty(); });
            if (!identified) {
                failure = QStringLiteral("Missing required identity fields for ") + module->title + QLatin1Char('.');
            }
        }
        // Comes after the validator, which therefore sees the normalized text of the sheet and not
        // the resolved value. Text that the resolver does not know is kept as it is.
        if (module->usesClassSection) {
            if (const QString v = engineField(row, QStringLiteral("classId")); !v.isEmpty()) {
                row["classId"] = engineStd(resolver.resolveClass(v).value_or(v));
            }
            if (const QString v = engineField(row, QStringLiteral("sectionId")); !v.isEmpty()) {
                row["sectionId"] = engineStd(resolver.resolveSection(v).value_or(v));
            }
        }
        // The field name is part of each entry, so the same value in two different fields does not
        // collide: a phone of 555 is looked up as "phone=555". The search stops at the first key
        // that matches, and that entry becomes the reason shown.
        QString hit;
        for (const QString &key : module->dedupeKeys) {
            const QString value = engineField(row, key);
            if (!value.isEmpty() && known.contains(key + QLatin1Char('=') + value)) {
                hit = key + QLatin1Char('=') + value;
                break;
            }
        }
        if (!hit.isEmpty() || failure) {
            // The spreadsheet row travels with every rejected row, so the screen and the error workbook can
            // point at it.
            row["_row"] = spreadsheetRow;
            // A match outranks a failed validation: a row with both goes to the duplicates with a
            // reason such as "Duplicate (phone=555)", and its validation message is dropped.
            row["_error"] = engineStd(hit.isEmpty() ? *failure : QStringLiteral("Duplicate (") + hit + QLatin1Char(')'));
            engineNameRejected(row, spreadsheetRow);
            (hit.isEmpty() ? out.report.invalidRows : out.report.duplicateRows).push_back(std::move(row));
            continue;
        }
        // The size of the list before the row is pushed is the index the row will get, so nothing
        // may be pushed to the valid rows between here and the end of the loop.
        if (!row.contains("id")) {
            // Ids come from the shared generator on the calling thread, once the rows are classified.
            out.needIds.push_back(out.report.validRows.size());
        }
        // Only accepted rows register their values. If an invalid row and a later valid one share
        // a phone number, the later one is kept; if both are valid, the second is the duplicate.
        for (const QString &key : module->dedupeKeys) {
            const QString value = engineField(row, key);
            if (!value.isEmpty()) {
                known.insert(key + QLatin1Char('=') + value);
            }
        }
        out.report.validRows.push_back(std::move(row));
    }
    return out;
}

// The records of a commit built from the valid rows: pure work on values, run on a worker thread.
struct EngineCommitWork
{
    std::shared_ptr<const ImportModuleDefinition> module;
    // Runs parallel to ids: ids[i] belongs to rows[i], so both must be cut at the same positions.
    std::vector<Json> rows;
    QStringList ids;
    QString schoolId;
    QString now;
    QString userId;
    QString batchId;
    QString fileName;
};

struct EngineCommitRecords
{
    std::vector<Json> records;
    // A copy of each record for the local store, which takes its rows by value.
    std::vector<Json> stored;
    // Carried as a value instead of being thrown from the worker, so that the commit can wait for
    // all the parts before it reports the first failure.
    std::exception_ptr failure;
};

// Runs the module's rowMapper over one part of the rows and adds the sync fields. When a row
// throws, the records made before it stay in the result and the copies are not made; the caller
// drops both on a failure.
EngineCommitRecords engineCommitRecords(EngineCommitWork work)
{
    EngineCommitRecords out;
    try {
        out.records.reserve(work.rows.size());
        for (size_t i = 0; i < work.rows.size(); ++i) {
            const Json &row = work.rows[i];
            // Every record belongs to the importing school, whatever a column of the sheet says.
            const ImportRowMapperArgs args {row, work.ids[qsizetype(i)], work.schoolId, work.now, work.userId,
                                            work.batchId, work.fileName};
            Json map = work.module->rowMapper(args);
            map["dirty"] = true;
            map["syncStatus"] = "pending";
            // Only a JSON integer counts as a version: 3 is kept, while the text "3" or a missing
            // field gives 1.
            map["version"] = row.contains("version") && row["version"].is_number_integer() ? row["version"] : Json(1);
            // Copied once the version is set, so the upload carries it, while the local sync marks
            // are taken out. Removing "payload" keeps one that the mapper may have set from being
            // nested inside the new one.
            Json payload = map;
            payload.erase("payload");
            payload.erase("dirty");
            payload.erase("syncStatus");
            map["payload"] = std::move(payload);
            out.records.push_back(std::move(map));
        }
        // The two lists part ways after this: the copies are moved into the local store, and the
        // records go on to the extras, the linking and the upload queue.
        out.stored = out.records;
    } catch (...) {
        out.failure = std::current_exception();
    }
    return out;
}

struct EngineQueueRequests
{
    std::vector<sync::SyncQueueStore::Enqueue> requests;
    // Set when a record has no usable id. The requests collected until then are incomplete and
    // must not be queued.
    bool missingId = false;
};

// One INSERT upload per record, of its payload (moved out of the record, which is not used again); pure
// work on values, run on a worker thread.
EngineQueueRequests engineQueueRequests(std::vector<Json> records, const QString &collection,
                                        const QString &schoolId, const QString &batchId)
{
    EngineQueueRequests out;
    out.requests.reserve(records.size());
    for (Json &result : records) {
        const auto idIt = result.find("id");
        // The id has to be a string with at least one character. The first record that fails this
        // ends the whole part, and commitImport then gives up before any request of any part is
        // queued.
        if (idIt == result.end() || !idIt->is_string() || idIt->get<std::string>().empty()) {
            out.missingId = true;
            return out;
        }
        sync::SyncQueueStore::Enqueue request;
        request.entityId = QString::fromStdString(idIt->get<std::string>());
        request.entityType = collection;
        request.operation = QStringLiteral("INSERT");
        const auto payload = result.find("payload");
        // A record without a payload object is uploaded whole, as a copy, local sync marks
        // included.
        request.payload = payload != result.end() && payload->is_object() ? std::move(*payload) : result;
        // Still readable after the line above, which moves only the payload out of the record. The
        // importing school steps in when the record names none.
        const QString rowSchool = engineField(result, QStringLiteral("schoolId"));
        request.schoolId = rowSchool.isEmpty() ? schoolId : rowSchool;
        request.priority = 1;
        // The commit counts its queue items by this id, and undoCommit and the rollback take them
        // back by it.
        request.batchId = batchId;
        out.requests.push_back(std::move(request));
    }
    return out;
}

// Stores the records in slices of rows, letting the event loop turn between them; the slices' table
// writes run together and fold into few. Every row is in memory when the first returns, with the writes
// still running (the caller awaits them); the second awaits them too.
QCoro::Task<std::vector<QCoro::Task<>>> engineStartStoringRecords(std::shared_ptr<database::LocalDatabase> db,
                                                                    LocalEntityType type, std::vector<Json> rows)
{
    // Limits how many rows are taken in before the event loop may turn: 150 rows go in as slices
    // of 64, 64 and 22.
    constexpr size_t kEngineStoreSlice = 64;
    ImportTimeSlice slice;
    std::vector<QCoro::Task<>> writes;
    for (size_t start = 0; start < rows.size(); start += kEngineStoreSlice) {
        const size_t end = std::min(rows.size(), start + kEngineStoreSlice);
        // The rows are moved out slice by slice, so each one is handed to the store without a
        // further copy here.
        std::vector<Json> part(std::make_move_iterator(rows.begin() + std::ptrdiff_t(start)),
                               std::make_move_iterator(rows.begin() + std::ptrdiff_t(end)));
        writes.push_back(db->putAll(type, std::move(part)));
        co_await slice.breathe();
    }
    co_return writes;
}

QCoro::Task<> engineStoreRecords(std::shared_ptr<database::LocalDatabase> db, LocalEntityType type,
                                 std::vector<Json> rows)
{
    std::vector<QCoro::Task<>> writes = co_await engineStartStoringRecords(std::move(db), type, std::move(rows));
    co_await importAwaitAll(std::move(writes));
}

} // namespace

// Shared between the engine and its running coroutines: each public method takes its own reference
// first, so these members outlive an engine destroyed while a call is suspended.
struct EnterpriseImportEngine::Impl
{
    std::shared_ptr<database::LocalDatabase> db;
    MasterDataResolver resolver;
    // May be null. History is then kept in the local store only, and a rollback works from this
    // device's rows without asking the cloud.
    std::shared_ptr<platform::DocumentStore> cloud;
    // Not owned, so it has to outlive the engine and its running calls. The constructor puts the
    // shared instance here when it is given null.
    hybrid::HybridOfflineBootstrap *bootstrap = nullptr;
    EntityCustomFieldService customFields;

    // cloud copies the store handle before customFields takes it over with a move. Members are
    // initialised in the order of their declaration, so declaring customFields ahead of cloud
    // would leave cloud null.
    Impl(std::shared_ptr<database::LocalDatabase> localDb, MasterDataResolver r,
         std::shared_ptr<platform::DocumentStore> c, hybrid::HybridOfflineBootstrap *b)
        : db(std::move(localDb))
        , resolver(r)
        , cloud(c)
        , bootstrap(b ? b : &hybrid::HybridOfflineBootstrap::instance())
        , customFields(std::move(c))
    {
    }

    // Waits for the bootstrap's start-up before taking the queue from it, so a caller can ask at
    // any point.
    QCoro::Task<std::shared_ptr<sync::SyncQueueStore>> queue()
    {
        co_await bootstrap->ensureInitialized();
        co_return bootstrap->syncQueue();
    }

    // The decoded history row of a batch of the school, or none.
    QCoro::Task<std::optional<ImportHistoryRecord>> history(QString batchId, QString schoolId)
    {
        // A missing row, one that does not decode and one of another school all give none, so
        // callers cannot tell these cases apart.
        const QString rowId = kEngineHistoryPrefix + batchId;
        const auto row = co_await db->getById(LocalEntityType::settings, rowId);
        if (!row || !row->is_object()) {
            co_return std::nullopt;
        }
        std::optional<ImportHistoryRecord> record;
        try {
            const auto parsed = Json::parse(engineField(*row, QStringLiteral("valueJson")).toStdString());
            record = ImportHistoryRecord::fromMap(parsed);
        } catch (const std::exception &) {
            co_return std::nullopt;
        }
        // The row id says nothing about the school, so this comparison is what keeps one school
        // from reading, deleting or rolling back a batch of another by its id.
        if (record->schoolId.trimmed() != schoolId.trimmed()) {
            co_return std::nullopt;
        }
        co_return record;
    }

    // Stores the history row of the record and writes its map to the cloud's history (a failure there is
    // printed and ignored).
    QCoro::Task<> storeHistory(ImportHistoryRecord record)
    {
        Json historyRow = engineSettingsRow(kEngineHistoryPrefix + record.batchId, record.toJson());
        // The local row goes first and its failure is passed on to the caller; the cloud copy
        // comes after it and cannot stop the operation by answering with an error.
        co_await db->put(LocalEntityType::settings, std::move(historyRow));
        if (cloud) {
            platform::SetOptions merge;
            merge.merge = true;
            const QString path = QStringLiteral("import_history/") + record.batchId;
            Json map = record.toMap();
            const auto written = co_await cloud->set(path, std::move(map), merge);
            if (!written) {
                const QString unwritten = QStringLiteral("[ImportEngine] import_history cloud write: ") + written.error().toString();
                platform::noteWatchedFailure(unwritten);
                qDebug().noquote() << unwritten;
            }
        }
    }

    // A rollback waiting for its cloud deletions becomes "Rolled Back" once every one of them has gone up;
    // answers the record as it now stands.
    QCoro::Task<ImportHistoryRecord> settleRollback(ImportHistoryRecord record)
    {
        co_await bootstrap->ensureInitialized();
        const ImportBatchScan scan {LocalEntityType::syncQueue, std::nullopt, QStringLiteral("batchId"),
                                    engineRollbackBatch(record.batchId)};
        // Read from the bootstrap's store, where the queue keeps its items, and not from the
        // engine's own, which may be a different one.
        const std::vector<Json> items = co_await importBatchRows(bootstrap->localDb(), scan);
        // True for an empty list as well, so a rollback that queued no deletions is settled at
        // once.
        const bool done = std::all_of(items.cbegin(), items.cend(), [](const Json &item) {
            return engineField(item, QStringLiteral("status")) == QLatin1String("completed");
        });
        // One item with any other status keeps the record pending. Nothing is written then, and
        // getImportHistory asks again the next time the history is read.
        if (!done) {
            co_return record;
        }
        record.status = QString::fromLatin1(ImportHistoryRecord::kRolledBack);
        co_await storeHistory(record);
        co_return record;
    }

    // Removes what a failed commit wrote: the batch's records and their extras, its queue items and its
    // stored file and history rows. Each step goes on when an earlier one fails.
    QCoro::Task<> undoCommit(std::shared_ptr<const ImportModuleDefinition> module, QString batchId, QString schoolId,
                             QStringList ids)
    {
        try {
            const std::optional<QString> school = schoolId;
            // The rows are read back from the store instead of being taken from the commit's own
            // list, so only what really arrived there is removed.
            const std::vector<Json> rows = co_await db->getAll(module->entityType, school);
            co_await engineDeleteBatch(db, module->entityType, rows, batchId);
        } catch (const std::exception &error) {
            qDebug().noquote() << QStringLiteral("[ImportEngine] undo records: ") + QString::fromUtf8(error.what());
        }
        // Covers the ids of the whole batch, including rows whose extras had not been put yet when
        // the commit failed.
        for (const QString &id : ids) {
            EntityExtrasStore::instance().put(module->key, id, {});
        }
        try {
            const auto q = co_await queue();
            co_await q->removeBatch(batchId);
        } catch (const std::exception &error) {
            qDebug().noquote() << QStringLiteral("[ImportEngine] undo queue: ") + QString::fromUtf8(error.what());
        }
        const QStringList prefixes {kEngineHistoryPrefix, kEngineFilePrefix};
        for (const QString &prefix : prefixes) {
            // Each prefix has its own try, so that a failure with the history row does not leave
            // the file row behind.
            try {
                const QString rowId = prefix + batchId;
                co_await db->hardDelete(LocalEntityType::settings, rowId);
            } catch (const std::exception &error) {
                qDebug().noquote() << QStringLiteral("[ImportEngine] undo history: ") + QString::fromUtf8(error.what());
            }
        }
    }
};

EnterpriseImportEngine::EnterpriseImportEngine(std::shared_ptr<database::LocalDatabase> localDb,
                                               MasterDataResolver resolver,
                                               std::shared_ptr<platform::DocumentStore> cloud,
                                               hybrid::HybridOfflineBootstrap *bootstrap)
    : m_impl(std::make_shared<Impl>(std::move(localDb), resolver, std::move(cloud), bootstrap))
{
    // Done in the constructor, so that the modules are in place before a method looks one up in
    // ImportModuleRegistry.
    bootstrapImportModules();
}

EnterpriseImportEngine::~EnterpriseImportEngine() = default;

// Decides a key for each column, collects the known values of the stored records, classifies the
// rows on a worker and then hands out the ids. It stores no records, but it is not free of
// effects: a column that matches no field goes to ensureField, which may need a definition for the
// school.
QCoro::Task<ImportPreviewReport> EnterpriseImportEngine::generatePreview(QString moduleKey,
                                                                         std::map<int, QString> columnOverrides,
                                                                         std::vector<Json> headers,
                                                                         std::vector<std::vector<Json>> rows,
                                                                         QString schoolId, std::vector<int> rowNumbers)
{
    const std::shared_ptr<Impl> d = m_impl;
    const std::shared_ptr<const ImportModuleDefinition> module = ImportModuleRegistry::require(moduleKey);

    QStringList headerTexts;
    for (const Json &header : headers) {
        headerTexts << SmartImportMapper::cellToString(header).value_or(engineText(header).trimmed());
    }
    qDebug().noquote() << QStringLiteral("[E2E] PREVIEW entity=%1 headers=%2").arg(moduleKey, headerTexts.join(QLatin1Char('|')));

    // Every key starts out empty, which means "leave this column out", so the loop only has to
    // fill the columns that are used.
    std::vector<QString> keys(size_t(headerTexts.size()));
    for (qsizetype i = 0; i < headerTexts.size(); ++i) {
        const auto override = columnOverrides.find(int(i));
        if (override != columnOverrides.end()) {
            const QString &chosen = override->second;
            if (chosen.isEmpty()) {
                // The user chose to skip the column.
                continue;
            }
            // A choice that is neither a custom key nor a field of this module is ignored, and the
            // column is mapped as if the user had chosen nothing.
            if (chosen.startsWith(QLatin1String("cf_")) || SmartImportMapper::isKnownField(chosen, moduleKey)) {
                keys[size_t(i)] = chosen;
                continue;
            }
        }
        // The mapper's proposal counts only when the module knows the field; otherwise the column
        // is treated as a custom field named after its header. A column with a blank header is
        // left out.
        const QString proposed = SmartImportMapper::mapColumn(moduleKey, headerTexts[i]);
        if (SmartImportMapper::isKnownField(proposed, moduleKey)) {
            keys[size_t(i)] = proposed;
            continue;
        }
        const QString label = headerTexts[i].trimmed();
        if (label.isEmpty()) {
            continue;
        }
        // The first filled cell of the column decides the data type. The sample stays null when
        // the column has no filled cell.
        Json sample;
        for (const auto &row : rows) {
            if (size_t(i) < row.size() && !SmartImportMapper::cellToString(row[size_t(i)]).value_or(QString()).isEmpty()) {
                sample = row[size_t(i)];
                break;
            }
        }
        const QString dataType = EntityCustomFieldService::inferDataType(sample);
        if (schoolId.trimmed().isEmpty()) {
            // Without a school there is no one to own a definition: the column keeps its key only.
            keys[size_t(i)] = EntityCustomFieldService::sanitizeKey(label);
        } else {
            keys[size_t(i)] = co_await d->customFields.ensureField(module->key, label, schoolId, dataType, int(i));
        }
    }
    {
        QStringList mapped;
        for (const QString &key : keys) {
            mapped << key;
        }
        qDebug().noquote() << QStringLiteral("[E2E] PREVIEW mapped=%1 rows=%2 schoolId=%3")
                                  .arg(mapped.join(QLatin1Char('|')))
                                  .arg(rows.size())
                                  .arg(schoolId);
    }

    // Keys of the records already stored, then of the valid rows as they come.
    QSet<QString> known;
    {
        // Without a school the rows are compared with the records of all schools.
        const std::optional<QString> school = schoolId.isEmpty() ? std::nullopt : std::optional<QString>(schoolId);
        const std::vector<Json> existing = co_await d->db->getAll(module->entityType, school);
        for (const Json &record : existing) {
            // A stored record may hold a field at its top level, inside its payload or in both.
            // Values from both places are collected, so a match in either makes a row a duplicate.
            const Json *payload = record.contains("payload") && record["payload"].is_object() ? &record["payload"] : nullptr;
            for (const QString &key : module->dedupeKeys) {
                for (const Json *source : {&record, payload}) {
                    if (!source) {
                        continue;
                    }
                    const QString value = engineField(*source, key);
                    if (!value.isEmpty()) {
                        known.insert(key + QLatin1Char('=') + value);
                    }
                }
            }
        }
    }

    // The keys, known values, rows and row numbers are moved into the work and are not to be used
    // below. The module's canonicalize and validator run on the worker, so they must keep to the
    // row they are given and not touch objects of the calling thread.
    EnginePreviewWork work {module, d->resolver, std::move(keys), std::move(known), std::move(rows),
                            std::move(rowNumbers)};
    // The result travels behind a pointer: awaiting a future copies its value.
    QFuture<std::shared_ptr<EnginePreviewOutcome>> classifying = QtConcurrent::run(
        [](EnginePreviewWork input) { return std::make_shared<EnginePreviewOutcome>(enginePreviewRows(std::move(input))); },
        std::move(work));
    const std::shared_ptr<EnginePreviewOutcome> outcome = co_await classifying;
    ImportPreviewReport report = std::move(outcome->report);
    const int emptyRows = outcome->emptyRows;
    // Filled in the order of the sheet. A row that brought its own id is not in this list and
    // keeps it.
    for (const size_t index : outcome->needIds) {
        report.validRows[index]["id"] = engineStd(IdGenerator::instance().uuidV4());
    }
    report.validRowCount = int(report.validRows.size());
    // commitImport takes this id over unchanged, so one preview stands for one batch; previewing
    // the same sheet again starts another.
    report.batchId = IdGenerator::instance().uuidV4();
    qDebug().noquote() << QStringLiteral("[E2E] PREVIEW done total=%1 valid=%2 invalid=%3 duplicates=%4 empty=%5")
                              .arg(report.totalRowCount)
                              .arg(report.validRowCount)
                              .arg(report.invalidRows.size())
                              .arg(report.duplicateRows.size())
                              .arg(emptyRows);
    co_return report;
}

// Checks the input, makes the records on workers, stores them, links them, queues their uploads
// and writes the history last. A failure before the first store leaves nothing to undo; from there
// on it leads to undoCommit, and standard exceptions reach the caller as ImportStateError.
QCoro::Task<ImportDashboardReport> EnterpriseImportEngine::commitImport(QString fileBase64, QString moduleKey,
                                                                        QString fileName, ImportPreviewReport preview,
                                                                        QString schoolId, QString userId)
{
    const std::shared_ptr<Impl> d = m_impl;
    qDebug().noquote() << QStringLiteral("[IMPORT_TRACE] ENTER commitImport module=%1 batchId=%2").arg(moduleKey, preview.batchId);
    const std::shared_ptr<const ImportModuleDefinition> module = ImportModuleRegistry::require(moduleKey);
    schoolId = schoolId.trimmed();
    if (schoolId.isEmpty()) {
        throw ImportStateError("schoolId is required for import — login as School Admin with a school");
    }
    if (preview.validRows.empty()) {
        throw ImportStateError("No valid rows to import");
    }
    // Taken once, so that all records of the batch and its history row carry the same time.
    const QString now = toLocalIsoString(Clock::instance().now());
    const QString batchId = preview.batchId;
    qDebug().noquote() << QStringLiteral("[E2E] step 2a now=%1 batchId=%2").arg(now, batchId);

    // The ids first, on this thread: a row without one takes the shared generator's next.
    QStringList ids;
    ids.reserve(qsizetype(preview.validRows.size()));
    for (const Json &row : preview.validRows) {
        QString id = engineField(row, QStringLiteral("id"));
        if (id.isEmpty()) {
            id = IdGenerator::instance().uuidV4();
        }
        ids << id;
    }
    // The records are made on workers, a part of the rows each; the parts are joined in the sheet's order.
    std::vector<QFuture<std::shared_ptr<EngineCommitRecords>>> parts;
    {
        const size_t total = preview.validRows.size();
        // One part per full thousand rows, at least one and at most four. The size is rounded up
        // so that the loop makes no extra part: 2501 rows give two parts of 1251 and 1250, and
        // 9000 rows give four of 2250.
        const size_t partCount = std::clamp<size_t>(total / 1000, 1, 4);
        const size_t partSize = (total + partCount - 1) / partCount;
        for (size_t start = 0; start < total; start += partSize) {
            const size_t end = std::min(total, start + partSize);
            // Rows and ids are cut at the same positions, so each row keeps its id. The rows are
            // moved while ids is only copied, as undoCommit still needs the full list. Up to four
            // parts may run at once, so rowMapper must not change anything shared.
            EngineCommitWork work {module,
                                   std::vector<Json>(std::make_move_iterator(preview.validRows.begin() + std::ptrdiff_t(start)),
                                                     std::make_move_iterator(preview.validRows.begin() + std::ptrdiff_t(end))),
                                   ids.mid(qsizetype(start), qsizetype(end - start)),
                                   schoolId,
                                   now,
                                   userId,
                                   batchId,
                                   fileName};
            // The result travels behind a pointer: awaiting a future copies its value.
            parts.push_back(QtConcurrent::run(
                [](EngineCommitWork input) { return std::make_shared<EngineCommitRecords>(engineCommitRecords(std::move(input))); },
                std::move(work)));
        }
        // The elements were moved from above. Later steps use only the counts and the rejected
        // rows of the preview.
        preview.validRows.clear();
    }
    const auto mapped = std::make_shared<EngineCommitRecords>();
    // Awaited in the order they were started, not in which they finish, which is what keeps the
    // records in the sheet's order. All parts are waited for even when one has failed.
    for (auto &part : parts) {
        const std::shared_ptr<EngineCommitRecords> done = co_await part;
        if (done->failure && !mapped->failure) {
            mapped->failure = done->failure;
        }
        std::move(done->records.begin(), done->records.end(), std::back_inserter(mapped->records));
        std::move(done->stored.begin(), done->stored.end(), std::back_inserter(mapped->stored));
    }
    // Nothing has been stored yet, so the failure can leave directly without an undo.
    if (mapped->failure) {
        std::rethrow_exception(mapped->failure);
    }
    std::vector<Json> results = std::move(mapped->records);
    if (results.empty()) {
        throw ImportStateError("FAILED STEP 3 prep: mapsToSave empty");
    }
    qDebug().noquote() << QStringLiteral("[E2E] step 3 records=%1").arg(results.size());

    // Holds the exception past the catch block, because C++ allows no co_await inside a handler
    // and the undo has to await the stores.
    std::exception_ptr failure;
    ImportDashboardReport report;
    // Declared outside the try, so that the failure branch can still reach the running writes and
    // wait for them.
    std::vector<QCoro::Task<>> recordWrites;
    try {
        // The records' table write goes on while the queue rows are made; both are awaited before the
        // history is written.
        recordWrites = co_await engineStartStoringRecords(d->db, module->entityType, std::move(mapped->stored));
        ImportTimeSlice slice;
        // Custom values are also put into the extras store under the module key and the record's
        // id; the record itself keeps its customFields object.
        for (const Json &result : results) {
            const QString id = engineField(result, QStringLiteral("id"));
            const auto custom = result.find("customFields");
            if (!id.isEmpty() && custom != result.end() && custom->is_object()) {
                EntityExtrasStore::Values values;
                for (const auto &[key, value] : custom->items()) {
                    values.emplace_back(QString::fromStdString(key), value);
                }
                EntityExtrasStore::instance().put(module->key, id, std::move(values));
            }
            co_await slice.breathe();
        }
        {
            // Counts the batch back from the store before going on. The scan asks for both the
            // school and importBatchId, so a rowMapper has to write both into its record, or the
            // commit ends here and is undone.
            const ImportBatchScan scan {module->entityType, schoolId, QStringLiteral("importBatchId"), batchId};
            const size_t found = co_await importCountBatchRows(d->db, scan);
            if (found < results.size()) {
                throw ImportStateError(QStringLiteral("FAILED STEP 3: LocalDatabase.putAll incomplete. expected=%1 foundInBatch=%2")
                                           .arg(results.size())
                                           .arg(found)
                                           .toStdString());
            }
        }
        // Has to come before the upload requests, so that they are made from the linked records.
        // The requests take a record's payload when it has one, so a link must be in the payload
        // to reach the cloud.
        if (module->linkRelationships) {
            try {
                results = co_await module->linkRelationships(results, schoolId, d->cloud);
                // Stores the linked records a second time under the same batch. A failure in the
                // linking or in this write is printed and the import goes on; when the linking
                // itself throws, the records stay as they were.
                co_await engineStoreRecords(d->db, module->entityType, results);
            } catch (const std::exception &error) {
                qDebug().noquote() << QStringLiteral("[ImportEngine] linkRelationships: ") + QString::fromUtf8(error.what());
            }
        }

        // One upload per record: the requests are made on workers, a part of the records each.
        const size_t recordCount = results.size();
        // From here on recordCount stands for the size of the batch, since the records are moved
        // out below and the list is cleared.
        const std::shared_ptr<sync::SyncQueueStore> queue = co_await d->queue();
        std::vector<QFuture<std::shared_ptr<EngineQueueRequests>>> requesting;
        {
            // The same split as for the records: 2501 of them give two parts of 1251 and 1250.
            const size_t partCount = std::clamp<size_t>(recordCount / 1000, 1, 4);
            const size_t partSize = (recordCount + partCount - 1) / partCount;
            for (size_t start = 0; start < recordCount; start += partSize) {
                const size_t end = std::min(recordCount, start + partSize);
                std::vector<Json> part(std::make_move_iterator(results.begin() + std::ptrdiff_t(start)),
                                       std::make_move_iterator(results.begin() + std::ptrdiff_t(end)));
                requesting.push_back(QtConcurrent::run(
                    [](std::vector<Json> records, QString collection, QString school, QString batch) {
                        return std::make_shared<EngineQueueRequests>(
                            engineQueueRequests(std::move(records), collection, school, batch));
                    },
                    std::move(part), module->collection, schoolId, batchId));
            }
            results.clear();
        }
        const auto requests = std::make_shared<EngineQueueRequests>();
        // Joined in the order of the parts, so the uploads enter the queue in the sheet's order. A
        // missing id in any part marks the whole result.
        for (auto &part : requesting) {
            const std::shared_ptr<EngineQueueRequests> done = co_await part;
            requests->missingId = requests->missingId || done->missingId;
            std::move(done->requests.begin(), done->requests.end(), std::back_inserter(requests->requests));
        }
        // Checked before the first slice is queued, so a batch is never queued with some of its
        // records left out for want of an id.
        if (requests->missingId) {
            throw ImportStateError("FAILED STEP 4: entityMap missing id");
        }
        // Slices of the queue rows go in one after another as their rows are made, each with one write of
        // the queue's table; nothing waits for a write in between (the writes fold), and the event loop
        // turns between the slices.
        {
            // 1200 requests go in as slices of 500, 500 and 200.
            constexpr size_t kEngineQueueSlice = 500;
            std::vector<sync::SyncQueueStore::Enqueue> &all = requests->requests;
            std::vector<QCoro::Task<std::vector<QString>>> slices;
            for (size_t start = 0; start < all.size(); start += kEngineQueueSlice) {
                const size_t end = std::min(all.size(), start + kEngineQueueSlice);
                std::vector<sync::SyncQueueStore::Enqueue> part(std::make_move_iterator(all.begin() + std::ptrdiff_t(start)),
                                                                 std::make_move_iterator(all.begin() + std::ptrdiff_t(end)));
                slices.push_back(queue->enqueueAll(std::move(part)));
            }
            co_await importAwaitAll(std::move(slices));
        }
        {
            // The queue's own store, which need not be the one the records went to.
            const ImportBatchScan scan {LocalEntityType::syncQueue, std::nullopt, QStringLiteral("batchId"), batchId};
            const size_t queued = co_await importCountBatchRows(d->bootstrap->localDb(), scan);
            // Asks only that something of the batch is in the queue; unlike the check of the
            // stored records, it does not compare with the expected number.
            if (queued == 0) {
                throw ImportStateError(("FAILED STEP 4: SyncQueue has 0 items for batchId=" + batchId).toStdString());
            }
        }
        co_await importAwaitAll(std::move(recordWrites));
        qDebug().noquote() << QStringLiteral("[E2E] step 4 queued=%1").arg(recordCount);

        ImportHistoryRecord record;
        record.batchId = batchId;
        record.fileName = fileName;
        record.module = moduleKey;
        record.schoolId = schoolId;
        record.importedBy = userId;
        record.importedAt = now;
        // The preview put each row into one list, so the three counts below add up to this one: 10
        // rows may be 7 imported, 2 failed and 1 duplicate.
        record.totalRows = preview.totalRowCount;
        record.importedRows = int(recordCount);
        record.failedRows = int(preview.invalidRows.size());
        record.duplicateRows = int(preview.duplicateRows.size());
        // The rejected rows are kept as JSON text with their "_row" and "_error", so the history
        // still tells which rows were refused and why.
        record.failedDataJson = QString::fromStdString(engineRowsJson(preview.invalidRows).dump());
        record.duplicateDataJson = QString::fromStdString(engineRowsJson(preview.duplicateRows).dump());

        // The file goes in before the history row. Batches are listed by their history rows, so
        // one is listed only after its file has been stored.
        Json fileRow = engineSettingsRow(kEngineFilePrefix + batchId, fileBase64);
        co_await d->db->put(LocalEntityType::settings, std::move(fileRow));
        Json historyRow = engineSettingsRow(kEngineHistoryPrefix + batchId, record.toJson());
        co_await d->db->put(LocalEntityType::settings, std::move(historyRow));

        if (d->cloud) {
            platform::SetOptions merge;
            merge.merge = true;
            const QString path = QStringLiteral("import_history/") + batchId;
            Json map = record.toMap();
            const auto written = co_await d->cloud->set(path, std::move(map), merge);
            // An error answered by the cloud is noted and printed but not thrown, as throwing here
            // would undo an import that is complete on this device.
            if (!written) {
                const QString unwritten = QStringLiteral("[ImportEngine] import_history cloud write: ") + written.error().toString();
                platform::noteWatchedFailure(unwritten);
                qDebug().noquote() << unwritten;
            }
        }

        report.totalRowCount = preview.totalRowCount;
        report.importedCount = int(recordCount);
        report.failedRows = preview.invalidRows;
        report.skippedRows = preview.duplicateRows;
        // A commit only adds records: rows that matched stored ones were set aside by the preview
        // and are reported as skipped, so every imported row is a new one.
        report.updatedRecordsCount = 0;
        report.newRecordsCount = report.importedCount;
        report.batchId = batchId;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Writes still running are waited for before anything is undone.
        try {
            co_await importAwaitAll(std::move(recordWrites));
        } catch (const std::exception &) {
            // The failure that ends the commit is reported below.
        }
        // Runs after the wait above, because a record write that finished later could bring back
        // rows the undo had just removed.
        co_await d->undoCommit(module, batchId, schoolId, ids);
        // An ImportStateError goes on unchanged, and any other standard exception is turned into
        // one with the same message, so the caller has a single type to handle.
        try {
            std::rethrow_exception(failure);
        } catch (const ImportStateError &) {
            throw;
        } catch (const std::exception &error) {
            throw ImportStateError(error.what());
        }
    }
    qDebug().noquote() << QStringLiteral("[E2E] EXIT commitImport local+queue OK batchId=") + batchId;
    co_return report;
}

// Cancels the waiting uploads, removes the batch's rows here, queues deletions for the cloud and
// marks the history. The ids for the cloud are collected before the local rows go, since those
// rows are their first source. Throws when the school has no readable history of the batch.
QCoro::Task<> EnterpriseImportEngine::rollbackImport(QString batchId, QString userId, QString schoolId)
{
    const std::shared_ptr<Impl> d = m_impl;
    const std::optional<ImportHistoryRecord> record = co_await d->history(batchId, schoolId);
    if (!record) {
        throw ImportStateError("Import history not found for rollback.");
    }
    const auto module = ImportModuleRegistry::of(record->module);
    // A module key that the registry does not know falls back to the student table and its
    // collection.
    const LocalEntityType type = module ? module->entityType : LocalEntityType::student;
    const QString collection = module ? module->collection : QStringLiteral("students");

    // Uploads still waiting would create the cloud records again.
    const auto queue = co_await d->queue();
    {
        const int cancelled = co_await queue->cancelBatch(batchId);
        qDebug().noquote() << QStringLiteral("[ImportEngine] rollback cancelled %1 queued uploads").arg(cancelled);
    }
    // A record whose every upload was cancelled never reached the cloud: it needs no deletion there.
    QSet<QString> neverUploaded;
    {
        QSet<QString> uploaded;
        const ImportBatchScan scan {LocalEntityType::syncQueue, std::nullopt, QStringLiteral("batchId"), batchId};
        const std::vector<Json> uploads = co_await importBatchRows(d->bootstrap->localDb(), scan);
        // Must follow cancelBatch, as it reads the status that call leaves behind. A record can
        // have several items: if a has one cancelled upload and b has a cancelled and a completed
        // one, only a remains in neverUploaded after the subtraction.
        for (const Json &item : uploads) {
            const QString id = engineField(item, QStringLiteral("entityId"));
            (engineField(item, QStringLiteral("status")) == QLatin1String("cancelled") ? neverUploaded : uploaded).insert(id);
        }
        neverUploaded.subtract(uploaded);
    }

    const std::optional<QString> school
        = record->schoolId.isEmpty() ? std::nullopt : std::optional<QString>(record->schoolId);
    const std::vector<Json> rows = co_await d->db->getAll(type, school);
    QStringList ids;
    for (const Json &row : rows) {
        if (engineField(row, QStringLiteral("importBatchId")) == batchId) {
            const QString id = engineField(row, QStringLiteral("id"));
            // Affects the cloud deletions only; the local row of a record that was never uploaded
            // is still removed below.
            if (!neverUploaded.contains(id)) {
                ids << id;
            }
        }
    }
    co_await engineDeleteBatch(d->db, type, rows, batchId);

    // The cloud half goes through the write queue as deletions, so that it survives being offline and is
    // retried: the batch's records of this device, and those the cloud knows of when it answers.
    if (!record->schoolId.isEmpty()) {
        if (d->cloud) {
            const platform::Query query = platform::Query(collection)
                                              .whereEqualTo(QStringLiteral("schoolId"), Json(engineStd(record->schoolId)))
                                              .whereEqualTo(QStringLiteral("importBatchId"), Json(engineStd(batchId)));
            // Finds records of the batch that this device no longer holds. When the query fails,
            // the ids collected locally are still queued.
            const auto found = co_await d->cloud->runQuery(query);
            if (!found) {
                qDebug().noquote() << QStringLiteral("[ImportEngine] Firestore rollback warning: ") + found.error().toString();
            } else {
                for (const platform::DocumentSnapshot &doc : found->docs) {
                    // The document's id is the last part of its path: "students/abc" gives "abc".
                    const QString id = doc.path.section(QLatin1Char('/'), -1);
                    if (!ids.contains(id)) {
                        ids << id;
                    }
                }
            }
        }
        std::vector<sync::SyncQueueStore::Enqueue> deletions;
        for (const QString &id : std::as_const(ids)) {
            if (id.isEmpty()) {
                continue;
            }
            sync::SyncQueueStore::Enqueue request;
            request.entityId = id;
            request.entityType = collection;
            request.operation = QStringLiteral("DELETE");
            request.schoolId = record->schoolId;
            request.priority = 1;
            request.batchId = engineRollbackBatch(batchId);
            deletions.push_back(std::move(request));
        }
        co_await queue->enqueueAll(std::move(deletions));
        // Offline, or without a connectivity service, the deletions just stay in the queue and the
        // history remains pending.
        if (d->bootstrap->connectivity() && d->bootstrap->connectivity()->isOnline()) {
            // Online, the deletions go up now, as a confirmed import's uploads do.
            try {
                co_await d->bootstrap->syncManager()->uploadPending();
            } catch (const std::exception &error) {
                qDebug().noquote() << QStringLiteral("[ImportEngine] rollback upload: ") + QString::fromUtf8(error.what());
            }
        }
    }

    ImportHistoryRecord rolledBack = record->copyWith(toLocalIsoString(Clock::instance().now()), userId);
    // Rolled back once the cloud's deletions have gone up; getImportHistory tells.
    rolledBack.status = QString::fromLatin1(ImportHistoryRecord::kRollbackPending);
    // Saved as pending before it is checked, so that a rollback interrupted at this point is still
    // found and settled by getImportHistory.
    co_await d->storeHistory(rolledBack);
    co_await d->settleRollback(rolledBack);
}

// Reading the history can also write it: each pending rollback of the school is checked and, once
// its deletions are through, saved as rolled back.
QCoro::Task<std::vector<ImportHistoryRecord>> EnterpriseImportEngine::getImportHistory(QString schoolId)
{
    const std::shared_ptr<Impl> d = m_impl;
    // Settings rows carry no school of their own, so all of them are read and the school is
    // compared in the decoded record.
    const std::optional<QString> allSchools;
    const std::vector<Json> rows = co_await d->db->getAll(LocalEntityType::settings, allSchools);
    std::vector<ImportHistoryRecord> records;
    for (const Json &row : rows) {
        // Skips the stored files and any other settings that share the table.
        if (!engineField(row, QStringLiteral("key")).startsWith(kEngineHistoryPrefix)) {
            continue;
        }
        try {
            ImportHistoryRecord record
                = ImportHistoryRecord::fromMap(Json::parse(engineField(row, QStringLiteral("valueJson")).toStdString()));
            if (record.schoolId.trimmed() == schoolId.trimmed()) {
                records.push_back(std::move(record));
            }
        } catch (const std::exception &) {
            // A row that does not decode is left out.
        }
    }
    for (ImportHistoryRecord &record : records) {
        if (record.status == QLatin1String(ImportHistoryRecord::kRollbackPending)) {
            record = co_await d->settleRollback(record);
        }
    }
    // The times are ISO text, so comparing them as text puts the latest import first. Imports with
    // equal times keep the order in which the store returned them.
    std::stable_sort(records.begin(), records.end(),
                     [](const ImportHistoryRecord &a, const ImportHistoryRecord &b) { return a.importedAt > b.importedAt; });
    co_return records;
}

// Removes the history row and the stored file from this device only. The imported records, their
// queue items and the cloud's history entry stay, and the batch can no longer be rolled back,
// since rollbackImport needs the history row.
QCoro::Task<> EnterpriseImportEngine::deleteImportHistory(QString batchId, QString schoolId)
{
    const std::shared_ptr<Impl> d = m_impl;
    const auto history = co_await d->history(batchId, schoolId);
    // A batch that is unknown or belongs to another school is passed over without an error.
    if (!history) {
        co_return;
    }
    const QString historyId = kEngineHistoryPrefix + batchId;
    const QString fileId = kEngineFilePrefix + batchId;
    co_await d->db->hardDelete(LocalEntityType::settings, historyId);
    co_await d->db->hardDelete(LocalEntityType::settings, fileId);
}

QCoro::Task<std::optional<QString>> EnterpriseImportEngine::getImportedFileBase64(QString batchId, QString schoolId)
{
    const std::shared_ptr<Impl> d = m_impl;
    // The file row names no school, so the history row is looked up first to make sure that the
    // batch belongs to the one asking.
    const auto history = co_await d->history(batchId, schoolId);
    if (!history) {
        co_return std::nullopt;
    }
    const QString fileId = kEngineFilePrefix + batchId;
    const auto row = co_await d->db->getById(LocalEntityType::settings, fileId);
    if (!row || !row->contains("valueJson")) {
        co_return std::nullopt;
    }
    co_return engineText((*row)["valueJson"]);
}

} // namespace veltra::desktop
