// The CSV and Excel 97-2003 (.xls) readers of WorkbookReader.
#include "core/desktop/import/workbook_reader.h"

#include <QDir>
#include <QTemporaryFile>

#include <freexl.h>

#include <cmath>
#include <memory>

namespace veltra::desktop {

namespace {

// The offset of the first byte that does not belong to a well-formed UTF-8 sequence, or -1.
qsizetype csvFirstInvalidUtf8(const QByteArray &bytes)
{
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        const unsigned char c = data[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int length = 0;
        unsigned int minimum = 0;
        unsigned int code = 0;
        if ((c & 0xE0) == 0xC0) {
            length = 2;
            minimum = 0x80;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            minimum = 0x800;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            minimum = 0x10000;
            code = c & 0x07;
        } else {
            return i;
        }
        if (i + length > size) {
            return i;
        }
        for (int k = 1; k < length; ++k) {
            if ((data[i + k] & 0xC0) != 0x80) {
                return i;
            }
            code = (code << 6) | (data[i + k] & 0x3F);
        }
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return i;
        }
        i += length;
    }
    return -1;
}

} // namespace

WorkbookReadResult WorkbookReader::readCsv(const QByteArray &bytes, const WorkbookLimits &limits)
{
    WorkbookReadResult result;
    QByteArray data = bytes;
    if (data.startsWith("\xEF\xBB\xBF")) {
        data.remove(0, 3);
    }
    const qsizetype invalid = csvFirstInvalidUtf8(data);
    if (invalid >= 0) {
        result.error = QStringLiteral("The CSV file is not UTF-8 text (invalid byte at offset %1). Save it as "
                                      "\"CSV UTF-8\" and choose it again.")
                           .arg(invalid + (data.size() == bytes.size() ? 0 : 3));
        return result;
    }
    const QString text = QString::fromUtf8(data);

    WorkbookSheet sheet;
    sheet.name = QStringLiteral("Sheet1");
    WorkbookRow row;
    QString field;
    bool quoted = false;    // inside a quoted field
    bool wasQuoted = false; // the current field began with a quote
    bool rowStarted = false;
    qint64 cells = 0;
    const auto endField = [&] {
        if (field.isEmpty() && !wasQuoted) {
            row.emplace_back();
        } else {
            row.push_back(WorkbookCell::textCell(field));
        }
        field.clear();
        wasQuoted = false;
        ++cells;
    };
    const auto endRow = [&]() -> bool {
        endField();
        while (!row.empty() && row.back().isAbsent()) {
            row.pop_back();
        }
        sheet.rows.push_back(std::move(row));
        row = {};
        rowStarted = false;
        if (qint64(sheet.rows.size()) > limits.maxRows) {
            result.error = QStringLiteral("The CSV file is too large to import: it has more than %1 rows.")
                               .arg(limits.maxRows);
            return false;
        }
        if (cells > limits.maxCells) {
            result.error = QStringLiteral("The CSV file is too large to import: it holds more than %1 cells.")
                               .arg(limits.maxCells);
            return false;
        }
        return true;
    };

    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < size && text.at(i + 1) == QLatin1Char('"')) {
                    field += QLatin1Char('"');
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == QLatin1Char('"') && field.isEmpty() && !wasQuoted) {
            quoted = true;
            wasQuoted = true;
            rowStarted = true;
        } else if (c == QLatin1Char(',')) {
            endField();
            rowStarted = true;
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            if (c == QLatin1Char('\r') && i + 1 < size && text.at(i + 1) == QLatin1Char('\n')) {
                ++i;
            }
            if (!endRow()) {
                result.sheets.clear();
                return result;
            }
        } else {
            field += c;
            rowStarted = true;
        }
    }
    if (rowStarted || !field.isEmpty() || wasQuoted) {
        if (!endRow()) {
            return result;
        }
    }
    result.sheets.push_back(std::move(sheet));
    return result;
}

namespace {

struct XlsHandleCloser
{
    void operator()(const void *handle) const { freexl_close(handle); }
};

QString xlsNotAWorkbook(int code)
{
    return QStringLiteral("The file is not a valid Excel 97-2003 workbook (.xls) (reader code %1).").arg(code);
}

// "YYYY-MM-DD HH:MM:SS" from the reader, with a midnight time left out.
QString xlsDateText(const char *text)
{
    QString value = QString::fromUtf8(text).trimmed();
    if (value.endsWith(QLatin1String(" 00:00:00"))) {
        value.chop(9);
    }
    return value;
}

} // namespace

