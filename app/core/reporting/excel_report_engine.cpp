#include "core/reporting/excel_report_engine.h"

#include "veltra/foundation/number_text.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include <algorithm>

namespace veltra::reporting {

namespace {

constexpr int kExcelMaxTextLength = 32767;

// The column of each totals entry in a TOTAL row of `width` cells: under the column of its key when the data
// set names one, else in the next free cell after the label. Index 0 holds the label unless a total takes it.
std::vector<std::pair<int, const Json *>> excelTotalsPlacement(const ReportDataSet &set, int width)
{
    std::vector<std::pair<int, const Json *>> placed;
    std::vector<bool> taken(size_t(std::max(width, 1)), false);
    taken[0] = true;
    std::vector<const Json *> unplaced;
    for (const auto &[key, value] : set.totals.items()) {
        if (key == "_label") {
            continue;
        }
        const QString name = QString::fromStdString(key);
        const int index = int(set.columnKeys.indexOf(name));
        if (index >= 0 && index < width) {
            placed.emplace_back(index, &value);
            taken[size_t(index)] = true;
        } else {
            unplaced.push_back(&value);
        }
    }
    int next = 1;
    for (const Json *value : unplaced) {
        while (next < int(taken.size()) && taken[size_t(next)]) {
            ++next;
        }
        placed.emplace_back(next, value);
        if (next < int(taken.size())) {
            taken[size_t(next)] = true;
        }
        ++next;
    }
    return placed;
}

QString excelTotalsLabel(const ReportDataSet &set)
{
    const Json &label = reportField(set.totals, "_label");
    return label.is_null() ? QStringLiteral("TOTAL") : reportValueText(label);
}

// A text field that a spreadsheet would read as a formula gets a leading apostrophe.
QString excelCsvSafe(const QString &text)
{
    if (text.isEmpty()) {
        return text;
    }
    const QChar first = text.front();
    const bool risky = first == QLatin1Char('=') || first == QLatin1Char('+') || first == QLatin1Char('-')
        || first == QLatin1Char('@') || first == QLatin1Char('\t') || first == QLatin1Char('\r');
    if (risky && !parseReportNumber(text)) {
        return QLatin1Char('\'') + text;
    }
    return text;
}

QString excelCsvField(const QString &text)
{
    const bool quote = text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"'))
        || text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) || text.startsWith(QLatin1Char(' '))
        || text.endsWith(QLatin1Char(' '));
    if (!quote) {
        return text;
    }
    QString escaped = text;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// The text of a CSV cell: numbers as they are, texts made safe.
QString excelCsvCell(const Json &value)
{
    const QString text = reportValueText(value);
    return value.is_number() ? text : excelCsvSafe(text);
}

QString excelOdsEscape(QString text)
{
    text.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    text.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    text.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    text.replace(QLatin1Char('"'), QStringLiteral("&quot;"));
    return text;
}

QString excelOdsCell(const QString &text)
{
    const QString trimmed = text.trimmed();
    bool ok = false;
    QString number;
    const qint64 whole = trimmed.toLongLong(&ok);
    if (ok) {
        number = QString::number(whole);
    } else if (const auto parsed = parseReportNumber(trimmed)) {
        number = doubleToText(*parsed);
    }
    if (!number.isEmpty()) {
        return QStringLiteral("<table:table-cell office:value-type=\"float\" office:value=\"") + number
            + QStringLiteral("\"><text:p>") + number + QStringLiteral("</text:p></table:table-cell>");
    }
    return QStringLiteral("<table:table-cell office:value-type=\"string\"><text:p>") + excelOdsEscape(text)
        + QStringLiteral("</text:p></table:table-cell>");
}

int excelCodePoints(const QString &text)
{
    int count = 0;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
        }
        ++count;
    }
    return count;
}

// The first `limit` characters, never splitting a surrogate pair.
QString excelLeftCodePoints(const QString &text, int limit)
{
    int count = 0;
    int i = 0;
    for (; i < text.size() && count < limit; ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
        }
        ++count;
    }
    return text.left(i);
}

