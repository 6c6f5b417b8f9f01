#pragma once

#include "veltra/foundation/failure.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <vector>

namespace veltra::platform {
class Printing;
struct PrintDocument;
} // namespace veltra::platform

namespace veltra::reports {

// Writes a table (a title, a header row and rows of cell texts) to CSV or XLSX in the documents folder, or
// hands it to the printing service as an A4 PDF. A file is named by the title made safe for a file name, and
// never replaces an existing file: a second export of the same title gets " (1)", " (2)", ... before the
// extension. Cells that a spreadsheet would read as formulas are written as text.
class ExportService
{
public:
    using Rows = std::vector<QStringList>;

    ExportService(QString documentsFolder, std::shared_ptr<platform::Printing> printing);

    // The title with "/", "\", ":" and NUL replaced by "_", and leading dots too; "Export" when nothing is
    // left.
    static QString safeFileName(const QString &title);
    // The CSV text: every cell quoted (quotes doubled), cells joined by ",", lines by LF, no final line feed.
    static QByteArray csvBytes(const QStringList &headers, const Rows &rows);
    // The A4 document of the table: the title in bold at 24 points above it, margins of 2 cm; landscape when
    // the table's one-line values are too wide for a portrait page. A value of one word never breaks.
    static platform::PrintDocument pdfDocument(const QString &title, const QStringList &headers,
                                               const Rows &rows);

    Result<QString> exportToCsv(const QString &title, const QStringList &headers, const Rows &rows) const;
    // `numberColumns`: the columns whose cells are written as numbers where they read as one (amounts), so
    // that the workbook adds them up; every other cell is text.
    Result<QString> exportToExcel(const QString &title, const QStringList &headers, const Rows &rows,
                                  const QList<int> &numberColumns = {}) const;
    // Prints through the print dialog where a printer is installed (none answered: printed or cancelled);
    // otherwise saves the PDF in the documents folder and answers its path.
    QCoro::Task<Result<std::optional<QString>>> exportToPdf(QString title, QStringList headers,
                                                            Rows rows) const;

    const QString &documentsFolder() const { return m_folder; }

private:
    // A path in the documents folder for the name and extension that no file holds yet.
    Result<QString> freePath(const QString &title, const QString &extension) const;

    QString m_folder;
    std::shared_ptr<platform::Printing> m_printing;
};

} // namespace veltra::reports