WorkbookReadResult WorkbookReader::readXls(const QByteArray &bytes, const QString &temporaryFolder,
                                           const WorkbookLimits &limits)
{
    WorkbookReadResult result;
    // Every .xls file is a compound document: it starts with this signature.
    if (!bytes.startsWith(QByteArray::fromHex("D0CF11E0A1B11AE1"))) {
        result.error = QStringLiteral("The file is not a valid Excel 97-2003 workbook (.xls).");
        return result;
    }
    QDir().mkpath(temporaryFolder);
    QTemporaryFile file(QDir(temporaryFolder).filePath(QStringLiteral("import_XXXXXX.xls")));
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush()) {
        result.error = QStringLiteral("The workbook could not be read: the temporary folder cannot be written.");
        return result;
    }
    file.close();

    const void *raw = nullptr;
    const int opened = freexl_open(QFile::encodeName(file.fileName()).constData(), &raw);
    std::unique_ptr<const void, XlsHandleCloser> handle(raw);
    if (opened != FREEXL_OK || !raw) {
        result.error = xlsNotAWorkbook(opened);
        return result;
    }
    unsigned int info = 0;
    if (freexl_get_info(raw, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK && info == FREEXL_BIFF_OBFUSCATED) {
        result.error = QStringLiteral("The workbook is protected by a password: save it without one and choose it again.");
        return result;
    }
    unsigned int sheetCount = 0;
    if (freexl_get_info(raw, FREEXL_BIFF_SHEET_COUNT, &sheetCount) != FREEXL_OK) {
        result.error = xlsNotAWorkbook(FREEXL_BIFF_WORKBOOK_NOT_FOUND);
        return result;
    }
    qint64 cells = 0;
    for (unsigned int s = 0; s < sheetCount && s < 65535; ++s) {
        WorkbookSheet sheet;
        const char *name = nullptr;
        if (freexl_get_worksheet_name(raw, (unsigned short)s, &name) == FREEXL_OK && name) {
            sheet.name = QString::fromUtf8(name);
        }
        unsigned int rows = 0;
        unsigned short columns = 0;
        if (freexl_select_active_worksheet(raw, (unsigned short)s) != FREEXL_OK
            || freexl_worksheet_dimensions(raw, &rows, &columns) != FREEXL_OK) {
            result.error = xlsNotAWorkbook(FREEXL_BIFF_ILLEGAL_SHEET_INDEX);
            return result;
        }
        if (qint64(rows) > limits.maxRows) {
            result.error = QStringLiteral("The workbook is too large to import: the sheet \"%1\" has more than %2 rows.")
                               .arg(sheet.name)
                               .arg(limits.maxRows);
            return result;
        }
        cells += qint64(rows) * columns;
        if (cells > limits.maxCells) {
            result.error = QStringLiteral("The workbook is too large to import: it holds more than %1 cells.")
                               .arg(limits.maxCells);
            return result;
        }
        sheet.rows.resize(rows);
        for (unsigned int r = 0; r < rows; ++r) {
            WorkbookRow &row = sheet.rows[r];
            row.resize(columns);
            for (unsigned short c = 0; c < columns; ++c) {
                FreeXL_CellValue value;
                if (freexl_get_cell_value(raw, r, c, &value) != FREEXL_OK) {
                    continue;
                }
                switch (value.type) {
                case FREEXL_CELL_INT:
                    row[c] = WorkbookCell::numberCell(double(value.value.int_value));
                    break;
                case FREEXL_CELL_DOUBLE:
                    row[c] = WorkbookCell::numberCell(value.value.double_value);
                    break;
                case FREEXL_CELL_TEXT:
                case FREEXL_CELL_SST_TEXT:
                    row[c] = WorkbookCell::textCell(QString::fromUtf8(value.value.text_value));
                    break;
                case FREEXL_CELL_DATE:
                case FREEXL_CELL_DATETIME:
                    row[c] = WorkbookCell::dateCell(xlsDateText(value.value.text_value));
                    break;
                case FREEXL_CELL_TIME:
                    row[c] = WorkbookCell::textCell(QString::fromUtf8(value.value.text_value));
                    break;
                default:
                    break;
                }
            }
            while (!row.empty() && row.back().isAbsent()) {
                row.pop_back();
            }
        }
        while (!sheet.rows.empty() && sheet.rows.back().empty()) {
            sheet.rows.pop_back();
        }
        result.sheets.push_back(std::move(sheet));
    }
    return result;
}

} // namespace veltra::desktop