// A workbook on a file in a private scratch folder; closed (and so written) once.
class ExcelWorkbook
{
public:
    explicit ExcelWorkbook(const QString &scratchFolder)
        : m_dir(scratchFolder.isEmpty() ? QDir::tempPath() + QStringLiteral("/veltra_xlsx_XXXXXX")
                                        : scratchFolder + QStringLiteral("/veltra_xlsx_XXXXXX"))
    {
        if (!m_dir.isValid()) {
            return;
        }
        m_path = QFile::encodeName(m_dir.filePath(QStringLiteral("report.xlsx")));
        m_tmp = QFile::encodeName(m_dir.path());
        lxw_workbook_options options {};
        options.constant_memory = LXW_TRUE;
        options.tmpdir = m_tmp.data();
        m_workbook = workbook_new_opt(m_path.constData(), &options);
    }
    ~ExcelWorkbook()
    {
        if (m_workbook) {
            workbook_close(m_workbook);
        }
    }
    ExcelWorkbook(const ExcelWorkbook &) = delete;
    ExcelWorkbook &operator=(const ExcelWorkbook &) = delete;

    lxw_workbook *get() const { return m_workbook; }

    // Writes the file and answers its bytes; empty when anything failed.
    QByteArray close()
    {
        if (!m_workbook) {
            return {};
        }
        const lxw_error error = workbook_close(m_workbook);
        m_workbook = nullptr;
        if (error != LXW_NO_ERROR) {
            return {};
        }
        QFile file(QFile::decodeName(m_path));
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return file.readAll();
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_path;
    QByteArray m_tmp;
    lxw_workbook *m_workbook = nullptr;
};

lxw_error excelWriteText(lxw_worksheet *sheet, int row, int column, const QString &text, lxw_format *format)
{
    const QByteArray utf8 = excelLeftCodePoints(text, kExcelMaxTextLength).toUtf8();
    return worksheet_write_string(sheet, lxw_row_t(row), lxw_col_t(column), utf8.constData(), format);
}

} // namespace

ExcelReportEngine::ExcelReportEngine(QString scratchFolder)
    : m_scratchFolder(std::move(scratchFolder))
{
}

QString ExcelReportEngine::sheetName(const QString &title)
{
    QString name;
    for (const QChar c : title) {
        if (!QStringLiteral("[]:*?/\\").contains(c)) {
            name.push_back(c);
        }
    }
    while (name.startsWith(QLatin1Char('\''))) {
        name.remove(0, 1);
    }
    name = excelLeftCodePoints(name, 31);
    while (name.endsWith(QLatin1Char('\''))) {
        name.chop(1);
    }
    if (name.isEmpty() || name.compare(QLatin1String("Summary"), Qt::CaseInsensitive) == 0) {
        return QStringLiteral("Report");
    }
    return name;
}

QByteArray ExcelReportEngine::toXlsx(const ReportDataSet &dataSet, const QString &title, const Json &meta) const
{
    ExcelWorkbook workbook(m_scratchFolder);
    lxw_workbook *book = workbook.get();
    if (!book) {
        throw ReportRenderError("XLSX encode failed");
    }
    const QByteArray name = sheetName(title).toUtf8();
    lxw_worksheet *sheet = workbook_add_worksheet(book, name.constData());
    lxw_format *heading = workbook_add_format(book);
    format_set_bold(heading);
    format_set_font_color(heading, 0xFFFFFF);
    format_set_bg_color(heading, 0x1A237E);
    format_set_pattern(heading, LXW_PATTERN_SOLID);
    lxw_format *bold = workbook_add_format(book);
    format_set_bold(bold);
    if (!sheet || !heading || !bold) {
        throw ReportRenderError("XLSX encode failed");
    }

    const int columns = int(dataSet.headers.size());
    // Widths from the headings and the first 100 rows.
    std::vector<int> widths(size_t(columns), 0);
    for (int c = 0; c < columns; ++c) {
        widths[size_t(c)] = excelCodePoints(dataSet.headers[c]);
    }
    const size_t sample = std::min<size_t>(dataSet.rows.size(), 100);
    for (size_t r = 0; r < sample; ++r) {
        const auto &row = dataSet.rows[r];
        for (int c = 0; c < columns && c < int(row.size()); ++c) {
            widths[size_t(c)] = std::max(widths[size_t(c)], excelCodePoints(reportValueText(row[size_t(c)])));
        }
    }
    for (int c = 0; c < columns; ++c) {
        worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), double(std::clamp(widths[size_t(c)] + 4, 8, 48)),
            nullptr);
    }

    for (int c = 0; c < columns; ++c) {
        excelWriteText(sheet, 0, c, dataSet.headers[c], heading);
    }
    int rowIndex = 1;
    for (const auto &row : dataSet.rows) {
        for (size_t c = 0; c < row.size(); ++c) {
            const Json &value = row[c];
            if (value.is_number()) {
                worksheet_write_number(sheet, lxw_row_t(rowIndex), lxw_col_t(c), value.get<double>(), nullptr);
            } else {
                excelWriteText(sheet, rowIndex, int(c), reportValueText(value), nullptr);
            }
        }
        ++rowIndex;
    }
    if (dataSet.totals.is_object() && !dataSet.totals.empty()) {
        std::vector<std::pair<int, const Json *>> placed = excelTotalsPlacement(dataSet, std::max(columns, 1));
        const bool labelTaken
            = std::any_of(placed.begin(), placed.end(), [](const auto &entry) { return entry.first == 0; });
        if (!labelTaken) {
            excelWriteText(sheet, rowIndex, 0, excelTotalsLabel(dataSet), bold);
        }
        for (const auto &[column, value] : placed) {
            const QString text = reportValueText(*value).trimmed();
            if (const auto number = parseReportNumber(text)) {
                worksheet_write_number(sheet, lxw_row_t(rowIndex), lxw_col_t(column), *number, bold);
            } else {
                excelWriteText(sheet, rowIndex, column, reportValueText(*value), bold);
            }
        }
    }

    lxw_worksheet *summary = workbook_add_worksheet(book, "Summary");
    if (!summary) {
        throw ReportRenderError("XLSX encode failed");
    }
    excelWriteText(summary, 0, 0, QStringLiteral("Metric"), nullptr);
    excelWriteText(summary, 0, 1, QStringLiteral("Value"), nullptr);
    int summaryRow = 1;
    if (meta.is_object()) {
        for (const auto &[key, value] : meta.items()) {
            excelWriteText(summary, summaryRow, 0, QString::fromStdString(key), nullptr);
            excelWriteText(summary, summaryRow, 1, reportValueText(value), nullptr);
            ++summaryRow;
        }
    }
    excelWriteText(summary, summaryRow + 1, 0,
        QStringLiteral("Charts placeholder: embed chart images from analytics export"), nullptr);

    const QByteArray bytes = workbook.close();
    if (bytes.isEmpty()) {
        throw ReportRenderError("XLSX encode failed");
    }
    return bytes;
}

