// The CSV and Excel 97-2003 (.xls) readers of WorkbookReader.
#include "core/desktop/import/workbook_reader.h"

#include <QDir>
#include <QHash>
#include <QTemporaryFile>

#include <freexl.h>

#include <cmath>
#include <memory>

namespace veltra::desktop {

namespace {

// The offset of the first byte that does not belong to a well-formed UTF-8 sequence, or -1.
qsizetype csvFirstInvalidUtf8(const QByteArray &bytes)
{
    // Read as unsigned so that bytes from 0x80 up compare as 128 to 255 even where plain char is
    // signed.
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
        // The smallest code point that needs this sequence length. A smaller decoded value means
        // an overlong form: C0 80 decodes to 0, below 0x80, and is rejected.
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
        // A sequence cut off by the end of the data is reported at its lead byte, and the loop
        // below can read its continuation bytes without a further bounds check.
        if (i + length > size) {
            return i;
        }
        for (int k = 1; k < length; ++k) {
            if ((data[i + k] & 0xC0) != 0x80) {
                return i;
            }
            // Each continuation byte adds six bits. E2 82 AC starts as 0x2, becomes 0x82 and ends
            // as 0x20AC.
            code = (code << 6) | (data[i + k] & 0x3F);
        }
        // Besides overlong forms this rejects values past the last Unicode code point and the
        // UTF-16 surrogate range, which UTF-8 may not encode.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return i;
        }
        i += length;
    }
    return -1;
}

} // namespace

// Checks the bytes as UTF-8, then runs one pass over the decoded text with the state in quoted,
// wasQuoted and rowStarted. endField turns the collected characters into a cell and endRow turns
// the cells into a row. On an error the result carries the message and no sheets.
WorkbookReadResult WorkbookReader::readCsv(const QByteArray &bytes, const WorkbookLimits &limits)
{
    WorkbookReadResult result;
    QByteArray data = bytes;
    if (data.startsWith("\xEF\xBB\xBF")) {
        data.remove(0, 3);
    }
    const qsizetype invalid = csvFirstInvalidUtf8(data);
    if (invalid >= 0) {
        // The offset is given for the file as the user has it, so the three bytes of a removed
        // mark are added back: position 5 in the stripped data is reported as 8.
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
    // An unquoted empty field becomes a default cell and a quoted one a text cell with an empty
    // string, so the input a,,"" keeps the two apart. The count in cells includes empty fields,
    // even those endRow trims afterwards.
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
    // Ends the open field first, so a row's last field needs no comma after it. Returns false with
    // result.error set once a limit is passed; the caller must then stop. With maxRows 3 the third
    // row is accepted and the fourth fails.
    const auto endRow = [&]() -> bool {
        endField();
        while (!row.empty() && row.back().isAbsent()) {
            row.pop_back();
        }
        sheet.rows.push_back(std::move(row));
        // The moved-from vector is given a known empty state before the next row uses it.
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
                // Inside quotes a doubled quote stands for one quote character, so "a""b" yields
                // a"b. The extra step of i keeps the second quote from closing the field.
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
        // A quote opens a quoted field only as the field's first character. Later ones are plain
        // text: ab"c keeps its quote, and characters after a closing quote are appended, so "a"b
        // yields ab.
        if (c == QLatin1Char('"') && field.isEmpty() && !wasQuoted) {
            quoted = true;
            wasQuoted = true;
            rowStarted = true;
        } else if (c == QLatin1Char(',')) {
            endField();
            // Marks that a further field has begun, so a text ending in a comma still gets its
            // last, empty field from the check after the loop.
            rowStarted = true;
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            // CR LF counts as one line break; a lone CR or a lone LF counts as well. Line breaks
            // inside quotes do not get here and stay in the field.
            if (c == QLatin1Char('\r') && i + 1 < size && text.at(i + 1) == QLatin1Char('\n')) {
                ++i;
            }
            // A blank line also adds a row, which keeps the rows after it at their positions.
            if (!endRow()) {
                result.sheets.clear();
                return result;
            }
        } else {
            field += c;
            rowStarted = true;
        }
    }
    // Adds the last row when the text does not end in a line break. Both "a\nb" and "a\nb\n" give
    // two rows, because endRow has cleared the state after a final break.
    if (rowStarted || !field.isEmpty() || wasQuoted) {
        if (!endRow()) {
            return result;
        }
    }
    // Empty input gets here too and yields one sheet without rows.
    result.sheets.push_back(std::move(sheet));
    return result;
}

namespace {

// Lets a unique_ptr own the reader's handle, so each early return in readXls closes it.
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
    // The nine characters are the space and the time: "2024-03-01 00:00:00" becomes "2024-03-01",
    // while "2024-03-01 08:30:00" stays whole.
    if (value.endsWith(QLatin1String(" 00:00:00"))) {
        value.chop(9);
    }
    return value;
}

// ---- booleans of the workbook stream --------------------------------------------------------------
// The .xls reader hands a boolean cell over as the whole number 1 or 0, so the cells that hold booleans
// are found in the workbook stream itself: the compound document is walked to its "Workbook" stream, whose
// sheet list gives each sheet's name and start, and each sheet's BOOLERR records give its boolean cells.

quint32 xlsU32(const QByteArray &data, qint64 at)
{
    // Assembles a little-endian value byte by byte, so neither alignment nor the host's byte order
    // matters: 10 27 00 00 gives 10000. There is no bounds check; the caller must ensure that at +
    // 4 lies within the data.
    const auto *p = reinterpret_cast<const unsigned char *>(data.constData()) + at;
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

// The two-byte counterpart of xlsU32, with the same duty on the caller: 05 02 gives 0x0205.
quint16 xlsU16(const QByteArray &data, qint64 at)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data.constData()) + at;
    return quint16(p[0] | p[1] << 8);
}

