#pragma once

// What the role dashboards share: the section header, the error card, the activity feed, a grid whose
// column count follows the width by fixed breakpoints, and the texts the dashboards compute (figures,
// greeting, date, class panel width).

#include "core/presentation/kit_icons.h"

#include <QDateTime>
#include <QLayout>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QPushButton;

namespace veltra::analytics {
struct ActivityItem;
struct Figure;
} // namespace veltra::analytics

namespace veltra::dashboard {

// "1,234,567": groups of three digits from the right.
QString formatNum(qint64 n);

// The value text of an executive KPI: money for keys naming an amount ("fee", "revenue", "expense",
// "payroll", "income", "fine", "purchase", "cash", "net", "position"), else one decimal and "%" for
// "pct" keys, else the plain form. A figure without a value (absent, no data, unavailable) is "—".
QString executiveValueText(const QString &key, const analytics::Figure *figure);
// Why a figure shows "—" (its reason, or that the school keeps no record of it); empty for a value.
QString executiveMissingReason(const analytics::Figure *figure);
bool executiveIsMoneyKey(const QString &key);
// The plain form: a whole number without decimals, anything else with one decimal.
QString executivePlainText(double value);

// "Good morning" before 12:00, "Good afternoon" before 17:00, else "Good evening".
QString welcomeGreeting(const QTime &time);
// "Mon, 14 Dec 2026".
QString welcomeDateText(const QDate &date);
// The class panel's width for a window width: the window's, within 280 and 420.
int classPanelWidth(int windowWidth);

// A grid of equal columns: the first breakpoint whose width the grid reaches gives the column count
// ({{1100, 4}, {700, 3}, {480, 2}} and 1 below the last). Every row is as high as its tallest item, or
// `rowHeight` when given.
class ColumnGridLayout : public QLayout
{
public:
    ColumnGridLayout(std::vector<std::pair<int, int>> breakpoints, int spacing, QWidget *parent = nullptr,
                     int rowHeight = 0);
    ~ColumnGridLayout() override;

    int columnsFor(int width) const;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect &rect) override;

private:
    int doLayout(const QRect &rect, bool apply) const;

    QList<QLayoutItem *> m_items;
    std::vector<std::pair<int, int>> m_breakpoints;
    int m_gap;
    int m_rowHeight;
};

class ColumnGrid : public QWidget
{
    Q_OBJECT
public:
    ColumnGrid(std::vector<std::pair<int, int>> breakpoints, int spacing, QWidget *parent = nullptr, int rowHeight = 0);
    void addWidget(QWidget *widget);
    // Removes and deletes every item.
    void clear();
    ColumnGridLayout *gridLayout() const { return m_layout; }
    int columns() const { return m_layout->columnsFor(width()); }

private:
    ColumnGridLayout *m_layout;
};

// A bold title, an optional subtitle below it and an optional text button on the right.
class SectionHeader : public QWidget
{
    Q_OBJECT
public:
    explicit SectionHeader(const QString &title, const QString &subtitle = {}, QWidget *parent = nullptr);
    QPushButton *setButton(const QString &label, std::function<void()> onClick);
    QString title() const;

private:
    QLabel *m_title;
};

// A card with an error icon and one message.
class ErrorCard : public QWidget
{
    Q_OBJECT
public:
    explicit ErrorCard(const QString &message, QWidget *parent = nullptr);
    QString message() const;

private:
    QLabel *m_message;
};

// A bordered box with one tile per activity (icon square in the item's colours, title, description and
// "time ago"), separated by dividers; "No recent activity." when there is none.
class ActivityFeed : public QWidget
{
    Q_OBJECT
public:
    explicit ActivityFeed(QWidget *parent = nullptr);
    void setItems(const std::vector<analytics::ActivityItem> &items, const QDateTime &now);
    int tileCount() const { return m_tiles; }
    // The texts of each tile: title, description and time ago.
    QStringList tileTexts(int index) const;

private:
    QWidget *m_box;
    int m_tiles = 0;
};

// The icon of an activity by its code point; a default for an unknown one.
presentation::IconGlyph activityIcon(qint64 codePoint);

} // namespace veltra::dashboard
