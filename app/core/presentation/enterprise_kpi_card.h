#pragma once

// The KPI (stat) card: an icon box, an optional trend pill, the value large, the title and a subtitle.
//
//     auto *card = new EnterpriseKpiCard("Students", "1,248", icons::kSchool, parent);
//     card->setTrend("+4.2%", true);
//     card->setSubtitle("vs last month");
//     card->setHighlighted(true);                 // gold accent
//     card->setEntryDelay(120);                   // fades and slides in after 120 ms
//     connect(card, &EnterpriseKpiCard::tapped, ...);
//
// A card given less than 120 pixels of height draws its compact sizes.

#include "core/presentation/kit_icons.h"

#include <QWidget>

#include <initializer_list>
#include <optional>

class QVariantAnimation;

namespace veltra::presentation {

class EnterpriseKpiCard : public QWidget
{
    Q_OBJECT
public:
    EnterpriseKpiCard(const QString &title, const QString &value, IconGlyph icon, QWidget *parent = nullptr);

    void setValue(const QString &value);
    void setTitle(const QString &title);
    void setColor(const QColor &color);
    // An accent that follows the theme.
    void setAccent(theme::Accent accent);
    void setTrend(const QString &trend, bool trendUp);
    void setSubtitle(const QString &subtitle);
    void setHighlighted(bool highlighted);
    void setTappable(bool tappable);
    // Starts the entry animation after `delayMs`.
    void setEntryDelay(int delayMs);

    QString value() const { return m_value; }
    QString title() const { return m_title; }
    QString subtitle() const { return m_subtitle; }
    bool isCompact() const { return height() < 120; }
    QColor accent() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void tapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QString m_title;
    QString m_value;
    IconGlyph m_icon;
    std::optional<QColor> m_color;
    std::optional<theme::Accent> m_accentToken;
    QString m_trend;
    bool m_trendUp = true;
    QString m_subtitle;
    bool m_highlighted = false;
    bool m_tappable = false;
    int m_delay = 0;
    bool m_entryStarted = false;
    double m_elapsed = 1000;
    QVariantAnimation *m_entry = nullptr;
};

// The stat card of the kit is the KPI card.
using StatCard = EnterpriseKpiCard;

// The card titled `title` among a dashboard's `cards`, or null when none is.
template <typename Cards>
EnterpriseKpiCard *kpiCardTitled(const Cards &cards, const QString &title)
{
    for (EnterpriseKpiCard *card : cards) {
        if (card->title() == title) {
            return card;
        }
    }
    return nullptr;
}

inline EnterpriseKpiCard *kpiCardTitled(std::initializer_list<EnterpriseKpiCard *> cards, const QString &title)
{
    return kpiCardTitled<std::initializer_list<EnterpriseKpiCard *>>(cards, title);
}

// The figure `card` shows, or an empty text without a card.
inline QString kpiValue(const EnterpriseKpiCard *card)
{
    return card != nullptr ? card->value() : QString();
}

} // namespace veltra::presentation
