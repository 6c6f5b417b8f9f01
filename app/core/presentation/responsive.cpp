/*
 * Places child items by the width at hand, with three custom layouts and the widgets built around
 * them. In each layout heightForWidth() and setGeometry() run the same doLayout(), whose flag
 * decides whether items are moved or only measured, so the height reported for a width matches the
 * placing at that width. The layouts own their item objects from addItem() until takeAt() or
 * destruction. The form row and the page header use box layouts instead and switch between a row
 * and a stack as the width changes.
 */
#include "core/presentation/responsive.h"

#include <QBoxLayout>
#include <QResizeEvent>
#include <QScrollArea>
#include <QWidget>

#include <cmath>

namespace veltra::presentation {

namespace {

int responsiveItemHeight(QLayoutItem *item, int width)
{
    // Wrapping content grows taller in a narrow card, so such an item is asked for its height at
    // exactly that width; the others report their natural height.
    if (item->hasHeightForWidth()) {
        return item->heightForWidth(width);
    }
    return item->sizeHint().height();
}

void responsiveDeleteItems(QList<QLayoutItem *> &items)
{
    // QLayout leaves its items to the subclass, so each destructor here must free them. Deleting a
    // widget's item does not delete the widget, which belongs to its parent.
    while (!items.isEmpty()) {
        delete items.takeFirst();
    }
}

} // namespace

bool Responsive::isMobile(const QWidget *widget)
{
    // The window's width counts, not the widget's own. A widget without a parent is its own
    // window, so the answer can change once it is placed in a page.
    const QWidget *window = widget ? widget->window() : nullptr;
    return window && window->width() < kMobileWidth;
}

int Responsive::cardGridColumns(int width)
{
    // The bounds are inclusive and tested from the widest down: 1100 gives 6 columns, 1099 gives
    // 4.
    if (width >= 1100) {
        return 6;
    }
    if (width >= 800) {
        return 4;
    }
    if (width >= 500) {
        return 3;
    }
    return 2;
}

int Responsive::cardGridCardWidth(int width, int spacing)
{
    const int columns = cardGridColumns(width);
    // Rounding down keeps a full row within the width: 802 with spacing 16 has 4 columns, (802 -
    // 48) / 4 = 188.5 becomes 188, and the row takes 800. Rounding up would need 804.
    return static_cast<int>(std::floor((width - (columns - 1) * spacing) / double(columns)));
}

// ---- FlowLayout ----

FlowLayout::FlowLayout(QWidget *parent, int hSpacing, int vSpacing)
    : QLayout(parent)
    , m_hSpacing(hSpacing)
    , m_vSpacing(vSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    responsiveDeleteItems(m_items);
}

void FlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *FlowLayout::itemAt(int index) const
{
    // An index out of range yields null, which Qt relies on to end its walk over a layout's items.
    return m_items.value(index);
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    // The caller owns the returned item from here on; the destructor no longer sees it.
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int FlowLayout::heightForWidth(int width) const
{
    // A measuring pass: the zero height does no harm because lines break on the width alone.
    return doLayout(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (QLayoutItem *item : m_items) {
        // The widest single item sets the minimum, since in the narrowest case every item stands
        // on its own line.
        size = size.expandedTo(item->minimumSize());
    }
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const
{
    int width = 0;
    int height = 0;
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty()) {
            continue;
        }
        // The preferred size is one unwrapped line, with a gap only before the second and later
        // items.
        width += item->sizeHint().width() + (width > 0 ? m_hSpacing : 0);
        height = std::max(height, item->sizeHint().height());
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    doLayout(rect, true);
}

int FlowLayout::doLayout(const QRect &rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int lineHeight = 0;
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty()) {
            continue;
        }
        const QSize hint = item->sizeHint();
        // QRect::right() is one less than x + width, hence the + 1: in a width of 100 with gap 8,
        // two items of 46 end at exactly 100 and share a line, while a second one of 47 wraps. The
        // first item of a line stays even when it is too wide, or an empty line would precede it.
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            x = area.x();
            y += lineHeight + m_vSpacing;
            lineHeight = 0;
        }
        if (apply) {
            item->setGeometry(QRect(QPoint(x, y), hint));
        }
        x += hint.width() + m_hSpacing;
        lineHeight = std::max(lineHeight, hint.height());
    }
    // The last line has not been added to y yet. The top margin is already in, because y started
    // below it.
    return y + lineHeight - rect.y() + contentsMargins().bottom();
}

