/*
 * Feeds workbook bytes built in memory to WorkbookReader and checks the sheets, cells and error
 * texts that come back. The xlsx input comes either from libxlsxwriter through xlsxFromWriter or
 * from XML parts zipped by hand, which allows forms and defects the library would not write. The
 * CSV and xls input is written as literal bytes. Most results pass through two helpers that turn a
 * lacking sheet, row or column into an empty value, so a wrong result fails an expectation and the
 * test goes on. The memory test also depends on Linux /proc files and on a strict order: build the
 * input, reset the peak, read, then measure.
 */
#include "core/desktop/import/workbook_reader.h"

#include "import_fixtures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace veltra::desktop;
using veltra::test::minimalXlsxParts;
using veltra::test::xlsxFromWriter;
using veltra::test::ZipParts;
using veltra::test::zipParts;

namespace {

using Kind = WorkbookCell::Kind;

// Rows may have different lengths, so both indexes are checked against the actual sizes. Outside
// them the caller gets a reference to one static default cell; inside, the reference points into
// the sheet, which must outlive its use.
const WorkbookCell &cellAt(const WorkbookSheet &sheet, size_t row, size_t column)
{
    static const WorkbookCell absent;
    if (row >= sheet.rows.size() || column >= sheet.rows[row].size()) {
        return absent;
    }
    return sheet.rows[row][column];
}

WorkbookSheet onlySheet(const WorkbookReadResult &result)
{
    // EXPECT is used because GoogleTest's ASSERT macros return without a value and do not compile
    // in a function that returns one. After a failure the empty sheet lets the caller's cellAt
    // calls run on without indexing anything.
    EXPECT_TRUE(result.ok()) << result.error.toStdString();
    EXPECT_EQ(result.sheets.size(), 1u);
    // Returned by value, because callers pass the temporary result of a read call.
    return result.sheets.empty() ? WorkbookSheet {} : result.sheets.front();
}

TEST(WorkbookReaderXlsx, WriterWorkbookWithSharedStringsTypesGapsAndTwoSheets)
{
    const QByteArray bytes = xlsxFromWriter([](lxw_workbook *wb) {
        lxw_worksheet *first = workbook_add_worksheet(wb, "Students");
        lxw_worksheet *second = workbook_add_worksheet(wb, "Notes");
        lxw_format *dayFirst = workbook_add_format(wb);
        format_set_num_format(dayFirst, "dd/mm/yyyy");
        lxw_format *builtIn = workbook_add_format(wb);
        // Index 14 is a built-in date format known by its number alone, so the reader finds no
        // format code for it in the styles part, unlike the two custom date formats around it.
        format_set_num_format_index(builtIn, 14);
        lxw_format *stamp = workbook_add_format(wb);
        format_set_num_format(stamp, "yyyy-mm-dd hh:mm");
        lxw_format *money = workbook_add_format(wb);
        format_set_num_format(money, "#,##0.00");
        worksheet_write_string(first, 0, 0, "Name", nullptr);
        worksheet_write_string(first, 0, 3, "Aadhaar", nullptr);
        worksheet_write_string(first, 1, 0, "Asha Rao", nullptr);
        worksheet_write_number(first, 1, 3, 123456789012.0, nullptr);
        worksheet_write_boolean(first, 1, 4, 1, nullptr);
        worksheet_write_boolean(first, 1, 5, 0, nullptr);
        lxw_datetime birthday = {2014, 5, 12, 0, 0, 0};
        worksheet_write_datetime(first, 2, 0, &birthday, dayFirst);
        lxw_datetime joined = {2024, 3, 5, 0, 0, 0};
        worksheet_write_datetime(first, 2, 1, &joined, builtIn);
        lxw_datetime stamped = {2024, 3, 5, 14, 30, 0};
        worksheet_write_datetime(first, 2, 2, &stamped, stamp);
        worksheet_write_number(first, 2, 3, 1234.5, money);
        // libxlsxwriter does not calculate formulas. The last argument is stored as the cell's
        // result, so 2 and "ab" are what the reader finds in the file.
        worksheet_write_formula_num(first, 3, 0, "=1+1", nullptr, 2);
        worksheet_write_formula_str(first, 3, 1, "=\"a\"&\"b\"", nullptr, "ab");
        // The only cell of the second sheet is in its fifth row, so nothing is written for the
        // four rows before it.
        worksheet_write_string(second, 4, 2, "late", nullptr);
    });
    const WorkbookReadResult result = WorkbookReader::readXlsx(bytes);
    // These two must be ASSERT: the lines below index sheets 0 and 1 directly.
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    ASSERT_EQ(result.sheets.size(), 2u);
    const WorkbookSheet &s = result.sheets[0];
    EXPECT_EQ(s.name, QStringLiteral("Students"));
    EXPECT_EQ(result.sheets[1].name, QStringLiteral("Notes"));

    EXPECT_EQ(cellAt(s, 0, 0), WorkbookCell::textCell(QStringLiteral("Name")));
    EXPECT_EQ(cellAt(s, 0, 1).kind, Kind::Absent); // gap
    EXPECT_EQ(cellAt(s, 0, 3), WorkbookCell::textCell(QStringLiteral("Aadhaar")));
    EXPECT_EQ(cellAt(s, 1, 3).kind, Kind::Number);
    // Exact comparison of doubles holds here, since a 12-digit whole number is far below 2^53 and
    // is stored without rounding.
    EXPECT_EQ(cellAt(s, 1, 3).number, 123456789012.0);
    EXPECT_EQ(cellAt(s, 1, 4), WorkbookCell::booleanCell(true));
    EXPECT_EQ(cellAt(s, 1, 5), WorkbookCell::booleanCell(false));
    EXPECT_EQ(cellAt(s, 2, 0).kind, Kind::Date);
    // Dates come back as ISO text whatever the display format, here day first. A midnight value
    // has no time part, while 14:30 below is given with seconds.
    EXPECT_EQ(cellAt(s, 2, 0).text, QStringLiteral("2014-05-12"));
    EXPECT_EQ(cellAt(s, 2, 1).text, QStringLiteral("2024-03-05"));
    EXPECT_EQ(cellAt(s, 2, 2).text, QStringLiteral("2024-03-05 14:30:00"));
    EXPECT_EQ(cellAt(s, 2, 3), WorkbookCell::numberCell(1234.5)); // a number format that is not a date
    EXPECT_EQ(cellAt(s, 3, 0), WorkbookCell::numberCell(2));     // cached formula value
    EXPECT_EQ(cellAt(s, 3, 1), WorkbookCell::textCell(QStringLiteral("ab")));
    EXPECT_EQ(cellAt(result.sheets[1], 4, 2), WorkbookCell::textCell(QStringLiteral("late")));
    // Rows keep their position in the sheet: the unwritten first row is present and empty, and
    // "late" stays at index 4 and does not move up to 0.
    EXPECT_TRUE(result.sheets[1].rows[0].empty());
}

TEST(WorkbookReaderXlsx, ConstantMemoryWorkbookUsesInlineStrings)
{
    // The final argument, true, selects constant-memory mode. There libxlsxwriter flushes a row as
    // soon as a later one is begun, so the cells must be written in row order.
    const QByteArray bytes = xlsxFromWriter(
        [](lxw_workbook *wb) {
            lxw_worksheet *sheet = workbook_add_worksheet(wb, nullptr);
            worksheet_write_string(sheet, 0, 0, "Student Name", nullptr);
            worksheet_write_string(sheet, 0, 1, "Class", nullptr);
            worksheet_write_string(sheet, 1, 0, "Père Noël", nullptr);
            worksheet_write_number(sheet, 1, 1, 5, nullptr);
        },
        true);
    // The inline form, not the shared-string table, carries the texts here.
    ASSERT_FALSE(bytes.isEmpty());
    const WorkbookSheet s = onlySheet(WorkbookReader::readXlsx(bytes));
    // A null sheet name makes the library number the sheet itself, giving "Sheet1".
    EXPECT_EQ(s.name, QStringLiteral("Sheet1"));
    EXPECT_EQ(cellAt(s, 0, 0), WorkbookCell::textCell(QStringLiteral("Student Name")));
    EXPECT_EQ(cellAt(s, 1, 0), WorkbookCell::textCell(QStringLiteral("Père Noël")));
    EXPECT_EQ(cellAt(s, 1, 1), WorkbookCell::numberCell(5));
}

TEST(WorkbookReaderXlsx, HandZippedPartsInTheOtherForms)
{
    // Rich-text runs (phonetic run left out), an inline string, errors, cells and rows without a reference,
    // an ISO date cell, a custom date format in the 1904 system, any namespace prefix.
    const QByteArray strings = "<x:si><x:t>plain</x:t></x:si>"
                               "<x:si><x:r><x:rPr><x:b/></x:rPr><x:t>Ri</x:t></x:r><x:r><x:t xml:space=\"preserve\">ch "
                               "</x:t></x:r><x:r><x:t>text</x:t></x:r><x:rPh><x:t>ignored</x:t></x:rPh></x:si>";
    // A cell's s attribute is an index into cellXfs, which in turn names the numFmtId: s="1" leads
    // to 170 and s="2" to 171. The code for 170 has a locale prefix, escaped hyphens and a text
    // section around d, mmm and yy, and must still count as a date.
    const QByteArray styles = "<numFmts count=\"1\"><numFmt numFmtId=\"170\" formatCode=\"[$-409]d\\-mmm\\-yy;@\"/>"
                              "<numFmt numFmtId=\"171\" formatCode=\"mm:ss\"/></numFmts>"
                              "<cellXfs count=\"3\"><xf numFmtId=\"0\"/><xf numFmtId=\"170\"/><xf numFmtId=\"171\"/></cellXfs>";
    // A cell without a reference takes the column after the previous cell. In the second row the
    // first cell is A2, then C2 is named and skips B2, and the three after it fall on D2, E2 and
    // F2. The row without a number follows row 1.
    const QByteArray sheet = "<x:row r=\"1\"><x:c r=\"A1\" t=\"s\"><x:v>0</x:v></x:c><x:c t=\"s\"><x:v>1</x:v></x:c>"
                             "<x:c t=\"inlineStr\"><x:is><x:t>inline</x:t></x:is></x:c></x:row>"
                             "<x:row><x:c t=\"e\"><x:v>#N/A</x:v></x:c><x:c r=\"C2\" s=\"1\"><x:v>0</x:v></x:c>"
                             "<x:c s=\"2\"><x:v>0.5</x:v></x:c><x:c t=\"d\"><x:v>2024-03-05T00:00:00</x:v></x:c>"
                             "<x:c t=\"str\"><x:f>A1</x:f><x:v>plain</x:v></x:c></x:row>";
    const QByteArray bytes
        = zipParts(minimalXlsxParts(sheet, strings, styles, "<x:workbookPr date1904=\"1\"/>"));
    const WorkbookSheet s = onlySheet(WorkbookReader::readXlsx(bytes));
    EXPECT_EQ(s.name, QStringLiteral("Data"));
    EXPECT_EQ(cellAt(s, 0, 0).text, QStringLiteral("plain"));
    // The runs "Ri", "ch " and "text" are joined, and the space kept at the end of the second one
    // separates the words.
    EXPECT_EQ(cellAt(s, 0, 1).text, QStringLiteral("Rich text"));
    EXPECT_EQ(cellAt(s, 0, 2).text, QStringLiteral("inline"));
    // An error value is read as ordinary text.
    EXPECT_EQ(cellAt(s, 1, 0), WorkbookCell::textCell(QStringLiteral("#N/A")));
    EXPECT_EQ(cellAt(s, 1, 1).kind, Kind::Absent);
    // Serial 0 is the first day of the 1904 system, so this result shows that the workbook's
    // date1904 setting reaches the conversion of the cell.
    EXPECT_EQ(cellAt(s, 1, 2).text, QStringLiteral("1904-01-01"));
    EXPECT_EQ(cellAt(s, 1, 3), WorkbookCell::numberCell(0.5)); // a duration format is no date
    EXPECT_EQ(cellAt(s, 1, 4).text, QStringLiteral("2024-03-05"));
    EXPECT_EQ(cellAt(s, 1, 5), WorkbookCell::textCell(QStringLiteral("plain")));

    // The strict form: other namespaces for the same parts.
    const QByteArray strict = zipParts(minimalXlsxParts("<x:row><x:c t=\"inlineStr\"><x:is><x:t>strict</x:t></x:is></x:c></x:row>",
                                                        {}, {}, {}, "http://purl.oclc.org/ooxml/spreadsheetml/main",
                                                        "http://purl.oclc.org/ooxml/officeDocument/relationships"));
    // The sheet is a temporary that lives until the end of the full expression, so the reference
    // from cellAt is still valid when it is compared.
    EXPECT_EQ(cellAt(onlySheet(WorkbookReader::readXlsx(strict)), 0, 0).text, QStringLiteral("strict"));
}

TEST(WorkbookReaderXlsx, SerialDatesInBothSystems)
{
    struct Case
    {
        double serial;
        bool date1904;
        const char *text;
    };
    // The 1900 system counts a 29 February 1900 that never existed as serial 60, hence 59 and 61
    // are neighbouring days. The fraction is the part of a day: 0.75 is 18:00. The 1904 system
    // starts 1462 days later, which moves 45000 from 2023-03-15 to 2027-03-16. An empty text means
    // no date: a value below 1 in the 1900 system, even one within a millisecond of it, a negative
    // one, or one past the year 9999.
    const Case cases[] = {
        {1, false, "1900-01-01"},          {59, false, "1900-02-28"},
        {61, false, "1900-03-01"},         {45000, false, "2023-03-15"},
        {45000.75, false, "2023-03-15 18:00:00"}, {0, true, "1904-01-01"},
        {45000, true, "2027-03-16"},       {0.99999999, false, ""},
        {-1, false, ""},                   {3000000, false, ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(WorkbookReader::serialDateText(c.serial, c.date1904), QString::fromLatin1(c.text))
            << c.serial << (c.date1904 ? " 1904" : " 1900");
    }
}

TEST(WorkbookReaderXlsx, UntrustedWorkbooksAreRefusedWithAMessage)
{
    const QByteArray good = xlsxFromWriter([](lxw_workbook *wb) {
        lxw_worksheet *sheet = workbook_add_worksheet(wb, nullptr);
        for (int r = 0; r < 50; ++r) {
            worksheet_write_string(sheet, lxw_row_t(r), 0, "some text to make the part longer", nullptr);
        }
    });
    // Proves the whole file readable first, so the failure of its first half below is due to the
    // cut. A ZIP archive has its directory at the end, which the cut removes.
    ASSERT_TRUE(WorkbookReader::readXlsx(good).ok());

    ZipParts missingWorkbook = minimalXlsxParts("<x:row><x:c><x:v>1</x:v></x:c></x:row>");
    std::erase_if(missingWorkbook, [](const auto &p) { return p.first == QStringLiteral("xl/workbook.xml"); });
    ZipParts missingSheet = minimalXlsxParts("");
    std::erase_if(missingSheet, [](const auto &p) { return p.first.contains(QStringLiteral("sheet1")); });
    // The v element is never closed.
    ZipParts badXml = minimalXlsxParts("<x:row><x:c><x:v>1</x:c></x:row>");
    ZipParts badRow = minimalXlsxParts("<x:row r=\"-4\"><x:c><x:v>1</x:v></x:c></x:row>");
    // XFD is column 16384, the last one an xlsx sheet can have, and XFE is the next.
    ZipParts wideCell = minimalXlsxParts("<x:row><x:c r=\"XFE1\"><x:v>1</x:v></x:c></x:row>");
    QByteArray bigSheet;
    // Each row is 164 bytes of XML, so 8000 rows make 1,312,000 bytes, above the 1,048,576 allowed
    // by the small limits.
    for (int i = 0; i < 8000; ++i) {
        bigSheet += "<x:row><x:c t=\"inlineStr\"><x:is><x:t>" + QByteArray(100, 'a') + "</x:t></x:is></x:c></x:row>";
    }

    WorkbookLimits small;
    small.maxXmlBytes = 1024 * 1024;
    WorkbookLimits fewRows;
    fewRows.maxRows = 10;
    WorkbookLimits fewCells;
    fewCells.maxCells = 20;
    QByteArray manyCells = "<x:row>";
    // One cell more than the limit of 20.
    for (int c = 0; c < 21; ++c) {
        manyCells += "<x:c><x:v>1</x:v></x:c>";
    }
    manyCells += "</x:row>";
    // Only one row is present, but its number is 11: the row limit of 10 applies to the position
    // and not to the count of row elements.
    const QByteArray farRow = zipParts(minimalXlsxParts("<x:row r=\"11\"><x:c><x:v>1</x:v></x:c></x:row>"));
    // Cells count by those that hold a value: a lone far cell is one.
    const QByteArray farColumn = zipParts(minimalXlsxParts("<x:row><x:c r=\"Z1\"><x:v>1</x:v></x:c></x:row>"));
    // Z is the 26th column, so this would exceed the limit of 20 if the gaps before it were
    // counted.
    EXPECT_TRUE(WorkbookReader::readXlsx(farColumn, fewCells).ok());

    struct Case
    {
        const char *what;
        QByteArray bytes;
        WorkbookLimits limits;
        // A fragment the error must contain, so the wording around it may change.
        const char *message;
    };
    const Case cases[] = {
        {"not a zip", QByteArray("Name,Class\nAsha,5\n"), {}, "not a ZIP archive"},
        {"empty", QByteArray(), {}, "not a ZIP archive"},
        {"truncated", good.left(good.size() / 2), {}, "not a ZIP archive"},
        {"missing workbook", zipParts(missingWorkbook), {}, "the part \"xl/workbook.xml\" is missing"},
        {"missing sheet", zipParts(missingSheet), {}, "the part \"xl/worksheets/sheet1.xml\" is missing"},
        {"malformed xml", zipParts(badXml), {}, "is not well-formed XML"},
        {"bad row number", zipParts(badRow), {}, "names row \"-4\""},
        {"column past XFD", zipParts(wideCell), {}, "names the cell \"XFE1\""},
        {"xml budget", zipParts(minimalXlsxParts(bigSheet)), small, "more than 1 MiB of XML"},
        {"row limit", farRow, fewRows, "has more than 10 rows"},
        {"cell limit", zipParts(minimalXlsxParts(manyCells)), fewCells, "more than 20 cells"},
    };
    for (const Case &c : cases) {
        const WorkbookReadResult result = WorkbookReader::readXlsx(c.bytes, c.limits);
        EXPECT_FALSE(result.ok()) << c.what;
        EXPECT_TRUE(result.error.contains(QLatin1String(c.message))) << c.what << ": " << result.error.toStdString();
        // A refused workbook hands back no partly read sheets.
        EXPECT_TRUE(result.sheets.empty()) << c.what;
    }

    // A part whose stored entry is damaged inside an intact archive: flip bytes of the compressed data.
    QByteArray corrupt = zipParts(minimalXlsxParts(bigSheet));
    // The first match is taken as the name in the entry's own header, just ahead of its data. The
    // name is 24 bytes long, so starting 40 bytes on leaves it intact, and the archive's directory
    // at the end stays untouched.
    const qsizetype at = corrupt.indexOf("xl/worksheets/sheet1.xml");
    ASSERT_GT(at, 0);
    for (qsizetype i = at + 40; i < at + 400 && i < corrupt.size(); ++i) {
        // XOR with a nonzero value changes every byte it is applied to.
        corrupt[i] = char(corrupt[i] ^ 0x5A);
    }
    const WorkbookReadResult damaged = WorkbookReader::readXlsx(corrupt);
    EXPECT_FALSE(damaged.ok());
    EXPECT_TRUE(damaged.error.contains(QLatin1String("damaged"))) << damaged.error.toStdString();
}

// The peak resident memory of this process in MB since the last reset.
qint64 readerPeakMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        // A peak of -1 means it could not be measured, and the caller's check for a value above 0
        // turns that into a test failure.
        return -1;
    }
    // Files under /proc report a size of zero, so the content is read in one go and then split; a
    // loop that stops at atEnd would end at once.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            // The kernel gives the value in kB: "VmHWM:  204800 kB" loses its six-character label,
            // is trimmed and cut at the space, and yields 200.
            return line.mid(6).trimmed().split(' ').front().toLongLong() / 1024;
        }
    }
    return -1;
}

void readerResetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) {
        // Writing 5 makes the kernel set the peak back to the current resident size. Without it
        // the peak would include building the test input. The buffered byte reaches the kernel
        // when the file object closes at the end of the scope.
        clear.write("5");
    }
}

TEST(WorkbookReaderXlsx, SmallFilesThatWouldTakeGigabytesAreRefusedWithinTheBudget)
{
    struct Bomb
    {
        const char *what;
        QByteArray bytes;
    };
    std::vector<Bomb> bombs;
    {
        // 20 million empty shared strings: a few hundred KB zipped.
        QByteArray strings;
        // Each element is 7 bytes, 140,000,000 in total, reserved at once to avoid regrowth. The
        // enclosing block frees this text before any reading is measured.
        strings.reserve(20000000 * 7);
        for (int i = 0; i < 20000000; ++i) {
            strings += "<x:si/>";
        }
        bombs.push_back({"empty shared strings", zipParts(minimalXlsxParts("<x:row><x:c t=\"s\"><x:v>0</x:v></x:c></x:row>", strings))});
    }
    {
        // 610 rows of one value each in the last column.
        QByteArray rows;
        // The sheet holds just 610 values, but storing the gaps before them would take 610 × 16384
        // = 9,994,240 cells.
        for (int r = 1; r <= 610; ++r) {
            rows += "<x:row r=\"" + QByteArray::number(r) + "\"><x:c r=\"XFD" + QByteArray::number(r)
                + "\"><x:v>1</x:v></x:c></x:row>";
        }
        bombs.push_back({"far right column", zipParts(minimalXlsxParts(rows))});
    }
    for (const Bomb &bomb : bombs) {
        SCOPED_TRACE(bomb.what);
        // Confirms the premise of the test, that the input itself is small.
        EXPECT_LT(bomb.bytes.size(), 2 * 1024 * 1024);
        // Has to come directly before the read, and the peak is taken directly after it, so that
        // each case is measured on its own.
        readerResetPeak();
        const WorkbookReadResult result = WorkbookReader::readXlsx(bomb.bytes);
        const qint64 peak = readerPeakMb();
        EXPECT_FALSE(result.ok());
        // No limits are passed, so this is the default memory budget at work.
        EXPECT_EQ(result.error, QStringLiteral("The workbook needs more than 160 MB to read."));
        EXPECT_TRUE(result.sheets.empty());
        EXPECT_GT(peak, 0);
        // The bound is higher than the 160 MB budget because the figure covers the whole process
        // and not just the reader.
        EXPECT_LT(peak, 300);
    }
    // A workbook of ordinary size within the same budget is read.
    WorkbookLimits tight;
    tight.maxMemoryBytes = 1024 * 1024;
    QByteArray rows;
    for (int r = 1; r <= 200; ++r) {
        rows += "<x:row><x:c><x:v>1</x:v></x:c><x:c t=\"inlineStr\"><x:is><x:t>Asha</x:t></x:is></x:c></x:row>";
    }
    EXPECT_TRUE(WorkbookReader::readXlsx(zipParts(minimalXlsxParts(rows)), tight).ok());
}

