/*
 * Prints documents and saves them as PDF. Both routes meet in renderDocument, which draws onto a
 * paged device: a QPrinter set up through the print dialog, or a QPdfWriter that writes to memory.
 * The page layout is set on the device before rendering, since the painting takes its page size
 * from there. RecordingPrinting notes titles instead of printing, yet saves PDFs through the same
 * writePdf as QtPrinting.
 */
#include "veltra/platform/printing.h"

#include "dialog_outcome.h"

#include "veltra/foundation/atomic_file.h"
#include "veltra/platform/plugin_registry.h"
#include "veltra/platform/plugins.h"

#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTextDocument>

namespace veltra::platform {

// Draws the document on a device whose layout the caller has already set. HTML takes precedence:
// when it is present, paintPage and pageCount are not used, and QTextDocument breaks the pages
// itself.
PlatformResult<void> renderDocument(QPagedPaintDevice &device, const PrintDocument &document)
{
    if (document.isEmpty()) {
        return platformError(QStringLiteral("invalid-argument"), QStringLiteral("The document has no pages"));
    }
    if (!document.html.isEmpty()) {
        QTextDocument text;
        // Type sizes in points, whatever the application's screen font is: a heading without a size of its own
        // grows from this (a font in pixels would shrink to a fraction of a point on a 1200 dpi page).
        QFont base(QStringLiteral("DejaVu Sans"));
        base.setPointSizeF(10.5);
        text.setDefaultFont(base);
        text.setHtml(document.html);
        text.print(&device);
        return {};
    }
    QPainter painter;
    if (!painter.begin(&device)) {
        return platformError(QStringLiteral("unavailable"), QStringLiteral("The page cannot be painted"));
    }
    // The layout is converted to pixels at the device's own resolution: a printable width of 7.5
    // inches is 9000 pixels at 1200 dpi and 540 at 72 dpi.
    const QRectF paintRect = document.layout.paintRectPixels(device.logicalDpiX());
    for (int page = 0; page < document.pageCount; ++page) {
        // begin() has already opened the first page, so a document of three pages asks for a new
        // one twice.
        if (page > 0 && !device.newPage()) {
            painter.end();
            return platformError(QStringLiteral("unavailable"),
                                 QStringLiteral("A new page cannot be started"));
        }
        // Saving and restoring keeps a pen, font or transform set by one page from carrying over
        // to the next.
        painter.save();
        // The rectangle starts at (0, 0) and not at the margins, because the painter's origin
        // already lies at the corner of the printable area.
        document.paintPage(painter, page, QRectF(QPointF(0, 0), paintRect.size()));
        painter.restore();
    }
    if (!painter.end()) {
        return platformError(QStringLiteral("unavailable"), QStringLiteral("The pages cannot be finished"));
    }
    return {};
}

namespace {

// The PDF is built completely in memory and written afterwards, so a rendering that fails leaves a
// file already at that path untouched.
PlatformResult<void> writePdf(const QString &path, const PrintDocument &document)
{
    if (path.isEmpty()) {
        return platformError(QStringLiteral("invalid-argument"),
                             QStringLiteral("No file to save the PDF to"));
    }
    QByteArray bytes;
    {
        // The block ends the life of the writer, then of the buffer, before the bytes are
        // examined, so that the PDF is finished by then.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setTitle(document.title);
        writer.setCreator(QCoreApplication::applicationName());
        writer.setPageLayout(document.layout);
        if (auto rendered = renderDocument(writer, document); !rendered) {
            return rendered;
        }
    }
    // QTextDocument::print() returns no result, so the output itself is checked for the PDF
    // signature.
    if (!bytes.startsWith("%PDF")) {
        return platformError(QStringLiteral("unavailable"), QStringLiteral("No PDF was produced"));
    }
    if (auto written = writeFileAtomically(path, bytes); !written) {
        return platformError(QStringLiteral("unavailable"), written.error().message());
    }
    return {};
}

} // namespace

bool QtPrinting::canPrint() const
{
    return !QPrinterInfo::availablePrinterNames().isEmpty();
}

// Returns true once the document was rendered to the printer, false when the user cancels, and an
// error otherwise. The document is taken by value because it must outlast the wait for the dialog.
QCoro::Task<PlatformResult<bool>> QtPrinting::print(PrintDocument document)
{
    if (document.isEmpty()) {
        co_return platformError(QStringLiteral("invalid-argument"),
                                QStringLiteral("The document has no pages"));
    }
    // Checked before the QPrintDialog is created, as a widget needs a QApplication.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()) || !canPrint()) {
        co_return platformError(QStringLiteral("unavailable"), QStringLiteral("No printer is installed"));
    }
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setDocName(document.title);
    printer->setPageLayout(document.layout);
    // The dialog works on this printer object, so the user's choices are in it when renderDocument
    // receives it.
    QPointer<QPrintDialog> dialog = new QPrintDialog(printer.get(), detail::dialogParent());
    dialog->setObjectName(QStringLiteral("platformPrintDialog"));
    const int outcome = co_await detail::openAndWait(dialog);
    if (dialog) {
        dialog->deleteLater();
    }
    if (outcome != QDialog::Accepted) {
        co_return false;
    }
    if (auto rendered = renderDocument(*printer, document); !rendered) {
        co_return std::unexpected(rendered.error());
    }
    co_return true;
}

PlatformResult<void> QtPrinting::savePdf(const QString &path, const PrintDocument &document)
{
    return writePdf(path, document);
}

// Refuses an empty document before looking at m_canPrint, the same order as QtPrinting, and
// records only the title.
QCoro::Task<PlatformResult<bool>> RecordingPrinting::print(PrintDocument document)
{
    if (document.isEmpty()) {
        co_return platformError(QStringLiteral("invalid-argument"),
                                QStringLiteral("The document has no pages"));
    }
    if (!m_canPrint) {
        co_return platformError(QStringLiteral("unavailable"), QStringLiteral("No printer is installed"));
    }
    m_printed.append(document.title);
    co_return true;
}

PlatformResult<void> RecordingPrinting::savePdf(const QString &path, const PrintDocument &document)
{
    return writePdf(path, document);
}

void PrintingPlugin::registerWithRegistrar(PluginRegistrar &registrar)
{
    registrar.publish<Printing>(std::make_shared<QtPrinting>());
}

} // namespace veltra::platform