// ---- CardGridLayout ----

CardGridLayout::CardGridLayout(int spacing, QWidget *parent)
    : QLayout(parent)
    , m_gap(spacing)
{
    // doLayout() of this grid works on the whole rectangle and does not read the margins, so they
    // have to stay zero.
    setContentsMargins(0, 0, 0, 0);
}

CardGridLayout::~CardGridLayout()
{
    responsiveDeleteItems(m_items);
}

void CardGridLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *CardGridLayout::itemAt(int index) const
{
    return m_items.value(index);
}

QLayoutItem *CardGridLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int CardGridLayout::heightForWidth(int width) const
{
    return doLayout(QRect(0, 0, width, 0), false);
}

QSize CardGridLayout::minimumSize() const
{
    // Room for the two columns that remain below 500, at 60 each. The height is left to
    // heightForWidth().
    return {2 * 60 + m_gap, 0};
}

QSize CardGridLayout::sizeHint() const
{
    return {800, heightForWidth(800)};
}

void CardGridLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    doLayout(rect, true);
}

int CardGridLayout::doLayout(const QRect &rect, bool apply) const
{
    const int width = rect.width();
    const int columns = Responsive::cardGridColumns(width);
    const int cardWidth = Responsive::cardGridCardWidth(width, m_gap);
    int y = rect.y();
    QList<QLayoutItem *> visible;
    for (QLayoutItem *item : m_items) {
        // Hidden cards are dropped before the columns are counted out, so the cards after them
        // move up and leave no hole.
        if (!item->isEmpty()) {
            visible.append(item);
        }
    }
    for (int start = 0; start < visible.size(); start += columns) {
        int rowHeight = 0;
        for (int i = start; i < std::min<int>(start + columns, visible.size()); ++i) {
            // A first pass finds the tallest card of the row; only then can the second pass give
            // all its cards that same height.
            rowHeight = std::max(rowHeight, responsiveItemHeight(visible[i], cardWidth));
        }
        for (int i = start; i < std::min<int>(start + columns, visible.size()); ++i) {
            if (apply) {
                const int column = i - start;
                visible[i]->setGeometry(QRect(rect.x() + column * (cardWidth + m_gap), y, cardWidth, rowHeight));
            }
        }
        // The gap goes between rows, not after the last: five cards of height 100 in two columns
        // with gap 16 make 3 * 100 + 2 * 16 = 332.
        y += rowHeight + (start + columns < visible.size() ? m_gap : 0);
    }
    return y - rect.y();
}

// ---- StatGridLayout ----

StatGridLayout::StatGridLayout(QWidget *parent)
    : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
}

StatGridLayout::~StatGridLayout()
{
    responsiveDeleteItems(m_items);
}

void StatGridLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *StatGridLayout::itemAt(int index) const
{
    return m_items.value(index);
}

QLayoutItem *StatGridLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int StatGridLayout::heightForWidth(int width) const
{
    return doLayout(QRect(0, 0, width, 0), false);
}

QSize StatGridLayout::minimumSize() const
{
    return {200, 0};
}

QSize StatGridLayout::sizeHint() const
{
    return {900, heightForWidth(900)};
}

void StatGridLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    doLayout(rect, true);
}

