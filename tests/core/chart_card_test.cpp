/*
 * Builds real chart cards and dashboard tiles and checks that their text can be read: legend
 * labels are whole and inside the card, money axes count in rupees, and tile titles wrap or end in
 * an ellipsis within the tile. The widgets need an existing QApplication. Legend geometry is
 * judged only after the card is shown and its layout has settled, while axis labels and title
 * lines are asked from the widgets directly. Expected widths are measured with font metrics,
 * because the fonts differ between machines.
 */
#include "core/presentation/chart_card.h"
#include "core/presentation/veltra_card.h"
#include "core/theme/app_theme.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>

#include <memory>
#include <vector>

using namespace veltra::presentation;

namespace {

// The label shows its whole text: on one line within its width, or wrapped within its height; and it lies
// inside `card`.
::testing::AssertionResult legendLabelWhole(const QLabel *label, const QWidget *card)
{
    const QString text = label->text();
    // isVisibleTo asks whether the label would show if the card did, so the answer does not depend
    // on the card's own window being visible.
    if (!label->isVisibleTo(card)) {
        return ::testing::AssertionFailure() << text.toStdString() << " is hidden";
    }
    if (label->wordWrap()) {
        // A wrapped label always fits its width, so what counts is the height its text needs at
        // that width.
        if (label->heightForWidth(label->width()) > label->height()) {
            return ::testing::AssertionFailure() << text.toStdString() << " needs " << label->heightForWidth(label->width())
                                                 << " px of height, has " << label->height();
        }
    } else if (QFontMetrics(label->font()).horizontalAdvance(text) > label->contentsRect().width()) {
        return ::testing::AssertionFailure() << text.toStdString() << " is wider than its " << label->width() << " px";
    }
    // The label may sit in a nested widget, so its corner is mapped to the card's coordinates
    // before the two rectangles are compared.
    const QRect inCard(label->mapTo(card, QPoint(0, 0)), label->size());
    if (!card->rect().contains(inCard)) {
        return ::testing::AssertionFailure() << text.toStdString() << " lies outside the card";
    }
    return ::testing::AssertionSuccess();
}

QList<QLabel *> chartLegend(const ChartCard &card)
{
    // The search is by object name and goes through all levels of children.
    return card.findChildren<QLabel *>(QStringLiteral("chartLegendLabel"));
}

} // namespace

