/*
 * Exports tables through ExportService and checks the files left in the fixture's documents
 * folder: CSV as bytes, workbooks as parts of their ZIP package, PDFs as the text pdftotext finds
 * in them. The report tables come from loadReportsExportTable, which reads records put into the
 * fixture's store; their headers and rows then go to the service unchanged. Loading and PDF export
 * are asynchronous, so QCoro::waitFor runs them to their end before anything is asserted. The PDF
 * checks need pdftotext on the PATH.
 */
#include "features/reports/data/export_service.h"
#include "features/reports/data/report_repository_impl.h"
#include "reports_test_support.h"
#include "veltra/platform/printing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>

#include <zip.h>

using namespace veltra;
using namespace veltra::reports;

namespace {

// A file that does not open reads as empty, so a missing export shows up as a mismatch with the
// expected contents.
QByteArray exportRead(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads one entry of a ZIP package through libzip. A file that does not open as a ZIP adds a test
// failure and answers empty bytes, and the test runs on. An entry that is not in the package
// answers empty bytes without a failure, so callers can append `xl/sharedStrings.xml` whether or
// not the workbook has one.
QByteArray exportZipEntry(const QString &path, const char *name)
{
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive) {
        ADD_FAILURE() << "not a ZIP package: " << path.toStdString();
        return {};
    }
    QByteArray data;
    zip_stat_t stat;
    if (zip_stat(archive, name, 0, &stat) == 0) {
        zip_file_t *file = zip_fopen(archive, name, 0);
        // The size from `zip_stat` is that of the uncompressed entry. The buffer must have this
        // length before `zip_fread` writes into it.
        data.resize(qsizetype(stat.size));
        zip_fread(file, data.data(), stat.size);
        zip_fclose(file);
    }
    zip_close(archive);
    return data;
}

class ExportServiceTest : public test::ReportsTest
{
protected:
    // Each call builds a new service on the same folder and printing object. What one export
    // leaves for the next is therefore the files in the folder, not state in a service.
    ExportService service() { return ExportService(documents(), printing); }
};

} // namespace

TEST_F(ExportServiceTest, CsvIsQuotedLineByLine)
{
    const QStringList headers {QStringLiteral("ID"), QStringLiteral("Date"), QStringLiteral("Details")};
    // The quotes in the first row must come out doubled, with the comma kept inside its field.
    // Cells starting with `=`, `@`, `+` or a tab get a leading apostrophe, so they no longer begin
    // the way a spreadsheet formula does. `-12.5` is a plain number and the lone `-` a mere dash:
    // both start with a minus and stay as they are.
    const ExportService::Rows rows {
        {QStringLiteral("d1"), QStringLiteral("2024-06-15"), QStringLiteral("say \"hi\", twice")},
        {QStringLiteral("=SUM(A1)"), QStringLiteral("-12.5"), QStringLiteral("@cmd")},
        {QStringLiteral("+1 555"), QStringLiteral("\tx"), QStringLiteral("-")},
    };
    const auto path = service().exportToCsv(QStringLiteral("Fee Reports"), headers, rows);
    ASSERT_TRUE(path.has_value()) << path.error().message().toStdString();
    EXPECT_EQ(*path, documents() + QStringLiteral("/Fee Reports.csv"));
    // Compared byte for byte: each field is quoted, numbers too, lines end in a bare line feed,
    // and the last line has none after it.
    EXPECT_EQ(exportRead(*path),
              QByteArray("\"ID\",\"Date\",\"Details\"\n"
                         "\"d1\",\"2024-06-15\",\"say \"\"hi\"\", twice\"\n"
                         "\"'=SUM(A1)\",\"-12.5\",\"'@cmd\"\n"
                         "\"'+1 555\",\"'\tx\",\"-\""));

    // An empty collection has its headings and no rows (never a made-up "No Data" record).
    const auto none
        = QCoro::waitFor(loadReportsExportTable(store, QStringLiteral("fee_payments"), QStringLiteral("S1")));
    ASSERT_TRUE(none.has_value());
    // With no record in the store to take fields from, these six headings can only come from the
    // layout fixed for `fee_payments`.
    EXPECT_EQ(none->headers, (QStringList {QStringLiteral("Receipt No"), QStringLiteral("Date"), QStringLiteral("Student"),
                                           QStringLiteral("Amount"), QStringLiteral("Refunded"), QStringLiteral("Mode")}));
    EXPECT_TRUE(none->rows.empty());
}

