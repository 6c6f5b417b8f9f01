/*
 * Turns figures, dates and times into dashboard text and builds the grid, section header, error
 * card and activity feed. A figure's value text and its missing reason branch on the same two
 * tests, a null pointer and hasValue, so a dash goes with a non-empty reason and a value with an
 * empty one. The grid measures and places through one shared pass, so the height it reports for a
 * width is the height it fills. The grid and the feed both empty themselves by taking out layout
 * items, hiding the widgets and leaving their deletion to the event loop.
 */
#include "features/dashboard/presentation/dashboard_widgets.h"

#include "core/presentation/veltra_card.h"
#include "core/theme/app_theme.h"
#include "core/utils/money_format.h"
#include "features/analytics/domain/activity_item.h"
#include "features/analytics/domain/executive_analytics_bundle.h"
#include "veltra/foundation/number_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace veltra::dashboard {

using presentation::IconGlyph;
namespace icons = presentation::icons;

// Formats the digits without the sign, so a minus is not counted in the grouping, and puts it back
// at the end.
QString formatNum(qint64 n)
{
    const QString digits = QString::number(n < 0 ? -n : n);
    QString out;
    for (int i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: 1234567 has seven, so
        // commas precede index 1 (six left) and index 4 (three left). Requiring i > 0 keeps 123456
        // from starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            out += QLatin1Char(',');
        }
        out += digits.at(i);
    }
    return n < 0 ? QLatin1Char('-') + out : out;
}

// Matches the words anywhere in the key and with case, so "net" also matches inside a longer word
// and "Fee" does not match "fee".
bool executiveIsMoneyKey(const QString &key)
{
    static const char *const kMoneyWords[]
        = {"fee", "revenue", "expense", "payroll", "income", "fine", "purchase", "cash", "net", "position"};
    return std::any_of(std::begin(kMoneyWords), std::end(kMoneyWords),
                       [&key](const char *word) { return key.contains(QLatin1String(word)); });
}

QString executivePlainText(double value)
{
    // Infinity equals its own floor, so without the finite test it would reach the integer
    // rounding. 12.0 gives "12", 12.5 gives "12.5".
    if (std::isfinite(value) && value == std::floor(value)) {
        return QString::number(roundToInt(value));
    }
    return toFixedText(value, 1);
}

QString executiveValueText(const QString &key, const analytics::Figure *figure)
{
    if (!figure || !figure->hasValue()) {
        return QStringLiteral("—");
    }
    // The money test comes before the percent test, so a key holding both a money word and "pct"
    // is shown as an amount.
    if (executiveIsMoneyKey(key)) {
        return utils::compactRupees(Money::fromRupees(figure->number));
    }
    if (key.contains(QLatin1String("pct"))) {
        return toFixedText(figure->number, 1) + QLatin1Char('%');
    }
    return executivePlainText(figure->number);
}

QString executiveMissingReason(const analytics::Figure *figure)
{
    // A null figure means no record exists for the key; a figure without a value carries its own
    // state and reason. The order matters, since the later branches read through the pointer.
    if (!figure) {
        return QStringLiteral("Not recorded: the school keeps no data for this figure.");
    }
    if (figure->hasValue()) {
        return {};
    }
    if (figure->state == analytics::FigureState::Unavailable) {
        return QStringLiteral("Unavailable: ") + figure->reason;
    }
    return figure->reason.isEmpty() ? QStringLiteral("No data in this period.") : QStringLiteral("No data: ") + figure->reason;
}

// Only the hour counts: 16:59 is still afternoon and 17:00 is evening. An invalid time has hour -1
// and so reads as morning.
QString welcomeGreeting(const QTime &time)
{
    if (time.hour() < 12) {
        return QStringLiteral("Good morning");
    }
    if (time.hour() < 17) {
        return QStringLiteral("Good afternoon");
    }
    return QStringLiteral("Good evening");
}

