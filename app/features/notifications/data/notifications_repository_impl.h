#pragma once

#include "features/notifications/domain/notifications_repository.h"

#include <memory>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::notifications {

// Who reads: the signed-in user and the school worked on. The notices addressed to that school (no
// "userId", no "email") join the user's own notifications, read and archived per user ("readBy",
// "archivedBy" hold the ids of the users who did).
struct NotificationReader
{
    QString uid;
    QString schoolId;
};

class NotificationsRepositoryImpl : public NotificationsRepository
{
public:
    static constexpr const char *kCollection = "notifications";

    explicit NotificationsRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents,
                                         NotificationReader reader = {});

    QCoro::Task<Result<QList<AppNotification>>> getUserNotifications(QString userId) override;
    providers::Stream<QList<AppNotification>> watchUserNotifications(QString userId) override;
    QCoro::Task<Result<void>> markAsRead(QString notificationId) override;
    QCoro::Task<Result<void>> markAsUnread(QString notificationId) override;
    QCoro::Task<Result<void>> archive(QString notificationId) override;
    QCoro::Task<Result<void>> unarchive(QString notificationId) override;
    QCoro::Task<Result<void>> deleteNotification(QString notificationId) override;

private:
    QCoro::Task<Result<void>> updateFields(QString notificationId, Json fields);
    // Changes the reader's own mark on a school notice, or the flags of an own notification.
    QCoro::Task<Result<void>> mark(QString notificationId, Json ownFields, const char *list, bool add,
                                   const char *secondList = nullptr);

    std::shared_ptr<platform::DocumentStore> m_documents;
    NotificationReader m_reader;
};

} // namespace veltra::notifications