TEST(WorkbookReaderCsv, QuotingLineEndsAndEncoding)
{
    const QByteArray csv = "\xEF\xBB\xBF"
                           "Name,Note,City\r\n"
                           "\"Rao, Asha\",\"said \"\"hi\"\"\",Pune\r\n"
                           "\"two\nlines\",,\"\"\n"
                           "Père,x\r"
                           "last,row";
    const WorkbookSheet s = onlySheet(WorkbookReader::readCsv(csv));
    // CRLF, LF and a lone CR each end one row, the line feed inside quotes ends none, and the last
    // row counts although no line end follows it.
    ASSERT_EQ(s.rows.size(), 5u);
    EXPECT_EQ(cellAt(s, 0, 0).text, QStringLiteral("Name")); // BOM gone
    EXPECT_EQ(cellAt(s, 1, 0).text, QStringLiteral("Rao, Asha"));
    EXPECT_EQ(cellAt(s, 1, 1).text, QStringLiteral("said \"hi\""));
    EXPECT_EQ(cellAt(s, 1, 2).text, QStringLiteral("Pune"));
    EXPECT_EQ(cellAt(s, 2, 0).text, QStringLiteral("two\nlines"));
    // Nothing between two commas is an absent cell, which differs from the quoted empty text after
    // it.
    EXPECT_EQ(cellAt(s, 2, 1).kind, Kind::Absent);
    EXPECT_EQ(cellAt(s, 2, 2), WorkbookCell::textCell(QString())); // quoted empty text
    EXPECT_EQ(cellAt(s, 3, 0).text, QStringLiteral("Père"));
    EXPECT_EQ(cellAt(s, 4, 1).text, QStringLiteral("row"));

    // "Name" and its line feed fill offsets 0 to 4 and P is at 5, so the byte E8 is at 6. In UTF-8
    // it opens a three-byte sequence, which the letter r cannot continue.
    const WorkbookReadResult latin1 = WorkbookReader::readCsv("Name\nP\xE8re\n");
    EXPECT_FALSE(latin1.ok());
    EXPECT_TRUE(latin1.error.contains(QLatin1String("not UTF-8 text (invalid byte at offset 6)")))
        << latin1.error.toStdString();
    // In turn: an overlong encoding of a slash, a lone surrogate half, and a four-byte sequence
    // that stops after two bytes.
    for (const QByteArray &bad : {QByteArray("\xC0\xAF"), QByteArray("\xED\xA0\x80"), QByteArray("ab\xF0\x9F")}) {
        EXPECT_FALSE(WorkbookReader::readCsv(bad).ok()) << bad.toHex().toStdString();
    }
    WorkbookLimits fewRows;
    fewRows.maxRows = 2;
    EXPECT_FALSE(WorkbookReader::readCsv("a\nb\nc\n", fewRows).ok());
}

