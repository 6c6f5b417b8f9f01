/*
 * Renders made-up fee reports to PDF and judges them by what can be read back from the finished
 * file: its text, page count, properties, fonts, pixels and codes. pdfFeeSet makes the rows, the
 * fixture's render hands them to the engine with stock titles, and the bytes go into a
 * ReportingPdfFile that the checks question. Page images come back as PNG files, which pdfDecode
 * scans for codes and pdfCountColour searches for theme colours. The fixture swaps the shared
 * clock for a fixed one around each test, so the date printed on the page is known.
 */
#include "core/reporting/pdf_report_engine.h"
#include "reporting_test_support.h"
#include "veltra/foundation/clock.h"

#include <QImage>
#include <QRegularExpression>

#include "support/test_env.h"

#include <ZXing/ReadBarcode.h>

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

using namespace veltra;
using namespace veltra::reporting;
using veltra::test::ReportingPdfFile;

namespace {

// The ids count from 1, so the last one tells whether every row got through: pdfFeeSet(2000) ends
// with F2000. Totals stay unset; a test that wants a totals line fills them in itself.
ReportDataSet pdfFeeSet(int rows)
{
    ReportDataSet set;
    set.headers = {"ID", "Student", "Amount"};
    set.columnKeys = {"id", "studentId", "amount"};
    for (int i = 0; i < rows; ++i) {
        set.rows.push_back({Json("F" + std::to_string(i + 1)), Json("Student " + std::to_string(i + 1)), Json(1.5)});
    }
    return set;
}

class PdfReportEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The clock instance is shared by the whole process. Fixed at 15 June 2024, it makes the
        // page show 15/06/2024; TearDown installs a system clock again so that later tests don't
        // run on the frozen time.
        Clock::setInstance(std::make_shared<FakeClock>(QDateTime(QDate(2024, 6, 15), QTime(10, 0))));
    }
    void TearDown() override { Clock::setInstance(std::make_shared<SystemClock>()); }

    QByteArray render(const ReportDataSet &set, PdfReportOptions options = {},
                      const QString &title = QStringLiteral("Fee Collection"),
                      const QString &subtitle = QStringLiteral("All fees this term"))
    {
        // The engine takes the subtitle before the title, the reverse of this helper's own order.
        // Both are strings, so a swap would compile and show only as misplaced text on the page.
        return engine.render(set, QStringLiteral("Veltra School ERP · feeCollection"), subtitle, title, options);
    }

    PdfReportEngine engine;
};

// Decoded texts of the symbols found on a rendered page.
QStringList pdfDecode(const QString &png)
{
    const QImage image = QImage(png).convertToFormat(QImage::Format_Grayscale8);
    EXPECT_FALSE(image.isNull()) << png.toStdString();
    // The view doesn't copy the pixels, so image must outlive it. QImage pads its rows to a
    // multiple of four bytes, hence the explicit stride: a grey row 1654 pixels wide takes 1656
    // bytes, and without the stride each row would be read two bytes further off.
    const ZXing::ImageView view(image.constBits(), image.width(), image.height(), ZXing::ImageFormat::Lum,
        int(image.bytesPerLine()));
    QStringList texts;
    // ReadBarcode returns a single result, so a page that carries both kinds of code needs one
    // scan per format. Two codes of the same format would still give only one text.
    for (const auto format : {ZXing::BarcodeFormat::QRCode, ZXing::BarcodeFormat::Code128}) {
        ZXing::DecodeHints hints;
        hints.setFormats(format);
        const auto result = ZXing::ReadBarcode(view, hints);
        if (result.isValid()) {
            texts.push_back(QString::fromStdWString(result.text()));
        }
    }
    // Sorting removes the scan order from the result, so a caller has to sort its expected texts
    // too.
    texts.sort();
    return texts;
}

