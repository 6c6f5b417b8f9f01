#pragma once

#include "core/desktop/import/enterprise_import_engine.h"
#include "veltra/foundation/json.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <vector>

namespace veltra::platform {
class DocumentStore;
}
namespace veltra::hybrid {
class HybridOfflineBootstrap;
}

// The steps of the import screen that are not drawing: reading the chosen file into a header row and data
// rows, the sample header line, and the confirmed import with its checks of every stage.
namespace veltra::desktop {

struct ImportModuleDefinition;

struct ImportFileContent
{
    std::vector<Json> headers;
    std::vector<std::vector<Json>> rows;
    // The spreadsheet's own number (from 1) of each data row.
    std::vector<int> rowNumbers;
    // Empty when the file was read; else the text the screen shows.
    QString error;
};

// Reads the file by the exact extension of its name ("csv", "xlsx", "xls"), takes the sheet with the most
// filled cells in its first rows and finds its header row for the module. Errors: the reader's ("Unsupported
// file format" for any other extension), "File is empty or invalid." for a file without a filled cell. Pure;
// safe on any thread.
ImportFileContent importReadFileContent(const QByteArray &bytes, const QString &fileName, const QString &moduleKey,
                                        const QString &temporaryFolder);

// A CSV field: quotes doubled, the whole enclosed in quotes when it holds a comma, a quote or a line break.
QString importCsvEscape(const QString &text);
// The module's sample headers as one CSV line ending in a line break.
QString importSampleCsv(const ImportModuleDefinition &module);

// Where a confirmed import stands, for the screen: the step's text, and for the upload the items sent of all.
struct ImportRunProgress
{
    QString step;
    int done = 0;
    int total = 0;
};

// The confirmed import after the screen's guards: commit, local and queue checks, cache drop, two uploads,
// queue outcome and the cloud check. Each failing stage throws ImportStateError with the text the screen
// shows ("FAILED STEP n: ..."); nothing is undone here. Runs on the UI thread; long waits are awaited.
class ImportConfirmedRun
{
public:
    struct Services
    {
        std::shared_ptr<EnterpriseImportEngine> engine;
        hybrid::HybridOfflineBootstrap *bootstrap = nullptr;
        // Where the uploaded records are looked for.
        std::shared_ptr<platform::DocumentStore> cloud;
    };
    using Progress = std::function<void(const ImportRunProgress &progress)>;

    ImportConfirmedRun(Services services, Progress progress = {});

    // `fileName` and `fileBase64` as chosen (empty ones become "Unknown" and ""); the school must not be
    // empty (checked by the caller's step 1).
    QCoro::Task<ImportDashboardReport> run(QString moduleKey, ImportPreviewReport preview, QString fileName,
                                           QString fileBase64, QString schoolId, QString userId);

private:
    Services m_services;
    Progress m_progress;
};

} // namespace veltra::desktop
