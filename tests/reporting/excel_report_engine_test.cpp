/*
 * Renders small data sets as CSV, OpenDocument and XLSX and checks the output. The two text
 * formats are compared whole, character by character. An XLSX package is instead unzipped and
 * parsed by the helpers here into plain cells, widths and styles, so its tests do not depend on
 * how the writer lays out its XML. The helpers build on each other: unzip, then shared strings,
 * then the sheets that point into them, then the styles that the cells refer to by index.
 */
#include "core/reporting/excel_report_engine.h"
#include "reporting_test_support.h"

#include <QMap>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <zip.h>

using namespace veltra;
using namespace veltra::reporting;

namespace {

// Rows chosen so that each holds a case the writers treat specially: a comma, quotes, a number
// kept as text, a trailing space with a null, a formula-like text with a boolean, and negative
// numbers as text. The CSV and workbook tests share it and expect exact positions, so a change
// here changes both.
ReportDataSet excelFeeSet()
{
    ReportDataSet set;
    set.headers = {"ID", "Student", "Amount"};
    set.columnKeys = {"id", "studentId", "amount"};
    set.rows.push_back({Json("F1"), Json("Smith, John"), Json(1000)});
    set.rows.push_back({Json("F2"), Json("say \"hi\""), Json(499.5)});
    set.rows.push_back({Json("F3"), Json("abc"), Json("12")});
    set.rows.push_back({Json("F4"), Json("trail "), Json(nullptr)});
    set.rows.push_back({Json("F5"), Json("=HYPERLINK(\"x\")"), Json(true)});
    set.rows.push_back({Json("-7"), Json("@cmd"), Json("-5")});
    // Sums are matched to columns through columnKeys, so 1500.0 belongs under "Amount"; "_label"
    // is the text for the first column.
    set.totals = Json {{"amount", 1500.0}, {"_label", "TOTAL"}};
    return set;
}

// The entries of a ZIP package.
QMap<QString, QByteArray> excelUnzip(const QByteArray &bytes)
{
    QMap<QString, QByteArray> entries;
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the buffer with the caller: libzip reads straight from bytes, which must stay
    // alive until the archive is closed.
    zip_source_t *source = zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &error);
    zip_t *archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!archive) {
        // A fatal assertion can't be used in a function that returns a value. The failure is
        // recorded and the empty map lets the caller go on.
        ADD_FAILURE() << "not a ZIP package";
        if (source) {
            // Once opened, the archive owns the source and frees it on close. Only when opening
            // failed is it still ours to free.
            zip_source_free(source);
        }
        return entries;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, zip_uint64_t(i), 0, &stat);
        zip_file_t *file = zip_fopen_index(archive, zip_uint64_t(i), 0);
        // stat.size is the unpacked size, so the buffer has room for the whole entry.
        QByteArray data(qsizetype(stat.size), '\0');
        zip_fread(file, data.data(), stat.size);
        zip_fclose(file);
        entries.insert(QString::fromUtf8(stat.name), data);
    }
    zip_close(archive);
    return entries;
}

// One cell as read back. Equality takes in all three members, so comparing with {"n", "1000", 0}
// also asserts the default style.
struct ExcelCell
{
    QString type; // "n", "s", "inlineStr", "str", ...
    QString text; // the value, shared strings resolved
    // Index into the style vectors of ExcelWorkbookView.
    int style = 0;
    bool operator==(const ExcelCell &) const = default;
};

// Lets GoogleTest print a cell when a comparison fails, for example as n:1000@0.
std::ostream &operator<<(std::ostream &out, const ExcelCell &cell)
{
    return out << cell.type.toStdString() << ":" << cell.text.toStdString() << "@" << cell.style;
}

struct ExcelSheet
{
    // Keyed by cell reference, such as "C2". A cell that was not written has no entry, which is
    // different from one with empty text.
    QMap<QString, ExcelCell> cells;
    QMap<int, double> widths; // 1-based column -> width
    bool hasFormula = false;
};

