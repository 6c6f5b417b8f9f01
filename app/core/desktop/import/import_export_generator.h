#pragma once

#include "veltra/foundation/failure.h"
#include "veltra/foundation/json.h"

#include <QByteArray>
#include <QString>

#include <vector>

// The files an import hands back to the user: the workbook of its rejected rows, the one-page summary and
// their saving into the downloads folder.
namespace veltra::desktop {

struct ImportDashboardReport;

class ImportExportGenerator
{
public:
    ImportExportGenerator() = delete;

    // An XLSX workbook with an empty "Sheet1" and the sheet "Errors": the keys of the first row (with
    // "_error" last) as the header, then one row per map, every value a text cell. The spreadsheet writer
    // works on files: it writes into a private folder below `temporaryFolder` (the application's temp
    // folder when empty), which is removed again. Throws std::runtime_error when the writer fails.
    static QByteArray generateErrorExcel(const std::vector<Json> &rows, const QString &temporaryFolder = {});

    // The one-page PDF "Enterprise Import Summary" of a commit.
    static QByteArray generatePdfReport(const ImportDashboardReport &report);

    // Writes the bytes into the downloads folder (the user's, when empty) under the base name of
    // `fileName` only, never over an existing file ("name (1).ext" and so on instead), atomically; answers
    // the path written.
    static Result<QString> saveBytesLocally(const QString &fileName, const QByteArray &bytes,
                                            const QString &downloadsFolder = {});

    // "<application folder>/veltra_erp/temp".
    static QString applicationTemporaryFolder();
};

} // namespace veltra::desktop