TEST(ChartCardTest, TheLegendShowsEveryLabelWholeAtTheCardsWidth)
{
    struct Case
    {
        const char *what;
        QSize size;
        bool pie;
        QStringList labels;
    };
    // A pie beside its legend as the reports page shows it at 1200x700 and a narrower one; series below.
    const std::vector<Case> cases {
        {"pie at 1200x700", {420, 290}, true, {"Present 50.00%", "Not present 50.00%"}},
        {"narrow pie", {260, 290}, true, {"Present 50.00%", "Not present 50.00%"}},
        {"series below", {300, 320}, false, {"Collected this term", "Due from families", "Overdue beyond a month"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ChartCard card(QStringLiteral("Chart"));
        if (c.pie) {
            QList<QPair<QString, double>> slices;
            for (const QString &label : c.labels) {
                // The slice values do not matter here; the percentages are part of the label text
                // passed in.
                slices.append({label, 10.0});
            }
            card.setPie(slices);
        } else {
            QList<ChartSeries> series;
            for (const QString &label : c.labels) {
                series.append({label, {1, 2, 3}});
            }
            card.setBars({"Apr", "May", "Jun"}, series);
        }
        card.resize(c.size);
        card.show();
        const auto legend = chartLegend(card);
        // Stops the test on a wrong count, because last() and the index loop below need a
        // matching, non-empty list.
        ASSERT_EQ(legend.size(), c.labels.size());
        // The layout may need several passes of the event loop. The last label stands for the
        // whole legend while waiting, and every label is then checked on its own.
        ASSERT_TRUE(veltra::test::waitUntil([&] { return legendLabelWhole(legend.last(), &card); }))
            << legendLabelWhole(legend.last(), &card).message();
        for (int i = 0; i < legend.size(); ++i) {
            EXPECT_EQ(legend[i]->text(), c.labels[i]);
            EXPECT_TRUE(legendLabelWhole(legend[i], &card));
        }
        EXPECT_EQ(card.legendLabels(), c.labels);
    }
}

TEST(ChartCardTest, OneSeriesHasNoLegendAndANewChartReplacesTheOldLegend)
{
    ChartCard card(QStringLiteral("Chart"));
    card.setPie({{QStringLiteral("Paid"), 3}, {QStringLiteral("Due"), 1}});
    EXPECT_EQ(chartLegend(card).size(), 2);
    card.setBars({QStringLiteral("Current")}, {{QStringLiteral("Fees"), {5}}});
    // A widget given to deleteLater remains a child of the card until its deferred delete is
    // handled. No event loop runs in this test, so those events are delivered by hand before the
    // labels are counted.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(chartLegend(card).isEmpty());
    // The name of a single series is still reported, although no label widget shows it.
    EXPECT_EQ(card.legendLabels(), QStringList {QStringLiteral("Fees")});
}

TEST(ChartCardTest, AMoneyAxisReadsInRupees)
{
    struct Case
    {
        // The axis ends at a round number above the value: 24000 gives 30000, written ₹30.0k, and
        // 250000 gives 300000, written ₹3.00L, as a lakh is 100000. A value of 0 still gets an
        // axis up to 100.
        double value;
        QString top;
    };
    // The axis' nice top, in the compact money form; an empty chart still counts rupees.
    const std::vector<Case> cases {
        {24000, QStringLiteral("₹30.0k")},
        {1600, QStringLiteral("₹2.0k")},
        {250000, QStringLiteral("₹3.00L")},
        {0, QStringLiteral("₹100")},
    };
    for (const Case &c : cases) {
        ChartCard card(QStringLiteral("Fee Collection"));
        card.setBars({QStringLiteral("Current")}, {{QStringLiteral("Fee Collection"), {c.value}}}, ChartValues::rupees);
        const QStringList labels = card.valueAxisLabels();
        // Two labels at least, so that the bottom and the top of the axis are different entries
        // and first() and last() have something to return.
        ASSERT_GE(labels.size(), 2) << c.value;
        EXPECT_EQ(labels.first(), QStringLiteral("₹0")) << c.value;
        EXPECT_EQ(labels.last(), c.top) << c.value << " " << labels.join(QLatin1Char(' ')).toStdString();
        for (const QString &label : labels) {
            EXPECT_TRUE(label.startsWith(QStringLiteral("₹"))) << label.toStdString();
        }
    }
    // Without ChartValues::rupees the axis shows plain numbers.
    ChartCard plain(QStringLiteral("Students"));
    plain.setBars({QStringLiteral("Current")}, {{QStringLiteral("Students"), {40}}});
    EXPECT_EQ(plain.valueAxisLabels().first(), QStringLiteral("0"));
}

TEST(DashboardCardTest, ATitleWiderThanTheTileWrapsOntoASecondLine)
{
    struct Case
    {
        QString title;
        int width;
        // The number of lines expected where the font makes the title too wide for one; `whole`
        // tells whether the title fits in two lines without being cut.
        int lines;
        bool whole;
    };
    // Tiles as wide as the reports page's at 1200x700 and at 1600x1000, and the narrowest a tile gets.
    const std::vector<Case> cases {
        {QStringLiteral("Attendance Reports"), 194, 2, true},
        {QStringLiteral("Attendance Reports"), 200, 2, true},
        {QStringLiteral("Inventory Reports"), 194, 1, true},
        {QStringLiteral("Fees"), 140, 1, true},
        {QStringLiteral("Transfer Certificate"), 140, 2, true},
        {QStringLiteral("Student Progress and Attendance Summary of the Whole Term"), 194, 2, false},
        {QStringLiteral("Abcdefghijklmnopqrstuvwxyzabcdefghijklmnopq"), 194, 2, false},
    };
    // Has to be the font the tile sets its title in, or the widths measured below say nothing
    // about the tile.
    const QFont titleFont = veltra::theme::AppTheme::font(veltra::theme::TextStyle::titleMedium, QFont::Bold);
    const QFontMetrics metrics(titleFont);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title.toStdString() + " at " + std::to_string(c.width));
        DashboardCard tile(c.title, icons::kFactCheck, QColor(0x3B, 0x82, 0xF6));
        tile.resize(c.width, 132);
        const QStringList lines = tile.titleLines();
        // Whether a title needs two lines depends on the font; the lines always fit the tile.
        if (c.whole) {
            // Joining with a blank must give back the title, so the break falls between words and
            // no text is lost.
            EXPECT_EQ(lines.join(QLatin1Char(' ')), c.title);
            EXPECT_LE(lines.size(), 2);
            // The tile keeps 2 + 2 + 22 + 16 = 42 px for other things, so a width of 194 leaves
            // 152 px for the title and 140 leaves 98. A second line is demanded only if the title
            // is wider than that in this font.
            if (c.lines == 2 && metrics.horizontalAdvance(c.title) > c.width - 2 - 2 - 22 - 16) {
                EXPECT_EQ(lines.size(), 2);
            }
        } else {
            // Also holds for the long title without blanks, which has no word break to wrap at.
            ASSERT_EQ(lines.size(), 2);
            EXPECT_TRUE(lines.last().endsWith(QStringLiteral("…"))) << lines.last().toStdString();
        }
        for (const QString &line : lines) {
            // The limit applies to the shortened line too, with its ellipsis included.
            EXPECT_LE(metrics.horizontalAdvance(line), c.width - 2 - 2 - 22 - 16) << line.toStdString();
        }
    }
}
