/*
 * Takes a finished PDF through the print dialog to either a file or a printer. The coroutine
 * checks the data, proposes a file, waits for the dialog and then looks at the output format the
 * user left chosen. For a file it writes the original bytes; for a printer it has the pages
 * rendered as images by a separately loaded module and paints them. The module's entry points are
 * resolved once and shared by later prints.
 */
#include "features/hr/presentation/hr_print_share.h"

#include "features/hr/presentation/hr_screen_support.h"
#include "veltra/foundation/atomic_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QPainter>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QStandardPaths>

#include <memory>

namespace veltra::hr {

namespace {

// The PDF page renderer, a module beside the program loaded on the first print (it brings Poppler and its
// libraries, which a start of the program does not need).
struct PdfPages
{
    // These signatures must match the module's exports exactly, since the casts in pdfPages()
    // check nothing.
    void *(*open)(const QByteArray *) = nullptr;
    int (*pageCount)(void *) = nullptr;
    bool (*renderPage)(void *, int, int, QImage *) = nullptr;
    void (*close)(void *) = nullptr;
    // Empty only when the module loaded and all four pointers are set; test it before calling any
    // of them.
    QString failure;
};

const PdfPages &pdfPages()
{
    // Runs once per process, on the first call. A failure is kept as well, so a later print
    // reports it again without another attempt to load.
    static const PdfPages pages = [] {
        PdfPages loaded;
        const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(VELTRA_PDF_PAGES_MODULE));
        // Never unloaded: the module stays for the rest of the process once loaded.
        QLibrary library(QFileInfo::exists(path) ? path : QStringLiteral(VELTRA_PDF_PAGES_MODULE));
        if (!library.load()) {
            loaded.failure = library.errorString();
            return loaded;
        }
        loaded.open = reinterpret_cast<decltype(loaded.open)>(library.resolve("veltraPdfOpen"));
        loaded.pageCount = reinterpret_cast<decltype(loaded.pageCount)>(library.resolve("veltraPdfPageCount"));
        loaded.renderPage = reinterpret_cast<decltype(loaded.renderPage)>(library.resolve("veltraPdfRenderPage"));
        loaded.close = reinterpret_cast<decltype(loaded.close)>(library.resolve("veltraPdfClose"));
        if (!loaded.open || !loaded.pageCount || !loaded.renderPage || !loaded.close) {
            loaded.failure = QStringLiteral("%1 lacks its entry points").arg(library.fileName());
        }
        return loaded;
    }();
    return pages;
}

} // namespace

Result<void> printPdfPages(QPrinter &printer, const QByteArray &pdf)
{
    const PdfPages &pages = pdfPages();
    if (!pages.failure.isEmpty()) {
        return fail(ServerFailure(QStringLiteral("The PDF cannot be printed: its page renderer could not be loaded (%1)")
                                      .arg(pages.failure)));
    }
    // Closes the document on every return path; a null handle is not passed to close.
    const std::unique_ptr<void, void (*)(void *)> document(pages.open(&pdf), pages.close);
    if (!document) {
        return fail(ServerFailure(QStringLiteral("The PDF cannot be read for printing")));
    }
    QPainter painter;
    if (!painter.begin(&printer)) {
        return fail(ServerFailure(QStringLiteral("The printer cannot be painted on")));
    }
    // The cap limits the size of the page images: a 1200 dpi printer gets 300 dpi, one of 203 dpi
    // keeps 203.
    const int dpi = std::min(printer.resolution(), 300);
    const int count = pages.pageCount(document.get());
    for (int i = 0; i < count; ++i) {
        QImage image;
        if (!pages.renderPage(document.get(), i, dpi, &image)) {
            continue;
        }
        // The painter already starts on a first page, so only later ones ask for a new one.
        if (i > 0 && !printer.newPage()) {
            painter.end();
            return fail(ServerFailure(QStringLiteral("A new page cannot be started")));
        }
        const QRect target = painter.viewport();
        // Fills one side and keeps the proportions: an image of 2000 x 2500 in an area of 4000 x
        // 6000 becomes 4000 x 5000, placed at the top left.
        const QSize fitted = image.size().scaled(target.size(), Qt::KeepAspectRatio);
        painter.drawImage(QRect(target.topLeft(), fitted), image);
    }
    painter.end();
    return {};
}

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
    // Held by the coroutine across the wait, because the dialog only gets a plain pointer to it.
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
    // The dialog may have been destroyed during the wait; the QPointer is then null.
    if (dialog) {
        dialog->deleteLater();
    }
    if (outcome != QDialog::Accepted) {
        co_return std::optional<QString>();
    }
    // Read again after the dialog, where the user may have switched from the PDF file to a printer
    // or changed the path.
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
    if (auto printed = printPdfPages(*printer, pdf); !printed) {
        co_return fail(printed.error());
    }
    // An empty text, unlike the nullopt of a cancelled dialog, tells the caller that a printer
    // took the pages.
    co_return std::optional<QString>(QString());
}

const providers::Provider<std::shared_ptr<HrPdfPrinting>> hrPdfPrintingProvider {
    "hrPdfPrintingProvider", [](providers::Ref &) -> std::shared_ptr<HrPdfPrinting> {
        return std::make_shared<QtHrPdfPrinting>();
    }};

} // namespace veltra::hr