// The "Workbook" (or "Book") stream of a compound document; empty when it cannot be found. Every chain is
// bounded by the file's size, so a damaged file cannot loop.
QByteArray xlsWorkbookStream(const QByteArray &file)
{
    // Values from here up are markers, such as end of chain or unused entry, and not sector
    // numbers.
    constexpr quint32 kEndOfChain = 0xFFFFFFFA;
    // The header takes 512 bytes. The fixed offsets read from the file below stay inside it; the
    // last table entry ends at 76 + 109 * 4 = 512.
    if (file.size() < 512) {
        return {};
    }
    const int sectorShift = xlsU16(file, 30);
    const int miniShift = xlsU16(file, 32);
    // The shifts are exponents of two used for shifting and dividing below, so they are bounded
    // first: sectors of 128 to 65536 bytes, and mini sectors smaller than those.
    if (sectorShift < 7 || sectorShift > 16 || miniShift < 2 || miniShift >= sectorShift) {
        return {};
    }
    const qint64 sectorSize = qint64(1) << sectorShift;
    // A partial sector at the end is not counted, so an index below this number can be read in
    // full. Sector 0 starts right after the header; with 512-byte sectors, sector 2 starts at
    // 1536.
    const qint64 sectors = (file.size() - 512) / sectorSize;
    const auto sectorAt = [&](quint32 index) { return 512 + qint64(index) * sectorSize; };
    // The allocation table: the first 109 of its sectors are listed in the header, the rest in a chain.
    std::vector<quint32> fat;
    std::vector<quint32> fatSectors;
    for (int i = 0; i < 109; ++i) {
        const quint32 s = xlsU32(file, 76 + i * 4);
        if (s < kEndOfChain) {
            fatSectors.push_back(s);
        }
    }
    quint32 difat = xlsU32(file, 68);
    for (qint64 guard = 0; difat < kEndOfChain && difat < sectors && guard < sectors; ++guard) {
        // The last four bytes of such a sector hold the number of the next one, so a 512-byte
        // sector lists 127 table sectors and one link.
        for (qint64 i = 0; i + 1 < sectorSize / 4; ++i) {
            const quint32 s = xlsU32(file, sectorAt(difat) + i * 4);
            if (s < kEndOfChain) {
                fatSectors.push_back(s);
            }
        }
        difat = xlsU32(file, sectorAt(difat) + sectorSize - 4);
    }
    for (const quint32 s : fatSectors) {
        // fat is indexed by sector number. Skipping an unreadable table sector would shift the
        // entries after it, so the whole document is given up.
        if (s >= sectors) {
            return {};
        }
        for (qint64 i = 0; i < sectorSize / 4; ++i) {
            fat.push_back(xlsU32(file, sectorAt(s) + i * 4));
        }
    }
    // Joins the sectors of one chain, with fat[n] naming the sector after n. From 5, with fat[5] =
    // 6 and an end marker in fat[6], it returns sectors 5 and 6. A broken link ends the result
    // early, so callers check the size they get.
    const auto chain = [&](quint32 start) {
        QByteArray out;
        for (qint64 guard = 0; start < kEndOfChain && start < sectors && start < fat.size() && guard <= sectors;
             ++guard) {
            out.append(file.constData() + sectorAt(start), qsizetype(sectorSize));
            start = fat[start];
        }
        return out;
    };
    const QByteArray directory = chain(xlsU32(file, 48));
    if (directory.size() < 128) {
        return {};
    }
    // Streams of at least this many bytes have their own sectors; shorter ones are packed into the
    // mini stream.
    const quint32 cutoff = xlsU32(file, 56);
    for (qint64 at = 0; at + 128 <= directory.size(); at += 128) {
        // The stored length is in bytes and includes the closing null character: "Workbook" has
        // 18, and 18 / 2 - 1 gives 8 characters. It is capped at the 64 bytes of the name field,
        // and a zero length gives an empty name.
        const int nameBytes = std::min<int>(xlsU16(directory, at + 64), 64);
        const QString name = QString::fromUtf16(reinterpret_cast<const char16_t *>(directory.constData() + at),
                                                std::max(nameBytes / 2 - 1, 0));
        // Type 2 marks a stream, so a storage of the same name is passed over.
        if (directory.at(at + 66) != 2 || (name != QLatin1String("Workbook") && name != QLatin1String("Book"))) {
            continue;
        }
        const quint32 start = xlsU32(directory, at + 116);
        const quint32 size = xlsU32(directory, at + 120);
        QByteArray stream;
        if (size >= cutoff) {
            stream = chain(start);
        } else {
            // A small stream lives in the mini stream, which the root entry's chain holds.
            const QByteArray mini = chain(xlsU32(directory, 116));
            const QByteArray miniFatBytes = chain(xlsU32(file, 60));
            const qint64 miniSize = qint64(1) << miniShift;
            quint32 s = start;
            // The same walk in smaller units, linked by the mini table. With 64-byte mini sectors,
            // number 3 lies at byte 192 of the mini stream and its successor at byte 12 of the
            // table.
            for (qint64 guard = 0; s < kEndOfChain && (s + 1) * miniSize <= mini.size()
                 && qint64(s) * 4 + 4 <= miniFatBytes.size() && guard <= mini.size() / miniSize;
                 ++guard) {
                stream.append(mini.constData() + qint64(s) * miniSize, qsizetype(miniSize));
                s = xlsU32(miniFatBytes, qint64(s) * 4);
            }
        }
        // Chains deliver whole sectors, so the padding is cut off. Fewer bytes than the entry
        // states means a broken chain, and the stream counts as not found.
        return stream.size() >= qint64(size) ? stream.left(qsizetype(size)) : QByteArray();
    }
    return {};
}

