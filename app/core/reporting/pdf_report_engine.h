#pragma once

#include "core/reporting/report_types.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace veltra::reporting {

// The optional inputs of a PDF report.
struct PdfReportOptions
{
    ReportOrientation orientation = ReportOrientation::portrait;
    // A QR code of this text (and the text beside it) under the table, when not empty.
    std::optional<QString> qrPayload;
    // Two signature boxes at the end, the first with this label, when not empty.
    std::optional<QString> signatureLabel;
    // "dark" for the slate header colours; anything else gives the indigo ones.
    QString theme = QStringLiteral("default");
    // Faint rotated text at the start of page one, when not empty.
    QString watermark;
    // Above 1, the table's rows are set in this many bands side by side, each with its own heading cells:
    // the first band holds the first ceil(n / bands) rows, the next band the following ones, and so on. For
    // short tables of narrow columns (a label and a value) that would otherwise run onto a second page.
    int tableBands = 1;
    // The school's own name heading every page; nothing is printed in its place when it is empty.
    QString schoolName;
};

// Lays a data set out as an A4 PDF: a running header (the school's name, title, subtitle, date), a striped table whose
// heading row repeats on every page, a "Totals:" line, optional QR code, Code 128 bar code of the first cell,
// signature boxes and watermark, and a footer with "Page n of N". The whole flow is measured before the
// first page is painted, so the page count is known. Holds no state; texts are set in DejaVu Sans, which is
// embedded, so "₹", "·" and "—" print.
class PdfReportEngine
{
public:
    // Renders on a worker thread and resumes on the caller's. Throws std::runtime_error when the document
    // cannot be produced.
    QCoro::Task<QByteArray> generate(ReportDataSet dataSet, QString footerText, QString subtitle, QString title,
                                     PdfReportOptions options = {}) const;
    // The same, on the calling thread.
    QByteArray render(const ReportDataSet &dataSet, const QString &footerText, const QString &subtitle,
                      const QString &title, const PdfReportOptions &options = {}) const;
};

} // namespace veltra::reporting