// Reads each scan line as 32-bit pixels, so the image must be in a 32-bit format; callers convert
// it first. The mask drops the alpha byte, and only exact matches count, not the blended pixels at
// the edges of letters.
int pdfCountColour(const QImage &image, QRgb colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            count += (line[x] & 0xFFFFFF) == (colour & 0xFFFFFF) ? 1 : 0;
        }
    }
    return count;
}

} // namespace

TEST_F(PdfReportEngineTest, DocumentPropertiesHeaderAndFooter)
{
    const ReportingPdfFile portrait(render(pdfFeeSet(3)));
    const QString info = portrait.info();
    EXPECT_TRUE(info.contains(QStringLiteral("Title:           Fee Collection"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("Creator:         Veltra Reporting Engine"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("Page size:       595 x 842 pts (A4)"))) << info.toStdString();
    // The author is looked up in the XMP metadata, where dc:creator names the author. The Creator
    // entry in the plain list above names the producing program instead, so the two hold different
    // texts.
    EXPECT_TRUE(portrait.info(true).contains(QStringLiteral("<dc:creator><rdf:Seq><rdf:li>Veltra School ERP")));

    const QString text = portrait.text();
    for (const char *expected : {"Fee Collection", "All fees this term", "15/06/2024",
             "Veltra School ERP · feeCollection", "Page 1 of 1", "Student 3"}) {
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n" << text.toStdString();
    }
    EXPECT_FALSE(text.contains(QStringLiteral("Totals:")));
    // Without the school's name nothing stands in its place; with it, it heads the page.
    EXPECT_FALSE(text.contains(QStringLiteral("School\n"))) << text.toStdString();
    PdfReportOptions named;
    named.schoolName = QStringLiteral("Green Valley Public School");
    const ReportingPdfFile headed(render(pdfFeeSet(3), named));
    EXPECT_TRUE(headed.text().contains(QStringLiteral("Green Valley Public School"))) << headed.text().toStdString();

    PdfReportOptions landscape;
    landscape.orientation = ReportOrientation::landscape;
    const ReportingPdfFile wide(render(pdfFeeSet(3), landscape, QStringLiteral("Salary Register"), QString()));
    EXPECT_TRUE(wide.info().contains(QStringLiteral("Page size:       842 x 595 pts (A4)")));
    EXPECT_TRUE(wide.info().contains(QStringLiteral("Title:           Salary Register")));
}

TEST_F(PdfReportEngineTest, LongTableRepeatsHeadingAndPageLine)
{
    auto set = pdfFeeSet(2000);
    // The rows add up to 2000 × 1.5 = 3000, yet the page must say 1500.0: the engine prints the
    // totals it is given and doesn't add up the column. The _label entry must not show up in the
    // text.
    set.totals = Json {{"amount", 1500.0}, {"_label", "TOTAL"}};
    const ReportingPdfFile file(render(set));
    const int pages = file.pages();
    ASSERT_GT(pages, 20);
    // A form feed separates the pages. One after the last page would add an empty piece, so there
    // may be more pieces than pages, but fewer would make the indexing below run past the end.
    const QStringList pageTexts = file.text().split(QLatin1Char('\f'));
    ASSERT_GE(pageTexts.size(), pages);
    for (int page = 1; page <= pages; ++page) {
        const QString &text = pageTexts[page - 1];
        EXPECT_TRUE(text.contains(QStringLiteral("Page %1 of %2").arg(page).arg(pages))) << page;
        EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("ID +Student +Amount")))) << page;
        // One comparison covers both directions: the totals line must be on the last page and must
        // be missing from all the others.
        EXPECT_EQ(text.contains(QStringLiteral("Totals: amount=1500.0")), page == pages) << page;
    }
    EXPECT_TRUE(pageTexts[pages - 1].contains(QStringLiteral("F2000")));
    EXPECT_FALSE(pageTexts.join(QString()).contains(QStringLiteral("_label")));
}

