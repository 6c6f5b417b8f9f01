#pragma once

#include "core/presentation/kit_table_model.h"
#include "features/notifications/domain/app_notification.h"

#include <QStyledItemDelegate>

#include <optional>

namespace veltra::notifications {

// Where tapping a notification goes: its deep link (even when that is empty text), else the "deepLink" or
// "link" text of its data, as far as its kind carries that link (notificationLinkTarget); else the approvals
// page for "role_signup", the tenants page for "school_signup", the tasks for a task's; none otherwise.
std::optional<QString> notificationTargetRoute(const AppNotification &notification);

// The time of a tile: "MMM d, HH:mm" of the time stamp in local time, or the raw text when it is not an
// ISO-8601 date-time.
QString notificationTimeText(const QString &timestamp);

// The notifications of the list, one row each, in the columns of a tile: the category's avatar, the title
// with the message, the type, the time and the menu button. The tile column's display text is the title.
class NotificationListModel : public presentation::KitTableModel
{
    Q_OBJECT

public:
    enum Column { AvatarColumn, TileColumn, TypeColumn, TimeColumn, MenuColumn };
    enum Role { NotificationRole = Qt::UserRole + 1 };

    explicit NotificationListModel(QObject *parent = nullptr);

    void setNotifications(QList<AppNotification> notifications);
    const QList<AppNotification> &notifications() const { return m_notifications; }
    const AppNotification *at(int row) const;

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QList<AppNotification> m_notifications;
};

// Paints the cells of a notification row that are more than text: the avatar (the category's sign on a
// pale tint of its colour), the tile (the title, bold while unread, over at most two lines of message)
// and the menu button. Every text is drawn as plain text.
class NotificationCellDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static constexpr int kRowHeight = 68;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace veltra::notifications
