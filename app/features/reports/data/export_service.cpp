#include "features/reports/data/export_service.h"

#include "core/reporting/report_values.h"
#include "veltra/foundation/clock.h"
#include "veltra/platform/printing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QSaveFile>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include <algorithm>

namespace veltra::reports {

namespace {

// A text a spreadsheet would take for a formula gets a leading apostrophe; numbers stay as they are, and so
// does a lone sign (the "-" of an empty field), which no spreadsheet reads as a formula.
QString exportCsvSafe(const QString &text)
{
    if (text.size() < 2) {
        return text;
    }
    const QChar first = text.front();
    const bool risky = first == QLatin1Char('=') || first == QLatin1Char('+') || first == QLatin1Char('-')
        || first == QLatin1Char('@') || first == QLatin1Char('\t') || first == QLatin1Char('\r');
    return risky && !reporting::parseReportNumber(text) ? QLatin1Char('\'') + text : text;
}

QString exportCsvCell(const QString &text)
{
    QString escaped = exportCsvSafe(text);
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString exportHtmlEscape(const QString &text)
{
    return text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br/>"));
}

// A worksheet cell holds at most 32,767 characters.
QByteArray exportXlsxText(const QString &text)
{
    return text.left(32767).toUtf8();
}

// The text width of an A4 page less its margins (2 cm each side) and the printed document's own (2 cm each
// side), in points.
constexpr double kExportPortraitWidth = (210.0 - 80.0) / 25.4 * 72.0;
constexpr double kExportLandscapeWidth = (297.0 - 80.0) / 25.4 * 72.0;

// A value of one word (a receipt number, a date, an amount, a code): kept on one line in the PDF.
bool exportIsOneWord(const QString &text)
{
    constexpr qsizetype kLongestWhole = 32;
    return !text.isEmpty() && text.size() <= kLongestWhole
        && std::none_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

// The widths in points of the table: with every cell on one line, and with only its one-word values on one
// line (the narrowest it can be without breaking them). Widths are measured in the PDF's type (DejaVu Sans,
// 10 points, headings bold) and scale with the type, so the screen's resolution does not enter; a column
// counts at most a third of a portrait page in the first (its longer texts wrap).
struct ExportTableWidths
{
    double oneLine = 0;
    double wholeWords = 0;
};

ExportTableWidths exportTableWidths(const QStringList &headers, const ExportService::Rows &rows)
{
    constexpr double kMeasureSize = 100.0;
    constexpr double kTypeSize = 10.0;
    constexpr double kCellAllowance = 10.0; // padding and rules of a cell
    QFont plain(QStringLiteral("DejaVu Sans"));
    plain.setPixelSize(int(kMeasureSize));
    QFont bold = plain;
    bold.setBold(true);
    const QFontMetricsF plainMetrics(plain);
    const QFontMetricsF boldMetrics(bold);
    const auto points = [](const QFontMetricsF &metrics, const QString &text) {
        return metrics.horizontalAdvance(text) / kMeasureSize * kTypeSize;
    };
    ExportTableWidths widths;
    for (qsizetype column = 0; column < headers.size(); ++column) {
        double widest = points(boldMetrics, headers.at(column));
        double widestWord = exportIsOneWord(headers.at(column)) ? widest : 0.0;
        for (const auto &row : rows) {
            if (column < row.size()) {
                const double width = points(plainMetrics, row.at(column));
                widest = std::max(widest, width);
                widestWord = exportIsOneWord(row.at(column)) ? std::max(widestWord, width) : widestWord;
            }
        }
        widths.oneLine += std::min(widest, kExportPortraitWidth / 3) + kCellAllowance;
        widths.wholeWords += widestWord + kCellAllowance;
    }
    return widths;
}

// A table cell of the PDF. While the table fits the page (`keepWords`), a value of one word (a receipt
// number, a date, an amount, a code) is never broken across lines, so its column is as wide as it; a longer
// text wraps between its words.
QString exportPdfCell(const char *tag, const QString &text, bool keepWords)
{
    const bool whole = keepWords && exportIsOneWord(text);
    return QStringLiteral("<%1%2>").arg(QLatin1String(tag), whole ? QStringLiteral(" style=\"white-space:nowrap;\"") : QString())
        + exportHtmlEscape(text) + QStringLiteral("</%1>").arg(QLatin1String(tag));
}

} // namespace

ExportService::ExportService(QString documentsFolder, std::shared_ptr<platform::Printing> printing)
    : m_folder(std::move(documentsFolder))
    , m_printing(std::move(printing))
{
}

QString ExportService::safeFileName(const QString &title)
{
    QString name = title;
    for (QChar &c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c == QChar(0)) {
            c = QLatin1Char('_');
        }
    }
    for (int i = 0; i < name.size() && name[i] == QLatin1Char('.'); ++i) {
        name[i] = QLatin1Char('_');
    }
    return name.trimmed().isEmpty() ? QStringLiteral("Export") : name;
}

QByteArray ExportService::csvBytes(const QStringList &headers, const Rows &rows)
{
    QStringList lines;
    lines.reserve(qsizetype(rows.size()) + 1);
    const auto line = [](const QStringList &cells) {
        QStringList quoted;
        quoted.reserve(cells.size());
        for (const QString &cell : cells) {
            quoted.push_back(exportCsvCell(cell));
        }
        return quoted.join(QLatin1Char(','));
    };
    lines.push_back(line(headers));
    for (const auto &row : rows) {
        lines.push_back(line(row));
    }
    return lines.join(QLatin1Char('\n')).toUtf8();
}

Result<QString> ExportService::freePath(const QString &title, const QString &extension) const
{
    if (m_folder.isEmpty() || !QDir().mkpath(m_folder)) {
        return std::unexpected(ServerFailure(QStringLiteral("No documents folder to save to")));
    }
    const QString base = safeFileName(title);
    QString path = QDir(m_folder).filePath(base + QLatin1Char('.') + extension);
    for (int n = 1; QFileInfo::exists(path); ++n) {
        path = QDir(m_folder).filePath(QStringLiteral("%1 (%2).%3").arg(base).arg(n).arg(extension));
    }
    return path;
}

Result<QString> ExportService::exportToCsv(const QString &title, const QStringList &headers,
                                           const Rows &rows) const
{
    auto path = freePath(title, QStringLiteral("csv"));
    if (!path) {
        return path;
    }
    QSaveFile file(*path);
    if (!file.open(QIODevice::WriteOnly) || file.write(csvBytes(headers, rows)) < 0 || !file.commit()) {
        return std::unexpected(ServerFailure(QStringLiteral("Could not write ") + *path + QStringLiteral(": ")
                                             + file.errorString()));
    }
    return path;
}

Result<QString> ExportService::exportToExcel(const QString &title, const QStringList &headers,
                                             const Rows &rows, const QList<int> &numberColumns) const
{
    auto path = freePath(title, QStringLiteral("xlsx"));
    if (!path) {
        return path;
    }
    // Written beside the target and moved into place once complete.
    QTemporaryDir scratch(QDir(m_folder).filePath(QStringLiteral(".export_XXXXXX")));
    if (!scratch.isValid()) {
        return std::unexpected(ServerFailure(QStringLiteral("Could not write ") + *path));
    }
    const QByteArray workbookPath = QFile::encodeName(scratch.filePath(QStringLiteral("export.xlsx")));
    const QByteArray tmp = QFile::encodeName(scratch.path());
    lxw_workbook_options options {};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = const_cast<char *>(tmp.constData());
    lxw_workbook *workbook = workbook_new_opt(workbookPath.constData(), &options);
    if (!workbook) {
        return std::unexpected(ServerFailure(QStringLiteral("Could not write ") + *path));
    }
    lxw_worksheet *sheet = workbook_add_worksheet(workbook, nullptr);
    lxw_error error = LXW_NO_ERROR;
    const auto writeRow = [&](int row, const QStringList &cells) {
        for (int column = 0; column < cells.size() && error == LXW_NO_ERROR; ++column) {
            bool number = false;
            const double value = row > 0 && numberColumns.contains(column) ? cells[column].toDouble(&number) : 0.0;
            // Every other cell is a text cell: nothing the data holds becomes a formula.
            error = number ? worksheet_write_number(sheet, lxw_row_t(row), lxw_col_t(column), value, nullptr)
                           : worksheet_write_string(sheet, lxw_row_t(row), lxw_col_t(column),
                                                    exportXlsxText(cells[column]).constData(), nullptr);
        }
    };
    writeRow(0, headers);
    for (size_t r = 0; r < rows.size() && error == LXW_NO_ERROR; ++r) {
        writeRow(int(r) + 1, rows[r]);
    }
    const lxw_error closed = workbook_close(workbook);
    if (error != LXW_NO_ERROR || closed != LXW_NO_ERROR
        || !QFile::rename(QFile::decodeName(workbookPath), *path)) {
        return std::unexpected(
            ServerFailure(QStringLiteral("Could not write ") + *path + QStringLiteral(": ")
                          + QString::fromUtf8(lxw_strerror(error != LXW_NO_ERROR ? error : closed))));
    }
    return path;
}

platform::PrintDocument ExportService::pdfDocument(const QString &title, const QStringList &headers,
                                                   const Rows &rows)
{
    // A table too wide to stand on a portrait page turns the page (landscape) rather than break its values;
    // one too wide for either wraps wherever it must to stay on the page.
    const ExportTableWidths widths = exportTableWidths(headers, rows);
    const bool portrait = widths.oneLine <= kExportPortraitWidth;
    const bool keepWords = widths.wholeWords <= (portrait ? kExportPortraitWidth : kExportLandscapeWidth);
    QString html;
    html.reserve(int(rows.size()) * 80 + 256);
    // Body text at 10 points: readable at 100 % on A4.
    html += QStringLiteral("<html><body style=\"font-family:'DejaVu Sans'; font-size:10pt;\">"
                           "<p style=\"font-size:24pt; font-weight:bold;\">")
        + exportHtmlEscape(title)
        + QStringLiteral(
                "</p><table border=\"1\" cellspacing=\"0\" cellpadding=\"4\" width=\"100%\" "
                "style=\"font-size:10pt;\"><thead><tr>");
    for (const QString &header : headers) {
        html += exportPdfCell("th", header, keepWords);
    }
    html += QStringLiteral("</tr></thead><tbody>");
    for (const auto &row : rows) {
        html += QStringLiteral("<tr>");
        for (const QString &cell : row) {
            html += exportPdfCell("td", cell, keepWords);
        }
        html += QStringLiteral("</tr>");
    }
    html += QStringLiteral("</tbody></table></body></html>");
    platform::PrintDocument document;
    document.title = title;
    document.html = html;
    const auto orientation = portrait ? QPageLayout::Portrait : QPageLayout::Landscape;
    document.layout = QPageLayout(QPageSize(QPageSize::A4), orientation, QMarginsF(20, 20, 20, 20),
                                  QPageLayout::Millimeter);
    return document;
}

QCoro::Task<Result<std::optional<QString>>> ExportService::exportToPdf(QString title, QStringList headers,
                                                                       Rows rows) const
{
    if (!m_printing) {
        co_return std::unexpected(ServerFailure(QStringLiteral("Printing is not available")));
    }
    platform::PrintDocument document = pdfDocument(title, headers, rows);
    if (m_printing->canPrint()) {
        const auto printed = co_await m_printing->print(std::move(document));
        if (!printed) {
            co_return std::unexpected(ServerFailure(printed.error().toString()));
        }
        co_return std::optional<QString>();
    }
    auto path = freePath(title, QStringLiteral("pdf"));
    if (!path) {
        co_return std::unexpected(path.error());
    }
    const auto saved = m_printing->savePdf(*path, document);
    if (!saved) {
        co_return std::unexpected(ServerFailure(saved.error().toString()));
    }
    co_return std::optional<QString>(*path);
}

} // namespace veltra::reports