// Lists the workbook's shared texts in file order, since cells refer to them by position. A text
// split into several formatted runs has several "t" elements, which are joined into one entry.
QStringList excelSharedStrings(const QByteArray &xml)
{
    QStringList strings;
    QXmlStreamReader reader(xml);
    QString current;
    bool inSi = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("si")) {
            inSi = true;
            current.clear();
        } else if (reader.isStartElement() && reader.name() == QLatin1String("t") && inSi) {
            current += reader.readElementText();
        } else if (reader.isEndElement() && reader.name() == QLatin1String("si")) {
            // Added at the end tag even when the text is empty; skipping an empty one would shift
            // the index of all that follow.
            strings.push_back(current);
            inSi = false;
        }
    }
    return strings;
}

// Walks the sheet's XML once. A cell is opened at its start tag, gathers its text from the
// elements inside, and is stored at its end tag, when type and text are both known.
ExcelSheet excelSheet(const QByteArray &xml, const QStringList &shared)
{
    ExcelSheet sheet;
    QXmlStreamReader reader(xml);
    QString ref;
    ExcelCell cell;
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement() && !reader.isEndElement()) {
            continue;
        }
        const auto name = reader.name();
        if (reader.isStartElement() && name == QLatin1String("col")) {
            const auto attributes = reader.attributes();
            // Only the first column of a "col" element is entered, so a width shared by a range is
            // found under the range's first column.
            sheet.widths.insert(attributes.value(QLatin1String("min")).toInt(),
                attributes.value(QLatin1String("width")).toDouble());
        } else if (reader.isStartElement() && name == QLatin1String("c")) {
            const auto attributes = reader.attributes();
            ref = attributes.value(QLatin1String("r")).toString();
            // A cell without a "t" attribute is a number in this format, and one without "s" has
            // style 0, which is what toInt gives for an absent value.
            cell = ExcelCell {attributes.hasAttribute(QLatin1String("t")) ? attributes.value(QLatin1String("t")).toString()
                                                                            : QStringLiteral("n"),
                QString(), attributes.value(QLatin1String("s")).toInt()};
        } else if (reader.isStartElement() && (name == QLatin1String("v") || name == QLatin1String("t"))) {
            // Numbers and shared indexes come in "v", inline texts in "t". Text is appended
            // because an inline string can also consist of several runs.
            cell.text += reader.readElementText();
        } else if (reader.isStartElement() && name == QLatin1String("f")) {
            sheet.hasFormula = true;
        } else if (reader.isEndElement() && name == QLatin1String("c")) {
            // For a shared string the text so far is an index: "3" becomes the fourth shared text,
            // and an index out of range becomes an empty text. Shared and inline strings both end
            // up as "str", so the tests need not know which way the writer chose.
            if (cell.type == QLatin1String("s")) {
                cell.text = shared.value(cell.text.toInt());
                cell.type = QStringLiteral("str");
            } else if (cell.type == QLatin1String("inlineStr")) {
                cell.type = QStringLiteral("str");
            }
            sheet.cells.insert(ref, cell);
        }
    }
    return sheet;
}

// What the tests need of a workbook. The three style vectors run in parallel, one entry for each
// cell format, and are indexed with ExcelCell::style.
struct ExcelWorkbookView
{
    QStringList sheetNames;
    std::vector<ExcelSheet> sheets;
    std::vector<bool> boldStyles; // per cell style index
    std::vector<QString> fillColours; // per cell style index
    std::vector<QString> fontColours;
};