TEST(WorkbookReaderXls, RefusesWhatIsNotAnXlsWorkbook)
{
    QTemporaryDir dir;
    const WorkbookReadResult text = WorkbookReader::readXls("Name,Class\n", dir.path());
    EXPECT_EQ(text.error, QStringLiteral("The file is not a valid Excel 97-2003 workbook (.xls)."));
    // Starts with the signature of a real .xls container followed by filler, so the input gets
    // past a check of the first bytes alone and has to fail on its structure.
    QByteArray header = QByteArray::fromHex("D0CF11E0A1B11AE1") + QByteArray(600, '\x01');
    const WorkbookReadResult broken = WorkbookReader::readXls(header, dir.path());
    EXPECT_FALSE(broken.ok());
    // Compares just the beginning, which leaves room for further detail after it.
    EXPECT_TRUE(broken.error.startsWith(QLatin1String("The file is not a valid Excel 97-2003 workbook (.xls)")));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty()); // the temporary copy is gone
}

TEST(WorkbookReader, ChoosesTheReaderByTheExactExtension)
{
    QTemporaryDir dir;
    EXPECT_TRUE(WorkbookReader::read("a,b\n", QStringLiteral("list.csv"), dir.path()).ok());
    // The same bytes were accepted above as list.csv, so the name alone causes the refusal: the
    // extension is case-sensitive and content is not used to guess a format.
    for (const char *name : {"list.CSV", "list.txt", "list"}) {
        EXPECT_EQ(WorkbookReader::read("a,b\n", QString::fromLatin1(name), dir.path()).error,
                  QStringLiteral("Unsupported file format"))
            << name;
    }
    // The extension decides here too: CSV text under an .xlsx name is not read as CSV.
    EXPECT_FALSE(WorkbookReader::read("a,b\n", QStringLiteral("list.xlsx"), dir.path()).ok());
}

} // namespace
