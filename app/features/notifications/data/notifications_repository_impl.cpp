#include "features/notifications/data/notifications_repository_impl.h"

#include "veltra/platform/document_store.h"

#include <algorithm>

namespace veltra::notifications {

namespace {

const QString kNotificationsUnavailable = QStringLiteral("unavailable: the cloud back end is not initialised");

// The document path of a notification id; none for an id that is not one path segment.
std::optional<QString> notificationPath(const QString &id)
{
    if (id.isEmpty() || id.contains(QLatin1Char('/'))) {
        return std::nullopt;
    }
    return QString::fromLatin1(NotificationsRepositoryImpl::kCollection) + QLatin1Char('/') + id;
}

// Converts every document; throws NotificationFormatError for an unreadable one.
QList<AppNotification> notificationsFrom(const platform::QuerySnapshot &snapshot)
{
    QList<AppNotification> list;
    list.reserve(snapshot.size());
    for (const auto &document : snapshot.docs) {
        list.append(AppNotification::fromDocument(document.id, document.data));
    }
    return list;
}

void notificationsNewestFirst(QList<AppNotification> &list)
{
    std::stable_sort(list.begin(), list.end(),
                     [](const AppNotification &a, const AppNotification &b) { return a.timestamp > b.timestamp; });
}

QList<AppNotification> notificationsWithoutArchived(QList<AppNotification> list)
{
    list.removeIf([](const AppNotification &notification) { return notification.isArchived; });
    return list;
}

platform::Query notificationsOfUser(const QString &userId)
{
    return platform::Query(QString::fromLatin1(NotificationsRepositoryImpl::kCollection))
        .whereEqualTo(QStringLiteral("userId"), Json(userId.toStdString()));
}

} // namespace

NotificationsRepositoryImpl::NotificationsRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents)
    : m_documents(std::move(documents))
{
}

QCoro::Task<Result<QList<AppNotification>>> NotificationsRepositoryImpl::getUserNotifications(QString userId)
{
    const auto documents = m_documents;
    if (!documents) {
        co_return fail(ServerFailure(kNotificationsUnavailable));
    }
    const platform::Query ordered = notificationsOfUser(userId).orderBy(QStringLiteral("timestamp"), true);
    const auto first = co_await documents->runQuery(ordered);
    if (first) {
        try {
            co_return notificationsWithoutArchived(notificationsFrom(*first));
        } catch (const std::exception &) {
            // Read again below, as when the ordered query fails.
        }
    }
    const platform::Query plain = notificationsOfUser(userId);
    const auto second = co_await documents->runQuery(plain);
    if (!second) {
        co_return fail(ServerFailure(second.error().toString()));
    }
    try {
        QList<AppNotification> list = notificationsWithoutArchived(notificationsFrom(*second));
        notificationsNewestFirst(list);
        co_return list;
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

providers::Stream<QList<AppNotification>> NotificationsRepositoryImpl::watchUserNotifications(QString userId)
{
    const auto documents = m_documents;
    const platform::Query query = notificationsOfUser(userId);
    using ListStream = providers::Stream<QList<AppNotification>>;
    return ListStream([documents, query](ListStream::DataHandler onData, ListStream::ErrorHandler onError) {
        if (!documents) {
            onError(providers::AsyncError(ServerFailure(kNotificationsUnavailable)));
            return providers::StreamSubscription();
        }
        auto registration = std::make_shared<platform::ListenerRegistration>(documents->listenQuery(
            query, [onData, onError](const platform::PlatformResult<platform::QuerySnapshot> &snapshot) {
                if (!snapshot) {
                    onError(providers::AsyncError(ServerFailure(snapshot.error().toString())));
                    return;
                }
                QList<AppNotification> list;
                try {
                    list = notificationsFrom(*snapshot);
                } catch (const std::exception &error) {
                    onError(providers::AsyncError(ServerFailure(QString::fromUtf8(error.what()))));
                    return;
                }
                notificationsNewestFirst(list);
                onData(list);
            }));
        return providers::StreamSubscription([registration] { registration->remove(); });
    });
}

QCoro::Task<Result<void>> NotificationsRepositoryImpl::updateFields(QString notificationId, Json fields)
{
    const auto documents = m_documents;
    if (!documents) {
        co_return fail(ServerFailure(kNotificationsUnavailable));
    }
    const auto path = notificationPath(notificationId);
    if (!path) {
        co_return fail(ServerFailure(QStringLiteral("invalid-argument: not a notification id")));
    }
    const auto updated = co_await documents->update(*path, fields);
    if (!updated) {
        co_return fail(ServerFailure(updated.error().toString()));
    }
    co_return Result<void> {};
}

QCoro::Task<Result<void>> NotificationsRepositoryImpl::markAsRead(QString notificationId)
{
    const Json fields {{"isRead", true}, {"read", true}};
    co_return co_await updateFields(notificationId, fields);
}

QCoro::Task<Result<void>> NotificationsRepositoryImpl::markAsUnread(QString notificationId)
{
    const Json fields {{"isRead", false}, {"read", false}};
    co_return co_await updateFields(notificationId, fields);
}

QCoro::Task<Result<void>> NotificationsRepositoryImpl::archive(QString notificationId)
{
    const Json fields {{"isArchived", true}, {"isRead", true}};
    co_return co_await updateFields(notificationId, fields);
}

QCoro::Task<Result<void>> NotificationsRepositoryImpl::unarchive(QString notificationId)
{
    const Json fields {{"isArchived", false}};
    co_return co_await updateFields(notificationId, fields);
}

QCoro::Task<Result<void>> NotificationsRepositoryImpl::deleteNotification(QString notificationId)
{
    const auto documents = m_documents;
    if (!documents) {
        co_return fail(ServerFailure(kNotificationsUnavailable));
    }
    const auto path = notificationPath(notificationId);
    if (!path) {
        co_return fail(ServerFailure(QStringLiteral("invalid-argument: not a notification id")));
    }
    const auto removed = co_await documents->remove(*path);
    if (!removed) {
        co_return fail(ServerFailure(removed.error().toString()));
    }
    co_return Result<void> {};
}

} // namespace veltra::notifications
