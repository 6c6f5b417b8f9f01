/*
 * Draws bars, lines or a pie in a card with a title and a legend of its own. Each set call follows
 * one path: clear the old series, axes and legend, build new Qt Charts objects, fill the legend,
 * fit it to the card's width and restyle. Series or slices and their legend entries pick colours
 * from one palette by the same index, which is what matches them. Resizing repeats the fitting and
 * a theme change repeats the styling, both without rebuilding the data.
 */
#include "core/presentation/chart_card.h"

#include "core/presentation/responsive.h"
#include "core/theme/app_theme.h"
#include "core/utils/money_format.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QEvent>
#include <QGraphicsLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QPainter>
#include <QPieSeries>
#include <QResizeEvent>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>

namespace veltra::presentation {

using theme::AppTheme;

namespace {

// Callers pick by index modulo the list's length: with six colours, the seventh series (index 6)
// gets the first colour again. The chart and its legend must both use this list, or their colours
// no longer agree.
QList<QColor> chartCardPalette()
{
    return {theme::gold::kAccent, QColor(0x3B, 0x82, 0xF6), QColor(0x22, 0xC5, 0x5E), QColor(0xF5, 0x9E, 0x0B),
            QColor(0xEF, 0x44, 0x44), QColor(0x8B, 0x5C, 0xF6)};
}

constexpr int kLegendSwatch = 10;
constexpr int kLegendSwatchGap = 6;
// A pie's legend at the right takes at most this share of the card's width.
constexpr double kSideLegendShare = 0.4;

// The coloured square before a legend label, level with the label's first line.
class ChartLegendSwatch : public QWidget
{
public:
    ChartLegendSwatch(const QColor &color, int lineHeight, QWidget *parent)
        : QWidget(parent)
        , m_color(color)
    {
        // At least one text line high, so a square centred in the widget is level with the label's
        // first line when the entry aligns the widget to the top. A 16 pixel line puts the square
        // from y = 3 to y = 13.
        setFixedSize(kLegendSwatch, std::max(kLegendSwatch, lineHeight));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        const QRectF square(0, (height() - kLegendSwatch) / 2.0, kLegendSwatch, kLegendSwatch);
        painter.drawRoundedRect(square, 2, 2);
    }

private:
    QColor m_color;
};

// The width a legend label needs on one line.
int chartLegendTextWidth(const QLabel *label)
{
    return QFontMetrics(label->font()).horizontalAdvance(label->text()) + 2;
}

// The label on one line when it fits `room`, else wrapped within it.
void fitChartLegendLabel(QLabel *label, int room)
{
    const int natural = chartLegendTextWidth(label);
    const bool wraps = natural > room;
    // With a room of 100, a label whose natural width is 80 stays on one line at 80, and one of
    // 150 wraps at 100. The width is fixed so that the layout cannot squeeze the label, and it
    // stays at least 1 even without room.
    label->setWordWrap(wraps);
    label->setFixedWidth(std::max(1, wraps ? room : natural));
}

} // namespace

// The card's body owns the widgets and the view owns the chart; these are plain pointers for
// access. legendTexts points into the legend entries, so it must be emptied whenever they are
// deleted.
struct ChartCard::Impl
{
    QLabel *title = nullptr;
    QChartView *view = nullptr;
    QChart *chart = nullptr;
    // The legend: at the right of the chart for a pie, below it for series.
    QWidget *sideLegend = nullptr;
    QWidget *bottomLegend = nullptr;
    QList<QLabel *> legendTexts;
    bool legendAtSide = false;
    int seriesCount = 0;

    void clear()
    {
        // removeAllSeries deletes the series, but removeAxis hands the axis back to the caller, so
        // it is deleted here. The margins are reset because a rupee bar chart enlarges the top
        // one.
        chart->removeAllSeries();
        for (QAbstractAxis *axis : chart->axes()) {
            chart->removeAxis(axis);
            delete axis;
        }
        seriesCount = 0;
        chart->setMargins(QMargins(0, 0, 0, 0));
        for (QWidget *legend : {sideLegend, bottomLegend}) {
            // Deleting a layout item does not delete its widget, so the widget is deleted first.
            // The stretches of a side legend have no widget, and deleting null does nothing.
            while (QLayoutItem *item = legend->layout()->takeAt(0)) {
                delete item->widget();
                delete item;
            }
            legend->hide();
        }
        legendTexts.clear();
        legendAtSide = false;
    }