// The attendance and fee reports as an office reads them: columns with headings, names instead of ids,
// money and dates formatted; the workbook and the PDF hold the same, the PDF in type readable at 100 %.
TEST_F(ExportServiceTest, ReportsExportRowsWithHeadingsNamesMoneyAndDates)
{
    // The records below point at each other by id: attendance a1 names this student, class c-77aa
    // and section s-88bb. The export has to follow those links to show "Asha Verma", "Class 5" and
    // "A".
    put(QStringLiteral("students/5b0c1d2e-uuid"), Json {{"schoolId", "S1"}, {"firstName", "Asha"}, {"lastName", "Verma"}});
    put(QStringLiteral("teachers/t-9f8e"), Json {{"schoolId", "S1"}, {"firstName", "Ravi"}, {"lastName", "Kumar"}});
    put(QStringLiteral("classes/c-77aa"), Json {{"schoolId", "S1"}, {"name", "Class 5"}});
    put(QStringLiteral("sections/s-88bb"), Json {{"schoolId", "S1"}, {"classId", "c-77aa"}, {"name", "A"}});
    // The mark's `targetType` sends the name lookup to the teachers. It has no `classId` or
    // `sectionId`, so those two cells of its row are expected empty.
    put(QStringLiteral("attendance/a2"), Json {{"schoolId", "S1"}, {"targetId", "t-9f8e"}, {"targetType", "teacher"},
                                              {"date", "2024-06-14T00:00:00.000"}, {"status", "absent"}});
    put(QStringLiteral("attendance/a1"), Json {{"schoolId", "S1"}, {"targetId", "5b0c1d2e-uuid"}, {"targetType", "student"},
                                              {"classId", "c-77aa"}, {"sectionId", "s-88bb"},
                                              {"date", "2024-06-13T00:00:00.000"}, {"status", "present"}});
    // 1718445600 is 10:00 UTC on 15 June 2024, and the two later payments follow at steps of 86400
    // seconds, one day each. The hour lies far enough from midnight for the expected dates to hold
    // in nearly every time zone.
    put(QStringLiteral("fee_payments/p-3c3c"),
        Json {{"schoolId", "S1"}, {"studentId", "5b0c1d2e-uuid"}, {"ledgerId", "L-1"}, {"amount", 24000.0},
              {"paymentMode", "Cash"}, {"receiptNumber", "FEE-20240615-0001"},
              {"paymentDate", Json {{"__cloudType", "timestamp"}, {"seconds", 1718445600}, {"nanos", 0}}}});
    // A payment partly refunded, and one whose refund was undone (nothing refunded any more).
    put(QStringLiteral("fee_payments/p-4d4d"),
        Json {{"schoolId", "S1"}, {"studentId", "5b0c1d2e-uuid"}, {"ledgerId", "L-1"}, {"amount", 5000.0},
              {"refundedAmount", 1000.0}, {"paymentMode", "UPI"}, {"receiptNumber", "FEE-20240616-0002"},
              {"paymentDate", Json {{"__cloudType", "timestamp"}, {"seconds", 1718532000}, {"nanos", 0}}}});
    // A stored refund of zero has to read like p-3c3c, which has no `refundedAmount` field: an
    // empty cell, not an amount of zero.
    put(QStringLiteral("fee_payments/p-5e5e"),
        Json {{"schoolId", "S1"}, {"studentId", "5b0c1d2e-uuid"}, {"ledgerId", "L-1"}, {"amount", 700.0},
              {"refundedAmount", 0.0}, {"paymentMode", "Cash"}, {"receiptNumber", "FEE-20240617-0003"},
              {"paymentDate", Json {{"__cloudType", "timestamp"}, {"seconds", 1718618400}, {"nanos", 0}}}});
    // A record of another school. The rows are compared as a whole below, so one leaking in would
    // fail the test.
    put(QStringLiteral("attendance/other"), Json {{"schoolId", "S2"}, {"targetId", "x"}, {"date", "2024-06-14"}, {"status", "present"}});

    const auto attendance = QCoro::waitFor(loadReportsExportTable(store, QStringLiteral("attendance"), QStringLiteral("S1")));
    ASSERT_TRUE(attendance.has_value()) << attendance.error().message().toStdString();
    EXPECT_EQ(attendance->headers, (QStringList {QStringLiteral("Date"), QStringLiteral("Name"), QStringLiteral("Class"),
                                                 QStringLiteral("Section"), QStringLiteral("Status")}));
    const std::vector<QStringList> expected {
        {QStringLiteral("13/06/2024"), QStringLiteral("Asha Verma"), QStringLiteral("Class 5"), QStringLiteral("A"), QStringLiteral("Present")},
        {QStringLiteral("14/06/2024"), QStringLiteral("Ravi Kumar"), QString(), QString(), QStringLiteral("Absent")}};
    EXPECT_EQ(attendance->rows, expected);

    // Without a reader argument the table is made for people: 24000.0 becomes text with the rupee
    // sign, a thousands separator and two decimals.
    const auto fees = QCoro::waitFor(loadReportsExportTable(store, QStringLiteral("fee_payments"), QStringLiteral("S1")));
    ASSERT_TRUE(fees.has_value());
    // The refunded money beside the payment; nothing refunded reads empty.
    const std::vector<QStringList> payments {
        {QStringLiteral("FEE-20240615-0001"), QStringLiteral("15/06/2024"), QStringLiteral("Asha Verma"),
         QStringLiteral("\u20b924,000.00"), QString(), QStringLiteral("Cash")},
        {QStringLiteral("FEE-20240616-0002"), QStringLiteral("16/06/2024"), QStringLiteral("Asha Verma"),
         QStringLiteral("\u20b95,000.00"), QStringLiteral("\u20b91,000.00"), QStringLiteral("UPI")},
        {QStringLiteral("FEE-20240617-0003"), QStringLiteral("17/06/2024"), QStringLiteral("Asha Verma"),
         QStringLiteral("\u20b9700.00"), QString(), QStringLiteral("Cash")}};
    EXPECT_EQ(fees->rows, payments);
    // A spreadsheet gets the amounts as plain numbers it can add up, in the CSV and as number cells of the
    // workbook.
    const auto sums = QCoro::waitFor(
        loadReportsExportTable(store, QStringLiteral("fee_payments"), QStringLiteral("S1"), ReportsExportReader::spreadsheet));
    ASSERT_TRUE(sums.has_value());
    // Counted from zero in the order of the headings: 3 is Amount and 4 is Refunded. The same list
    // goes to `exportToExcel` below, so it has to stay in step with the headings if columns are
    // added or moved.
    EXPECT_EQ(sums->amountColumns, (QList<int> {3, 4}));
    // 24000.0 is written with two decimals but with no currency sign or separator, either of which
    // could make a spreadsheet take it for text.
    EXPECT_EQ(sums->rows[0][3], QStringLiteral("24000.00"));
    EXPECT_EQ(sums->rows[1][4], QStringLiteral("1000.00"));
    EXPECT_EQ(sums->rows[2][3], QStringLiteral("700.00"));
    const auto csv = service().exportToCsv(QStringLiteral("Fee Reports"), sums->headers, sums->rows);
    ASSERT_TRUE(csv.has_value());
    // The empty refund is still a quoted field of its own. Dropping it would move "Cash" under the
    // wrong heading.
    EXPECT_TRUE(exportRead(*csv).contains("\"15/06/2024\",\"Asha Verma\",\"24000.00\",\"\",\"Cash\""))
        << exportRead(*csv).toStdString();
    // The rows hold text throughout; `amountColumns` tells the workbook which columns to write as
    // number cells.
    const auto feeBook = service().exportToExcel(QStringLiteral("Fee Reports"), sums->headers, sums->rows, sums->amountColumns);
    ASSERT_TRUE(feeBook.has_value());
    const QString feeSheet = QString::fromUtf8(exportZipEntry(*feeBook, "xl/worksheets/sheet1.xml"));
    // D is the fourth column, index 3, and row 2 is the first payment because the headings take
    // row 1. "24000.00" has become the number 24000. The pattern allows a style attribute but no
    // `t` attribute, which a text cell would carry.
    EXPECT_TRUE(feeSheet.contains(QRegularExpression(QStringLiteral("<c r=\"D2\"( s=\"\\d+\")?><v>24000</v></c>"))))
        << feeSheet.toStdString();

    // The workbook: the headings and the names, no ids.
    const auto workbook = service().exportToExcel(QStringLiteral("Attendance Reports"), attendance->headers, attendance->rows);
    ASSERT_TRUE(workbook.has_value());
    // A workbook can keep a cell's text in the sheet itself or in the shared strings, so both
    // parts are searched as one.
    const QString sheet = QString::fromUtf8(exportZipEntry(*workbook, "xl/worksheets/sheet1.xml"))
        + QString::fromUtf8(exportZipEntry(*workbook, "xl/sharedStrings.xml"));
    for (const char *text : {"Date", "Name", "Status", "Asha Verma", "Class 5", "13/06/2024"}) {
        EXPECT_TRUE(sheet.contains(QString::fromUtf8(text))) << text;
    }
    // Two ids and two field names: the first would show a link left unresolved, the second a raw
    // record written out.
    for (const char *id : {"5b0c1d2e-uuid", "c-77aa", "targetId", "schoolId"}) {
        EXPECT_FALSE(sheet.contains(QString::fromUtf8(id))) << id;
    }

    // The PDF: the same rows, each receipt number, date and amount on one line, and no word set smaller than
    // 8 points.
    const auto saved = QCoro::waitFor(service().exportToPdf(QStringLiteral("Fee Reports"), fees->headers, fees->rows));
    // The outer value is missing when the export failed, the inner one when no file was saved.
    // Both are checked before `**saved` reaches through them to the path.
    ASSERT_TRUE(saved.has_value() && saved->has_value());
    QProcess text;
    // `-layout` keeps the cells of a table row side by side on one line, and the closing `-` sends
    // the text to standard output instead of a file.
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), **saved, QStringLiteral("-")});
    // Also false when the program could not be started, so a machine without pdftotext stops here
    // and not at a puzzling text mismatch.
    ASSERT_TRUE(text.waitForFinished(30000));
    const QString body = QString::fromUtf8(text.readAllStandardOutput());
    for (const char *expected : {"Receipt No", "Student", "Amount", "Refunded", "Asha Verma", "\u20b924,000.00",
                                 "15/06/2024", "FEE-20240615-0001", "FEE-20240616-0002", "\u20b91,000.00"}) {
        EXPECT_TRUE(body.contains(QString::fromUtf8(expected))) << expected << "\n" << body.toStdString();
    }
    QProcess boxes;
    boxes.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), **saved, QStringLiteral("-")});
    ASSERT_TRUE(boxes.waitForFinished(30000));
    const QString words = QString::fromUtf8(boxes.readAllStandardOutput());
    // `-bbox` lists each word with its box in points. The groups are the top edge, the bottom edge
    // and the word itself; the sideways edges are matched but not captured.
    const QRegularExpression word(QStringLiteral("<word xMin=\"[0-9.]+\" yMin=\"([0-9.]+)\" xMax=\"[0-9.]+\" yMax=\"([0-9.]+)\">([^<]*)</word>"));
    int measured = 0;
    for (auto it = word.globalMatch(words); it.hasNext();) {
        const auto m = it.next();
        // Bottom less top: a word from 100.0 to 111.5 is 11.5 points high and passes the limit of
        // 8.
        const double height = m.captured(2).toDouble() - m.captured(1).toDouble();
        EXPECT_GE(height, 8.0) << m.captured(3).toStdString() << " is set too small to read";
        ++measured;
    }
    // Guards the loop above, which would pass without checking anything if the pattern matched no
    // word. At least six must have been measured.
    EXPECT_GT(measured, 5);
}

