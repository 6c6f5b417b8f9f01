/*
 * Produces the files that follow an import and stores them for the user. The workbook is written
 * to a temporary folder through libxlsxwriter and read back as bytes, the PDF is painted straight
 * into memory, and saveBytesLocally puts bytes of either kind under a free name. The functions
 * share no state and can be called in any order. The workbook reports failure by throwing, the
 * saving by its Result.
 */
#include "core/desktop/import/import_export_generator.h"

#include "core/desktop/import/enterprise_import_engine.h"
#include "core/desktop/import/import_module_registry.h"
#include "veltra/foundation/number_text.h"
#include "veltra/platform/standard_folders.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <nlohmann/json.hpp>
#include <xlsxwriter.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace veltra::desktop {

namespace {

// The spreadsheet format holds at most this many characters in one cell.
constexpr qsizetype kExportMaxCellText = 32767;

void exportCheck(lxw_error error, const char *what)
{
    if (error != LXW_NO_ERROR) {
        throw std::runtime_error(std::string("The error workbook could not be written (") + what + "): "
                                 + lxw_strerror(error));
    }
}

void exportWriteText(lxw_worksheet *sheet, lxw_row_t row, lxw_col_t column, const QString &text)
{
    if (text.isEmpty()) {
        return;
    }
    // Cut before the conversion, since the limit counts characters and not UTF-8 bytes. The writer
    // refuses a longer string, and exportCheck would then give up the whole workbook for one cell.
    const QByteArray utf8 = text.left(kExportMaxCellText).toUtf8();
    // A string cell, never a formula, whatever the text begins with.
    exportCheck(worksheet_write_string(sheet, row, column, utf8.constData(), nullptr), "cell");
}

} // namespace

QString ImportExportGenerator::applicationTemporaryFolder()
{
    QString base = platform::applicationFolder();
    if (base.isEmpty()) {
        base = QDir::tempPath();
    }
    return QDir(base).filePath(QStringLiteral("veltra_erp/temp"));
}

QByteArray ImportExportGenerator::generateErrorExcel(const std::vector<Json> &rows, const QString &temporaryFolder)
{
    const QString folder = temporaryFolder.isEmpty() ? applicationTemporaryFolder() : temporaryFolder;
    QDir().mkpath(folder);
    // Each call gets a folder of its own, so two exports cannot meet in "errors.xlsx". The
    // destructor removes it on every way out, exceptions included.
    QTemporaryDir work(QDir(folder).filePath(QStringLiteral("errors_XXXXXX")));
    if (!work.isValid()) {
        throw std::runtime_error("The error workbook could not be written: the temporary folder cannot be created.");
    }
    // Both byte arrays are named variables because the writer is given raw pointers into them; a
    // temporary would leave those dangling.
    const QByteArray path = QFile::encodeName(work.filePath(QStringLiteral("errors.xlsx")));
    const QByteArray tmp = QFile::encodeName(work.path());
    lxw_workbook_options options {};
    options.tmpdir = const_cast<char *>(tmp.constData());
    lxw_workbook *workbook = workbook_new_opt(path.constData(), &options);
    if (!workbook) {
        throw std::runtime_error("The error workbook could not be written: the spreadsheet writer did not start.");
    }
    try {
        if (!workbook_add_worksheet(workbook, "Sheet1")) {
            // Adding a sheet answers null and no error code, so a code is supplied here to make
            // exportCheck throw.
            exportCheck(LXW_ERROR_MEMORY_MALLOC_FAILED, "sheet");
        }
        lxw_worksheet *errors = workbook_add_worksheet(workbook, "Errors");
        if (!errors) {
            exportCheck(LXW_ERROR_MEMORY_MALLOC_FAILED, "sheet");
        }
        if (!rows.empty()) {
            QStringList header;
            // The first row alone decides the columns: a key that appears only in later rows is
            // not exported. "_error" is held back and appended, so a first row with "_error",
            // "name" and "phone" gives name, phone, _error, and the column is there even when that
            // row lacks it.
            if (rows.front().is_object()) {
                for (const auto &[key, value] : rows.front().items()) {
                    if (key != "_error") {
                        header << QString::fromStdString(key);
                    }
                }
            }
            header << QStringLiteral("_error");
            for (qsizetype c = 0; c < header.size(); ++c) {
                exportWriteText(errors, 0, lxw_col_t(c), header[c]);
            }
            // The header takes row 0, which leaves LXW_ROW_MAX - 1 rows for data; rows beyond that
            // are left out.
            const size_t lastRow = std::min<size_t>(rows.size(), LXW_ROW_MAX - 1);
            for (size_t r = 0; r < lastRow; ++r) {
                const Json &row = rows[r];
                for (qsizetype c = 0; c < header.size(); ++c) {
                    const std::string key = header[c].toStdString();
                    // The key must be tested first, because [] on a constant JSON object requires
                    // it to exist. A missing key leaves its cell blank, and a row that is not an
                    // object leaves a blank line, so later rows keep their positions.
                    if (row.is_object() && row.contains(key)) {
                        exportWriteText(errors, lxw_row_t(r + 1), lxw_col_t(c), importValueText(row[key]));
                    }
                }
            }
        }
    } catch (...) {
        // Closing also frees the workbook. Its result is ignored so that the first error is the
        // one reported.
        workbook_close(workbook);
        throw;
    }
    // Stands outside the try block: the workbook is freed even when closing fails, and the handler
    // above would close it a second time.
    exportCheck(workbook_close(workbook), "file");
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("The error workbook could not be read back.");
    }
    return file.readAll();
}

