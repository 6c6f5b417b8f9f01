#include "features/notifications/presentation/notification_list_model.h"

#include "veltra/foundation/timestamp.h"

#include <QApplication>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>

namespace veltra::notifications {

namespace {

std::optional<QString> tileDataText(const Json &data, const char *key)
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

struct TileLook
{
    QColor colour;
    QChar glyph;
};

TileLook tileLookFor(const QString &category)
{
    if (category == QLatin1String("Success")) {
        return {QColor(0x2e, 0x7d, 0x32), QChar(0x2713)};
    }
    if (category == QLatin1String("Warning")) {
        return {QColor(0xef, 0x6c, 0x00), QChar(0x26A0)};
    }
    if (category == QLatin1String("Alert")) {
        return {QColor(0xc6, 0x28, 0x28), QChar(0x0021)};
    }
    return {QColor(0x15, 0x65, 0xc0), QChar(0x2139)};
}

} // namespace

std::optional<QString> notificationTargetRoute(const AppNotification &notification)
{
    std::optional<QString> target = notification.deepLink;
    if (!target) {
        target = tileDataText(notification.data, "deepLink");
    }
    if (!target) {
        target = tileDataText(notification.data, "link");
    }
    if (!target) {
        const QString type = notification.notificationType.value_or(QString());
        if (type == QLatin1String("role_signup")) {
            target = QStringLiteral("/dashboard/school-admin/approvals");
        } else if (type == QLatin1String("school_signup")) {
            target = QStringLiteral("/dashboard/saas/tenants");
        }
    }
    if (target && target->isEmpty()) {
        return std::nullopt;
    }
    return target;
}

QString notificationTimeText(const QString &timestamp)
{
    const auto parsed = Timestamp::parseIso(timestamp);
    if (!parsed) {
        return timestamp;
    }
    return QLocale(QLocale::English).toString(parsed->toDateTime(), QStringLiteral("MMM d, HH:mm"));
}

void NotificationListModel::setNotifications(QList<AppNotification> notifications)
{
    beginResetModel();
    m_notifications = std::move(notifications);
    endResetModel();
}

const AppNotification *NotificationListModel::at(int row) const
{
    return row >= 0 && row < m_notifications.size() ? &m_notifications[row] : nullptr;
}

int NotificationListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_notifications.size());
}

QVariant NotificationListModel::data(const QModelIndex &index, int role) const
{
    const AppNotification *notification = at(index.row());
    if (!notification) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return notification->title;
    case Qt::ToolTipRole:
        return notification->message;
    case NotificationRole:
        return QVariant::fromValue(static_cast<const void *>(notification));
    default:
        return {};
    }
}

QRect NotificationTileDelegate::menuButtonRect(const QRect &tile)
{
    return QRect(tile.right() - 40, tile.top() + 12, 32, 32);
}

QSize NotificationTileDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return QSize(option.rect.width(), kTileHeight);
}

void NotificationTileDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const
{
    const auto *notification = static_cast<const AppNotification *>(
        index.data(NotificationListModel::NotificationRole).value<const void *>());
    if (!notification) {
        return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QPalette &palette = option.palette;
    const QRect tile = option.rect.adjusted(0, 4, 0, -4);
    if (option.state & QStyle::State_Selected) {
        painter->fillRect(option.rect, palette.color(QPalette::Highlight).lighter(170));
    } else if (option.state & QStyle::State_MouseOver) {
        painter->fillRect(option.rect, palette.color(QPalette::AlternateBase));
    }

    // Avatar: the category's sign on a pale tint of its colour.
    const TileLook look = tileLookFor(notification->category);
    const QRect avatar(tile.left() + 8, tile.top() + 8, 40, 40);
    QColor tint = look.colour;
    tint.setAlpha(40);
    painter->setPen(Qt::NoPen);
    painter->setBrush(tint);
    painter->drawEllipse(avatar);
    QFont glyphFont = option.font;
    glyphFont.setPointSizeF(option.font.pointSizeF() * 1.3);
    glyphFont.setBold(true);
    painter->setFont(glyphFont);
    painter->setPen(look.colour);
    painter->drawText(avatar, Qt::AlignCenter, QString(look.glyph));

    const int textLeft = avatar.right() + 12;
    const int textRight = menuButtonRect(tile).left() - 8;
    const int textWidth = std::max(10, textRight - textLeft);
    QFont titleFont = option.font;
    titleFont.setBold(!notification->isRead);
    const QFontMetrics titleMetrics(titleFont);
    painter->setFont(titleFont);
    painter->setPen(palette.color(QPalette::Text));
    const QRect titleRect(textLeft, tile.top() + 6, textWidth, titleMetrics.height());
    painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      titleMetrics.elidedText(notification->title, Qt::ElideRight, textWidth));

    // The message in at most two lines, the second one elided.
    QFont bodyFont = option.font;
    const QFontMetrics bodyMetrics(bodyFont);
    painter->setFont(bodyFont);
    QColor muted = palette.color(QPalette::Text);
    muted.setAlpha(180);
    painter->setPen(muted);
    QString message = notification->message;
    message.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QString firstLine = message;
    QString secondLine;
    if (bodyMetrics.horizontalAdvance(message) > textWidth) {
        int cut = message.size();
        while (cut > 0 && bodyMetrics.horizontalAdvance(message.left(cut)) > textWidth) {
            cut = message.lastIndexOf(QLatin1Char(' '), cut - 1);
            if (cut < 0) {
                cut = 0;
            }
        }
        if (cut == 0) {
            cut = std::max(1, int(message.size() * textWidth / std::max(1, bodyMetrics.horizontalAdvance(message))));
        }
        firstLine = message.left(cut);
        secondLine = bodyMetrics.elidedText(message.mid(cut).trimmed(), Qt::ElideRight, textWidth);
    }
    int y = titleRect.bottom() + 4;
    painter->drawText(QRect(textLeft, y, textWidth, bodyMetrics.height()), Qt::AlignLeft | Qt::TextSingleLine,
                      firstLine);
    y += bodyMetrics.height();
    if (!secondLine.isEmpty()) {
        painter->drawText(QRect(textLeft, y, textWidth, bodyMetrics.height()), Qt::AlignLeft | Qt::TextSingleLine,
                          secondLine);
    }
    y += bodyMetrics.height() + 4;

    // The type chip (when there is a type) and the time.
    QFont smallFont = option.font;
    smallFont.setPointSizeF(option.font.pointSizeF() * 0.85);
    const QFontMetrics smallMetrics(smallFont);
    painter->setFont(smallFont);
    int x = textLeft;
    if (notification->notificationType && !notification->notificationType->isEmpty()) {
        const QString type = *notification->notificationType;
        const QRect chip(x, y, smallMetrics.horizontalAdvance(type) + 12, smallMetrics.height() + 4);
        painter->setPen(Qt::NoPen);
        QColor chipColour = palette.color(QPalette::Mid);
        chipColour.setAlpha(60);
        painter->setBrush(chipColour);
        painter->drawRoundedRect(chip, 8, 8);
        painter->setPen(palette.color(QPalette::Text));
        painter->drawText(chip, Qt::AlignCenter, type);
        x = chip.right() + 8;
    }
    painter->setPen(muted);
    painter->drawText(QRect(x, y, textRight - x, smallMetrics.height() + 4), Qt::AlignLeft | Qt::AlignVCenter,
                      notificationTimeText(notification->timestamp));

    // The menu button.
    painter->setFont(glyphFont);
    painter->setPen(palette.color(QPalette::Text));
    painter->drawText(menuButtonRect(tile), Qt::AlignCenter, QString(QChar(0x22EE)));

    painter->setPen(palette.color(QPalette::Mid));
    painter->drawLine(option.rect.left() + 8, option.rect.bottom(), option.rect.right() - 8, option.rect.bottom());
    painter->restore();
}

} // namespace veltra::notifications
