#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

// Reads the spreadsheets a school imports: XLSX workbooks, Excel 97-2003 workbooks (.xls) and UTF-8 CSV
// files, into named sheets of rows of typed cells. Every input is untrusted: a file that is damaged, is
// not what its name says or would grow past the limits is refused with a message meant for the user;
// nothing is thrown. Pure functions, safe on any thread.
namespace veltra::desktop {

struct WorkbookCell
{
    enum class Kind : std::uint8_t { Absent, Text, Number, Boolean, Date };

    Kind kind = Kind::Absent;
    bool boolean = false;
    // The value of a number; the spreadsheet serial day number of a date read from a workbook.
    double number = 0;
    // The text of a text cell (error values such as "#N/A" included); a date as "yyyy-MM-dd", followed by
    // " HH:mm:ss" when its time is not midnight.
    QString text;

    static WorkbookCell textCell(QString value);
    static WorkbookCell numberCell(double value);
    static WorkbookCell booleanCell(bool value);
    static WorkbookCell dateCell(QString isoText, double serial = 0);

    bool isAbsent() const { return kind == Kind::Absent; }
    bool operator==(const WorkbookCell &other) const = default;
};

using WorkbookRow = std::vector<WorkbookCell>;

struct WorkbookSheet
{
    QString name;
    // Row i is spreadsheet row i + 1; a row holds cells up to its last present one (gaps are absent).
    std::vector<WorkbookRow> rows;
};

// What a file may grow to once read. The XML bytes count every inflated part of a workbook together (they
// are read as a stream, never held whole).
struct WorkbookLimits
{
    qint64 maxXmlBytes = qint64(256) * 1024 * 1024;
    qint64 maxRows = 1000000;
    // Cells that hold a value.
    qint64 maxCells = 10000000;
    // The memory the read workbook may take: shared strings by their count and size, rows and the cells
    // they hold (gaps inside a row included) and cell texts. Past it the file is refused with "The
    // workbook needs more than N MB to read."
    qint64 maxMemoryBytes = qint64(160) * 1024 * 1024;
};

struct WorkbookReadResult
{
    // The sheets in workbook order (a CSV file gives one sheet named "Sheet1").
    std::vector<WorkbookSheet> sheets;
    // Empty when the file was read; else the reason it was refused.
    QString error;

    bool ok() const { return error.isEmpty(); }
};

class WorkbookReader
{
public:
    static WorkbookReadResult readXlsx(const QByteArray &bytes, const WorkbookLimits &limits = {});
    static WorkbookReadResult readCsv(const QByteArray &bytes, const WorkbookLimits &limits = {});
    // The reader of .xls files works on a file: the bytes are written to a private temporary file in
    // `temporaryFolder`, which is removed again.
    static WorkbookReadResult readXls(const QByteArray &bytes, const QString &temporaryFolder,
                                      const WorkbookLimits &limits = {});

    // Chooses the reader by the text after the last "." of the file name, compared exactly ("csv", "xlsx",
    // "xls"); any other gives the error "Unsupported file format".
    static WorkbookReadResult read(const QByteArray &bytes, const QString &fileName, const QString &temporaryFolder,
                                   const WorkbookLimits &limits = {});

    // The date of a spreadsheet serial day number in the 1900 or 1904 date system, as a WorkbookCell date
    // text; empty for a number outside 1900-01-01 .. 9999-12-31.
    static QString serialDateText(double serial, bool date1904);
};

} // namespace veltra::desktop
