#pragma once

#include "core/providers/provider.h"
#include "veltra/foundation/failure.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

class QPrinter;

// "Print and share" of the HR screens' PDF documents: Qt's print dialog over a printer that starts on
// "Print to File (PDF)" with a proposed file in the given folder. Printing to a file keeps the PDF as it was
// made (its text stays searchable); a real printer gets the pages rendered from the PDF.
namespace veltra::hr {

class HrPdfPrinting
{
public:
    virtual ~HrPdfPrinting() = default;
    // The path written when the user printed to a file, an empty text when a printer printed it, none
    // (nullopt) when the user cancelled; a failure when the PDF could not be written or rendered.
    virtual QCoro::Task<Result<std::optional<QString>>> printPdf(QString title, QByteArray pdf, QString fileName) = 0;
};

class QtHrPdfPrinting : public HrPdfPrinting
{
public:
    // `folder`: where the proposed file lies; empty: the user's documents folder.
    explicit QtHrPdfPrinting(QString folder = {});
    QCoro::Task<Result<std::optional<QString>>> printPdf(QString title, QByteArray pdf, QString fileName) override;

private:
    QString m_folder;
};

// Paints every page of the PDF on the printer, each rendered (at most 300 dpi) and scaled into the printable
// area; a failure when the PDF cannot be read or the page renderer cannot be loaded.
Result<void> printPdfPages(QPrinter &printer, const QByteArray &pdf);

extern const providers::Provider<std::shared_ptr<HrPdfPrinting>> hrPdfPrintingProvider;

} // namespace veltra::hr