    // One entry per label, in the chart's colours, in the side or the bottom legend.
    void fillLegend(const QStringList &labels, bool side)
    {
        QWidget *legend = side ? sideLegend : bottomLegend;
        legendAtSide = side;
        const auto colors = chartCardPalette();
        for (int i = 0; i < labels.size(); ++i) {
            auto *entry = new QWidget(legend);
            entry->setObjectName(QStringLiteral("chartLegendEntry"));
            auto *row = new QHBoxLayout(entry);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(kLegendSwatchGap);
            auto *text = new QLabel(labels[i], entry);
            text->setObjectName(QStringLiteral("chartLegendLabel"));
            text->setProperty("kitText", QStringLiteral("muted"));
            text->setFont(AppTheme::font(theme::TextStyle::bodySmall));
            auto *swatch = new ChartLegendSwatch(colors[i % colors.size()], QFontMetrics(text->font()).height(), entry);
            row->addWidget(swatch, 0, Qt::AlignTop);
            row->addWidget(text);
            row->addStretch(1);
            legend->layout()->addWidget(entry);
            legendTexts << text;
        }
        if (side) {
            // The entries centred in the height beside the pie.
            auto *column = static_cast<QVBoxLayout *>(legend->layout());
            column->insertStretch(0, 1);
            column->addStretch(1);
        }
        legend->setVisible(!labels.isEmpty());
    }

    // Counts the series and names them in the legend below the chart when there are two or more; restyles.
    void showSeries(const QList<ChartSeries> &series, int width)
    {
        seriesCount = int(series.size());
        if (series.size() > 1) {
            QStringList names;
            for (const auto &one : series) {
                names << one.name;
            }
            fillLegend(names, false);
        }
        fitLegend(width);
        restyle();
    }

    // Gives every legend label the room to show its whole text at the card's present width.
    void fitLegend(int width)
    {
        // Before the card has a width there is nothing to fit to; resizeEvent calls again once it
        // has one.
        if (width <= 0 || legendTexts.isEmpty()) {
            return;
        }
        const int entryExtra = kLegendSwatch + kLegendSwatchGap;
        if (legendAtSide) {
            int widest = 0;
            for (const QLabel *text : std::as_const(legendTexts)) {
                widest = std::max(widest, chartLegendTextWidth(text) + entryExtra);
            }
            // As wide as the widest entry, up to 40 percent of the card, though that limit is at
            // least 56: 16 for swatch and gap plus 40 for text. At a width of 300 the limit is
            // 120, so a widest entry of 90 gives 90, and one of 200 gives 120, which leaves 104
            // for the text.
            const int legendWidth = std::min(widest, std::max(entryExtra + 40, int(width * kSideLegendShare)));
            sideLegend->setFixedWidth(legendWidth);
            for (QLabel *text : std::as_const(legendTexts)) {
                fitChartLegendLabel(text, legendWidth - entryExtra);
            }
        } else {
            // Below the chart the labels do not share a width: each may take the full width less
            // its swatch and gap, so at 300 a label can be 284 wide before it wraps.
            for (QLabel *text : std::as_const(legendTexts)) {
                fitChartLegendLabel(text, std::max(40, width - entryExtra));
            }
        }
    }

