#pragma once

// The counted figures of a module's hub: KPI cards that show "—" while their figures are being counted, or
// with the reason when they could not be.
//
//     m_figures = addCountingFigures(stats, {{"Pending", icons::kPendingActions, theme::Accent::orange}},
//                                    "Counting the school's homework…");
//     ...
//     showUncounted(m_figures, "Not counted: no school is signed in.");

#include "core/presentation/kit_icons.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <initializer_list>

namespace veltra::presentation {

class EnterpriseKpiCard;
class ResponsiveStatGrid;

struct KpiFigure
{
    const char *title;
    IconGlyph icon;
    theme::Accent accent;
};

// One card a figure in `grid`, showing "—" with `countingTip` as its tooltip until the figure is counted.
QList<EnterpriseKpiCard *> addCountingFigures(ResponsiveStatGrid *grid, std::initializer_list<KpiFigure> figures,
                                              const QString &countingTip);

// "Title: value" of each card, in order.
QStringList kpiFigureTexts(const QList<EnterpriseKpiCard *> &cards);

// Figures that could not be counted: "—" on every card, `reason` as its tooltip.
void showUncounted(const QList<EnterpriseKpiCard *> &cards, const QString &reason);

} // namespace veltra::presentation