TEST_F(PdfReportEngineTest, WatermarkOnPageOneOnly)
{
    PdfReportOptions options;
    options.watermark = QStringLiteral("CONFIDENTIAL");
    options.signatureLabel = QStringLiteral("Prepared by");
    const ReportingPdfFile file(render(pdfFeeSet(200), options));
    // The check on the pages after the first means something only if there is a second page, which
    // the 200 rows provide.
    ASSERT_GT(file.pages(), 1);
    EXPECT_TRUE(file.text(1, 1, true).contains(QStringLiteral("CONFIDENTIAL")));
    EXPECT_FALSE(file.text(2, 0, true).contains(QStringLiteral("CONFIDENTIAL")));
    const QString last = file.text(file.pages(), file.pages());
    EXPECT_TRUE(last.contains(QStringLiteral("Prepared by")));
    EXPECT_TRUE(last.contains(QStringLiteral("Authorized Signatory")));
    EXPECT_FALSE(last.contains(QStringLiteral("placeholder")));
}

TEST_F(PdfReportEngineTest, QrAndBarCodesDecode)
{
    struct Case
    {
        Json firstCell;
        QStringList expected;
    };
    const QString payload = QStringLiteral("report:fees.collection:2024-06-15T10:00:00.000");
    // The first cell of the first row also becomes a Code 128 bar code, with a number encoded as
    // its text, 17 as "17". Forty characters or a rupee sign give no bar code, and then the QR
    // code must be the only one found.
    const std::vector<Case> cases {
        {Json("F1"), {"F1", payload}},
        {Json(17), {"17", payload}},
        {Json(std::string(40, 'X')), {payload}},
        {Json("₹17"), {payload}},
    };
    for (const auto &c : cases) {
        auto set = pdfFeeSet(1);
        set.rows[0][0] = c.firstCell;
        PdfReportOptions options;
        options.qrPayload = payload;
        const ReportingPdfFile file(render(set, options));
        QStringList expected = c.expected;
        expected.sort();
        EXPECT_EQ(pdfDecode(file.png(1, 200)), expected) << c.firstCell.dump();
        // The code carries the payload; it is not printed as text.
        EXPECT_FALSE(file.text().contains(payload)) << file.text().toStdString();
    }
}

TEST_F(PdfReportEngineTest, EmptySetIsOnePageWithHeadingOnly)
{
    const ReportingPdfFile file(render(pdfFeeSet(0)));
    EXPECT_EQ(file.pages(), 1);
    const QString text = file.text();
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("ID +Student +Amount"))));
    EXPECT_FALSE(text.contains(QStringLiteral("Totals")));
    EXPECT_TRUE(pdfDecode(file.png(1)).isEmpty());

    auto zero = pdfFeeSet(0);
    // Totals that are present but zero are still printed, unlike the absent totals above. The
    // integer 0 appears as "0", not "0.0".
    zero.totals = Json {{"amount", 0}, {"_label", "TOTAL"}};
    EXPECT_TRUE(ReportingPdfFile(render(zero)).text().contains(QStringLiteral("Totals: amount=0")));
}

TEST_F(PdfReportEngineTest, SymbolsAndThemeColours)
{
    auto set = pdfFeeSet(2);
    set.rows[0][1] = "— Group: ₹ fees · term —";
    // Two figures show the separator between entries. Their order on the page is the order of the
    // keys here, amount and then fine.
    set.totals = Json {{"amount", 3.0}, {"fine", 12.5}, {"_label", "TOTAL"}};
    const ReportingPdfFile file(render(set, {}, QStringLiteral("Fees — ₹")));
    const QString text = file.text();
    EXPECT_TRUE(text.contains(QStringLiteral("— Group: ₹ fees · term —"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("Totals: amount=3.0 +· +fine=12.5"))))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Fees — ₹")));
    // The text search proves that the characters are in the file but not which typeface draws
    // them; pdffonts lists the fonts the PDF uses.
    const QString fonts = QString::fromUtf8(veltra::test::reportingRunTool(QStringLiteral("pdffonts"), {file.path()}));
    EXPECT_TRUE(fonts.contains(QStringLiteral("DejaVuSans"))) << fonts.toStdString();

    const QRgb indigo = qRgb(0x28, 0x35, 0x93);
    const QRgb slate = qRgb(0x37, 0x47, 0x4F);
    // An empty theme and "blue" must look like "default", in indigo; only "dark" switches to
    // slate. Each page must hold plenty of its own colour and not one pixel of the other.
    for (const char *theme : {"default", "blue", "", "dark"}) {
        PdfReportOptions options;
        options.theme = QString::fromLatin1(theme);
        const ReportingPdfFile themed(render(set, options));
        const QImage page = QImage(themed.png(1, 72)).convertToFormat(QImage::Format_RGB32);
        const bool dark = options.theme == QLatin1String("dark");
        EXPECT_GT(pdfCountColour(page, dark ? slate : indigo), 500) << theme;
        EXPECT_EQ(pdfCountColour(page, dark ? indigo : slate), 0) << theme;
    }
}

