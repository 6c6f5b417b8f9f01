/*
 * Turns a finished CertificateDocument into a PDF held in memory, a saved file or a print job. The
 * PDF is drawn from top to bottom by small functions that share one painter and one vertical
 * cursor, so the order header, title, body, signatures, footer is the order on the page. Saving
 * renders the bytes before it asks for a path. Printing does not use the PDF: it hands the
 * platform the HTML built from the same document, so a change of layout has to be made in both.
 */
#include "features/certificates/data/certificate_pdf.h"

#include "core/theme/app_theme.h"
#include "features/certificates/domain/certificate_form.h"

#include "veltra/foundation/atomic_file.h"
#include "veltra/platform/file_dialogs.h"
#include "veltra/platform/printing.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>

namespace veltra::certificates {

namespace {

const QString kCertPdfFamily = QStringLiteral("Liberation Sans");

// Paints lines top to bottom in points and starts a new page when the next block does not fit.
class CertPdfFlow
{
public:
    // The writer's page layout must be set before this runs, because the print area is read once:
    // A4 less margins of 36 and 28 points leaves 523 by 786. Both references are kept, so writer
    // and painter must outlive the flow.
    CertPdfFlow(QPdfWriter &writer, QPainter &painter)
        : m_writer(writer)
        , m_painter(painter)
        , m_width(writer.pageLayout().paintRect(QPageLayout::Point).width())
        , m_height(writer.pageLayout().paintRect(QPageLayout::Point).height())
    {
    }

    qreal width() const { return m_width; }
    qreal y() const { return m_y; }

    void ensure(qreal height)
    {
        // A block that would pass the bottom goes to a new page: at 700 of 786, one of 100 does
        // not fit. At the top of a page no break is made, as a block taller than a page would only
        // leave a blank one behind.
        if (m_y + height > m_height && m_y > 0) {
            m_writer.newPage();
            m_y = 0;
        }
    }
    void advance(qreal by) { m_y += by; }

    // Text wrapped in a box of the given width; returns its height.
    qreal text(const QString &text, const QFont &font, Qt::Alignment align, qreal x, qreal width, bool measureOnly = false)
    {
        m_painter.setFont(font);
        // Measured against the writer, so the wrapping is worked out at the PDF's resolution. The
        // height of 10000 leaves the text free to wrap as far as it needs.
        const QRectF bounds = QFontMetricsF(font, &m_writer).boundingRect(QRectF(0, 0, width, 10000),
                                                                          Qt::TextWordWrap | align, text);
        if (!measureOnly) {
            m_painter.drawText(QRectF(x, m_y, width, bounds.height()), Qt::TextWordWrap | align, text);
        }
        // The cursor stays where it is, which lets a caller set a label and its value side by side
        // at one height.
        return bounds.height();
    }

    void line(const QString &text, const QFont &font, Qt::Alignment align = Qt::AlignHCenter)
    {
        // Measure, break, then draw: a page break resets the cursor, so the text has to be drawn
        // after it. The text moves to the next page whole and is not split.
        const qreal h = this->text(text, font, align, 0, m_width, true);
        ensure(h);
        this->text(text, font, align, 0, m_width);
        m_y += h;
    }

