#include "features/fees/presentation/fee_receipt_document.h"

#include "core/theme/app_theme.h"
#include "core/utils/money_format.h"
#include "veltra/foundation/number_text.h"

#include <QFontDatabase>
#include <QPageSize>
#include <QPaintDevice>
#include <QPainter>

#include <mutex>

namespace veltra::fees {

namespace {

QString receiptFontFamily()
{
    static QString family;
    static std::once_flag once;
    std::call_once(once, [] {
        const QString folder = QStringLiteral("/usr/share/fonts/truetype/dejavu");
        const int regular = QFontDatabase::addApplicationFont(folder + QStringLiteral("/DejaVuSans.ttf"));
        QFontDatabase::addApplicationFont(folder + QStringLiteral("/DejaVuSans-Bold.ttf"));
        const QStringList families = regular >= 0 ? QFontDatabase::applicationFontFamilies(regular) : QStringList();
        family = families.isEmpty() ? QStringLiteral("DejaVu Sans") : families.first();
    });
    return family;
}

struct ReceiptLine
{
    QString text;
    double points = 11;
    bool bold = false;
    // A rule above the line.
    bool ruleAbove = false;
    double gapAfter = 6;
};

void paintReceipt(QPainter &painter, const QRectF &area, const FeeReceiptData &data)
{
    const double unit = painter.device()->logicalDpiY() / 72.0;
    const QString money = utils::inrCurrency(data.amount);
    // What the payment is for keeps its place (the lines below are counted) and reads nothing when unknown.
    const auto [forLabel, forValue] = data.forLine();
    std::vector<ReceiptLine> lines {
        {data.schoolName, 18, true, false, 4},
        {data.refundNote ? QStringLiteral("REFUND NOTE") : QStringLiteral("FEE RECEIPT"), 14, true, false, 14},
        {(data.refundNote ? QStringLiteral("Note #: ") : QStringLiteral("Receipt #: ")) + data.receiptNumber, 11, false,
         false, 4},
        {QStringLiteral("Date: ") + data.shownDate(), 11, false, false, 14},
        {QStringLiteral("Student Name: ") + data.studentName, 11, false, true, 6},
        {QStringLiteral("Admission No: ") + data.admissionNumber, 11, false, false, 6},
        {QStringLiteral("Class: ") + data.className, 11, false, false, 6},
        {forLabel.isEmpty() ? QString() : forLabel + QLatin1Char(' ') + forValue, 11, false, false, 14},
        {QStringLiteral("Payment Mode: ") + data.paymentMode, 11, false, false, 6},
        {(data.refundNote ? QStringLiteral("Amount Refunded: ") : QStringLiteral("Amount Paid: ")) + money, 13, true,
         false, 14},
        {(data.refundNote ? QStringLiteral("Refunded By: ") : QStringLiteral("Collected By: ")) + data.collectedBy, 11, false,
         false, 14},
        {data.refundNote ? QStringLiteral("This is a computer generated refund note.")
                         : QStringLiteral("This is a computer generated receipt."),
         9, false, true, 0},
    };
    if (data.refundNote) {
        // The reason the money went back, under its own label after the fee it came from.
        lines.insert(lines.begin() + 8, {QStringLiteral("Reason: ") + data.refundReason, 11, false, false, 14});
        lines[7].gapAfter = 6;
        lines.insert(lines.begin() + 4, {QStringLiteral("Against Receipt #: ") + data.refundedReceipt, 11, false, false, 14});
        lines[3].gapAfter = 4;
    }
    if (!data.refundNote && data.aboveDue.isPositive()) {
        // Under the amount paid.
        lines[9].gapAfter = 4;
        lines.insert(lines.begin() + 10, {data.aboveDueLine(), 11, true, false, 14});
    }
    if (!data.refundStatus.isEmpty()) {
        lines.insert(lines.begin() + 2, {data.refundLine(), 16, true, false, 10});
    }
    // Paper is printed in the light theme's colours whatever the screen shows.
    const auto paper = theme::AppTheme::lightTheme();
    double y = area.top();
    for (const ReceiptLine &line : lines) {
        if (line.ruleAbove) {
            painter.setPen(QPen(paper.onSurfaceVariant, 0.8 * unit));
            painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
            y += 8 * unit;
        }
        QFont font(receiptFontFamily());
        font.setPointSizeF(line.points);
        font.setBold(line.bold);
        font.setStyleStrategy(QFont::PreferNoShaping);
        painter.setFont(font);
        painter.setPen(paper.onSurface);
        const QFontMetricsF metrics(font, painter.device());
        const QRectF box(area.left(), y, area.width(), metrics.height());
        painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, line.text);
        y += metrics.height() + line.gapAfter * unit;
    }
}

} // namespace

platform::PrintDocument feeReceiptDocument(const FeeReceiptData &data)
{
    platform::PrintDocument document;
    document.title = data.documentName();
    document.pageCount = 1;
    document.layout = QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 20, 20, 20),
                                  QPageLayout::Millimeter);
    document.paintPage = [data](QPainter &painter, int, const QRectF &area) { paintReceipt(painter, area, data); };
    return document;
}

} // namespace veltra::fees