TEST_F(ExportServiceTest, FilesStayInTheDocumentsFolderAndNeverReplaceOthers)
{
    // Titles and the file names they must give. Slash, backslash, colon and the zero character
    // each become `_`, and so do dots at the start, while dots further in stay. `../../etc/passwd`
    // thus gives two underscores for the leading dots, one for the slash, then `.._etc_passwd`. An
    // empty title falls back to `Export`.
    const struct
    {
        QString title;
        QString name;
    } cases[] = {
        {QStringLiteral("Department: ../x"), QStringLiteral("Department_ .._x.csv")},
        {QStringLiteral("../../etc/passwd"), QStringLiteral("___.._etc_passwd.csv")},
        {QStringLiteral("..hidden"), QStringLiteral("__hidden.csv")},
        {QStringLiteral("a\\b") + QChar(0) + QStringLiteral("c"), QStringLiteral("a_b_c.csv")},
        {QStringLiteral("/"), QStringLiteral("_.csv")},
        {QString(), QStringLiteral("Export.csv")},
    };
    for (const auto &c : cases) {
        // No rows are needed, since the headings alone make a file. The expected names all differ,
        // so no number is added to any of them.
        const auto path = service().exportToCsv(c.title, {QStringLiteral("A")}, {});
        ASSERT_TRUE(path.has_value()) << c.title.toStdString();
        EXPECT_EQ(QFileInfo(*path).fileName(), c.name) << c.title.toStdString();
        // The folder has to be the documents folder itself: a title may neither open a subfolder
        // nor climb out of it.
        EXPECT_EQ(QFileInfo(*path).absolutePath(), QDir(documents()).absolutePath()) << c.title.toStdString();
    }
    // The same title is exported three times. The second CSV finds its name taken and gets ` (1)`,
    // while the workbook keeps the plain name because its extension differs.
    const auto first = service().exportToCsv(QStringLiteral("Fee Reports"), {QStringLiteral("A")},
                                             {{QStringLiteral("1")}});
    const auto second = service().exportToCsv(QStringLiteral("Fee Reports"), {QStringLiteral("A")},
                                              {{QStringLiteral("2")}});
    const auto third = service().exportToExcel(QStringLiteral("Fee Reports"), {QStringLiteral("A")}, {});
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(QFileInfo(*second).fileName(), "Fee Reports (1).csv");
    EXPECT_EQ(QFileInfo(*third).fileName(), "Fee Reports.xlsx");
    // Both files are read after the second export, which shows that the first kept its own row
    // "1".
    EXPECT_EQ(exportRead(*first), QByteArray("\"A\"\n\"1\""));
    EXPECT_EQ(exportRead(*second), QByteArray("\"A\"\n\"2\""));
}

