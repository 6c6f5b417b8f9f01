#include "core/reporting/pdf_report_engine.h"

#include "core/reporting/qr_code.h"
#include "veltra/foundation/safe_date.h"
#include "veltra/foundation/clock.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QTextLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <zint.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace veltra::reporting {

namespace {

// Device units per point: the writer works at 600 dots per inch, every length below is given in points.
constexpr int kPdfResolution = 600;
constexpr double kPdfUnit = kPdfResolution / 72.0;
constexpr double kPdfMarginX = 28;
constexpr double kPdfMarginY = 32;
constexpr double kPdfCellPadX = 4;
constexpr double kPdfCellPadY = 3;
constexpr double kPdfGrid = 0.4;
constexpr double kPdfBandGap = 12;

QString pdfFontFamily()
{
    static QString family;
    static std::once_flag once;
    std::call_once(once, [] {
        const QStringList folders {QStringLiteral("/usr/share/fonts/truetype/dejavu")};
        for (const auto &folder : folders) {
            const int regular = QFontDatabase::addApplicationFont(folder + QStringLiteral("/DejaVuSans.ttf"));
            QFontDatabase::addApplicationFont(folder + QStringLiteral("/DejaVuSans-Bold.ttf"));
            if (regular >= 0) {
                const QStringList families = QFontDatabase::applicationFontFamilies(regular);
                if (!families.isEmpty()) {
                    family = families.first();
                    return;
                }
            }
        }
        family = QStringLiteral("DejaVu Sans");
    });
    return family;
}

QFont pdfFont(double points, bool bold)
{
    QFont font(pdfFontFamily());
    font.setPointSizeF(points);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(false);
    // Plain glyphs without ligatures, so that copied and extracted text reads as written ("fi", not "ﬁ").
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

double pdfU(double points)
{
    return points * kPdfUnit;
}

struct PdfTheme
{
    QColor header;
    QColor band;
};

PdfTheme pdfTheme(const QString &theme)
{
    if (theme == QLatin1String("dark")) {
        return {QColor(0x37, 0x47, 0x4F), QColor(0xCF, 0xD8, 0xDC)};
    }
    return {QColor(0x28, 0x35, 0x93), QColor(0xE8, 0xEA, 0xF6)};
}

// Measures and draws wrapped text in device units.
class PdfText
{
public:
    PdfText(const QFont &font, QPaintDevice *device)
        : m_font(font)
        , m_device(device)
        , m_metrics(font, device)
    {
    }

    const QFont &font() const { return m_font; }
    double lineHeight() const { return m_metrics.height(); }
    double width(const QString &text) const { return m_metrics.horizontalAdvance(text); }

    // Height of the text wrapped at word boundaries (anywhere inside a word too long for a line).
    double height(const QString &text, double width) const
    {
        if (!text.contains(QLatin1Char('\n')) && m_metrics.horizontalAdvance(text) <= width) {
            return m_metrics.height();
        }
        QString body = text;
        body.replace(QLatin1Char('\n'), QChar::LineSeparator);
        QTextLayout layout(body, m_font, m_device);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        double total = 0;
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) {
                break;
            }
            line.setLineWidth(width);
            total += line.height();
        }
        layout.endLayout();
        return std::max(total, m_metrics.height());
    }

    // Draws the text wrapped into the rectangle, vertically centred, with the given horizontal alignment.
    void draw(QPainter &painter, const QRectF &rect, const QString &text, Qt::Alignment horizontal,
              const QColor &color) const
    {
        painter.setFont(m_font);
        painter.setPen(color);
        const double h = height(text, rect.width());
        const QRectF box(rect.left(), rect.top() + (rect.height() - h) / 2, rect.width(), h);
        QString body = text;
        body.replace(QLatin1Char('\n'), QChar::LineSeparator);
        QTextOption option(horizontal | Qt::AlignTop);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        painter.drawText(box, body, option);
    }

private:
    QFont m_font;
    QPaintDevice *m_device;
    QFontMetricsF m_metrics;
};

enum class PdfItemKind { watermark, heading, row, totals, qr, barcode, signatures };

struct PdfItem
{
    PdfItemKind kind;
    double gap = 0; // points of space above the item, on its page
    double height = 0; // device units, gap excluded
    int row = -1; // the table line of a row item
};

struct PdfPage
{
    std::vector<PdfItem> items;
};

struct PdfBars
{
    double width = 0;
    std::vector<std::pair<double, double>> bars; // left, width, in symbol units
};

