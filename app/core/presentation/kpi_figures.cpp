/*
 * Creates a hub's figure cards, reads them back as text and resets them when counting fails. The
 * cards returned stand in the order of the figures given, so a caller can fill them by position.
 */
#include "core/presentation/kpi_figures.h"

#include "core/presentation/enterprise_kpi_card.h"
#include "core/presentation/responsive.h"

namespace veltra::presentation {

QList<EnterpriseKpiCard *> addCountingFigures(ResponsiveStatGrid *grid, std::initializer_list<KpiFigure> figures,
                                              const QString &countingTip)
{
    QList<EnterpriseKpiCard *> cards;
    for (const KpiFigure &figure : figures) {
        auto *card = new EnterpriseKpiCard(QString::fromUtf8(figure.title), QStringLiteral("—"), figure.icon);
        card->setAccent(figure.accent);
        card->setToolTip(countingTip);
        grid->addWidget(card);
        cards.append(card);
    }
    return cards;
}

QStringList kpiFigureTexts(const QList<EnterpriseKpiCard *> &cards)
{
    QStringList out;
    for (const auto *card : cards) {
        // A card still being counted appears with its dash, for example "Pending: —".
        out << card->title() + QStringLiteral(": ") + card->value();
    }
    return out;
}

void showUncounted(const QList<EnterpriseKpiCard *> &cards, const QString &reason)
{
    for (auto *card : cards) {
        // The value is overwritten too, so a number from an earlier count does not stay beside the
        // new reason.
        card->setValue(QStringLiteral("—"));
        card->setToolTip(reason);
    }
}

} // namespace veltra::presentation
