#pragma once

// A card holding one chart (Qt Charts), drawn in the theme's colours.
//
//     auto *chart = new ChartCard("Fee collection", parent);
//     chart->setBars({"Apr", "May", "Jun"}, {{"Collected", {120000, 98000, 143500}}});
//     chart->setLine({"Mon", "Tue", "Wed"}, {{"Present", {96.5, 94.0, 97.2}}});
//     chart->setPie({{"Paid", 812}, {"Due", 140}, {"Overdue", 36}});
//     chart->setBars({"Current"}, {{"Fee Collection", {24000}}}, ChartValues::rupees);   // axis "₹0" … "₹25.0k"
//
// The legend (a pie's slices at the right, two or more series below the chart) shows every label whole: a
// label wider than the room wraps onto more lines, and entries below the chart wrap onto more rows.

#include "core/presentation/veltra_card.h"

#include <QList>
#include <QPair>
#include <QStringList>

#include <memory>

namespace veltra::presentation {

// What the value axis counts: plain numbers, or rupees in the compact money form ("₹12.5k", "₹2.50L").
enum class ChartValues
{
    plain,
    rupees,
};

struct ChartSeries
{
    QString name;
    QList<double> values;
};

class ChartCard : public VeltraCard
{
    Q_OBJECT
public:
    explicit ChartCard(const QString &title, QWidget *parent = nullptr);
    ~ChartCard() override;

    void setBars(const QStringList &categories, const QList<ChartSeries> &series,
                 ChartValues values = ChartValues::plain);
    void setLine(const QStringList &categories, const QList<ChartSeries> &series);
    void setPie(const QList<QPair<QString, double>> &slices);
    // How many series (or slices, for a pie) the chart shows.
    int seriesCount() const;
    // The labels the legend shows: each slice of a pie, else each series' name.
    QStringList legendLabels() const;
    // The texts on the value axis, lowest first.
    QStringList valueAxisLabels() const;

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace veltra::presentation
