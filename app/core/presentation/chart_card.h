#pragma once

// A card holding one chart (Qt Charts), drawn in the theme's colours.
//
//     auto *chart = new ChartCard("Fee collection", parent);
//     chart->setBars({"Apr", "May", "Jun"}, {{"Collected", {120000, 98000, 143500}}});
//     chart->setLine({"Mon", "Tue", "Wed"}, {{"Present", {96.5, 94.0, 97.2}}});
//     chart->setPie({{"Paid", 812}, {"Due", 140}, {"Overdue", 36}});

#include "core/presentation/veltra_card.h"

#include <QList>
#include <QPair>
#include <QStringList>

#include <memory>

namespace veltra::presentation {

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

    void setBars(const QStringList &categories, const QList<ChartSeries> &series);
    void setLine(const QStringList &categories, const QList<ChartSeries> &series);
    void setPie(const QList<QPair<QString, double>> &slices);
    // How many series (or slices, for a pie) the chart shows.
    int seriesCount() const;
    // The labels the legend shows: each slice of a pie, else each series' name.
    QStringList legendLabels() const;

protected:
    void changeEvent(QEvent *event) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace veltra::presentation