    QPainter &painter() { return m_painter; }

private:
    QPdfWriter &m_writer;
    QPainter &m_painter;
    qreal m_width;
    qreal m_height;
    qreal m_y = 0;
};

QFont certPdfFont(qreal size, bool bold = false, bool italic = false)
{
    QFont font(kCertPdfFamily);
    font.setPointSizeF(size);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

void certPdfHeader(CertPdfFlow &flow, const CertificateDocument &doc, bool withNumber)
{
    QPainter &p = flow.painter();
    const qreal box = 60;
    flow.ensure(box + 10);
    const qreal top = flow.y();
    p.setPen(QPen(theme::AppTheme::lightTheme().onSurface, 1));
    // No stand-in for a logo the school has not given: the left of the header stays empty. The number sits at
    // the right in type as readable as the body's.
    if (withNumber) {
        p.setFont(certPdfFont(8));
        p.drawText(QRectF(flow.width() - box - 8, top, box + 8, box), Qt::AlignRight | Qt::AlignVCenter | Qt::TextWrapAnywhere,
                   QStringLiteral("No.\n") + doc.number);
    }
    // Side columns of 68 points are kept on both sides, number or not, so the school lines stay
    // centred on the page: 523 - 120 - 16 leaves 387.
    const qreal middle = flow.width() - 2 * box - 16;
    qreal y = 0;
    const QList<std::pair<QString, QFont>> lines {{doc.school.name, certPdfFont(15, true)},
                                                  {doc.school.address, certPdfFont(9)},
                                                  {doc.school.contact, certPdfFont(9)},
                                                  {doc.school.board, certPdfFont(9)}};
    for (const auto &[text, font] : lines) {
        if (text.isEmpty()) {
            continue;
        }
        p.setFont(font);
        const QRectF bounds = QFontMetricsF(font).boundingRect(QRectF(0, 0, middle, 1000), Qt::TextWordWrap | Qt::AlignHCenter, text);
        p.drawText(QRectF(box + 8, top + y, middle, bounds.height()), Qt::TextWordWrap | Qt::AlignHCenter, text);
        y += bounds.height() + 2;
    }
    // The header is at least as tall as the number's box; school lines of 75 points in all move
    // the cursor by 83 instead of 68.
    flow.advance(std::max(box, y) + 8);
    p.drawLine(QPointF(0, flow.y()), QPointF(flow.width(), flow.y()));
    flow.advance(10);
}

void certPdfTitle(CertPdfFlow &flow, const QString &title)
{
    QFont font = certPdfFont(14, true);
    font.setUnderline(true);
    flow.line(title, font);
    flow.advance(8);
}

void certPdfTransferBody(CertPdfFlow &flow, const CertificateDocument &doc)
{
    QPainter &p = flow.painter();
    const QFont bold = certPdfFont(10, true);
    const QFont body = certPdfFont(10);
    flow.ensure(16);
    p.setFont(bold);
    p.drawText(QRectF(0, flow.y(), flow.width(), 14), Qt::AlignLeft, QStringLiteral("TC No: ") + doc.number);
    p.drawText(QRectF(0, flow.y(), flow.width(), 14), Qt::AlignRight, QStringLiteral("Issue Date: ") + doc.issueDate);
    flow.advance(20);

    const qreal labelWidth = 190;
    const qreal valueX = labelWidth + 12;
    for (const CertificateRow &row : doc.rows) {
        const QString value = printedRowValue(row.value);
        // The taller column sets the row height, so a three-line value beside a one-line label
        // does not run into the next row. Both are measured with the widths they are drawn in.
        const qreal h = std::max(flow.text(row.label, bold, Qt::AlignLeft, 0, labelWidth, true),
                                 flow.text(value, body, Qt::AlignLeft, valueX, flow.width() - valueX, true));
        flow.ensure(h + 3);
        flow.text(row.label, bold, Qt::AlignLeft, 0, labelWidth);
        // text() left the bold label font on the painter.
        p.setFont(body);
        p.drawText(QRectF(labelWidth, flow.y(), 12, h), Qt::AlignLeft, QStringLiteral(":  "));
        flow.text(value, body, Qt::AlignLeft, valueX, flow.width() - valueX);
        flow.advance(h + 3);
    }
    flow.advance(8);
    flow.line(QStringLiteral("Certified that the above information is correct as per school records."), body,
              Qt::AlignLeft);
}

void certPdfSignatures(CertPdfFlow &flow, const CertificateDocument &doc)
{
    QPainter &p = flow.painter();
    flow.advance(16);
    // 110 covers the 90 this block takes and 20 more, so a one-line footer stays on the same page
    // as the signature.
    flow.ensure(110);
    const qreal top = flow.y();
    const qreal third = flow.width() / 3;
    p.setPen(QPen(theme::AppTheme::lightTheme().onSurface, 1));
    // Room on the left for the seal the office stamps, and a line for the principal's own signature: nothing
    // printed claims a seal or a signature the page does not carry.
    const qreal x = 2 * third;
    p.drawLine(QPointF(x + third / 2 - 40, top + 38), QPointF(x + third / 2 + 40, top + 38));
    p.setFont(certPdfFont(10, true));
    p.drawText(QRectF(x, top + 42, third, 14), Qt::AlignHCenter, doc.school.principal);
    p.setFont(certPdfFont(9, false, true));
    p.drawText(QRectF(x, top + 58, third, 14), Qt::AlignHCenter, QStringLiteral("Principal Signature"));
    flow.advance(90);
}

} // namespace

QByteArray renderCertificatePdf(const CertificateDocument &doc)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        // At 72 dots an inch one painter unit is one point, which the fixed offsets and the flow's
        // width and height rely on.
        writer.setResolution(72);
        writer.setTitle(isTransferKind(doc.type) ? QStringLiteral("Transfer Certificate")
                                                 : certificateTypeLabel(doc.type));
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(36, 28, 36, 28),
                                         QPageLayout::Point));
        QPainter painter(&writer);
        CertPdfFlow flow(writer, painter);
        const bool transfer = isTransferKind(doc.type);
        certPdfHeader(flow, doc, transfer);
        if (transfer) {
            certPdfTitle(flow, QStringLiteral("TRANSFER CERTIFICATE"));
            certPdfTransferBody(flow, doc);
        } else {
            certPdfTitle(flow, certificateTypeLabel(doc.type).toUpper());
            flow.advance(12);
            flow.line(doc.sentence, certPdfFont(12), Qt::AlignJustify);
            flow.advance(12);
            flow.line(QStringLiteral("Issue Date: ") + doc.issueDate, certPdfFont(10, true), Qt::AlignLeft);
        }
        certPdfSignatures(flow, doc);
        const QString number = doc.number.isEmpty() ? QStringLiteral("—") : doc.number;
        flow.line(QStringLiteral("Certificate No: ") + number + QStringLiteral("  ·  Generated: ") + doc.issueDate
                      + QStringLiteral("  ·  By: ") + doc.generatedBy,
                  certPdfFont(8));
        // Ends the PDF so that its closing part reaches the buffer before bytes is returned.
        painter.end();
    }
    return bytes;
}