TEST_F(ExportServiceTest, XlsxHoldsTextCellsOnly)
{
    // No amount columns are passed here, so even "42" has to stay text.
    const auto path = service().exportToExcel(
        QStringLiteral("Salary Reports"), {QStringLiteral("ID"), QStringLiteral("Details")},
        {{QStringLiteral("s1"), QStringLiteral("=HYPERLINK(\"http://x\")")},
         {QStringLiteral("42"), QStringLiteral("ünïcode ₹")}});
    ASSERT_TRUE(path.has_value()) << path.error().message().toStdString();
    EXPECT_EQ(*path, documents() + QStringLiteral("/Salary Reports.xlsx"));
    const QString sheet = QString::fromUtf8(exportZipEntry(*path, "xl/worksheets/sheet1.xml"));
    ASSERT_FALSE(sheet.isEmpty());
    // `<f>` is the element that holds a formula in a sheet. The cell starting with `=` must not
    // have produced one.
    EXPECT_FALSE(sheet.contains(QStringLiteral("<f>")));
    // The heading row and two data rows, two columns each. `inlineStr` marks text kept in the cell
    // and `s` an index into the shared strings; either counts as a text cell.
    for (const char *cell : {"A1", "B1", "A2", "B2", "A3", "B3"}) {
        EXPECT_TRUE(sheet.contains(QStringLiteral("<c r=\"%1\" t=\"inlineStr\"").arg(QLatin1String(cell)))
                    || sheet.contains(QStringLiteral("<c r=\"%1\" t=\"s\"").arg(QLatin1String(cell))))
            << cell;
    }
    const QString strings = sheet + QString::fromUtf8(exportZipEntry(*path, "xl/sharedStrings.xml"));
    // Quotes may stand escaped or plain in XML text, so both spellings are accepted. There is no
    // leading apostrophe as in the CSV, because the cell's type already makes it text.
    EXPECT_TRUE(strings.contains(QStringLiteral("=HYPERLINK(&quot;http://x&quot;)"))
                || strings.contains(QStringLiteral("=HYPERLINK(\"http://x\")")));
    EXPECT_TRUE(strings.contains(QStringLiteral("ünïcode ₹")));
}