QString welcomeDateText(const QDate &date)
{
    static const char *const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char *const kMonths[]
        = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // An invalid date has weekday and month 0, which would index the tables at -1. Valid ones
    // start at 1, hence the subtraction below: Monday is 1 and picks entry 0, December is 12 and
    // picks entry 11.
    if (!date.isValid()) {
        return {};
    }
    return QString::fromLatin1(kDays[date.dayOfWeek() - 1]) + QStringLiteral(", ") + QString::number(date.day())
        + QLatin1Char(' ') + QString::fromLatin1(kMonths[date.month() - 1]) + QLatin1Char(' ')
        + QString::number(date.year());
}

int classPanelWidth(int windowWidth)
{
    // A window narrower than 280 still gets 280, so the panel can be wider than its window.
    return std::clamp(windowWidth, 280, 420);
}

// ---- ColumnGridLayout ----

ColumnGridLayout::ColumnGridLayout(std::vector<std::pair<int, int>> breakpoints, int spacing, QWidget *parent,
                                   int rowHeight)
    : QLayout(parent)
    , m_breakpoints(std::move(breakpoints))
    , m_gap(spacing)
    , m_rowHeight(rowHeight)
{
    // doLayout works on the full rectangle and reads no margins, so they are zero here to agree
    // with it.
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items but not the widgets in them, which belong to their parent widget. The
// loop ends when takeAt returns null.
ColumnGridLayout::~ColumnGridLayout()
{
    while (QLayoutItem *item = takeAt(0)) {
        delete item;
    }
}

// The first match wins, so breakpoints must run from widest to narrowest. With {{1100, 4}, {700,
// 3}, {480, 2}}, width 800 fails the first and gets 3; in ascending order it would stop at 480 and
// get 2. Counts must be at least 1, because doLayout divides by them.
int ColumnGridLayout::columnsFor(int width) const
{
    for (const auto &[from, columns] : m_breakpoints) {
        if (width >= from) {
            return columns;
        }
    }
    return 1;
}

void ColumnGridLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *ColumnGridLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

// Ownership of the item passes to the caller. Null past the end is what stops the loops that empty
// the layout.
QLayoutItem *ColumnGridLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int ColumnGridLayout::heightForWidth(int width) const
{
    // A dry run: the same pass as the real placement, with no item moved.
    return doLayout(QRect(0, 0, width, 0), false);
}

QSize ColumnGridLayout::minimumSize() const
{
    int width = 0;
    for (QLayoutItem *item : m_items) {
        width = std::max(width, item->minimumSize().width());
    }
    // Wide enough for the widest single item, and as high as the whole grid becomes at that width.
    // The floor of 1 keeps an empty grid from being measured at width 0.
    return {width, heightForWidth(std::max(width, 1))};
}

QSize ColumnGridLayout::sizeHint() const
{
    // 600 is only a nominal width; the height that goes with it is measured, so the two fit
    // together.
    return {600, heightForWidth(600)};
}

void ColumnGridLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    doLayout(rect, true);
}

// Walks the items row by row and returns the total height; geometry is set only when apply is
// true. Heights of 100 and 80 with a gap of 16 move y to 116 and then 212, and dropping the last
// gap returns 196.
int ColumnGridLayout::doLayout(const QRect &rect, bool apply) const
{
    std::vector<QLayoutItem *> shown;
    for (QLayoutItem *item : m_items) {
        // Hidden widgets count as empty and are left out, so the remaining items close up instead
        // of leaving holes.
        if (!item->isEmpty()) {
            shown.push_back(item);
        }
    }
    if (shown.empty()) {
        return 0;
    }
    const int columns = columnsFor(rect.width());
    // Gaps are taken off before dividing: width 800 with 3 columns and gap 16 gives (800 - 32) / 3
    // = 256, with cells at 0, 272 and 544. A remainder stays unused at the right edge.
    const int cellWidth = std::max(1, (rect.width() - m_gap * (columns - 1)) / columns);
    int y = rect.y();
    for (std::size_t start = 0; start < shown.size(); start += std::size_t(columns)) {
        // The last row may be short: five items in three columns end at 5, not 6, and keep the
        // normal cell width.
        const std::size_t end = std::min(shown.size(), start + std::size_t(columns));
        int rowHeight = m_rowHeight;
        if (rowHeight <= 0) {
            for (std::size_t i = start; i < end; ++i) {
                QLayoutItem *item = shown[i];
                // Items whose height depends on width are measured at the cell width, so wrapped
                // text gets the lines it needs. A fixed row height skips this, and taller items
                // are held to it.
                rowHeight = std::max(rowHeight, item->hasHeightForWidth() ? item->heightForWidth(cellWidth)
                                                                          : item->sizeHint().height());
            }
        }
        if (apply) {
            for (std::size_t i = start; i < end; ++i) {
                const int column = int(i - start);
                shown[i]->setGeometry(QRect(rect.x() + column * (cellWidth + m_gap), y, cellWidth, rowHeight));
            }
        }
        y += rowHeight + m_gap;
    }
    return y - m_gap - rect.y();
}