// Sheet name -> (row << 16 | column) -> the boolean value, for every boolean cell of every sheet.
QHash<QString, QHash<quint32, bool>> xlsBooleanCells(const QByteArray &file)
{
    QHash<QString, QHash<quint32, bool>> booleans;
    // An empty stream passes through both loops without effect. The result is then empty, and
    // readXls keeps such cells as the numbers 1 and 0.
    const QByteArray stream = xlsWorkbookStream(file);
    struct SheetStart
    {
        QString name;
        qint64 offset;
    };
    std::vector<SheetStart> starts;
    qint64 at = 0;
    // Each record is a two-byte type, a two-byte length and that many bytes of content. One that
    // would run past the stream ends the walk.
    while (at + 4 <= stream.size()) {
        const quint16 type = xlsU16(stream, at);
        const qint64 length = xlsU16(stream, at + 2);
        if (at + 4 + length > stream.size()) {
            break;
        }
        if (type == 0x0085 && length >= 8) {
            // The sheet list: stream offset of the sheet, visibility, kind, then the name (8- or 16-bit).
            const qint64 offset = xlsU32(stream, at + 4);
            const int count = quint8(stream.at(at + 10));
            const bool wide = (quint8(stream.at(at + 11)) & 1) != 0;
            QString name;
            // The characters start 12 bytes into the record: 4 of header and 8 of fixed fields.
            // Three wide characters therefore need a length of at least 14. A name that does not
            // fit is left empty.
            if (wide && 8 + count * 2 <= length) {
                name = QString::fromUtf16(reinterpret_cast<const char16_t *>(stream.constData() + at + 12), count);
            } else if (!wide && 8 + count <= length) {
                name = QString::fromLatin1(stream.constData() + at + 12, count);
            }
            starts.push_back({name, offset});
        } else if (type == 0x000A) {
            // Type 0x000A ends a section. Here it closes the workbook-wide part that holds the
            // sheet list.
            break;
        }
        at += 4 + length;
    }
    for (const SheetStart &start : starts) {
        QHash<quint32, bool> cells;
        at = start.offset;
        while (at >= 0 && at + 4 <= stream.size()) {
            const quint16 type = xlsU16(stream, at);
            const qint64 length = xlsU16(stream, at + 2);
            if (at + 4 + length > stream.size()) {
                break;
            }
            // A BOOLERR record whose error flag is clear: row, column, format, value, flag.
            if (type == 0x0205 && length >= 8 && stream.at(at + 4 + 7) == 0) {
                // Row 2, column 3 becomes the key 0x00020003, which readXls builds in the same way
                // for its lookup.
                cells.insert(quint32(xlsU16(stream, at + 4)) << 16 | xlsU16(stream, at + 6),
                             stream.at(at + 4 + 6) != 0);
            } else if (type == 0x000A) {
                break;
            }
            at += 4 + length;
        }
        if (!cells.isEmpty()) {
            booleans.insert(start.name, std::move(cells));
        }
    }
    return booleans;
}

} // namespace