TEST_F(ExportServiceTest, PdfGoesThroughPrinting)
{
    const ExportService::Rows rows {
        {QStringLiteral("b1"), QStringLiteral("2024-06-15"), QStringLiteral("Mathematics Vol 1")}};
    const auto saved = QCoro::waitFor(service().exportToPdf(
        QStringLiteral("Library Reports"),
        {QStringLiteral("ID"), QStringLiteral("Date"), QStringLiteral("Details")}, rows));
    ASSERT_TRUE(saved.has_value()) << saved.error().message().toStdString();
    ASSERT_TRUE(saved->has_value());
    // With no printer set up, the PDF is saved under the title in the documents folder.
    EXPECT_EQ(**saved, documents() + QStringLiteral("/Library Reports.pdf"));
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), **saved, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(30000));
    const QString body = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(body.contains(QStringLiteral("Library Reports"))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("Mathematics Vol 1"))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("Details"))) << body.toStdString();

    // With a printer the print dialog takes it; nothing is saved.
    printing->setCanPrint(true);
    const auto printed = QCoro::waitFor(
        service().exportToPdf(QStringLiteral("Transport Reports"), {QStringLiteral("ID")}, {}));
    ASSERT_TRUE(printed.has_value());
    // An empty inner value is a success here: the export went well but there is no path to report.
    EXPECT_FALSE(printed->has_value());
    EXPECT_EQ(printing->printed(), QStringList {QStringLiteral("Transport Reports")});
}

