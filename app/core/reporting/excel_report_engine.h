#pragma once

#include "core/reporting/report_types.h"

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace veltra::reporting {

// A report could not be encoded; the text is the system's message ("XLSX encode failed").
class ReportRenderError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Writes a data set as an XLSX workbook, CSV text or a flat OpenDocument spreadsheet. Holds no state.
//
// Spreadsheet programs open these files, so text never becomes a formula: XLSX text cells are always
// strings, and CSV text fields that begin with "=", "+", "-", "@", a tab or a carriage return (and are not
// numbers) are written with a leading "'". The TOTAL row of the CSV and XLSX outputs puts each total under
// the column of its key when the data set names its column keys.
class ExcelReportEngine
{
public:
    // `scratchFolder` holds the workbook file while it is encoded; the system's temporary folder when empty.
    explicit ExcelReportEngine(QString scratchFolder = {});

    // Sheet one (named after the title) holds the table and the TOTAL row, sheet two "Summary" the meta map.
    // Throws ReportRenderError("XLSX encode failed") when the workbook cannot be encoded.
    QByteArray toXlsx(const ReportDataSet &dataSet, const QString &title, const Json &meta) const;
    QString toCsv(const ReportDataSet &dataSet) const;
    QByteArray toOdsBytes(const ReportDataSet &dataSet, const QString &title) const;

    // The title as a sheet name: without the characters []:*?/\ and leading or trailing apostrophes, cut to
    // 31 characters; "Report" when nothing is left or the name would clash with "Summary".
    static QString sheetName(const QString &title);

private:
    QString m_scratchFolder;
};

} // namespace veltra::reporting