// Reads the package in the order its parts depend on each other. A part that is not in the package
// is read as empty XML and adds nothing, so the tests check counts before they index.
ExcelWorkbookView excelRead(const QByteArray &bytes)
{
    ExcelWorkbookView view;
    const auto entries = excelUnzip(bytes);
    QXmlStreamReader workbook(entries.value(QStringLiteral("xl/workbook.xml")));
    while (!workbook.atEnd()) {
        if (workbook.readNext() == QXmlStreamReader::StartElement && workbook.name() == QLatin1String("sheet")) {
            view.sheetNames.push_back(workbook.attributes().value(QLatin1String("name")).toString());
        }
    }
    const QStringList shared = excelSharedStrings(entries.value(QStringLiteral("xl/sharedStrings.xml")));
    // Takes the sheet files to be numbered in the order of the names in workbook.xml: the first
    // name goes with sheet1.xml.
    for (int i = 1; i <= view.sheetNames.size(); ++i) {
        view.sheets.push_back(
            excelSheet(entries.value(QStringLiteral("xl/worksheets/sheet%1.xml").arg(i)), shared));
    }
    // Styles: fonts (bold, colour), fills (colour), then the cell formats that point at them.
    std::vector<std::pair<bool, QString>> fonts;
    std::vector<QString> fills;
    QXmlStreamReader styles(entries.value(QStringLiteral("xl/styles.xml")));
    // The list the reader is in, needed because element names repeat: cellStyleXfs has "xf"
    // elements too, but a cell's style counts only those of cellXfs. Borders are not tracked and
    // so fall under "fills", which does no harm as they have neither "fill" nor "fgColor".
    QString section;
    while (!styles.atEnd()) {
        styles.readNext();
        const auto name = styles.name();
        if (styles.isStartElement()
            && (name == QLatin1String("fonts") || name == QLatin1String("fills") || name == QLatin1String("cellXfs")
                || name == QLatin1String("cellStyleXfs"))) {
            section = name.toString();
        } else if (styles.isStartElement() && section == QLatin1String("fonts") && name == QLatin1String("font")) {
            fonts.push_back({false, QString()});
        } else if (styles.isStartElement() && section == QLatin1String("fonts") && name == QLatin1String("b")) {
            fonts.back().first = true;
        } else if (styles.isStartElement() && section == QLatin1String("fonts") && name == QLatin1String("color")) {
            // Only a colour given as rgb is seen; a theme colour reads as an empty string.
            fonts.back().second = styles.attributes().value(QLatin1String("rgb")).toString();
        } else if (styles.isStartElement() && section == QLatin1String("fills") && name == QLatin1String("fill")) {
            fills.push_back(QString());
        } else if (styles.isStartElement() && section == QLatin1String("fills") && name == QLatin1String("fgColor")) {
            fills.back() = styles.attributes().value(QLatin1String("rgb")).toString();
        } else if (styles.isStartElement() && section == QLatin1String("cellXfs") && name == QLatin1String("xf")) {
            const auto attributes = styles.attributes();
            // The fonts and fills stand before the cell formats in styles.xml, so both lists are
            // complete here. Each format adds one entry to all three vectors, with a plain default
            // for an index out of range, which keeps them in step.
            const auto font = size_t(attributes.value(QLatin1String("fontId")).toInt());
            const auto fill = size_t(attributes.value(QLatin1String("fillId")).toInt());
            view.boldStyles.push_back(font < fonts.size() && fonts[font].first);
            view.fontColours.push_back(font < fonts.size() ? fonts[font].second : QString());
            view.fillColours.push_back(fill < fills.size() ? fills[fill] : QString());
        }
    }
    return view;
}

} // namespace