TEST_F(PdfReportEngineTest, GenerateRunsOffTheCallingThread)
{
    bool done = false;
    QByteArray bytes;
    auto task = [&]() -> QCoro::Task<> {
        bytes = co_await engine.generate(pdfFeeSet(5), QStringLiteral("Footer"), QString(), QStringLiteral("Title"));
        done = true;
    }();
    ASSERT_TRUE(veltra::test::waitUntil([&] { return done; }, 30000));
    // A PDF file begins with these four characters, so this tells a document from an empty or
    // broken result before the text is read.
    EXPECT_TRUE(bytes.startsWith("%PDF"));
    EXPECT_TRUE(ReportingPdfFile(bytes).text().contains(QStringLiteral("Page 1 of 1")));
}

TEST_F(PdfReportEngineTest, BandsSetShortTablesSideBySide)
{
    // Rows fill the first band, then the next; a band holds ceil(n / bands) rows and none is left empty.
    struct Case
    {
        int rows;
        int bands;
        QString firstLine; // the rows on the table's first line, in band order
        QString lastRow;
        int headings;
    };
    // With 31 rows in 2 bands, ceil(31 / 2) = 16, so the second band starts at F17. With 4 rows in
    // 3 bands, each holds 2, the third gets nothing and only two headings are drawn; the $ in the
    // pattern checks that the line ends there.
    const std::vector<Case> cases {
        {80, 2, QStringLiteral("F1 +Student 1 +1.5 +F41 +Student 41 +1.5"), QStringLiteral("F80"), 2},
        {31, 2, QStringLiteral("F1 +Student 1 +1.5 +F17 +Student 17 +1.5"), QStringLiteral("F31"), 2},
        {4, 3, QStringLiteral("F1 +Student 1 +1.5 +F3 +Student 3 +1.5$"), QStringLiteral("F4"), 2},
        {1, 2, QStringLiteral("F1 +Student 1 +1.5$"), QStringLiteral("F1"), 1},
    };
    for (const auto &c : cases) {
        PdfReportOptions options;
        options.tableBands = c.bands;
        const ReportingPdfFile file(render(pdfFeeSet(c.rows), options));
        EXPECT_EQ(file.pages(), 1) << c.rows;
        const QString text = file.text();
        const QRegularExpression first(QStringLiteral("^ *") + c.firstLine,
                                       QRegularExpression::MultilineOption);
        EXPECT_TRUE(text.contains(first)) << c.rows << "\n" << text.toStdString();
        EXPECT_TRUE(text.contains(c.lastRow + QStringLiteral(" "))) << c.rows;
        const QString heading = QStringLiteral("ID +Student +Amount");
        QStringList headings(c.headings, heading);
        const QString headingLine = QStringLiteral("^ *") + headings.join(QStringLiteral(" +")) + QStringLiteral(" *$");
        EXPECT_TRUE(text.contains(QRegularExpression(headingLine, QRegularExpression::MultilineOption)))
            << c.rows << "\n" << text.toStdString();
    }
    // The same eighty rows in one band run onto a second page.
    EXPECT_EQ(ReportingPdfFile(render(pdfFeeSet(80))).pages(), 2);
}
