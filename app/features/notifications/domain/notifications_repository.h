#pragma once

#include "core/providers/stream.h"
#include "features/notifications/domain/app_notification.h"
#include "veltra/foundation/failure.h"

#include <qcoro/qcorotask.h>

namespace veltra::notifications {

// The in-app notifications of the collection "notifications". Every operation answers a ServerFailure with
// the error's text instead of throwing.
class NotificationsRepository
{
public:
    virtual ~NotificationsRepository() = default;

    // The user's notifications that are not archived, newest first.
    virtual QCoro::Task<Result<QList<AppNotification>>> getUserNotifications(QString userId) = 0;
    // Every notification of the user, archived ones included, newest first, live.
    virtual providers::Stream<QList<AppNotification>> watchUserNotifications(QString userId) = 0;
    virtual QCoro::Task<Result<void>> markAsRead(QString notificationId) = 0;
    virtual QCoro::Task<Result<void>> markAsUnread(QString notificationId) = 0;
    // Archiving also marks the notification read.
    virtual QCoro::Task<Result<void>> archive(QString notificationId) = 0;
    virtual QCoro::Task<Result<void>> unarchive(QString notificationId) = 0;
    virtual QCoro::Task<Result<void>> deleteNotification(QString notificationId) = 0;
};

} // namespace veltra::notifications