ColumnGrid::ColumnGrid(std::vector<std::pair<int, int>> breakpoints, int spacing, QWidget *parent, int rowHeight)
    : QWidget(parent)
    , m_layout(new ColumnGridLayout(std::move(breakpoints), spacing, this, rowHeight))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Marks the height as dependent on the width, in line with the layout inside.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ColumnGrid::addWidget(QWidget *widget)
{
    m_layout->addWidget(widget);
}

void ColumnGrid::clear()
{
    while (QLayoutItem *item = m_layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Hiding removes the widget from view at once, while deleteLater keeps the object
            // alive until the event loop runs, so clear can be called from a handler of one of
            // these widgets.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

// ---- SectionHeader, ErrorCard ----

SectionHeader::SectionHeader(const QString &title, const QString &subtitle, QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 4);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new QLabel(title, this);
    QFont font = m_title->font();
    font.setBold(true);
    font.setPixelSize(17);
    m_title->setFont(font);
    texts->addWidget(m_title);
    if (!subtitle.isEmpty()) {
        auto *sub = new QLabel(subtitle, this);
        sub->setProperty("kitText", QStringLiteral("muted"));
        texts->addWidget(sub);
    }
    // The stretch gives the texts all spare width, which pushes a button added later to the right
    // edge.
    row->addLayout(texts, 1);
}

// Each call adds another button after the earlier ones. onClick must hold a callable, since the
// click handler invokes it without a test.
QPushButton *SectionHeader::setButton(const QString &label, std::function<void()> onClick)
{
    auto *button = new QPushButton(label, this);
    button->setProperty("variant", QStringLiteral("text"));
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QPushButton::clicked, this, [onClick = std::move(onClick)] { onClick(); });
    // The cast relies on the constructor having installed a QHBoxLayout; changing that layout's
    // type means changing this line.
    static_cast<QHBoxLayout *>(layout())->addWidget(button, 0, Qt::AlignVCenter);
    return button;
}

QString SectionHeader::title() const
{
    return m_title->text();
}

ErrorCard::ErrorCard(const QString &message, QWidget *parent)
    : QWidget(parent)
{
    auto *card = new presentation::VeltraCard(this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card);
    auto *row = new QHBoxLayout(card->body());
    row->addWidget(presentation::KitIcons::label(icons::kErrorOutline, 24, theme::AppTheme::current().error, card));
    m_message = new QLabel(message, card);
    m_message->setObjectName(QStringLiteral("errorCardMessage"));
    m_message->setWordWrap(true);
    m_message->setProperty("kitText", QStringLiteral("error"));
    row->addWidget(m_message, 1);
}

QString ErrorCard::message() const
{
    return m_message->text();
}

// ---- ActivityFeed ----

IconGlyph activityIcon(qint64 codePoint)
{
    // The icons the activity writers use; only these ship.
    static const IconGlyph kKnown[] = {
        icons::kPersonAdd,  icons::kSchool,    icons::kPayments,       icons::kEvent,       icons::kNotifications,
        icons::kCampaign,   icons::kAssignment, icons::kCheckCircle,   icons::kWarning,     icons::kInfo,
        icons::kMenuBook,   icons::kBus,       icons::kInventory,      icons::kDomain,      icons::kPerson,
        icons::kReceipt,    icons::kForum,
    };
    for (const IconGlyph glyph : kKnown) {
        if (qint64(glyph) == codePoint) {
            return glyph;
        }
    }
    // An icon missing from the table ends up here, so a code point newly used by activities must
    // be added above to show its own glyph.
    return icons::kInsights;
}