QCoro::Task<CertificateOutputResult> exportCertificatePdf(platform::FileDialogs &dialogs, CertificateDocument document)
{
    // The document is taken by value because the coroutine is suspended while the dialog is open;
    // dialogs is a reference and must live until it finishes.
    const QByteArray pdf = renderCertificatePdf(document);
    // A PDF begins with these four bytes, so an empty result is caught before the user is asked
    // for a path.
    if (!pdf.startsWith("%PDF")) {
        co_return CertificateOutputResult {false, QStringLiteral("The PDF could not be written")};
    }
    platform::FileDialogOptions options;
    options.title = QStringLiteral("Save certificate");
    options.nameFilters = {QStringLiteral("PDF documents (*.pdf)")};
    // The dash marks a missing name; emptied here, it lets the file name fall back to "Student".
    const QString pupil = document.pupilName == QStringLiteral("—") ? QString() : document.pupilName;
    options.suggestedName = certificatePdfFileName(document.admissionNumber, pupil, document.type);
    const auto chosen = co_await dialogs.saveFile(options);
    if (!chosen) {
        co_return CertificateOutputResult {false, chosen.error().toString()};
    }
    // No path and no error means the user cancelled: done stays false and error stays unset.
    if (chosen->isEmpty()) {
        co_return CertificateOutputResult {};
    }
    if (auto written = writeFileAtomically(chosen->first(), pdf); !written) {
        co_return CertificateOutputResult {false, written.error().message()};
    }
    co_return CertificateOutputResult {true, std::nullopt};
}

QCoro::Task<CertificateOutputResult> printCertificate(platform::Printing &printing, CertificateDocument document)
{
    platform::PrintDocument page;
    page.title = isTransferKind(document.type) ? QStringLiteral("Transfer Certificate")
                                               : certificateTypeLabel(document.type);
    page.html = certificatePrintableHtml(document);
    // Same 16 mm as the @page rule in the printable HTML; keep the two equal.
    page.layout = QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(16, 16, 16, 16),
                              QPageLayout::Millimeter);
    const auto printed = co_await printing.print(std::move(page));
    if (!printed) {
        co_return CertificateOutputResult {false, printed.error().message.isEmpty() ? printed.error().code
                                                                                    : printed.error().message};
    }
    co_return CertificateOutputResult {*printed, std::nullopt};
}

} // namespace veltra::certificates