    // Must run after each rebuild, since new axes and slices do not have the theme's colours yet,
    // and again when the theme changes. It reads the current theme each time and changes only
    // appearance, so it can be repeated.
    void restyle()
    {
        const auto &t = AppTheme::current();
        chart->setBackgroundVisible(false);
        chart->setPlotAreaBackgroundVisible(false);
        chart->legend()->setLabelColor(t.onSurfaceVariant);
        chart->legend()->setFont(AppTheme::font(theme::TextStyle::bodySmall));
        for (QAbstractAxis *axis : chart->axes()) {
            axis->setLabelsColor(t.onSurfaceVariant);
            axis->setLabelsFont(AppTheme::font(theme::TextStyle::labelSmall));
            axis->setGridLineColor(AppTheme::withOpacity(t.isDark() ? QColor(0xB8, 0xC0, 0xD0) : t.outlineVariant,
                                                         t.isDark() ? 0.15 : 0.6));
            axis->setLinePenColor(AppTheme::withOpacity(t.onSurfaceVariant, 0.3));
        }
        const auto pieSeries = chart->series();
        for (QAbstractSeries *series : pieSeries) {
            if (auto *pie = qobject_cast<QPieSeries *>(series)) {
                for (QPieSlice *slice : pie->slices()) {
                    slice->setLabelColor(t.onSurface);
                    slice->setBorderColor(t.surface);
                }
            }
        }
    }
};

ChartCard::ChartCard(const QString &title, QWidget *parent)
    : VeltraCard(parent)
    , d(std::make_unique<Impl>())
{
    setObjectName(QStringLiteral("chartCard"));
    setPadding(16);
    auto *layout = new QVBoxLayout(body());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    d->title = new QLabel(title, body());
    d->title->setObjectName(QStringLiteral("chartTitle"));
    d->title->setFont(AppTheme::font(theme::TextStyle::titleMedium, QFont::Bold));
    d->chart = new QChart;
    d->chart->setMargins(QMargins(0, 0, 0, 0));
    d->chart->layout()->setContentsMargins(0, 0, 0, 0);
    // The card draws its own legend, whose labels wrap instead of being cut short.
    d->chart->legend()->setVisible(false);
    d->chart->setAnimationOptions(QChart::NoAnimation);
    d->view = new QChartView(d->chart, body());
    d->view->setObjectName(QStringLiteral("chartView"));
    d->view->setRenderHint(QPainter::Antialiasing);
    d->view->setStyleSheet(QStringLiteral("background: transparent;"));
    d->view->setMinimumHeight(220);
    d->sideLegend = new QWidget(body());
    d->sideLegend->setObjectName(QStringLiteral("chartSideLegend"));
    auto *sideColumn = new QVBoxLayout(d->sideLegend);
    sideColumn->setContentsMargins(0, 0, 0, 0);
    sideColumn->setSpacing(6);
    d->bottomLegend = new QWidget(body());
    d->bottomLegend->setObjectName(QStringLiteral("chartBottomLegend"));
    new FlowLayout(d->bottomLegend, 16, 4);
    d->sideLegend->hide();
    d->bottomLegend->hide();
    auto *chartRow = new QHBoxLayout;
    chartRow->setContentsMargins(0, 0, 0, 0);
    chartRow->setSpacing(8);
    chartRow->addWidget(d->view, 1);
    chartRow->addWidget(d->sideLegend);
    layout->addWidget(d->title);
    layout->addLayout(chartRow, 1);
    layout->addWidget(d->bottomLegend);
    d->restyle();
}

ChartCard::~ChartCard() = default;

void ChartCard::setBars(const QStringList &categories, const QList<ChartSeries> &series, ChartValues values)
{
    d->clear();
    auto *bars = new QBarSeries;
    const auto colors = chartCardPalette();
    double maxValue = 0;
    for (int i = 0; i < series.size(); ++i) {
        auto *set = new QBarSet(series[i].name);
        set->setColor(colors[i % colors.size()]);
        set->setBorderColor(Qt::transparent);
        for (double v : series[i].values) {
            *set << v;
            maxValue = std::max(maxValue, v);
        }
        bars->append(set);
    }
    bars->setBarWidth(0.6);
    d->chart->addSeries(bars);
    auto *x = new QBarCategoryAxis;
    x->append(categories);
    x->setGridLineVisible(false);
    auto *y = new QValueAxis;
    // Rupees are counted whole: an empty chart still has a scale of whole rupees.
    const double emptyTop = values == ChartValues::rupees ? 100 : 1;
    // Leaves a tenth above the tallest bar: a maximum of 200 gives 0 to 220 before
    // applyNiceNumbers rounds the range and chooses the ticks. Without a positive value the
    // fallback top keeps the range from being empty.
    y->setRange(0, maxValue > 0 ? maxValue * 1.1 : emptyTop);
    y->setLabelFormat(QStringLiteral("%.0f"));
    y->applyNiceNumbers();
    QAbstractAxis *valueAxis = y;
    if (values == ChartValues::rupees) {
        // A value axis prints numbers only; the same nice ticks, each labelled in the money form.
        auto *money = new QCategoryAxis;
        money->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
        money->setRange(y->min(), y->max());
        money->setStartValue(y->min());
        const int ticks = std::max(2, y->tickCount());
        // Spreads the labels evenly over the range of y: 0 to 400 with 5 ticks puts them at 0,
        // 100, 200, 300 and 400. At least two ticks keep the divisor from being 0.
        for (int i = 0; i < ticks; ++i) {
            const double at = y->min() + (y->max() - y->min()) * i / (ticks - 1);
            // A label that rounds to its neighbour's text is left out rather than shown twice.
            money->append(utils::compactRupees(Money::fromRupees(at)), at);
        }
        // Here y only served to work out the scale. It was not added to the chart, so nothing else
        // would delete it.
        delete y;
        valueAxis = money;
        // The top label sits on the plot's top edge: room above the plot for its upper half.
        const int labelHeight = QFontMetrics(AppTheme::font(theme::TextStyle::labelSmall)).height();
        d->chart->setMargins(QMargins(0, labelHeight / 2 + 2, 0, 0));
    }
    d->chart->addAxis(x, Qt::AlignBottom);
    d->chart->addAxis(valueAxis, Qt::AlignLeft);
    // attachAxis needs the series and the axis to be in the chart already, so it follows addSeries
    // and addAxis.
    bars->attachAxis(x);
    bars->attachAxis(valueAxis);
    d->showSeries(series, body()->contentsRect().width());
}

void ChartCard::setLine(const QStringList &categories, const QList<ChartSeries> &series)
{
    d->clear();
    auto *x = new QBarCategoryAxis;
    x->append(categories);
    x->setGridLineVisible(false);
    auto *y = new QValueAxis;
    d->chart->addAxis(x, Qt::AlignBottom);
    d->chart->addAxis(y, Qt::AlignLeft);
    const auto colors = chartCardPalette();
    double minValue = 0;
    double maxValue = 0;
    bool first = true;
    for (int i = 0; i < series.size(); ++i) {
        auto *line = new QLineSeries;
        line->setName(series[i].name);
        line->setPen(QPen(colors[i % colors.size()], 2.5));
        for (int j = 0; j < series[i].values.size(); ++j) {
            const double v = series[i].values[j];
            // A bar category axis has its categories at 0, 1, 2 and so on, so using j as x puts
            // value j at categories[j].
            line->append(j, v);
            // The first value sets both bounds, so a line between 900 and 950 is not forced onto a
            // scale that includes 0.
            minValue = first ? v : std::min(minValue, v);
            maxValue = first ? v : std::max(maxValue, v);
            first = false;
        }
        d->chart->addSeries(line);
        line->attachAxis(x);
        line->attachAxis(y);
    }
    // Leaves a tenth of the spread on both sides: values from 10 to 60 give 5 to 65 before
    // rounding. The minimum of 1 keeps the range open for a flat line or no values; a lone 5 gives
    // 4 to 6.
    const double pad = std::max(1.0, (maxValue - minValue) * 0.1);
    y->setRange(minValue - pad, maxValue + pad);
    y->applyNiceNumbers();
    d->showSeries(series, body()->contentsRect().width());
}

void ChartCard::setPie(const QList<QPair<QString, double>> &slices)
{
    d->clear();
    auto *pie = new QPieSeries;
    pie->setHoleSize(0.55);
    const auto colors = chartCardPalette();
    for (int i = 0; i < slices.size(); ++i) {
        QPieSlice *slice = pie->append(slices[i].first, slices[i].second);
        slice->setColor(colors[i % colors.size()]);
        slice->setBorderWidth(2);
    }
    d->chart->addSeries(pie);
    d->seriesCount = int(slices.size());
    QStringList labels;
    for (const auto &slice : slices) {
        labels << slice.first;
    }
    // Unlike showSeries, this names even a single slice. It sets legendAtSide, which fitLegend
    // reads, so it has to come first.
    d->fillLegend(labels, true);
    d->fitLegend(body()->contentsRect().width());
    d->restyle();
}

int ChartCard::seriesCount() const
{
    return d->seriesCount;
}

QStringList ChartCard::legendLabels() const
{
    QStringList labels;
    // Reads the series in the chart, not the legend's widgets, so a single series is named too
    // although no legend is shown for it.
    for (QAbstractSeries *series : d->chart->series()) {
        if (auto *pie = qobject_cast<QPieSeries *>(series)) {
            for (const QPieSlice *slice : pie->slices()) {
                labels << slice->label();
            }
        } else if (auto *bars = qobject_cast<QBarSeries *>(series)) {
            for (const QBarSet *set : bars->barSets()) {
                labels << set->label();
            }
        } else {
            labels << series->name();
        }
    }
    return labels;
}

QStringList ChartCard::valueAxisLabels() const
{
    const auto axes = d->chart->axes(Qt::Vertical);
    if (axes.isEmpty()) {
        return {};
    }
    // QCategoryAxis derives from QValueAxis, so it must be tested first; otherwise the money
    // labels would be replaced by plain numbers.
    if (auto *money = qobject_cast<QCategoryAxis *>(axes.first())) {
        return money->categoriesLabels();
    }
    QStringList labels;
    if (auto *plain = qobject_cast<QValueAxis *>(axes.first())) {
        const int ticks = std::max(2, plain->tickCount());
        for (int i = 0; i < ticks; ++i) {
            const double at = plain->min() + (plain->max() - plain->min()) * i / (ticks - 1);
            labels << QString::asprintf(plain->labelFormat().toLatin1().constData(), at);
        }
    }
    return labels;
}

void ChartCard::resizeEvent(QResizeEvent *event)
{
    VeltraCard::resizeEvent(event);
    d->fitLegend(body()->contentsRect().width());
}

void ChartCard::changeEvent(QEvent *event)
{
    // The chart was given its colours as fixed values, so a new theme reaches them only through
    // restyle.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange) {
        d->restyle();
    }
    VeltraCard::changeEvent(event);
}

} // namespace veltra::presentation
