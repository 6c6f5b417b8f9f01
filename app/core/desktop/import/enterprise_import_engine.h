#pragma once

#include "core/desktop/import/import_history_record.h"
#include "core/desktop/import/master_data_resolver.h"
#include "veltra/foundation/json.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace veltra::platform {
class DocumentStore;
}
namespace veltra::database {
class LocalDatabase;
}
namespace veltra::hybrid {
class HybridOfflineBootstrap;
}

// Turns a spreadsheet into records of one import module: a preview that maps, validates and de-duplicates
// the rows, a commit that writes them locally and queues their upload under one batch id, the import
// history and the rollback of a batch.
namespace veltra::desktop {

class EntityCustomFieldService;

// A failure of the engine; its message is what the import screen shows.
class ImportStateError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct ImportPreviewReport
{
    int totalRowCount = 0;
    int validRowCount = 0;
    std::vector<Json> invalidRows;
    std::vector<Json> duplicateRows;
    std::vector<Json> validRows;
    QString batchId;
};

struct ImportDashboardReport
{
    int totalRowCount = 0;
    int importedCount = 0;
    std::vector<Json> failedRows;
    std::vector<Json> skippedRows;
    int updatedRecordsCount = 0;
    int newRecordsCount = 0;
    QString batchId;
};

class EnterpriseImportEngine
{
public:
    // `bootstrap` gives the write queue (the process-wide one when null); `cloud` holds the custom field
    // definitions, the cloud history and the documents a rollback removes.
    EnterpriseImportEngine(std::shared_ptr<database::LocalDatabase> localDb, MasterDataResolver resolver,
                           std::shared_ptr<platform::DocumentStore> cloud,
                           hybrid::HybridOfflineBootstrap *bootstrap = nullptr);
    ~EnterpriseImportEngine();

    // Maps the columns, builds and classifies one row map per data row. An override per column index wins
    // when it is a field of the module or a custom key ("cf_..."); an empty one skips the column; any other
    // leaves the column to the engine's own mapping.
    // `rowNumbers` gives the spreadsheet's own number of each data row, which rejected rows carry as "_row";
    // without it data row r is spreadsheet row r + 2 (a header on row 1, no blank rows).
    // Writes nothing but custom field definitions. Throws std::logic_error for an unknown module and the
    // store's errors.
    QCoro::Task<ImportPreviewReport> generatePreview(QString moduleKey, std::map<int, QString> columnOverrides,
                                                     std::vector<Json> headers, std::vector<std::vector<Json>> rows,
                                                     QString schoolId, std::vector<int> rowNumbers = {});

    // Writes the valid rows, queues one upload each and records the history. Throws ImportStateError; a
    // failure after the first write removes the batch's records, extras and queue items first.
    QCoro::Task<ImportDashboardReport> commitImport(QString fileBase64, QString moduleKey, QString fileName,
                                                    ImportPreviewReport preview, QString schoolId, QString userId);

    // Removes every record of a batch of `schoolId` locally and in the cloud, after cancelling its uploads
    // that have not gone up yet, and marks the history "Rolled Back". Throws ImportStateError "Import
    // history not found for rollback." for a batch that is not there or belongs to another school.
    QCoro::Task<> rollbackImport(QString batchId, QString userId, QString schoolId);

    // The stored history of `schoolId` on this device, newest first; rows that do not decode are skipped.
    QCoro::Task<std::vector<ImportHistoryRecord>> getImportHistory(QString schoolId);
    // Removes the stored history and source file of a batch of `schoolId` (not its records).
    QCoro::Task<> deleteImportHistory(QString batchId, QString schoolId);
    // The stored source file of a batch of `schoolId`, as base64 text.
    QCoro::Task<std::optional<QString>> getImportedFileBase64(QString batchId, QString schoolId);

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

} // namespace veltra::desktop
