#include "features/hr/presentation/hr_print_share.h"

#include "features/hr/presentation/hr_screen_support.h"
#include "veltra/foundation/atomic_file.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QStandardPaths>

#include <poppler-qt6.h>

namespace veltra::hr {

namespace {

// Paints every page of the PDF on the printer, scaled into the printable area.
Result<void> hrPrintShareRender(QPrinter &printer, const QByteArray &pdf)
{
    std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(pdf);
    if (!document || document->isLocked()) {
        return fail(ServerFailure(QStringLiteral("The PDF cannot be read for printing")));
    }
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    QPainter painter;
    if (!painter.begin(&printer)) {
        return fail(ServerFailure(QStringLiteral("The printer cannot be painted on")));
    }
    const int dpi = std::min(printer.resolution(), 300);
    for (int i = 0; i < document->numPages(); ++i) {
        std::unique_ptr<Poppler::Page> page = document->page(i);
        if (!page) {
            continue;
        }
        if (i > 0 && !printer.newPage()) {
            painter.end();
            return fail(ServerFailure(QStringLiteral("A new page cannot be started")));
        }
        const QImage image = page->renderToImage(dpi, dpi);
        const QRect target = painter.viewport();
        const QSize fitted = image.size().scaled(target.size(), Qt::KeepAspectRatio);
        painter.drawImage(QRect(target.topLeft(), fitted), image);
    }
    painter.end();
    return {};
}

} // namespace

QtHrPdfPrinting::QtHrPdfPrinting(QString folder)
    : m_folder(std::move(folder))
{
}

QCoro::Task<Result<std::optional<QString>>> QtHrPdfPrinting::printPdf(QString title, QByteArray pdf, QString fileName)
{
    if (!pdf.startsWith("%PDF")) {
        co_return fail(ServerFailure(QStringLiteral("The document is not a PDF")));
    }
    const QString folder = m_folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) : m_folder;
    // A fresh account may have no documents folder yet: make it, so that the proposed file can be written.
    QDir().mkpath(folder);
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    printer->setDocName(title);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(QDir(folder).filePath(fileName));
    // Over the whole application: the screen that asked may close meanwhile.
    QPointer<QPrintDialog> dialog = new QPrintDialog(printer.get(), nullptr);
    dialog->setObjectName(QStringLiteral("hrPrintDialog"));
    dialog->setWindowTitle(QStringLiteral("Print and share — ") + title);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->open();
    const int outcome = co_await HrDialogFinished(dialog.data());
    if (dialog) {
        dialog->deleteLater();
    }
    if (outcome != QDialog::Accepted) {
        co_return std::optional<QString>();
    }
    if (printer->outputFormat() == QPrinter::PdfFormat) {
        const QString path = printer->outputFileName();
        if (path.isEmpty()) {
            co_return fail(ServerFailure(QStringLiteral("No file to save the PDF to")));
        }
        if (auto written = writeFileAtomically(path, pdf); !written) {
            co_return fail(ServerFailure(written.error().message()));
        }
        co_return std::optional<QString>(path);
    }
    if (auto printed = hrPrintShareRender(*printer, pdf); !printed) {
        co_return fail(printed.error());
    }
    co_return std::optional<QString>(QString());
}

const providers::Provider<std::shared_ptr<HrPdfPrinting>> hrPdfPrintingProvider {
    "hrPdfPrintingProvider", [](providers::Ref &) -> std::shared_ptr<HrPdfPrinting> {
        return std::make_shared<QtHrPdfPrinting>();
    }};

} // namespace veltra::hr