QByteArray ImportExportGenerator::generatePdfReport(const ImportDashboardReport &report)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // The inner block destroys the painter and then the writer before the buffer is closed, as
        // the end of the PDF is written only when painting finishes.
        QPdfWriter writer(&buffer);
        writer.setTitle(QStringLiteral("Enterprise Import Summary"));
        writer.setCreator(QStringLiteral("Veltra School ERP"));
        // One unit is one point.
        writer.setResolution(72);
        writer.setPageMargins(QMarginsF(40, 40, 40, 40), QPageLayout::Point);
        QPainter painter(&writer);
        // Coordinates start inside the page margins, so 0 is already 40 points from the paper's
        // edge.
        const qreal left = 0;
        qreal y = 0;

        QFont title(QStringLiteral("DejaVu Sans"));
        title.setPointSizeF(24);
        title.setBold(true);
        painter.setFont(title);
        // drawText places the baseline, so y moves down by the ascent before drawing and by the
        // descent after it. The metrics are given the writer to measure at its resolution and not
        // the screen's.
        y += QFontMetricsF(title, &writer).ascent();
        painter.drawText(QPointF(left, y), QStringLiteral("Enterprise Import Summary"));
        y += QFontMetricsF(title, &writer).descent() + 20;

        QFont body(QStringLiteral("DejaVu Sans"));
        body.setPointSizeF(12);
        painter.setFont(body);
        const QFontMetricsF metrics(body, &writer);
        // Moves y on by one line height plus 4 points per call. Nothing starts a second page, so
        // added lines have to fit on this one.
        const auto line = [&](const QString &text) {
            y += metrics.ascent();
            painter.drawText(QPointF(left, y), text);
            y += metrics.descent() + metrics.leading() + 4;
        };
        line(QStringLiteral("Batch ID: ") + report.batchId);
        y += 10;
        line(QStringLiteral("Total Rows: ") + QString::number(report.totalRowCount));
        line(QStringLiteral("Successfully Imported: ") + QString::number(report.importedCount));
        line(QStringLiteral("New Records: ") + QString::number(report.newRecordsCount));
        line(QStringLiteral("Updated Records: ") + QString::number(report.updatedRecordsCount));
        line(QStringLiteral("Failed Rows: ") + QString::number(report.failedRows.size()));
        line(QStringLiteral("Duplicate Rows Skipped: ") + QString::number(report.skippedRows.size()));
    }
    buffer.close();
    return bytes;
}

