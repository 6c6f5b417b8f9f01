#pragma once

#include "core/providers/async_notifier_provider.h"
#include "core/providers/provider.h"
#include "core/providers/state_notifier_provider.h"
#include "core/providers/stream_provider.h"
#include "features/notifications/domain/app_notification.h"

#include <memory>

namespace veltra::notifications {

class NotificationsRepository;

using NotificationList = QList<AppNotification>;

extern const providers::Provider<std::shared_ptr<NotificationsRepository>> notificationsRepositoryProvider;

// The signed-in user's notifications, live (archived ones included); a single empty list without a user.
extern const providers::StreamProvider<NotificationList> notificationsStreamProvider;

// The signed-in user's notifications: first the non-archived list read once, then every list the live
// stream yields. Its operations do nothing without a signed-in user and raise a failure as an error; the
// live stream brings the change.
class NotificationsNotifier : public providers::AsyncNotifier<NotificationList>
{
public:
    QCoro::Task<NotificationList> build(providers::Ref ref) override;

    QCoro::Task<void> markAsRead(QString notificationId);
    QCoro::Task<void> markAsUnread(QString notificationId);
    QCoro::Task<void> archive(QString notificationId);
    QCoro::Task<void> unarchive(QString notificationId);
    QCoro::Task<void> remove(QString notificationId);

private:
    std::shared_ptr<NotificationsRepository> m_repository;
    std::optional<QString> m_userId;
};

extern const providers::AsyncNotifierProvider<NotificationsNotifier, NotificationList> notificationsProvider;

class NotificationFilterNotifier : public providers::StateNotifier<NotificationFilter>
{
public:
    NotificationFilterNotifier()
        : StateNotifier(NotificationFilter {})
    {
    }
    void update(const NotificationFilter::Changes &changes) { setState(state().copyWith(changes)); }
};

extern const providers::StateNotifierProvider<NotificationFilterNotifier, NotificationFilter>
    notificationFilterProvider;

// The live list with the filter applied (loading and errors passed through).
extern const providers::Provider<providers::AsyncValue<NotificationList>> filteredNotificationsProvider;

// The number of the signed-in user's notifications that are neither read nor archived; 0 while the live
// list loads, on its error and without a user. The top bar shows it.
extern const providers::Provider<int> unreadNotificationsCountProvider;

} // namespace veltra::notifications
