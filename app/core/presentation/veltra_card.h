#pragma once

// Branded cards.
//
//     auto *card = new VeltraCard(parent);            // rounded surface with border and soft shadow
//     card->setPadding(16);
//     auto *layout = new QVBoxLayout(card->body());   // put the content into body()
//     card->setHighlighted(true);                      // gold border
//     connect(card, &VeltraCard::tapped, ...);         // tappable once setTappable(true)
//
//     auto *tile = new DashboardCard("Students", icons::kSchool, theme::Accent::blue, parent);
//     connect(tile, &DashboardCard::tapped, ...);
//
//     layout->addWidget(titledCard("Pending Complaints", theme::TextStyle::titleSmall, "List of unresolved complaints"));

#include "core/presentation/kit_icons.h"

#include <QFrame>
#include <QStringList>

#include <optional>

class QLabel;
class QPainter;

namespace veltra::theme {
enum class TextStyle;
}

namespace veltra::presentation {

class VeltraCard : public QFrame
{
    Q_OBJECT
public:
    explicit VeltraCard(QWidget *parent = nullptr);

    // The widget that holds the card's content; give it a layout.
    QWidget *body() const { return m_body; }
    void setPadding(int padding);
    void setHighlighted(bool highlighted);
    bool isHighlighted() const { return m_highlighted; }
    void setTappable(bool tappable);

signals:
    void tapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QWidget *m_body;
    bool m_highlighted = false;
    bool m_tappable = false;
    bool m_hovered = false;
};

// A square-ish launcher tile: a coloured bar on the left, a large icon and a title. A title wider than the tile
// wraps onto a second line; only a title that needs more than two lines ends in "…".
class DashboardCard : public QFrame
{
    Q_OBJECT
public:
    DashboardCard(const QString &title, IconGlyph icon, const QColor &color, QWidget *parent = nullptr);
    // The accent follows the theme.
    DashboardCard(const QString &title, IconGlyph icon, theme::Accent accent, QWidget *parent = nullptr);

    QString title() const { return m_title; }
    // The lines the title is shown in at the tile's present width.
    QStringList titleLines() const;
    QSize sizeHint() const override;

signals:
    void tapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QString m_title;
    IconGlyph m_icon;
    QColor color() const;

    QColor m_color;
    std::optional<theme::Accent> m_accent;
    bool m_hovered = false;
};

// A card with a bold title in `titleStyle` over a muted line of text (a report in a list of reports, a summary);
// `textLabel`, when given, answers the line for later changes.
VeltraCard *titledCard(const QString &title, theme::TextStyle titleStyle, const QString &text,
                       QLabel **textLabel = nullptr);

// Paints a rounded card: a soft shadow below, the fill and a 1-pixel border.
void paintCardFrame(QPainter &painter, const QRectF &rect, qreal radius, const QBrush &fill, const QColor &border,
                    const QColor &shadow, qreal shadowOffset);

} // namespace veltra::presentation