// The columns of a collection without a fixed layout follow the fields most of its records carry, whichever
// record the store happens to list first (one record written by another screen, with other fields, is listed
// first under one id and last under another).
TEST_F(ExportServiceTest, ColumnsDoNotDependOnWhichRecordIsListedFirst)
{
    // "a-odd" sorts before the ids m1 to m3 and "z-odd" after them. Each run fills a collection of
    // its own, so the records of the first cannot affect the columns of the second.
    for (const char *odd : {"a-odd", "z-odd"}) {
        const QString collection = QStringLiteral("admissions_") + QLatin1String(odd);
        for (const char *id : {"m1", "m2", "m3"}) {
            put(collection + QLatin1Char('/') + QLatin1String(id),
                Json {{"schoolId", "S1"}, {"admissionNumber", id}, {"name", "Imported"}, {"classId", "c1"}});
        }
        // Shares `admissionNumber`, `name` and `classId` with the other three records, and alone
        // carries `firstName`, `lastName` and `dirty`.
        put(collection + QLatin1Char('/') + QLatin1String(odd),
            Json {{"schoolId", "S1"}, {"admissionNumber", "F-1"}, {"firstName", "Asha"}, {"lastName", "Verma"},
                  {"classId", "c1"}, {"dirty", true}, {"name", "Asha Verma"}});
        const auto table = QCoro::waitFor(loadReportsExportTable(store, collection, QStringLiteral("S1")));
        ASSERT_TRUE(table.has_value()) << table.error().message().toStdString();
        // The three fields found in all four records come first, then the three found in one.
        // `schoolId` gets no column although every record has it.
        EXPECT_EQ(table->headers, (QStringList {QStringLiteral("Admission Number"), QStringLiteral("Name"),
                                                QStringLiteral("Class"), QStringLiteral("First Name"),
                                                QStringLiteral("Last Name"), QStringLiteral("Dirty")}))
            << odd;
    }
}