// The bars of a Code 128 symbol of the text; none when Code 128 cannot encode it.
std::optional<PdfBars> pdfCode128(const QString &text)
{
    zint_symbol *symbol = ZBarcode_Create();
    if (!symbol) {
        return std::nullopt;
    }
    symbol->symbology = BARCODE_CODE128;
    symbol->input_mode = UNICODE_MODE;
    symbol->show_hrt = 0;
    const QByteArray utf8 = text.toUtf8();
    const int status = ZBarcode_Encode_and_Buffer_Vector(symbol,
        reinterpret_cast<const unsigned char *>(utf8.constData()), int(utf8.size()), 0);
    std::optional<PdfBars> result;
    if (status < ZINT_ERROR && symbol->vector && symbol->vector->width > 0) {
        PdfBars bars;
        bars.width = symbol->vector->width;
        for (const zint_vector_rect *rect = symbol->vector->rectangles; rect; rect = rect->next) {
            bars.bars.emplace_back(rect->x, rect->width);
        }
        if (!bars.bars.empty()) {
            result = std::move(bars);
        }
    }
    ZBarcode_Delete(symbol);
    return result;
}

class PdfLayout
{
public:
    PdfLayout(const ReportDataSet &dataSet, const QString &footerText, const QString &subtitle, const QString &title,
              const PdfReportOptions &options, QPdfWriter &writer)
        : m_data(dataSet)
        , m_footerText(footerText)
        , m_subtitle(subtitle)
        , m_title(title)
        , m_options(options)
        , m_theme(pdfTheme(options.theme))
        , m_device(&writer)
        , m_school(pdfFont(14, true), &writer)
        , m_titleText(pdfFont(16, true), &writer)
        , m_subtitleText(pdfFont(10, false), &writer)
        , m_dateText(pdfFont(9, false), &writer)
        , m_footer(pdfFont(8, false), &writer)
        , m_headingCell(pdfFont(9, true), &writer)
        , m_cell(pdfFont(8, false), &writer)
        , m_totalsText(pdfFont(9, true), &writer)
        , m_watermarkText(pdfFont(48, true), &writer)
        , m_signatureLabel(pdfFont(8, false), &writer)
        , m_signatureNote(pdfFont(7, false), &writer)
    {
        m_pageWidth = writer.width();
        m_pageHeight = writer.height();
        m_contentWidth = m_pageWidth - pdfU(2 * kPdfMarginX);
        // Rows per band, and no band left without rows.
        const int rows = int(m_data.rows.size());
        const int bands = std::clamp(options.tableBands, 1, std::max(rows, 1));
        m_lines = (rows + bands - 1) / bands;
        m_bands = m_lines > 0 ? (rows + m_lines - 1) / m_lines : 1;
        m_bandWidth = (m_contentWidth - pdfU(kPdfBandGap) * (m_bands - 1)) / m_bands;
        m_date = SafeDate::shownDate(Clock::instance().now().date());
    }

    void paint(QPainter &painter)
    {
        measureHeader();
        measureColumns();
        paginate();
        for (size_t page = 0; page < m_pages.size(); ++page) {
            if (page > 0 && !static_cast<QPdfWriter *>(m_device)->newPage()) {
                throw std::runtime_error("PDF page could not be added");
            }
            paintHeader(painter);
            paintFooter(painter, int(page) + 1);
            double y = pdfU(kPdfMarginY) + m_headerHeight;
            for (const auto &item : m_pages[page].items) {
                y += pdfU(item.gap);
                paintItem(painter, item, y);
                y += item.height;
            }
        }
    }

private:
    void measureHeader()
    {
        const double dateWidth = m_dateText.width(m_date);
        m_leftWidth = m_contentWidth - dateWidth - pdfU(8);
        double left = (m_options.schoolName.isEmpty() ? 0.0 : m_school.height(m_options.schoolName, m_leftWidth))
            + m_titleText.height(m_title, m_leftWidth);
        if (!m_subtitle.isEmpty()) {
            left += m_subtitleText.height(m_subtitle, m_leftWidth);
        }
        m_headerTextHeight = std::max(left, m_dateText.lineHeight());
        m_headerHeight = m_headerTextHeight + pdfU(6 + 1.2 + 8);
        m_footerHeight = pdfU(0.5 + 4) + m_footer.lineHeight();
        m_bodyTop = pdfU(kPdfMarginY) + m_headerHeight;
        m_bodyBottom = m_pageHeight - pdfU(kPdfMarginY) - m_footerHeight;
    }