QString ExcelReportEngine::toCsv(const ReportDataSet &dataSet) const
{
    QStringList lines;
    lines.reserve(int(dataSet.rows.size()) + 2);
    QStringList fields;
    for (const auto &header : dataSet.headers) {
        fields.push_back(excelCsvField(excelCsvSafe(header)));
    }
    lines.push_back(fields.join(QLatin1Char(',')));
    for (const auto &row : dataSet.rows) {
        fields.clear();
        for (const auto &cell : row) {
            fields.push_back(excelCsvField(excelCsvCell(cell)));
        }
        lines.push_back(fields.join(QLatin1Char(',')));
    }
    if (dataSet.totals.is_object() && !dataSet.totals.empty()) {
        const int width = std::max(int(dataSet.headers.size()), 1);
        std::vector<QString> cells(static_cast<size_t>(width));
        std::vector<std::pair<int, const Json *>> placed = excelTotalsPlacement(dataSet, width);
        cells[0] = excelCsvSafe(excelTotalsLabel(dataSet));
        for (const auto &[column, value] : placed) {
            if (column < width) {
                cells[size_t(column)] = excelCsvCell(*value);
            }
        }
        fields.clear();
        for (const auto &cell : cells) {
            fields.push_back(excelCsvField(cell));
        }
        lines.push_back(fields.join(QLatin1Char(',')));
    }
    return lines.join(QStringLiteral("\r\n"));
}

QByteArray ExcelReportEngine::toOdsBytes(const ReportDataSet &dataSet, const QString &title) const
{
    QString text;
    text += QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    text += QStringLiteral(
        "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\">\n");
    text += QStringLiteral("<office:body><office:spreadsheet>\n");
    text += QStringLiteral("<table:table table:name=\"") + excelOdsEscape(title) + QStringLiteral("\">\n");
    text += QStringLiteral("<table:table-row>");
    for (const auto &header : dataSet.headers) {
        text += QStringLiteral("<table:table-cell office:value-type=\"string\"><text:p>") + excelOdsEscape(header)
            + QStringLiteral("</text:p></table:table-cell>");
    }
    text += QStringLiteral("</table:table-row>\n");
    for (const auto &row : dataSet.rows) {
        text += QStringLiteral("<table:table-row>");
        for (const auto &cell : row) {
            text += excelOdsCell(reportValueText(cell));
        }
        text += QStringLiteral("</table:table-row>\n");
    }
    text += QStringLiteral("</table:table></office:spreadsheet></office:body></office:document-content>\n");
    return text.toUtf8();
}

} // namespace veltra::reporting
