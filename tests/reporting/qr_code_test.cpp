#include "core/reporting/qr_code.h"

#include <gtest/gtest.h>

#include <ZXing/ReadBarcode.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QString>

using namespace veltra::reporting;

namespace {

// The text a scanner reads from the code printed on white with a margin, four pixels a module.
QString scanned(const QImage &code)
{
    const int margin = 8;
    QImage page((code.width() + 2 * margin) * 4, (code.height() + 2 * margin) * 4, QImage::Format_ARGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    painter.drawImage(QRect(margin * 4, margin * 4, code.width() * 4, code.height() * 4), code);
    painter.end();
    const QImage grey = page.convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                                int(grey.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    const auto result = ZXing::ReadBarcode(view, hints);
    return result.isValid() ? QString::fromStdWString(result.text()) : QString();
}

} // namespace

// The codes the program draws (an ID card's, a payment checkout's) scan back to their text, with the modules
// in the dark colour, the quiet zone and the light modules in the light one.
TEST(QrCode, ImagesScanBackToTheirTextInTheirColours)
{
    struct Case
    {
        const char *text;
        QColor dark;
        QColor light;
        int quiet;
    };
    const Case cases[] = {
        {"123|ADM-1001|Aarav Sharma|10|A", Qt::black, Qt::transparent, 0},
        {"upi://pay?pa=school@upi&pn=School&am=1500.0&cu=INR&tr=upi_4711", QColor(0x1f, 0x29, 0x37), QColor(0xfa, 0xfa, 0xfa), 4},
        {"शुल्क ₹24,000.00", QColor(0x10, 0x20, 0x30), Qt::white, 2},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf8(c.text);
        const QrModules modules = qrModules(text);
        ASSERT_FALSE(modules.empty()) << c.text;
        const QImage image = qrImage(text, c.dark, c.light, c.quiet);
        ASSERT_EQ(image.width(), int(modules.size()) + 2 * c.quiet) << c.text;
        ASSERT_EQ(image.height(), image.width()) << c.text;
        EXPECT_EQ(scanned(image), text);
        // The finder pattern's outer corner is dark; the corner of the quiet zone (or the finder's light
        // ring) is light.
        EXPECT_EQ(image.pixel(c.quiet, c.quiet), c.dark.rgba()) << c.text;
        EXPECT_EQ(image.pixel(c.quiet + 1, c.quiet + 1), c.light.rgba()) << c.text;
        if (c.quiet > 0) {
            EXPECT_EQ(image.pixel(0, 0), c.light.rgba()) << c.text;
        }
    }
}

// More bytes than the largest code holds: no modules, no image.
TEST(QrCode, TextTooLongForACodeDrawsNothing)
{
    const QString text(3000, QLatin1Char('x'));
    EXPECT_TRUE(qrModules(text).empty());
    EXPECT_TRUE(qrImage(text, Qt::black, Qt::white).isNull());
}