    void measureColumns()
    {
        const int columns = int(m_data.headers.size());
        if (columns == 0) {
            return;
        }
        std::vector<double> natural(size_t(columns), 0);
        const double pad = pdfU(2 * kPdfCellPadX);
        for (int c = 0; c < columns; ++c) {
            natural[size_t(c)] = m_headingCell.width(m_data.headers[c]) + pad;
        }
        const size_t sample = std::min<size_t>(m_data.rows.size(), 200);
        for (size_t r = 0; r < sample; ++r) {
            const auto &row = m_data.rows[r];
            for (int c = 0; c < columns && c < int(row.size()); ++c) {
                const QString text = reportValueText(row[size_t(c)]);
                natural[size_t(c)] = std::max(natural[size_t(c)], std::min(m_cell.width(text), pdfU(220)) + pad);
            }
        }
        double sum = 0;
        for (const double w : natural) {
            sum += w;
        }
        m_columnWidths.resize(size_t(columns));
        for (int c = 0; c < columns; ++c) {
            m_columnWidths[size_t(c)] = natural[size_t(c)] * m_bandWidth / sum;
        }
    }

    QString cellText(const std::vector<Json> &row, int column) const
    {
        return column < int(row.size()) ? reportValueText(row[size_t(column)]) : QString();
    }

    // The data row shown on a table line in a band; -1 past the last row.
    int bandRow(int line, int band) const
    {
        const int row = band * m_lines + line;
        return row < int(m_data.rows.size()) ? row : -1;
    }

    double bandLeft(int band) const
    {
        return pdfU(kPdfMarginX) + band * (m_bandWidth + pdfU(kPdfBandGap));
    }

    // Height of a table line: its tallest cell in any band.
    double rowHeight(int line) const
    {
        double height = m_cell.lineHeight();
        const double pad = pdfU(2 * kPdfCellPadX);
        for (int band = 0; band < m_bands; ++band) {
            const int row = bandRow(line, band);
            if (row < 0) {
                break;
            }
            const auto &cells = m_data.rows[size_t(row)];
            for (size_t c = 0; c < m_columnWidths.size(); ++c) {
                const QString text = cellText(cells, int(c));
                if (!text.isEmpty()) {
                    height = std::max(height, m_cell.height(text, m_columnWidths[c] - pad));
                }
            }
        }
        return height + pdfU(2 * kPdfCellPadY);
    }

    double headingHeight() const
    {
        double height = m_headingCell.lineHeight();
        const double pad = pdfU(2 * kPdfCellPadX);
        for (size_t c = 0; c < m_columnWidths.size(); ++c) {
            height = std::max(height, m_headingCell.height(m_data.headers[int(c)], m_columnWidths[c] - pad));
        }
        return height + pdfU(2 * kPdfCellPadY);
    }

    QString totalsLine() const
    {
        QStringList parts;
        QStringList values;
        for (const auto &[key, value] : m_data.totals.items()) {
            if (key == "_label") {
                continue;
            }
            parts.push_back(QString::fromStdString(key) + QLatin1Char('=') + reportValueText(value));
            values.push_back(reportValueText(value));
        }
        // One labelled figure reads as the office says it ("Net: ₹25,613.63"), not as a key and its value.
        const auto label = m_data.totals.find("_label");
        if (values.size() == 1 && label != m_data.totals.end() && label->is_string() && m_data.totals.contains("Details")) {
            const QString name = QString::fromStdString(label->get<std::string>()).toLower();
            if (!name.isEmpty()) {
                return name.left(1).toUpper() + name.mid(1) + QStringLiteral(": ") + values.front();
            }
        }
        return QStringLiteral("Totals: ") + parts.join(QStringLiteral("  ·  "));
    }

    void place(PdfItem item)
    {
        const double need = pdfU(item.gap) + item.height;
        const bool pageHasItems = !m_pages.back().items.empty();
        if (pageHasItems && m_cursor + need > m_bodyBottom + 0.01) {
            m_pages.push_back({});
            m_cursor = m_bodyTop;
            if (item.kind == PdfItemKind::row) {
                m_pages.back().items.push_back({PdfItemKind::heading, 0, m_headingHeight});
                m_cursor += m_headingHeight;
            }
        }
        m_cursor += need;
        m_pages.back().items.push_back(item);
    }