// Writes a hidden temporary file first and gives it its final name only when it is complete, so a
// failed write leaves no partial file under that name. The temporary lies in the target folder
// because a hard link cannot cross file systems.
Result<QString> ImportExportGenerator::saveBytesLocally(const QString &fileName, const QByteArray &bytes,
                                                        const QString &downloadsFolder)
{
    // Only the base name counts: no folder of the name reaches the path.
    QString base = fileName;
    // lastIndexOf answers -1 when there is no separator, and the + 1 then keeps the whole name.
    // "a/b\c.pdf" becomes "c.pdf", while "reports/" becomes empty and is refused below. A null
    // character is refused as well, since it would end the path early in the system call.
    base = base.mid(std::max(base.lastIndexOf(QLatin1Char('/')), base.lastIndexOf(QLatin1Char('\\'))) + 1).trimmed();
    if (base.isEmpty() || base == QLatin1String(".") || base == QLatin1String("..") || base.contains(QChar(0))) {
        return std::unexpected(GenericFailure(QStringLiteral("Cannot save a file without a name.")));
    }
    QString folder = downloadsFolder;
    if (folder.isEmpty()) {
        const auto downloads = platform::QtStandardFolders().folder(platform::StandardFolder::Downloads);
        if (!downloads) {
            return std::unexpected(GenericFailure(QStringLiteral("The downloads folder is not available.")));
        }
        folder = *downloads;
    }
    if (!QDir().mkpath(folder)) {
        return std::unexpected(GenericFailure(QStringLiteral("The downloads folder cannot be created: ") + folder));
    }
    const QDir dir(folder);

    QTemporaryFile temporary(dir.filePath(QStringLiteral(".veltra_save_XXXXXX")));
    // The order matters: flush hands Qt's buffer to the system, and fsync then forces it to disk.
    // Without the flush, fsync could miss bytes still in the buffer.
    if (!temporary.open() || temporary.write(bytes) != bytes.size() || !temporary.flush()
        || ::fsync(temporary.handle()) != 0) {
        return std::unexpected(GenericFailure(QStringLiteral("The file could not be written to ") + folder));
    }
    const QFileInfo info(base);
    // The number goes before the last suffix: "report.tar.gz" becomes "report.tar (1).gz". A name
    // such as ".env" has an empty base name, so it is used whole as the stem and becomes ".env
    // (1)".
    const QString stem = info.completeBaseName().isEmpty() ? base : info.completeBaseName();
    const QString suffix = info.completeBaseName().isEmpty() || info.suffix().isEmpty()
        ? QString()
        : QStringLiteral(".") + info.suffix();
    const QByteArray source = QFile::encodeName(temporary.fileName());
    // The plain name is tried first, then numbers 1 to 999. Linking is itself the test for a free
    // name, so no other program can take the name between a check and the write.
    for (int n = 0; n < 1000; ++n) {
        const QString name = n == 0 ? base : QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(suffix);
        const QString target = dir.filePath(name);
        // A hard link appears whole and never replaces a file that is there.
        if (::link(source.constData(), QFile::encodeName(target).constData()) == 0) {
            // The temporary name is removed on return, but the data stays under the linked name.
            return target;
        }
        // Only a taken name is worth another number; other errors end the search with the system's
        // message.
        if (errno != EEXIST) {
            return std::unexpected(GenericFailure(QStringLiteral("The file could not be saved as %1: %2")
                                                      .arg(target, QString::fromLocal8Bit(std::strerror(errno)))));
        }
    }
    return std::unexpected(GenericFailure(QStringLiteral("The file could not be saved: too many files named ") + base));
}

} // namespace veltra::desktop