// Lines are joined with CRLF and the last one has none. In the fee rows "trail " is quoted to keep
// its space, null is an empty field, and the formula text first gets its apostrophe and is then
// quoted because of its inner quotes. "-7" and "-5" are texts but read as numbers, so they stay
// bare, while "@cmd" is defused. The total is a floating-point value and prints as 1500.0, the
// whole number 1000 without a decimal.
TEST(ExcelReportEngine, CsvIsExact)
{
    const ExcelReportEngine engine;
    EXPECT_EQ(engine.toCsv(excelFeeSet()),
        "ID,Student,Amount\r\n"
        "F1,\"Smith, John\",1000\r\n"
        "F2,\"say \"\"hi\"\"\",499.5\r\n"
        "F3,abc,12\r\n"
        "F4,\"trail \",\r\n"
        "F5,\"'=HYPERLINK(\"\"x\"\")\",true\r\n"
        "-7,'@cmd,-5\r\n"
        "TOTAL,,1500.0");

    // With no rows and no totals just the heading line is left.
    ReportDataSet empty;
    empty.headers = {"A", "B"};
    EXPECT_EQ(engine.toCsv(empty), "A,B");

    // Texts that a spreadsheet would run are defused; numbers, also negative ones, are not.
    struct Case
    {
        Json cell;
        const char *expected;
    };
    // "+1+2" and "-A1" start like a number but are none, so they are defused. A carriage return
    // needs quotes on top of the apostrophe, a tab does not. In "a=b" the sign is not at the start
    // and is harmless.
    const std::vector<Case> cases {{Json("+1+2"), "'+1+2"}, {Json("-A1"), "'-A1"}, {Json("\tx"), "'\tx"},
        {Json("\rx"), "\"'\rx\""}, {Json(-3), "-3"}, {Json(-2.5), "-2.5"}, {Json("a=b"), "a=b"}};
    for (const auto &c : cases) {
        ReportDataSet one;
        one.headers = {"H"};
        one.rows = {{c.cell}};
        EXPECT_EQ(engine.toCsv(one), QStringLiteral("H\r\n") + QString::fromUtf8(c.expected)) << c.cell.dump();
    }

    // Without column keys the totals follow the label in order.
    ReportDataSet payroll;
    payroll.headers = {"Employee", "Net", "Gross", "Month"};
    payroll.rows = {{Json("A"), Json(10), Json(12), Json("Jan")}};
    // net stands before gross here and 10.0 before 12.0 in the line expected below; sorted by key
    // it would be the other way round. Month gets no sum but keeps its empty field, so the row
    // still has four columns.
    payroll.totals = Json {{"net", 10.0}, {"gross", 12.0}, {"_label", "TOTAL"}};
    EXPECT_EQ(engine.toCsv(payroll), "Employee,Net,Gross,Month\r\nA,10,12,Jan\r\nTOTAL,10.0,12.0,");
    payroll.columnKeys = {"name", "net", "gross", "month"};
    // With keys a sum goes to its own column: gross is third, so Net stays empty. Placed in order,
    // 12.0 would have ended up under Net.
    payroll.totals = Json {{"gross", 12.0}, {"_label", "TOTAL"}};
    EXPECT_EQ(engine.toCsv(payroll).split(QStringLiteral("\r\n")).last(), "TOTAL,,12.0,");
}

// Compares the document as a whole, so a changed line break or attribute order fails too.
TEST(ExcelReportEngine, OpenDocumentIsExact)
{
    const ExcelReportEngine engine;
    ReportDataSet set;
    set.headers = {"Name", "Marks"};
    // Text that reads as a number becomes a float cell in this format: " 12 " is trimmed to 12 and
    // "12.50" is written as 12.5, while the real number 7.0 keeps its decimal. Null becomes a
    // string cell with an empty paragraph.
    set.rows = {{Json("A & <B>"), Json(" 12 ")}, {Json("\"q\""), Json("12.50")}, {Json(nullptr), Json(7.0)}};
    // The totals do not appear in the expected document, which ends after the third data row.
    set.totals = Json {{"marks", 1.0}, {"_label", "TOTAL"}};
    const QByteArray cell = "<table:table-cell office:value-type=";
    EXPECT_EQ(engine.toOdsBytes(set, QStringLiteral("Marks \"7A\"")),
        QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                   "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                   "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\">\n"
                   "<office:body><office:spreadsheet>\n"
                   "<table:table table:name=\"Marks &quot;7A&quot;\">\n"
                   "<table:table-row>")
            + cell + "\"string\"><text:p>Name</text:p></table:table-cell>" + cell
            + "\"string\"><text:p>Marks</text:p></table:table-cell></table:table-row>\n<table:table-row>" + cell
            + "\"string\"><text:p>A &amp; &lt;B&gt;</text:p></table:table-cell>" + cell
            + "\"float\" office:value=\"12\"><text:p>12</text:p></table:table-cell></table:table-row>\n"
              "<table:table-row>"
            + cell + "\"string\"><text:p>&quot;q&quot;</text:p></table:table-cell>" + cell
            + "\"float\" office:value=\"12.5\"><text:p>12.5</text:p></table:table-cell></table:table-row>\n"
              "<table:table-row>"
            + cell + "\"string\"><text:p></text:p></table:table-cell>" + cell
            + "\"float\" office:value=\"7.0\"><text:p>7.0</text:p></table:table-cell></table:table-row>\n"
              "</table:table></office:spreadsheet></office:body></office:document-content>\n");
}