    void paginate()
    {
        m_pages.assign(1, {});
        m_cursor = m_bodyTop;
        if (!m_options.watermark.isEmpty()) {
            place({PdfItemKind::watermark, 0, m_watermarkText.lineHeight()});
        }
        if (!m_columnWidths.empty()) {
            m_headingHeight = headingHeight();
            place({PdfItemKind::heading, 0, m_headingHeight});
            for (int line = 0; line < m_lines; ++line) {
                place({PdfItemKind::row, 0, rowHeight(line), line});
            }
        }
        if (m_data.totals.is_object() && !m_data.totals.empty()) {
            m_totals = totalsLine();
            place({PdfItemKind::totals, 10, m_totalsText.height(m_totals, m_contentWidth)});
        }
        if (m_options.qrPayload && !m_options.qrPayload->isEmpty()) {
            // The code alone: its payload is a reference for a reader, not text for the page.
            m_qr = qrModules(*m_options.qrPayload);
            place({PdfItemKind::qr, 12, pdfU(64)});
        }
        if (!m_data.rows.empty() && !m_data.rows.front().empty()) {
            const QString first = reportValueText(m_data.rows.front().front());
            if (!first.isEmpty() && first.size() <= 32) {
                m_bars = pdfCode128(first);
                if (m_bars) {
                    place({PdfItemKind::barcode, 8, pdfU(36)});
                }
            }
        }
        if (m_options.signatureLabel && !m_options.signatureLabel->isEmpty()) {
            const double height = pdfU(40 + 4) + m_signatureLabel.lineHeight() + m_signatureNote.lineHeight();
            place({PdfItemKind::signatures, 28, height});
        }
    }

    void paintHeader(QPainter &painter)
    {
        const double left = pdfU(kPdfMarginX);
        double y = pdfU(kPdfMarginY);
        if (!m_options.schoolName.isEmpty()) {
            const double schoolHeight = m_school.height(m_options.schoolName, m_leftWidth);
            m_school.draw(painter, QRectF(left, y, m_leftWidth, schoolHeight), m_options.schoolName, Qt::AlignLeft,
                m_theme.header);
            y += schoolHeight;
        }
        const double titleHeight = m_titleText.height(m_title, m_leftWidth);
        m_titleText.draw(painter, QRectF(left, y, m_leftWidth, titleHeight), m_title, Qt::AlignLeft, Qt::black);
        y += titleHeight;
        if (!m_subtitle.isEmpty()) {
            const double subtitleHeight = m_subtitleText.height(m_subtitle, m_leftWidth);
            m_subtitleText.draw(painter, QRectF(left, y, m_leftWidth, subtitleHeight), m_subtitle, Qt::AlignLeft,
                QColor(0x61, 0x61, 0x61));
        }
        const double dateWidth = m_dateText.width(m_date) + pdfU(1);
        const double top = pdfU(kPdfMarginY);
        m_dateText.draw(painter, QRectF(left + m_contentWidth - dateWidth, top, dateWidth, m_headerTextHeight),
            m_date, Qt::AlignRight, QColor(0x75, 0x75, 0x75));
        const double ruleY = top + m_headerTextHeight + pdfU(6);
        painter.fillRect(QRectF(left, ruleY, m_contentWidth, pdfU(1.2)), m_theme.header);
    }

    void paintFooter(QPainter &painter, int page)
    {
        const double left = pdfU(kPdfMarginX);
        const double top = m_pageHeight - pdfU(kPdfMarginY) - m_footerHeight;
        painter.fillRect(QRectF(left, top, m_contentWidth, pdfU(0.5)), QColor(0xBD, 0xBD, 0xBD));
        const QRectF line(left, top + pdfU(4.5), m_contentWidth, m_footer.lineHeight());
        const QColor grey(0x75, 0x75, 0x75);
        const QString pageText = QStringLiteral("Page %1 of %2").arg(page).arg(m_pages.size());
        const double pageWidth = m_footer.width(pageText) + pdfU(1);
        m_footer.draw(painter, QRectF(line.left(), line.top(), line.width() - pageWidth - pdfU(8), line.height()),
            m_footerText, Qt::AlignLeft, grey);
        m_footer.draw(painter, QRectF(line.right() - pageWidth, line.top(), pageWidth, line.height()), pageText,
            Qt::AlignRight, grey);
    }