ActivityFeed::ActivityFeed(QWidget *parent)
    : QWidget(parent)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = new presentation::VeltraCard(this);
    card->setPadding(4);
    outer->addWidget(card);
    m_box = card->body();
    auto *list = new QVBoxLayout(m_box);
    list->setContentsMargins(8, 4, 8, 4);
    list->setSpacing(0);
}

// Rebuilds the whole list on each call. The ages are computed against the given now and stay fixed
// until the next call.
void ActivityFeed::setItems(const std::vector<analytics::ActivityItem> &items, const QDateTime &now)
{
    QLayout *list = m_box->layout();
    while (QLayoutItem *item = list->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    m_tiles = 0;
    if (items.empty()) {
        auto *empty = new QLabel(QStringLiteral("No recent activity."), m_box);
        empty->setProperty("kitText", QStringLiteral("muted"));
        empty->setContentsMargins(8, 12, 8, 12);
        list->addWidget(empty);
        return;
    }
    for (const auto &activity : items) {
        // m_tiles is the index of the tile being built as well as the final count; testing it here
        // puts dividers only between tiles, so three tiles get two.
        if (m_tiles > 0) {
            auto *divider = new QFrame(m_box);
            divider->setProperty("kitRole", QStringLiteral("divider"));
            divider->setFixedHeight(1);
            list->addWidget(divider);
        }
        auto *tile = new QWidget(m_box);
        tile->setObjectName(QStringLiteral("activityTile%1").arg(m_tiles));
        auto *row = new QHBoxLayout(tile);
        row->setContentsMargins(4, 10, 4, 10);
        row->setSpacing(12);
        // fromRgba reads the value as 0xAARRGGBB and keeps its alpha, which fromRgb would drop.
        const QColor fg = QColor::fromRgba(activity.colorValue);
        const QColor bg = QColor::fromRgba(activity.bgColorValue);
        auto *icon = presentation::KitIcons::label(activityIcon(activity.iconCodePoint), 20, fg, tile);
        icon->setFixedSize(40, 40);
        icon->setAlignment(Qt::AlignCenter);
        // HexArgb writes the alpha into the style sheet colour too, as in #80ff0000 for a
        // half-transparent red.
        icon->setStyleSheet(QStringLiteral("background: %1; border-radius: 10px;").arg(bg.name(QColor::HexArgb)));
        row->addWidget(icon, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *title = new QLabel(activity.title, tile);
        title->setObjectName(QStringLiteral("activityTitle"));
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        auto *description = new QLabel(activity.description, tile);
        description->setObjectName(QStringLiteral("activityDescription"));
        description->setWordWrap(true);
        description->setProperty("kitText", QStringLiteral("muted"));
        texts->addWidget(title);
        texts->addWidget(description);
        row->addLayout(texts, 1);
        auto *ago = new QLabel(activity.timeAgo(now), tile);
        ago->setObjectName(QStringLiteral("activityAgo"));
        ago->setProperty("kitText", QStringLiteral("muted"));
        row->addWidget(ago, 0, Qt::AlignTop);
        list->addWidget(tile);
        ++m_tiles;
    }
}

QStringList ActivityFeed::tileTexts(int index) const
{
    // Tiles are found by the numbered name setItems gives them; an index without a tile yields an
    // empty list.
    auto *tile = m_box->findChild<QWidget *>(QStringLiteral("activityTile%1").arg(index));
    if (!tile) {
        return {};
    }
    // The label names repeat in every tile, so the search starts from the tile. The results are
    // used without a null test because setItems creates all three labels for each tile, even when
    // a text is empty.
    return {tile->findChild<QLabel *>(QStringLiteral("activityTitle"))->text(),
            tile->findChild<QLabel *>(QStringLiteral("activityDescription"))->text(),
            tile->findChild<QLabel *>(QStringLiteral("activityAgo"))->text()};
}

} // namespace veltra::dashboard