int StatGridLayout::doLayout(const QRect &rect, bool apply) const
{
    QList<QLayoutItem *> visible;
    for (QLayoutItem *item : m_items) {
        if (!item->isEmpty()) {
            visible.append(item);
        }
    }
    // Must come before the tile width is worked out, which divides by the number of visible tiles.
    if (visible.isEmpty()) {
        return 0;
    }
    const int width = rect.width();
    if (width >= 500) {
        constexpr int gap = 16;
        const int n = int(visible.size());
        // The width stays fractional and both edges of a tile are rounded from it, so errors do
        // not add up and the last tile ends at the right edge. With 501 and three tiles it is
        // 156.33: the tiles span 0-156, 172-329 and 345-501.
        const double tile = (width - (n - 1) * gap) / double(n);
        int height = 0;
        for (QLayoutItem *item : visible) {
            height = std::max(height, item->sizeHint().height());
        }
        if (apply) {
            for (int i = 0; i < n; ++i) {
                const int x0 = rect.x() + int(std::round(i * (tile + gap)));
                const int x1 = rect.x() + int(std::round(i * (tile + gap) + tile));
                visible[i]->setGeometry(QRect(x0, rect.y(), x1 - x0, height));
            }
        }
        return height;
    }
    constexpr int gap = 12;
    const int half = (width - gap) / 2;
    int y = rect.y();
    for (int i = 0; i < visible.size(); i += 2) {
        const bool pair = i + 1 < visible.size();
        int height = visible[i]->sizeHint().height();
        if (pair) {
            height = std::max(height, visible[i + 1]->sizeHint().height());
        }
        if (apply) {
            if (pair) {
                visible[i]->setGeometry(QRect(rect.x(), y, half, height));
                // Placed from the right edge, so an odd pixel falls into the gap: at width 401
                // both halves are 194 and the second starts at 207, 13 after the first.
                visible[i + 1]->setGeometry(QRect(rect.x() + width - half, y, half, height));
            } else {
                visible[i]->setGeometry(QRect(rect.x(), y, width, height));
            }
        }
        y += height + (i + 2 < visible.size() ? gap : 0);
    }
    return y - rect.y();
}

// ---- widgets ----