    void paintTableRow(QPainter &painter, double left, double y, double height, const QStringList &texts,
                       const PdfText &text, const QColor &background, const QColor &ink)
    {
        painter.fillRect(QRectF(left, y, m_bandWidth, height), background);
        double x = left;
        for (size_t c = 0; c < m_columnWidths.size(); ++c) {
            const double w = m_columnWidths[c];
            const QString cell = int(c) < texts.size() ? texts[int(c)] : QString();
            if (!cell.isEmpty()) {
                text.draw(painter,
                    QRectF(x + pdfU(kPdfCellPadX), y + pdfU(kPdfCellPadY), w - pdfU(2 * kPdfCellPadX),
                        height - pdfU(2 * kPdfCellPadY)),
                    cell, Qt::AlignLeft, ink);
            }
            x += w;
        }
        // Grid: the row's box and the lines between its cells.
        QPen grid(QColor(0xE0, 0xE0, 0xE0));
        grid.setWidthF(pdfU(kPdfGrid));
        painter.setPen(grid);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(left, y, m_bandWidth, height));
        x = left;
        for (size_t c = 0; c + 1 < m_columnWidths.size(); ++c) {
            x += m_columnWidths[c];
            painter.drawLine(QPointF(x, y), QPointF(x, y + height));
        }
    }

    void paintItem(QPainter &painter, const PdfItem &item, double y)
    {
        const double left = pdfU(kPdfMarginX);
        switch (item.kind) {
        case PdfItemKind::watermark: {
            painter.save();
            painter.setOpacity(0.08);
            painter.translate(left + m_contentWidth / 2, y + item.height / 2);
            painter.rotate(-0.5 * 180.0 / M_PI);
            const double w = m_watermarkText.width(m_options.watermark) + pdfU(2);
            m_watermarkText.draw(painter, QRectF(-w / 2, -item.height / 2, w, item.height), m_options.watermark,
                Qt::AlignHCenter, QColor(0xF4, 0x43, 0x36));
            painter.restore();
            break;
        }
        case PdfItemKind::heading:
            for (int band = 0; band < m_bands; ++band) {
                paintTableRow(painter, bandLeft(band), y, item.height, m_data.headers, m_headingCell, m_theme.header,
                    Qt::white);
            }
            break;
        case PdfItemKind::row:
            for (int band = 0; band < m_bands; ++band) {
                const int row = bandRow(item.row, band);
                if (row < 0) {
                    break;
                }
                const auto &cells = m_data.rows[size_t(row)];
                QStringList texts;
                texts.reserve(int(m_columnWidths.size()));
                for (size_t c = 0; c < m_columnWidths.size(); ++c) {
                    texts.push_back(cellText(cells, int(c)));
                }
                paintTableRow(painter, bandLeft(band), y, item.height, texts, m_cell,
                    item.row % 2 == 0 ? m_theme.band : QColor(Qt::white), Qt::black);
            }
            break;
        case PdfItemKind::totals:
            m_totalsText.draw(painter, QRectF(left, y, m_contentWidth, item.height), m_totals, Qt::AlignLeft,
                Qt::black);
            break;
        case PdfItemKind::qr: {
            const double size = pdfU(64);
            const double top = y + (item.height - size) / 2;
            if (!m_qr.empty()) {
                const double module = size / double(m_qr.size());
                QPainterPath path;
                path.setFillRule(Qt::WindingFill);
                for (size_t r = 0; r < m_qr.size(); ++r) {
                    size_t c = 0;
                    while (c < m_qr.size()) {
                        if (!m_qr[r][c]) {
                            ++c;
                            continue;
                        }
                        size_t end = c;
                        while (end < m_qr.size() && m_qr[r][end]) {
                            ++end;
                        }
                        path.addRect(QRectF(left + double(c) * module, top + double(r) * module,
                            double(end - c) * module, module));
                        c = end;
                    }
                }
                painter.fillPath(path, Qt::black);
            }
            break;
        }
        case PdfItemKind::barcode: {
            const double width = pdfU(160);
            const double scale = width / m_bars->width;
            QPainterPath path;
            path.setFillRule(Qt::WindingFill);
            for (const auto &[x, w] : m_bars->bars) {
                path.addRect(QRectF(left + x * scale, y, w * scale, item.height));
            }
            painter.fillPath(path, Qt::black);
            break;
        }
        case PdfItemKind::signatures:
            paintSignature(painter, left, y, *m_options.signatureLabel);
            paintSignature(painter, left + m_contentWidth - pdfU(140), y, QStringLiteral("Authorized Signatory"));
            break;
        }
    }

    void paintSignature(QPainter &painter, double left, double y, const QString &label)
    {
        const double width = pdfU(140);
        painter.fillRect(QRectF(left, y + pdfU(39), width, pdfU(1)), QColor(0x75, 0x75, 0x75));
        double top = y + pdfU(44);
        m_signatureLabel.draw(painter, QRectF(left - pdfU(40), top, width + pdfU(80), m_signatureLabel.lineHeight()),
            label, Qt::AlignHCenter, Qt::black);
    }

    const ReportDataSet &m_data;
    const QString &m_footerText;
    const QString &m_subtitle;
    const QString &m_title;
    const PdfReportOptions &m_options;
    PdfTheme m_theme;
    QPaintDevice *m_device;
    PdfText m_school;
    PdfText m_titleText;
    PdfText m_subtitleText;
    PdfText m_dateText;
    PdfText m_footer;
    PdfText m_headingCell;
    PdfText m_cell;
    PdfText m_totalsText;
    PdfText m_watermarkText;
    PdfText m_signatureLabel;
    PdfText m_signatureNote;
    QString m_date;
    QString m_totals;
    QrModules m_qr;
    std::optional<PdfBars> m_bars;
    double m_pageWidth = 0;
    double m_pageHeight = 0;
    double m_contentWidth = 0;
    double m_leftWidth = 0;
    double m_headerTextHeight = 0;
    double m_headerHeight = 0;
    double m_footerHeight = 0;
    double m_bodyTop = 0;
    double m_bodyBottom = 0;
    double m_headingHeight = 0;
    double m_cursor = 0;
    int m_bands = 1;
    int m_lines = 0; // table lines: rows per band
    double m_bandWidth = 0;
    std::vector<double> m_columnWidths;
    std::vector<PdfPage> m_pages;
};

