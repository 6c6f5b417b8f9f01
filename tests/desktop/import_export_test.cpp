/*
 * Each test hands the generator's output to something that reads it independently and compares
 * what comes back. The error workbook goes through WorkbookReader, the PDF through the pdfinfo and
 * pdftotext programs, and saved files are reopened from disk. Every test works in its own
 * temporary directory, so they share no state and can run in any order. The PDF test needs the
 * poppler command-line tools on the search path.
 */
#include "core/desktop/import/enterprise_import_engine.h"
#include "core/desktop/import/import_export_generator.h"
#include "core/desktop/import/workbook_reader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace veltra;
using namespace veltra::desktop;

namespace {

// A position outside the sheet gives an empty string, so a missing cell shows up as a failed
// comparison and not as a read past the end of a row.
QString exportCellText(const WorkbookSheet &sheet, size_t row, size_t column)
{
    return row < sheet.rows.size() && column < sheet.rows[row].size() ? sheet.rows[row][column].text : QString();
}

TEST(ImportExportGenerator, ErrorWorkbookReadsBackWithErrorLast)
{
    QTemporaryDir temp;
    // The first row decides the columns. Its keys start with "_error", yet the header must come
    // out as classId, _row, _error, because the error column is moved to the end.
    const std::vector<Json> rows {
        Json {{"_error", "Missing student name / first name / admission number."}, {"classId", "Class 5"}, {"_row", 3}},
        Json {{"classId", "=HYPERLINK(\"http://x\")"}, {"_row", 4}, {"_error", "Duplicate (admissionNumber=A1)"},
              {"later", "left out"}},
        Json {{"_row", 5}},
    };
    const QByteArray bytes = ImportExportGenerator::generateErrorExcel(rows, temp.path());
    const WorkbookReadResult read = WorkbookReader::readXlsx(bytes);
    // These checks use ASSERT because the lines below index into the sheets and rows, which would
    // be out of range after a failed read.
    ASSERT_TRUE(read.ok()) << read.error.toStdString();
    ASSERT_EQ(read.sheets.size(), 2u);
    EXPECT_EQ(read.sheets[0].name, QStringLiteral("Sheet1"));
    EXPECT_TRUE(read.sheets[0].rows.empty());
    const WorkbookSheet &errors = read.sheets[1];
    EXPECT_EQ(errors.name, QStringLiteral("Errors"));
    // Four rows are the header plus three data rows, so input row n is found at index n + 1.
    ASSERT_EQ(errors.rows.size(), 4u);
    ASSERT_EQ(errors.rows[0].size(), 3u);
    EXPECT_EQ(exportCellText(errors, 0, 0), QStringLiteral("classId"));
    EXPECT_EQ(exportCellText(errors, 0, 1), QStringLiteral("_row"));
    EXPECT_EQ(exportCellText(errors, 0, 2), QStringLiteral("_error"));
    EXPECT_EQ(exportCellText(errors, 1, 1), QStringLiteral("3"));
    EXPECT_EQ(errors.rows[1][1].kind, WorkbookCell::Kind::Text); // numbers go in as text
    // A text that looks like a formula stays text.
    EXPECT_EQ(errors.rows[2][0], WorkbookCell::textCell(QStringLiteral("=HYPERLINK(\"http://x\")")));
    EXPECT_EQ(exportCellText(errors, 2, 2), QStringLiteral("Duplicate (admissionNumber=A1)"));
    EXPECT_EQ(errors.rows[2].size(), 3u); // "later" only in a later row: not written
    // The third input row has only "_row". Its value must stay in column 1 under its header and
    // not slide into column 0.
    EXPECT_EQ(exportCellText(errors, 3, 1), QStringLiteral("5"));
    EXPECT_TRUE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

    // With no rows there is no first row to take columns from. Both sheets still exist, but
    // "Errors" has not even a header.
    const WorkbookReadResult empty = WorkbookReader::readXlsx(ImportExportGenerator::generateErrorExcel({}, temp.path()));
    ASSERT_TRUE(empty.ok());
    ASSERT_EQ(empty.sheets.size(), 2u);
    EXPECT_TRUE(empty.sheets[0].rows.empty());
    EXPECT_TRUE(empty.sheets[1].rows.empty());

    const WorkbookReadResult noError
        = WorkbookReader::readXlsx(ImportExportGenerator::generateErrorExcel({Json {{"name", "A"}}}, temp.path()));
    // A first row without "_error" still gets that column: "name" takes column 0 and "_error"
    // follows in column 1.
    ASSERT_TRUE(noError.ok());
    EXPECT_EQ(exportCellText(noError.sheets[1], 0, 1), QStringLiteral("_error"));
}

TEST(ImportExportGenerator, SummaryPdfHasOnePageWithTheCounts)
{
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    const QString pdfinfo = QStandardPaths::findExecutable(QStringLiteral("pdfinfo"));
    // Without the tool the test fails instead of being skipped.
    ASSERT_FALSE(pdftotext.isEmpty()) << "poppler-utils is not installed";
    ImportDashboardReport report;
    report.batchId = QStringLiteral("7f1c2d3e-0000-4000-8000-00000000abcd");
    report.totalRowCount = 17;
    report.importedCount = 12;
    report.newRecordsCount = 12;
    report.updatedRecordsCount = 0;
    // The report counts these vectors by size, so empty objects are enough. The numbers add up: 12
    // imported, 3 failed and 2 skipped make 17 rows.
    report.failedRows = std::vector<Json>(3, Json::object());
    report.skippedRows = std::vector<Json>(2, Json::object());
    const QByteArray pdf = ImportExportGenerator::generatePdfReport(report);
    ASSERT_TRUE(pdf.startsWith("%PDF"));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("summary.pdf"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pdf);
    // Closing flushes the data, so the external programs started below see the whole file.
    file.close();

    QProcess info;
    info.start(pdfinfo, {path});
    ASSERT_TRUE(info.waitForFinished(20000));
    // The newline right after the 1 keeps page counts such as 10 or 12 from matching.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("Pages:\\s+1\\n")).match(QString::fromUtf8(info.readAllStandardOutput())).hasMatch());

    QProcess text;
    // "-layout" keeps the text as it is placed on the page, so a label and its count stay on one
    // line. The final "-" sends the text to standard output.
    text.start(pdftotext, {QStringLiteral("-layout"), path, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(20000));
    const QString out = QString::fromUtf8(text.readAllStandardOutput());
    for (const char *line : {"Enterprise Import Summary", "Batch ID: 7f1c2d3e-0000-4000-8000-00000000abcd",
                             "Total Rows: 17", "Successfully Imported: 12", "New Records: 12", "Updated Records: 0",
                             "Failed Rows: 3", "Duplicate Rows Skipped: 2"}) {
        EXPECT_TRUE(out.contains(QString::fromLatin1(line))) << line << "\n" << out.toStdString();
    }
    // indexOf gives -1 for absent text, which would pass this comparison, but the loop above has
    // by then reported a missing line.
    EXPECT_LT(out.indexOf(QStringLiteral("Batch ID")), out.indexOf(QStringLiteral("Total Rows")));
}

TEST(ImportExportGenerator, SaveBytesLocallyWritesTheBaseNameAndNeverOverwrites)
{
    QTemporaryDir downloads;
    // Only the last path component may survive, so the directories in the name cannot lead out of
    // the downloads folder.
    const auto first = ImportExportGenerator::saveBytesLocally(QStringLiteral("../../etc/errors.xlsx"), "one", downloads.path());
    ASSERT_TRUE(first.has_value()) << first.error().message().toStdString();
    EXPECT_EQ(*first, QDir(downloads.path()).filePath(QStringLiteral("errors.xlsx")));
    // Backslashes separate directories too, on every platform. The remaining name is already
    // taken, so a counter goes in before the extension: "errors (1).xlsx".
    const auto second = ImportExportGenerator::saveBytesLocally(QStringLiteral("C:\\x\\errors.xlsx"), "two", downloads.path());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, QDir(downloads.path()).filePath(QStringLiteral("errors (1).xlsx")));

    // Reading both files back shows that the second save left the first one's content alone.
    QFile a(*first);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), QByteArray("one"));
    QFile b(*second);
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    EXPECT_EQ(b.readAll(), QByteArray("two"));
    // No temporary file is left next to them.
    EXPECT_EQ(QDir(downloads.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);

    // Nothing is left as a file name after the last slash of "dir/", and ".." names a directory,
    // so both are refused.
    EXPECT_FALSE(ImportExportGenerator::saveBytesLocally(QStringLiteral("dir/"), "x", downloads.path()).has_value());
    EXPECT_FALSE(ImportExportGenerator::saveBytesLocally(QStringLiteral(".."), "x", downloads.path()).has_value());
    // A folder that cannot be made is an error, not a path.
    QFile blocker(QDir(downloads.path()).filePath(QStringLiteral("file")));
    // A plain file named "file" makes it impossible to create the directory "file/sub".
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(ImportExportGenerator::saveBytesLocally(QStringLiteral("a.pdf"), "x",
                                                         QDir(downloads.path()).filePath(QStringLiteral("file/sub")))
                     .has_value());
}

} // namespace