TEST(ExcelReportEngine, WorkbookReadsBack)
{
    const ExcelReportEngine engine;
    auto set = excelFeeSet();
    // Sixty letters, to push the width of column B past its upper limit.
    set.rows[0][1] = Json(std::string(60, 'w'));
    set.headers[0] = QStringLiteral("I");
    // Leaves column A with one-letter texts under the heading "I". The label TOTAL would need 5 +
    // 4 = 9, so the width of 8 expected below also shows that the total row is not measured.
    for (auto &row : set.rows) {
        row[0] = Json("x");
    }
    const Json meta {{"report", "Fee Collection"}, {"rows", 6}, {"generatedAt", "2024-06-15T10:00:00.000"}};
    // The title loses its slash, which leaves two spaces, and is then cut to 31 characters, in the
    // middle of "History".
    const auto book = excelRead(engine.toXlsx(set, QStringLiteral("Student Lifecycle / Status History"), meta));
    EXPECT_EQ(book.sheetNames, QStringList({"Student Lifecycle  Status Histo", "Summary"}));
    ASSERT_EQ(book.sheets.size(), 2u);
    const auto &sheet = book.sheets[0];
    EXPECT_FALSE(sheet.hasFormula);

    // Headings: bold white on indigo.
    const auto heading = sheet.cells.value(QStringLiteral("A1"));
    EXPECT_EQ(heading.text, "I");
    // Guards the vector lookups below, which would otherwise read out of range. The colours are
    // written as ARGB, so the leading FF means opaque.
    ASSERT_LT(size_t(heading.style), book.boldStyles.size());
    EXPECT_TRUE(book.boldStyles[size_t(heading.style)]);
    EXPECT_EQ(book.fontColours[size_t(heading.style)], "FFFFFFFF");
    EXPECT_EQ(book.fillColours[size_t(heading.style)], "FF1A237E");

    // Only true numbers are numeric cells; a formula-like text stays text.
    EXPECT_EQ(sheet.cells.value(QStringLiteral("C2")), (ExcelCell {"n", "1000", 0}));
    EXPECT_EQ(sheet.cells.value(QStringLiteral("C3")), (ExcelCell {"n", "499.5", 0}));
    // The text "12" stays text here, unlike in the OpenDocument output.
    EXPECT_EQ(sheet.cells.value(QStringLiteral("C4")).type, "str");
    EXPECT_EQ(sheet.cells.value(QStringLiteral("C4")).text, "12");
    EXPECT_EQ(sheet.cells.value(QStringLiteral("B6")).type, "str");
    // No apostrophe is added as in the CSV: a string cell is not evaluated, so the text can stay
    // as it is.
    EXPECT_EQ(sheet.cells.value(QStringLiteral("B6")).text, "=HYPERLINK(\"x\")");
    EXPECT_EQ(sheet.cells.value(QStringLiteral("C6")).text, "true");

    // The TOTAL row: bold, the sum under Amount.
    const auto label = sheet.cells.value(QStringLiteral("A8"));
    const auto total = sheet.cells.value(QStringLiteral("C8"));
    EXPECT_EQ(label.text, "TOTAL");
    EXPECT_EQ(total.type, "n");
    // The same sum that the CSV prints as 1500.0.
    EXPECT_EQ(total.text, "1500");
    EXPECT_TRUE(book.boldStyles[size_t(label.style)]);
    EXPECT_TRUE(book.boldStyles[size_t(total.style)]);
    // A column without a sum gets no cell at all in the total row.
    EXPECT_FALSE(sheet.cells.contains(QStringLiteral("B8")));

    // Widths: a one-letter column is 8, a 60-character one 48, others their longest text plus 4.
    EXPECT_EQ(int(sheet.widths.value(1)), 8);
    // 60 + 4 would be 64, so the limit of 48 applies.
    EXPECT_EQ(int(sheet.widths.value(2)), 48);
    // "Amount" has 6 letters, and 6 + 4 = 10. The cast drops a fraction, so only the whole part of
    // a width is checked.
    EXPECT_EQ(int(sheet.widths.value(3)), 10);

    // The metadata starts on row 2 in the order it was given: report, rows, generatedAt. So "rows"
    // is on row 3, and its number 6 is stored as text. The placeholder line follows on row 6.
    const auto &summary = book.sheets[1];
    EXPECT_EQ(summary.cells.value(QStringLiteral("A1")).text, "Metric");
    EXPECT_EQ(summary.cells.value(QStringLiteral("B1")).text, "Value");
    EXPECT_EQ(summary.cells.value(QStringLiteral("A3")).text, "rows");
    EXPECT_EQ(summary.cells.value(QStringLiteral("B3")), (ExcelCell {"str", "6", 0}));
    EXPECT_EQ(summary.cells.value(QStringLiteral("A6")).text,
        "Charts placeholder: embed chart images from analytics export");

    ReportDataSet empty;
    empty.headers = {"A"};
    const auto headerOnly = excelRead(engine.toXlsx(empty, QStringLiteral("Short"), Json::object()));
    EXPECT_EQ(headerOnly.sheetNames, QStringList({"Short", "Summary"}));
    // Without totals no TOTAL row is added, so the heading is the only cell.
    EXPECT_EQ(headerOnly.sheets[0].cells.keys(), QStringList({"A1"}));
}