QByteArray pdfXmp(const QString &title)
{
    QString escaped = title.toHtmlEscaped();
    const QString xmp = QStringLiteral(
        "<?xpacket begin=\"%2\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
        "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
        "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n"
        "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">%1</rdf:li></rdf:Alt></dc:title>\n"
        "<dc:creator><rdf:Seq><rdf:li>Veltra School ERP</rdf:li></rdf:Seq></dc:creator>\n"
        "<xmp:CreatorTool>Veltra Reporting Engine</xmp:CreatorTool>\n"
        "</rdf:Description>\n"
        "</rdf:RDF>\n"
        "</x:xmpmeta>\n"
        "<?xpacket end=\"w\"?>")
                            .arg(escaped, QString(QChar(0xFEFF)));
    return xmp.toUtf8();
}

QByteArray pdfRenderDocument(const ReportDataSet &dataSet, const QString &footerText, const QString &subtitle,
                             const QString &title, const PdfReportOptions &options)
{
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setResolution(kPdfResolution);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4),
            options.orientation == ReportOrientation::landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
            QMarginsF(0, 0, 0, 0)));
        writer.setTitle(title);
        writer.setCreator(QStringLiteral("Veltra Reporting Engine"));
        writer.setDocumentXmpMetadata(pdfXmp(title));
        QPainter painter;
        if (!painter.begin(&writer)) {
            throw std::runtime_error("PDF document could not be started");
        }
        painter.setRenderHint(QPainter::Antialiasing, false);
        PdfLayout layout(dataSet, footerText, subtitle, title, options, writer);
        layout.paint(painter);
        painter.end();
    }
    if (bytes.isEmpty()) {
        throw std::runtime_error("PDF document is empty");
    }
    return bytes;
}

} // namespace

QByteArray PdfReportEngine::render(const ReportDataSet &dataSet, const QString &footerText, const QString &subtitle,
                                   const QString &title, const PdfReportOptions &options) const
{
    return pdfRenderDocument(dataSet, footerText, subtitle, title, options);
}

QCoro::Task<QByteArray> PdfReportEngine::generate(ReportDataSet dataSet, QString footerText, QString subtitle,
                                                  QString title, PdfReportOptions options) const
{
    auto future = QtConcurrent::run([dataSet = std::move(dataSet), footerText = std::move(footerText),
                                        subtitle = std::move(subtitle), title = std::move(title),
                                        options = std::move(options)]() -> std::pair<QByteArray, QString> {
        try {
            return {pdfRenderDocument(dataSet, footerText, subtitle, title, options), QString()};
        } catch (const std::exception &error) {
            return {QByteArray(), QString::fromUtf8(error.what())};
        }
    });
    auto [bytes, error] = co_await future;
    if (!error.isEmpty()) {
        throw std::runtime_error(error.toStdString());
    }
    co_return bytes;
}

} // namespace veltra::reporting
