/*
 * Connects the signed-in user to the notification data and derives what the screens show. The
 * repository is built for the current reader, the stream provider opens that user's live list, and
 * the filtered list and unread count are computed from the stream. NotificationsNotifier loads a
 * first list, then takes over the lists the stream delivers. Its change methods go to the
 * repository without touching the notifier's own list, so a change shows up there through the
 * stream.
 */
#include "features/notifications/presentation/notification_providers.h"

#include "core/session/auth_providers.h"
#include "features/notifications/data/notifications_repository_impl.h"
#include "core/cloud/cloud_instance_providers.h"

namespace veltra::notifications {

using providers::Ref;

const providers::Provider<std::shared_ptr<NotificationsRepository>> notificationsRepositoryProvider {
    "notificationsRepositoryProvider", [](Ref &ref) -> std::shared_ptr<NotificationsRepository> {
        // Stays empty when nobody is signed in; the repository is built all the same.
        NotificationReader reader;
        const auth::AuthState state = ref.watch(auth::authProvider);
        if (const auth::AppUser *user = state.userOrNull()) {
            reader.uid = user->uid;
            // The school's notices are its approved members'; an applicant waiting for the school reads her own.
            const std::optional<QString> school = ref.watch(auth::effectiveSchoolIdProvider);
            if (user->approved) {
                // An empty effective school counts as none: with "" there and "s7" on the user,
                // the reader gets "s7". If the user has no school either, the id stays empty.
                reader.schoolId = school && !school->isEmpty() ? *school : user->schoolId.value_or(QString());
            }
        }
        return std::make_shared<NotificationsRepositoryImpl>(ref.watch(saas::firebaseFirestoreInstanceProvider), reader);
    }};

namespace {

// Hands out a copy of the uid, so callers hold no pointer obtained from the local `state`.
std::optional<QString> notificationsSignedInUid(Ref &ref)
{
    const auth::AuthState state = ref.watch(auth::authProvider);
    const auth::AppUser *user = state.userOrNull();
    return user ? std::optional<QString>(user->uid) : std::nullopt;
}

} // namespace

const providers::StreamProvider<NotificationList> notificationsStreamProvider
    = providers::StreamProvider<NotificationList>::autoDispose("notificationsStreamProvider", [](Ref &ref) {
          const auto uid = notificationsSignedInUid(ref);
          if (!uid) {
              // A signed-out user gets an empty list as data rather than an error, so dependents
              // such as the unread count need no special case.
              return providers::Stream<NotificationList>::value(NotificationList {});
          }
          return ref.watch(notificationsRepositoryProvider)->watchUserNotifications(*uid);
      });

// Signing out clears both members, which turns the change methods below into no-ops. The first
// list comes from getUserNotifications, which leaves archived notifications out, while lists from
// the stream include them; code reading this state must therefore check isArchived itself.
QCoro::Task<NotificationList> NotificationsNotifier::build(providers::Ref ref)
{
    m_userId = notificationsSignedInUid(ref);
    if (!m_userId) {
        m_repository.reset();
        co_return NotificationList {};
    }
    m_repository = ref.watch(notificationsRepositoryProvider);
    // The callback can be called after the notifier is gone; the QPointer is null by then, where a
    // captured `this` would dangle.
    QPointer<NotificationsNotifier> self(this);
    ref.listen(notificationsStreamProvider,
               [self](const std::optional<providers::AsyncValue<NotificationList>> &,
                      const providers::AsyncValue<NotificationList> &next) {
                   // Loading and error states of the stream are passed over, so the last list
                   // stays in place.
                   if (self && self->mounted() && next.isData() && next.hasValue()) {
                       self->setState(providers::AsyncValue<NotificationList>::data(*next.valueOrPrevious()));
                   }
               });
    // A local owner keeps the repository alive during the wait, even if a rebuild or sign-out
    // replaces m_repository meanwhile.
    const auto repository = m_repository;
    const QString uid = *m_userId;
    auto loaded = co_await repository->getUserNotifications(uid);
    co_return providers::valueOrThrow(std::move(loaded));
}

namespace {

// A free coroutine that takes its arguments by value: it holds the repository itself and never
// reaches back into the notifier, which may be disposed of while the operation runs. The member
// pointer selects the operation, and the call through it is still virtual.
QCoro::Task<void> notificationsRun(std::shared_ptr<NotificationsRepository> repository, bool signedIn,
                                   QCoro::Task<Result<void>> (NotificationsRepository::*operation)(QString),
                                   QString notificationId)
{
    // Without a signed-in user the task finishes quietly, so the caller cannot tell this from a
    // completed change.
    if (!signedIn || !repository) {
        co_return;
    }
    const auto done = co_await ((*repository).*operation)(notificationId);
    if (!done) {
        // The repository reports failures as results; here they become exceptions, which the
        // caller meets when it awaits the task.
        throw providers::FailureError(done.error());
    }
}

} // namespace

// Not a coroutine itself: it passes copies of the current repository and sign-in state on and
// returns the task. The methods below work the same way.
QCoro::Task<void> NotificationsNotifier::markAsRead(QString notificationId)
{
    return notificationsRun(m_repository, m_userId.has_value(), &NotificationsRepository::markAsRead,
                            std::move(notificationId));
}

QCoro::Task<void> NotificationsNotifier::markAsUnread(QString notificationId)
{
    return notificationsRun(m_repository, m_userId.has_value(), &NotificationsRepository::markAsUnread,
                            std::move(notificationId));
}

QCoro::Task<void> NotificationsNotifier::archive(QString notificationId)
{
    return notificationsRun(m_repository, m_userId.has_value(), &NotificationsRepository::archive,
                            std::move(notificationId));
}

QCoro::Task<void> NotificationsNotifier::unarchive(QString notificationId)
{
    return notificationsRun(m_repository, m_userId.has_value(), &NotificationsRepository::unarchive,
                            std::move(notificationId));
}

QCoro::Task<void> NotificationsNotifier::remove(QString notificationId)
{
    return notificationsRun(m_repository, m_userId.has_value(), &NotificationsRepository::deleteNotification,
                            std::move(notificationId));
}

const providers::AsyncNotifierProvider<NotificationsNotifier, NotificationList> notificationsProvider
    = providers::AsyncNotifierProvider<NotificationsNotifier, NotificationList>::autoDispose(
        "notificationsProvider", [](Ref &) { return std::make_unique<NotificationsNotifier>(); });

const providers::StateNotifierProvider<NotificationFilterNotifier, NotificationFilter> notificationFilterProvider
    = providers::StateNotifierProvider<NotificationFilterNotifier, NotificationFilter>::autoDispose(
        "notificationFilterProvider", [](Ref &) { return std::make_unique<NotificationFilterNotifier>(); });

// Filters the list already received, so a changed filter needs no new query. The stream also
// carries archived notifications, and apply() is what removes them.
const providers::Provider<providers::AsyncValue<NotificationList>> filteredNotificationsProvider
    = providers::Provider<providers::AsyncValue<NotificationList>>::autoDispose(
        "filteredNotificationsProvider", [](Ref &ref) {
            const NotificationFilter filter = ref.watch(notificationFilterProvider);
            const providers::AsyncValue<NotificationList> live = ref.watch(notificationsStreamProvider);
            if (live.isData() && live.hasValue()) {
                return providers::AsyncValue<NotificationList>::data(filter.apply(*live.valueOrPrevious()));
            }
            // Loading and error states go through unchanged for the screen to show.
            return live;
        });

// Counts over the whole stream, whatever filter is set, and gives 0 while loading or after an
// error. One unread, one unread but archived and one read notification make 1.
const providers::Provider<int> unreadNotificationsCountProvider
    = providers::Provider<int>::autoDispose("unreadNotificationsCountProvider", [](Ref &ref) {
          const providers::AsyncValue<NotificationList> live = ref.watch(notificationsStreamProvider);
          if (!live.isData() || !live.hasValue()) {
              return 0;
          }
          int unread = 0;
          for (const AppNotification &notification : *live.valueOrPrevious()) {
              if (!notification.isRead && !notification.isArchived) {
                  ++unread;
              }
          }
          return unread;
      });

} // namespace veltra::notifications
