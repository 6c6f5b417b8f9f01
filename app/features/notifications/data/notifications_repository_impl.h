#pragma once

#include "features/notifications/domain/notifications_repository.h"

#include <memory>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::notifications {

class NotificationsRepositoryImpl : public NotificationsRepository
{
public:
    static constexpr const char *kCollection = "notifications";

    explicit NotificationsRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents);

    QCoro::Task<Result<QList<AppNotification>>> getUserNotifications(QString userId) override;
    providers::Stream<QList<AppNotification>> watchUserNotifications(QString userId) override;
    QCoro::Task<Result<void>> markAsRead(QString notificationId) override;
    QCoro::Task<Result<void>> markAsUnread(QString notificationId) override;
    QCoro::Task<Result<void>> archive(QString notificationId) override;
    QCoro::Task<Result<void>> unarchive(QString notificationId) override;
    QCoro::Task<Result<void>> deleteNotification(QString notificationId) override;

private:
    QCoro::Task<Result<void>> updateFields(QString notificationId, Json fields);

    std::shared_ptr<platform::DocumentStore> m_documents;
};

} // namespace veltra::notifications