ResponsiveCardGrid::ResponsiveCardGrid(int spacing, QWidget *parent)
    : QWidget(parent)
    , m_layout(new CardGridLayout(spacing, this))
{
    setObjectName(QStringLiteral("responsiveCardGrid"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ResponsiveCardGrid::addWidget(QWidget *card)
{
    // The layout makes the card a child of this grid, which then deletes it.
    m_layout->addWidget(card);
}

ResponsiveStatGrid::ResponsiveStatGrid(QWidget *parent)
    : QWidget(parent)
    , m_layout(new StatGridLayout(this))
{
    setObjectName(QStringLiteral("responsiveStatGrid"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ResponsiveStatGrid::addWidget(QWidget *tile)
{
    m_layout->addWidget(tile);
}

ResponsiveFormRow::ResponsiveFormRow(QWidget *parent)
    : QWidget(parent)
    , m_layout(new QBoxLayout(QBoxLayout::LeftToRight, this))
{
    setObjectName(QStringLiteral("responsiveFormRow"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(16);
}

void ResponsiveFormRow::addWidget(QWidget *child)
{
    // Equal stretch shares the row's width among the children.
    m_layout->addWidget(child, 1, Qt::AlignTop);
    relayout();
}

bool ResponsiveFormRow::isStacked() const
{
    return m_layout->direction() == QBoxLayout::TopToBottom;
}

void ResponsiveFormRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void ResponsiveFormRow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Before it is shown the row may not yet sit in its final window, so the window's width is
    // checked again here.
    relayout();
}

void ResponsiveFormRow::relayout()
{
    const bool stacked = Responsive::isMobile(this);
    const auto direction = stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
    // Most resizes do not cross the threshold and end here, without touching the layout.
    if (m_layout->direction() == direction) {
        return;
    }
    m_layout->setDirection(direction);
    for (int i = 0; i < m_layout->count(); ++i) {
        // Stacked children stretch across the width; side by side they align at their tops.
        m_layout->setAlignment(m_layout->itemAt(i)->widget(), stacked ? Qt::Alignment() : Qt::AlignTop);
    }
}

ResponsivePageHeader::ResponsivePageHeader(QWidget *title, const QList<QWidget *> &actions, bool wrapActions,
                                           QWidget *parent)
    : QWidget(parent)
    , m_title(title)
    , m_actions(actions)
    , m_wrap(wrapActions)
{
    setObjectName(QStringLiteral("responsivePageHeader"));
    m_title->setParent(this);
    // Both flags start false, so it is the unset m_built that lets this first build through.
    relayout(false);
}

void ResponsivePageHeader::addAction(QWidget *action)
{
    m_actions.append(action);
    // Without this, relayout() would return early when the arrangement stays the same, and the new
    // action would never enter the row.
    m_built = false;
    // Until the header is visible its width may not be the real one, so the current arrangement is
    // kept and a later resize decides.
    relayout(isVisible() ? shouldStack(width()) : m_stacked);
}

int ResponsivePageHeader::rowWidth() const
{
    // The title and every action side by side at their natural widths, with the row's spacing.
    int total = m_title->sizeHint().width();
    // Each visible action adds its width and the 8 before it: a title of 400 and three actions of
    // 120 need 784. At 750 a wrapping header therefore stacks, while one that does not wrap stays
    // a row.
    for (const QWidget *action : m_actions) {
        if (!action->isHidden()) {
            total += 8 + action->sizeHint().width();
        }
    }
    return total;
}

bool ResponsivePageHeader::shouldStack(int width) const
{
    // Narrow windows stack; so does a row whose actions do not fit beside the title (they would overlap):
    // the actions then wrap onto lines of their own.
    return width < 700 || (m_wrap && width < rowWidth());
}

void ResponsivePageHeader::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool stacked = shouldStack(event->size().width());
    if (stacked != m_stacked) {
        relayout(stacked);
    }
}

void ResponsivePageHeader::relayout(bool stacked)
{
    if (m_built && stacked == m_stacked) {
        return;
    }
    m_stacked = stacked;
    m_built = true;
    // Detach everything, then build the arrangement for this width.
    for (QWidget *action : m_actions) {
        // The actions have to leave the old host before it is deleted, or they would be destroyed
        // with it.
        action->setParent(nullptr);
    }
    m_title->setParent(nullptr);
    // A widget accepts a new layout only once the old one is gone, so this cannot be deferred. The
    // widgets it arranged survive.
    delete layout();
    if (m_scroll) {
        m_scroll->deleteLater();
        m_scroll = nullptr;
    }
    // In the scrolling arrangement the host lives inside the scroll area and goes with it; its own
    // pending deletion is then dropped by Qt.
    if (m_actionsHost) {
        m_actionsHost->deleteLater();
        m_actionsHost = nullptr;
    }

    m_actionsHost = new QWidget;
    m_actionsHost->setObjectName(QStringLiteral("pageHeaderActions"));
    QLayout *actionLayout = nullptr;
    if (stacked && m_wrap) {
        actionLayout = new FlowLayout(m_actionsHost, 8, 8);
    } else {
        auto *row = new QHBoxLayout(m_actionsHost);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        actionLayout = row;
    }
    for (QWidget *action : m_actions) {
        actionLayout->addWidget(action);
        // Changing a widget's parent hides it, so each action must be shown again; the same holds
        // for the title at the end.
        action->show();
    }

    QBoxLayout *root = nullptr;
    if (stacked) {
        root = new QVBoxLayout(this);
        root->setSpacing(12);
        root->setContentsMargins(0, 0, 0, 0);
        root->addWidget(m_title, 0, Qt::AlignLeft);
        if (m_wrap) {
            root->addWidget(m_actionsHost);
        } else {
            // Without wrapping, the stacked actions stay on one line that scrolls sideways. The
            // height is fixed from their size hint plus 12, and the horizontal bar, when it
            // appears, takes its room inside it.
            m_scroll = new QScrollArea;
            m_scroll->setFrameShape(QFrame::NoFrame);
            m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            m_scroll->setWidgetResizable(true);
            m_scroll->setWidget(m_actionsHost);
            m_scroll->setFixedHeight(m_actionsHost->sizeHint().height() + 12);
            root->addWidget(m_scroll);
        }
    } else {
        root = new QHBoxLayout(this);
        root->setSpacing(8);
        root->setContentsMargins(0, 0, 0, 0);
        // The title takes all spare width, which pushes the actions to the right edge.
        root->addWidget(m_title, 1);
        root->addWidget(m_actionsHost, 0);
        // The row never widens the page beyond what it is given: narrower than the row, the header stacks.
        m_actionsHost->setMinimumWidth(1);
    }
    m_title->show();
}

} // namespace veltra::presentation
