/*
 * Presents notifications as table rows and paints their richer cells. The model gives plain cell
 * values to KitTableModel and keeps the full notifications beside them, with row i and
 * m_notifications[i] describing the same notification. The delegate gets from a cell to its
 * notification through NotificationRole, which carries a pointer into the model's list, and draws
 * the avatar, tile or menu button from it. The free functions supply the route a notification
 * opens and the text of its time.
 */
#include "features/notifications/presentation/notification_list_model.h"
#include "veltra/foundation/safe_date.h"

#include "core/presentation/erp_status_badge.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/text_lines.h"
#include "core/theme/app_theme.h"
#include "veltra/foundation/timestamp.h"

#include <QApplication>
#include <QLocale>
#include <QPainter>

namespace veltra::notifications {

using presentation::ErpBadgeStatus;
using presentation::ErpStatusBadge;
using presentation::IconGlyph;
using presentation::KitIcons;

namespace {

constexpr IconGlyph kNotificationMoreVert = 0xe5d4;

// Lenient where the parser is strict: a value that is not text comes back as its JSON text, so the
// number 5 gives "5", and nothing is thrown for a wrong kind.
std::optional<QString> notificationDataText(const Json &data, const char *key)
{
    if (!data.is_object()) {
        return std::nullopt;
    }
    const auto it = data.find(key);
    if (it == data.end() || it->is_null()) {
        return std::nullopt;
    }
    return it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
}

struct NotificationLook
{
    ErpBadgeStatus status;
    IconGlyph glyph;
};

// The comparison is exact, although the filter ignores case: "alert" passes a filter for "Alert"
// but gets the info look, as does an unknown category.
NotificationLook notificationLookFor(const QString &category)
{
    if (category == QLatin1String("Success")) {
        return {ErpBadgeStatus::success, presentation::icons::kCheckCircle};
    }
    if (category == QLatin1String("Warning")) {
        return {ErpBadgeStatus::warning, presentation::icons::kWarning};
    }
    if (category == QLatin1String("Alert")) {
        return {ErpBadgeStatus::error, presentation::icons::kErrorOutline};
    }
    return {ErpBadgeStatus::info, presentation::icons::kInfo};
}

} // namespace

// The link found is a request, not the answer: notificationLinkTarget still has to accept it for
// the kind. With type "task_completed" and data {"link": "/dashboard/tasks?task=t1"} the result is
// that task. A missing type is passed as empty text, which has no page of its own, so just the
// notices and notifications pages can be reached.
std::optional<QString> notificationTargetRoute(const AppNotification &notification)
{
    std::optional<QString> link = notification.deepLink;
    if (!link) {
        link = notificationDataText(notification.data, "deepLink");
    }
    if (!link) {
        link = notificationDataText(notification.data, "link");
    }
    return notificationLinkTarget(notification.notificationType.value_or(QString()), link);
}

QString notificationTimeText(const QString &timestamp)
{
    const auto parsed = Timestamp::parseIso(timestamp);
    if (!parsed) {
        return timestamp;
    }
    return SafeDate::shownDateTime(parsed->toDateTime());
}

// The order of these five columns has to match both the Column enum and the values
// setNotifications puts in a row. The rows hold the raw time stamp; the function given with the
// time column turns it into the shown text.
NotificationListModel::NotificationListModel(QObject *parent)
    : KitTableModel({{QString()},
                     {QStringLiteral("Title")},
                     {QStringLiteral("Type")},
                     {QStringLiteral("Time"), Qt::AlignLeft | Qt::AlignVCenter,
                      [](const QVariant &value) { return notificationTimeText(value.toString()); }},
                     {QString()}},
                    parent)
{
}

// Rows are built before the move, which leaves the parameter without its contents. The list is
// stored before setRows, so that a data() call brought about by the new rows already finds the
// matching notifications. Replacing the list invalidates pointers handed out earlier by at() and
// NotificationRole.
void NotificationListModel::setNotifications(QList<AppNotification> notifications)
{
    QList<QVariantList> rows;
    rows.reserve(notifications.size());
    for (const AppNotification &n : notifications) {
        rows.append({n.category, n.title, n.notificationType.value_or(QString()), n.timestamp, QString()});
    }
    m_notifications = std::move(notifications);
    setRows(std::move(rows));
}

// Null for a row outside the list, including the -1 of an invalid index. The pointer is good until
// the next setNotifications.
const AppNotification *NotificationListModel::at(int row) const
{
    return row >= 0 && row < m_notifications.size() ? &m_notifications[row] : nullptr;
}

QVariant NotificationListModel::data(const QModelIndex &index, int role) const
{
    const AppNotification *notification = at(index.row());
    if (!notification) {
        return {};
    }
    switch (role) {
    // Wrapped as `const void *`, so the reader has to ask the variant for exactly that type and
    // cast back, as the delegate does.
    case NotificationRole:
        return QVariant::fromValue(static_cast<const void *>(notification));
    // The tile's display text is just the title; the message is painted by the delegate, so
    // assistive tools get it from here.
    case Qt::AccessibleTextRole:
        return index.column() == TileColumn ? notification->title + QStringLiteral(". ") + notification->message
                                            : KitTableModel::data(index, Qt::DisplayRole);
    case Qt::ToolTipRole:
        return index.column() == TileColumn && !notification->message.isEmpty() ? QVariant(notification->message)
                                                                                 : QVariant();
    case Qt::FontRole:
        if (index.column() == TileColumn) {
            QFont font = theme::AppTheme::font(theme::TextStyle::bodyMedium);
            font.setBold(!notification->isRead);
            return font;
        }
        return {};
    case Qt::ForegroundRole:
        return index.column() == TimeColumn ? QVariant(theme::AppTheme::current().onSurfaceVariant) : QVariant();
    default:
        return KitTableModel::data(index, role);
    }
}

// Meant for the avatar, tile and menu columns. On the type or time column it would leave the cell
// blank, because the text is cleared and the switch draws nothing for them.
void NotificationCellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const
{
    // The cell's background (alternate rows, hover and selection) as every table draws it.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // initStyleOption has filled in the model's text; left there, the style would draw the title
    // underneath the painted tile.
    background.text.clear();
    background.icon = QIcon();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    const auto *notification = static_cast<const AppNotification *>(
        index.data(NotificationListModel::NotificationRole).value<const void *>());
    // Leaves before painter->save(), so the save and the restore at the end stay paired.
    if (!notification) {
        return;
    }
    const theme::ThemeData &t = theme::AppTheme::current();
    const QRect cell = option.rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    switch (index.column()) {
    case NotificationListModel::AvatarColumn: {
        const NotificationLook look = notificationLookFor(notification->category);
        const QColor colour = ErpStatusBadge::color(look.status);
        const int size = 40;
        // QRect::center rounds down for an even height, which the +1 makes up for. In a cell 68
        // high with top 0 the centre is 33, so the avatar starts at 33 - 20 + 1 = 14 and leaves 14
        // below as well.
        const QRect avatar(cell.left() + (cell.width() - size) / 2, cell.center().y() - size / 2 + 1, size, size);
        painter->setPen(Qt::NoPen);
        painter->setBrush(theme::AppTheme::withOpacity(colour, t.isDark() ? 0.22 : 0.14));
        painter->drawEllipse(avatar);
        // Rendered for the device's pixel ratio to stay sharp on scaled screens; the position is
        // then worked out from the logical size, not the pixel count.
        const QPixmap glyph = KitIcons::pixmap(look.glyph, colour, 22, painter->device()->devicePixelRatioF());
        const QSize glyphSize = glyph.deviceIndependentSize().toSize();
        painter->drawPixmap(avatar.center().x() - glyphSize.width() / 2 + 1,
                            avatar.center().y() - glyphSize.height() / 2 + 1, glyph);
        break;
    }
    case NotificationListModel::TileColumn: {
        const QColor textColour = (option.state & QStyle::State_Selected) ? t.onSurface : t.bodyText;
        // Leaves 8 on each side of the text; the lower bound keeps the width positive in a very
        // narrow column.
        const int width = std::max(10, cell.width() - 16);
        QFont titleFont = theme::AppTheme::font(theme::TextStyle::titleSmall, notification->isRead ? QFont::Normal
                                                                                                   : QFont::Bold);
        const QFontMetrics titleMetrics(titleFont);
        QFont bodyFont = theme::AppTheme::font(theme::TextStyle::bodySmall);
        const QFontMetrics bodyMetrics(bodyFont);
        const QStringList lines = presentation::wrappedLines(notification->message, bodyFont, width, 2);
        // Title, a gap of 2 and the wrapped lines are centred as one block. With a title height of
        // 18 and two lines of 15 the block is 50, so in a cell of 68 it starts 9 below the top. A
        // block too tall for the cell starts 4 below the top.
        const int blockHeight = titleMetrics.height() + 2 + int(lines.size()) * bodyMetrics.height();
        int y = cell.top() + std::max(4, (cell.height() - blockHeight) / 2);
        painter->setFont(titleFont);
        painter->setPen(textColour);
        // Single-line drawing turns a line break in the title into a space, so the title takes no
        // more than the height reckoned for it.
        painter->drawText(QRect(cell.left() + 8, y, width, titleMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          titleMetrics.elidedText(notification->title, Qt::ElideRight, width));
        y += titleMetrics.height() + 2;
        painter->setFont(bodyFont);
        painter->setPen(t.onSurfaceVariant);
        for (const QString &line : lines) {
            painter->drawText(QRect(cell.left() + 8, y, width, bodyMetrics.height()),
                              Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
            y += bodyMetrics.height();
        }
        break;
    }
    case NotificationListModel::MenuColumn: {
        const QPixmap glyph = KitIcons::pixmap(kNotificationMoreVert, t.onSurfaceVariant, 20,
                                               painter->device()->devicePixelRatioF());
        const QSize glyphSize = glyph.deviceIndependentSize().toSize();
        painter->drawPixmap(cell.center().x() - glyphSize.width() / 2 + 1, cell.center().y() - glyphSize.height() / 2 + 1,
                            glyph);
        break;
    }
    default:
        break;
    }
    painter->restore();
}

} // namespace veltra::notifications
