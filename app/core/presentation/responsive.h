#pragma once

// Layouts that follow the available width, with fixed breakpoints (logical pixels).
//
//     auto *grid = new ResponsiveCardGrid(16, parent);      // 6 / 4 / 3 / 2 columns from 1100 / 800 / 500
//     grid->addWidget(card);
//     auto *stats = new ResponsiveStatGrid(parent);         // one row from 500, else two per row
//     stats->addWidget(kpiCard);
//     auto *row = new ResponsiveFormRow(parent);            // side by side, stacked below 650 (window width)
//     row->addWidget(firstName); row->addWidget(lastName);
//     auto *header = new ResponsivePageHeader(titleLabel, {addButton, exportButton}, true, parent);
//
// FlowLayout wraps its items onto lines like words (chips, filter rows).

#include <QLayout>
#include <QWidget>

#include <QList>

class QBoxLayout;
class QScrollArea;

namespace veltra::presentation {

struct Responsive
{
    static constexpr int kMobileWidth = 650;
    // The window is narrower than 650.
    static bool isMobile(const QWidget *widget);
    // Columns of a card grid for an available width.
    static int cardGridColumns(int width);
    // The width of one card, rounded down to a whole pixel.
    static int cardGridCardWidth(int width, int spacing);
};

// Items flow left to right and wrap; every line as high as its tallest item.
class FlowLayout : public QLayout
{
public:
    explicit FlowLayout(QWidget *parent = nullptr, int hSpacing = 8, int vSpacing = 8);
    ~FlowLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect &rect) override;

private:
    int doLayout(const QRect &rect, bool apply) const;

    QList<QLayoutItem *> m_items;
    int m_hSpacing;
    int m_vSpacing;
};

// Cards in equal columns by the available width.
class CardGridLayout : public QLayout
{
public:
    explicit CardGridLayout(int spacing, QWidget *parent = nullptr);
    ~CardGridLayout() override;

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
    int m_gap;
};

// Stat tiles: below 500 two per row (an odd last tile takes the row) 12 apart; else one row, 16 apart.
class StatGridLayout : public QLayout
{
public:
    explicit StatGridLayout(QWidget *parent = nullptr);
    ~StatGridLayout() override;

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
};

class ResponsiveCardGrid : public QWidget
{
    Q_OBJECT
public:
    explicit ResponsiveCardGrid(int spacing = 16, QWidget *parent = nullptr);
    void addWidget(QWidget *card);
    CardGridLayout *gridLayout() const { return m_layout; }

private:
    CardGridLayout *m_layout;
};

class ResponsiveStatGrid : public QWidget
{
    Q_OBJECT
public:
    explicit ResponsiveStatGrid(QWidget *parent = nullptr);
    void addWidget(QWidget *tile);

private:
    StatGridLayout *m_layout;
};

class ResponsiveFormRow : public QWidget
{
    Q_OBJECT
public:
    explicit ResponsiveFormRow(QWidget *parent = nullptr);
    void addWidget(QWidget *child);
    bool isStacked() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void relayout();

    QBoxLayout *m_layout;
};

class ResponsivePageHeader : public QWidget
{
    Q_OBJECT
public:
    ResponsivePageHeader(QWidget *title, const QList<QWidget *> &actions, bool wrapActions = false,
                         QWidget *parent = nullptr);
    void addAction(QWidget *action);
    bool isStacked() const { return m_stacked; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout(bool stacked);
    // The width of the title and the actions in one row.
    int rowWidth() const;
    bool shouldStack(int width) const;

    QWidget *m_title;
    QList<QWidget *> m_actions;
    bool m_wrap;
    bool m_stacked = false;
    bool m_built = false;
    QWidget *m_actionsHost = nullptr;
    QScrollArea *m_scroll = nullptr;
};

} // namespace veltra::presentation