// Copies the bytes to a temporary file, because the reader opens a path, and then turns each sheet
// into rows of cells. The limits are checked against a sheet's stated dimensions before its rows
// are allocated. An error return leaves the message in result.error, and sheets finished earlier
// may still be in the result.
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
    // The flush brings a failed write, such as on a full disk, to light here and not later as a
    // damaged workbook.
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush()) {
        result.error = QStringLiteral("The workbook could not be read: the temporary folder cannot be written.");
        return result;
    }
    // Closing keeps the file on disk for the reader to open by name; it is removed when the
    // QTemporaryFile is destroyed.
    file.close();

    const void *raw = nullptr;
    const int opened = freexl_open(QFile::encodeName(file.fileName()).constData(), &raw);
    // Declared after file, so it is destroyed first and the reader lets go of the file before it
    // is deleted. It takes the handle before the check below, so a failed open that still returned
    // a handle is cleaned up too.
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
    // Collected once for all sheets, from the bytes in memory.
    const QHash<QString, QHash<quint32, bool>> booleans = xlsBooleanCells(bytes);
    qint64 cells = 0;
    qint64 memory = 0;
    // The reader takes the sheet index as an unsigned short, so the bound keeps the casts below
    // from wrapping.
    for (unsigned int s = 0; s < sheetCount && s < 65535; ++s) {
        WorkbookSheet sheet;
        const char *name = nullptr;
        if (freexl_get_worksheet_name(raw, (unsigned short)s, &name) == FREEXL_OK && name) {
            sheet.name = QString::fromUtf8(name);
        }
        unsigned int rows = 0;
        unsigned short columns = 0;
        // The sheet must be selected first: the dimensions and cell values are read from the
        // active sheet.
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
        // cells and memory run on across sheets, while maxRows applies to each sheet alone. A
        // sheet of 1000 x 20 followed by one of 500 x 4 gives 22000 cells, empty ones included.
        cells += qint64(rows) * columns;
        // Every row holds its sheet's full width.
        memory += qint64(rows) * qint64(sizeof(WorkbookRow) + columns * sizeof(WorkbookCell));
        // The sum covers the row and cell objects, not the text that strings allocate.
        if (memory > limits.maxMemoryBytes) {
            result.error = QStringLiteral("The workbook needs more than %1 MB to read.")
                               .arg(limits.maxMemoryBytes / (1024 * 1024));
            return result;
        }
        if (cells > limits.maxCells) {
            result.error = QStringLiteral("The workbook is too large to import: it holds more than %1 cells.")
                               .arg(limits.maxCells);
            return result;
        }
        const QHash<quint32, bool> sheetBooleans = booleans.value(sheet.name);
        sheet.rows.resize(rows);
        for (unsigned int r = 0; r < rows; ++r) {
            WorkbookRow &row = sheet.rows[r];
            row.resize(columns);
            for (unsigned short c = 0; c < columns; ++c) {
                FreeXL_CellValue value;
                // A cell that cannot be read keeps its default value and does not fail the import.
                if (freexl_get_cell_value(raw, r, c, &value) != FREEXL_OK) {
                    continue;
                }
                switch (value.type) {
                // The key decides between boolean and number: a 1 at row 4, column 2 is a boolean
                // only if 0x00040002 was found in the stream.
                case FREEXL_CELL_INT:
                    if (const auto boolean = sheetBooleans.constFind(quint32(r) << 16 | c);
                        boolean != sheetBooleans.cend()) {
                        row[c] = WorkbookCell::booleanCell(*boolean);
                    } else {
                        row[c] = WorkbookCell::numberCell(double(value.value.int_value));
                    }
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
                // A time of day has no date to carry, so it is kept as text.
                case FREEXL_CELL_TIME:
                    row[c] = WorkbookCell::textCell(QString::fromUtf8(value.value.text_value));
                    break;
                default:
                    break;
                }
            }
            // Only trailing absent cells go; those between filled cells stay, so an index in the
            // row is still the column number.
            while (!row.empty() && row.back().isAbsent()) {
                row.pop_back();
            }
        }
        // Stated dimensions can reach past the last filled row. Empty rows in between stay to keep
        // the row numbers; readCsv does not trim rows this way.
        while (!sheet.rows.empty() && sheet.rows.back().empty()) {
            sheet.rows.pop_back();
        }
        result.sheets.push_back(std::move(sheet));
    }
    return result;
}

} // namespace veltra::desktop