TEST(ExcelReportEngine, SheetNamesAndEncodeFailure)
{
    struct Case
    {
        QString title;
        QString expected;
    };
    // Characters that Excel forbids in sheet names are dropped, as are apostrophes at the ends. If
    // nothing is left, or the name equals that of the Summary sheet in any case, "Report" is used.
    // The cut at 31 counts whole characters: 30 letters leave room for one emoji, although it
    // takes two UTF-16 units and makes the string 32 units long.
    const std::vector<Case> cases {
        {QString(40, QLatin1Char('t')), QString(31, QLatin1Char('t'))},
        {QStringLiteral("Fees [2024]: a*b?c/d\\e"), QStringLiteral("Fees 2024 abcde")},
        {QStringLiteral("'quoted'"), QStringLiteral("quoted")},
        {QStringLiteral("???"), QStringLiteral("Report")},
        {QStringLiteral("summary"), QStringLiteral("Report")},
        {QString(30, QLatin1Char('r')) + QStringLiteral("₹₹₹"), QString(30, QLatin1Char('r')) + QStringLiteral("₹")},
        {QString(30, QLatin1Char('e')) + QStringLiteral("😀😀"), QString(30, QLatin1Char('e')) + QStringLiteral("😀")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ExcelReportEngine::sheetName(c.title), c.expected) << c.title.toStdString();
    }
    // The 31-character name with a four-byte character is a valid sheet.
    const ExcelReportEngine engine;
    ReportDataSet set;
    set.headers = {"A"};
    EXPECT_EQ(excelRead(engine.toXlsx(set, cases.back().title, Json::object())).sheetNames.first(), cases.back().expected);

    // An engine given a folder that does not exist must report the failure as its own error type
    // and not return an empty file.
    const ExcelReportEngine broken(QStringLiteral("/nonexistent/folder"));
    try {
        broken.toXlsx(set, QStringLiteral("T"), Json::object());
        // Reached only if nothing was thrown. An exception of another type is not caught here and
        // fails the test by itself.
        ADD_FAILURE() << "no error";
    } catch (const ReportRenderError &error) {
        EXPECT_STREQ(error.what(), "XLSX encode failed");
    }
}
