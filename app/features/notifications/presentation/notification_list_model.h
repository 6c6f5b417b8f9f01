#pragma once

#include "features/notifications/domain/app_notification.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <optional>

namespace veltra::notifications {

// Where tapping a notification goes: its deep link (even when that is empty text), else the "deepLink" or
// "link" text of its data, else the approvals page for "role_signup" and the tenants page for
// "school_signup"; none otherwise (and none for an empty target).
std::optional<QString> notificationTargetRoute(const AppNotification &notification);

// The time of a tile: "MMM d, HH:mm" of the time stamp in local time, or the raw text when it is not an
// ISO-8601 date-time.
QString notificationTimeText(const QString &timestamp);

// The notifications of the list, one row each; the display role is the title.
class NotificationListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role { NotificationRole = Qt::UserRole + 1 };

    using QAbstractListModel::QAbstractListModel;

    void setNotifications(QList<AppNotification> notifications);
    const QList<AppNotification> &notifications() const { return m_notifications; }
    const AppNotification *at(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QList<AppNotification> m_notifications;
};

// Paints one notification tile: the category avatar, the title (bold while unread), two lines of message,
// the type chip, the time and the menu button. Every text is drawn as plain text.
class NotificationTileDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static constexpr int kTileHeight = 96;
    // The menu button's area inside a tile's rectangle.
    static QRect menuButtonRect(const QRect &tile);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace veltra::notifications
