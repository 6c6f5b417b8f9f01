#include "core/presentation/chart_card.h"

#include "core/theme/app_theme.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QEvent>
#include <QGraphicsLayout>
#include <QLabel>
#include <QLineSeries>
#include <QPieSeries>
#include <QValueAxis>
#include <QVBoxLayout>

namespace veltra::presentation {

using theme::AppTheme;

namespace {

QList<QColor> chartCardPalette()
{
    return {theme::gold::kAccent, QColor(0x3B, 0x82, 0xF6), QColor(0x22, 0xC5, 0x5E), QColor(0xF5, 0x9E, 0x0B),
            QColor(0xEF, 0x44, 0x44), QColor(0x8B, 0x5C, 0xF6)};
}

} // namespace

struct ChartCard::Impl
{
    QLabel *title = nullptr;
    QChartView *view = nullptr;
    QChart *chart = nullptr;
    int seriesCount = 0;

    void clear()
    {
        chart->removeAllSeries();
        for (QAbstractAxis *axis : chart->axes()) {
            chart->removeAxis(axis);
            delete axis;
        }
        seriesCount = 0;
    }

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
    d->chart->legend()->setAlignment(Qt::AlignBottom);
    d->chart->setAnimationOptions(QChart::NoAnimation);
    d->view = new QChartView(d->chart, body());
    d->view->setObjectName(QStringLiteral("chartView"));
    d->view->setRenderHint(QPainter::Antialiasing);
    d->view->setStyleSheet(QStringLiteral("background: transparent;"));
    d->view->setMinimumHeight(220);
    layout->addWidget(d->title);
    layout->addWidget(d->view, 1);
    d->restyle();
}

ChartCard::~ChartCard() = default;

void ChartCard::setBars(const QStringList &categories, const QList<ChartSeries> &series)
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
    y->setRange(0, maxValue > 0 ? maxValue * 1.1 : 1);
    y->setLabelFormat(QStringLiteral("%.0f"));
    y->applyNiceNumbers();
    d->chart->addAxis(x, Qt::AlignBottom);
    d->chart->addAxis(y, Qt::AlignLeft);
    bars->attachAxis(x);
    bars->attachAxis(y);
    d->chart->legend()->setVisible(series.size() > 1);
    d->seriesCount = int(series.size());
    d->restyle();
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
            line->append(j, v);
            minValue = first ? v : std::min(minValue, v);
            maxValue = first ? v : std::max(maxValue, v);
            first = false;
        }
        d->chart->addSeries(line);
        line->attachAxis(x);
        line->attachAxis(y);
    }
    const double pad = std::max(1.0, (maxValue - minValue) * 0.1);
    y->setRange(minValue - pad, maxValue + pad);
    y->applyNiceNumbers();
    d->chart->legend()->setVisible(series.size() > 1);
    d->seriesCount = int(series.size());
    d->restyle();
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
    d->chart->legend()->setVisible(true);
    d->chart->legend()->setAlignment(Qt::AlignRight);
    d->seriesCount = int(slices.size());
    d->restyle();
}

int ChartCard::seriesCount() const
{
    return d->seriesCount;
}

QStringList ChartCard::legendLabels() const
{
    QStringList labels;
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

void ChartCard::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange) {
        d->restyle();
    }
    VeltraCard::changeEvent(event);
}

} // namespace veltra::presentation
