/*
 * Reads, watches and marks notifications kept in one document collection, where a document is
 * either addressed to one user or a school notice shared by many readers. A user's own
 * notification carries its flags as plain fields, while a school notice carries lists of reader
 * ids; reading turns those lists into the same flags, and marking writes whichever form the stored
 * document needs. The one-time read and the live watch both join the two kinds, newest first.
 * Store errors come back as failures, and conversion exceptions are caught here rather than passed
 * to the caller.
 */
#include "features/notifications/data/notifications_repository_impl.h"

#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace veltra::notifications {

namespace {

const QString kNotificationsUnavailable = QStringLiteral("unavailable: the cloud back end is not initialised");

// The document path of a notification id; none for an id that is not one path segment.
std::optional<QString> notificationPath(const QString &id)
{
    // Without this check "a/b" would give a path with one segment too many, and an empty id a path
    // ending in a slash.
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

// The sort is stable, so equal timestamps keep their order: callers append school notices after
// the user's own, and the own one stays first on a tie.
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

// The mere presence of either key makes a notification personal, even when its value is null. Data
// that is not an object is no school notice either.
bool notificationIsSchoolNotice(const Json &data)
{
    return data.is_object() && !data.contains("userId") && !data.contains("email");
}

// A missing key or a value that is not an array counts as "not marked". Entries of another type
// are skipped before the conversion to string, which would throw on them. `data` has to be an
// object, which both uses ensure through notificationIsSchoolNotice.
bool notificationListHas(const Json &data, const char *key, const QString &uid)
{
    const auto it = data.find(key);
    if (it == data.end() || !it->is_array()) {
        return false;
    }
    const std::string wanted = uid.toStdString();
    for (const Json &entry : *it) {
        if (entry.is_string() && entry.get<std::string>() == wanted) {
            return true;
        }
    }
    return false;
}

// The school's notices, read and archived as this reader marked them.
QList<AppNotification> schoolNoticesFrom(const platform::QuerySnapshot &snapshot, const QString &uid)
{
    QList<AppNotification> list;
    for (const auto &document : snapshot.docs) {
        // The school query matches any document with this school's id, personal ones included.
        // Those are dropped here, or a user's own notification could show up twice in the merged
        // list.
        if (!notificationIsSchoolNotice(document.data)) {
            continue;
        }
        // The flags are erased from a copy, so that a flag stored on the shared document cannot
        // pass for this reader's state; the two lists are then read from the untouched original.
        Json data = document.data;
        data.erase("isRead");
        data.erase("read");
        data.erase("isArchived");
        AppNotification notice = AppNotification::fromDocument(document.id, data);
        notice.isRead = notificationListHas(document.data, "readBy", uid);
        notice.isArchived = notificationListHas(document.data, "archivedBy", uid);
        list.append(notice);
    }
    return list;
}

platform::Query notificationsOfSchool(const QString &schoolId)
{
    return platform::Query(QString::fromLatin1(NotificationsRepositoryImpl::kCollection))
        .whereEqualTo(QStringLiteral("schoolId"), Json(schoolId.toStdString()));
}

// The latest lists of the two live queries, merged once both have answered.
struct NotificationMergeState
{
    // No value means the query has not answered yet; an empty list is an answer.
    std::optional<QList<AppNotification>> own;
    std::optional<QList<AppNotification>> school;
};

} // namespace

// The reader decides how school notices are treated: an empty school id leaves them out of both
// the read and the watch, and an empty uid makes mark write plain fields without looking at the
// document.
NotificationsRepositoryImpl::NotificationsRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents,
                                                         NotificationReader reader)
    : m_documents(std::move(documents))
    , m_reader(std::move(reader))
{
}

QCoro::Task<Result<QList<AppNotification>>> NotificationsRepositoryImpl::getUserNotifications(QString userId)
{
    // A local copy keeps the store alive while the coroutine is suspended; nothing after the first
    // co_await touches a member.
    const auto documents = m_documents;
    if (!documents) {
        co_return fail(ServerFailure(kNotificationsUnavailable));
    }
    QList<AppNotification> school;
    const NotificationReader reader = m_reader;
    // Notices are joined only when the reader asks for their own list, since the read and archived
    // marks are looked up under that same uid.
    if (!reader.schoolId.isEmpty() && reader.uid == userId) {
        const platform::Query notices = notificationsOfSchool(reader.schoolId);
        const auto read = co_await documents->runQuery(notices);
        if (!read) {
            // A failed notice read ends the whole call, before the user's own notifications are
            // queried.
            co_return fail(ServerFailure(read.error().toString()));
        }
        try {
            school = notificationsWithoutArchived(schoolNoticesFrom(*read, userId));
        } catch (const std::exception &error) {
            co_return fail(ServerFailure(QString::fromUtf8(error.what())));
        }
    }
    const platform::Query ordered = notificationsOfUser(userId).orderBy(QStringLiteral("timestamp"), true);
    const auto first = co_await documents->runQuery(ordered);
    if (first) {
        try {
            QList<AppNotification> list = notificationsWithoutArchived(notificationsFrom(*first));
            // With no notices to join, the order given by the query stands and no sort is needed.
            if (!school.isEmpty()) {
                list.append(school);
                notificationsNewestFirst(list);
            }
            co_return list;
        } catch (const std::exception &) {
            // Read again below, as when the ordered query fails.
        }
    }
    // The fallback asks without an order and sorts here instead. It sits after the catch block
    // because co_await is not allowed inside a handler. Only this second query's error reaches the
    // caller; the first one's is dropped.
    const platform::Query plain = notificationsOfUser(userId);
    const auto second = co_await documents->runQuery(plain);
    if (!second) {
        co_return fail(ServerFailure(second.error().toString()));
    }
    try {
        QList<AppNotification> list = notificationsWithoutArchived(notificationsFrom(*second));
        list.append(school);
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
    const bool withSchool = !m_reader.schoolId.isEmpty() && m_reader.uid == userId;
    const platform::Query schoolQuery = notificationsOfSchool(m_reader.schoolId);
    using ListStream = providers::Stream<QList<AppNotification>>;
    // The closure captures no `this`, only copies, so it does not depend on the repository's
    // lifetime.
    return ListStream([documents, query, withSchool, schoolQuery, userId](ListStream::DataHandler onData,
                                                                          ListStream::ErrorHandler onError) {
        if (!documents) {
            onError(providers::AsyncError(ServerFailure(kNotificationsUnavailable)));
            return providers::StreamSubscription();
        }
        auto state = std::make_shared<NotificationMergeState>();
        if (!withSchool) {
            // Counts the school side as answered, otherwise publishMerged would wait for it
            // forever.
            state->school = QList<AppNotification> {};
        }
        // Runs after each good snapshot of either query and sends the full merged list. With own
        // notifications from 10:00 and 08:00 and a notice from 09:00, the result is 10:00, 09:00,
        // 08:00. Archived entries stay in, unlike in getUserNotifications.
        const auto publishMerged = [state, onData] {
            if (!state->own || !state->school) {
                return;
            }
            QList<AppNotification> list = *state->own;
            list.append(*state->school);
            notificationsNewestFirst(list);
            onData(list);
        };
        auto own = std::make_shared<platform::ListenerRegistration>(documents->listenQuery(
            query, [state, publishMerged, onError](const platform::PlatformResult<platform::QuerySnapshot> &snapshot) {
                if (!snapshot) {
                    // An error leaves the last good list in the state, so a later snapshot of the
                    // other query still publishes with it.
                    onError(providers::AsyncError(ServerFailure(snapshot.error().toString())));
                    return;
                }
                try {
                    state->own = notificationsFrom(*snapshot);
                } catch (const std::exception &error) {
                    onError(providers::AsyncError(ServerFailure(QString::fromUtf8(error.what()))));
                    return;
                }
                publishMerged();
            }));
        auto school = std::make_shared<platform::ListenerRegistration>();
        if (withSchool) {
            *school = documents->listenQuery(
                schoolQuery, [state, publishMerged, onError, userId](const platform::PlatformResult<platform::QuerySnapshot> &snapshot) {
                    if (!snapshot) {
                        onError(providers::AsyncError(ServerFailure(snapshot.error().toString())));
                        return;
                    }
                    try {
                        state->school = schoolNoticesFrom(*snapshot, userId);
                    } catch (const std::exception &error) {
                        onError(providers::AsyncError(ServerFailure(QString::fromUtf8(error.what()))));
                        return;
                    }
                    publishMerged();
                });
        }
        // The subscription owns both registrations, and cancelling ends both.
        return providers::StreamSubscription([own, school] {
            own->remove();
            school->remove();
        });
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

// Reads the document first to learn its kind. A personal notification gets `ownFields`; a school
// notice gets only this reader's uid added to or removed from `list`. If the read fails or finds
// nothing, `ownFields` is still tried and that update's result is returned. The key pointers are
// used after a suspension, so they must outlive it, as the callers' string literals do.
QCoro::Task<Result<void>> NotificationsRepositoryImpl::mark(QString notificationId, Json ownFields, const char *list,
                                                         bool add, const char *secondList)
{
    const auto documents = m_documents;
    const QString uid = m_reader.uid;
    if (!documents) {
        co_return fail(ServerFailure(kNotificationsUnavailable));
    }
    const auto path = notificationPath(notificationId);
    if (!path) {
        co_return fail(ServerFailure(QStringLiteral("invalid-argument: not a notification id")));
    }
    if (!uid.isEmpty()) {
        const auto stored = co_await documents->get(*path);
        if (stored && stored->exists && notificationIsSchoolNotice(stored->data)) {
            // A school notice: only this reader's own mark changes.
            const Json me = Json::array({uid.toStdString()});
            Json fields = Json::object();
            fields[list] = add ? platform::cloud::arrayUnion(me) : platform::cloud::arrayRemove(me);
            // The second list is only ever added to, whatever `add` says.
            if (secondList) {
                fields[secondList] = platform::cloud::arrayUnion(me);
            }
            co_return co_await updateFields(notificationId, fields);
        }
    }
    co_return co_await updateFields(notificationId, ownFields);
}

QCoro::Task<Result<void>> NotificationsRepositoryImpl::markAsRead(QString notificationId)
{
    const Json fields {{"isRead", true}, {"read", true}};
    co_return co_await mark(notificationId, fields, "readBy", true);
}

QCoro::Task<Result<void>> NotificationsRepositoryImpl::markAsUnread(QString notificationId)
{
    const Json fields {{"isRead", false}, {"read", false}};
    co_return co_await mark(notificationId, fields, "readBy", false);
}

QCoro::Task<Result<void>> NotificationsRepositoryImpl::archive(QString notificationId)
{
    // Archiving also marks as read: through `isRead` on a personal notification, through the
    // second list on a school notice.
    const Json fields {{"isArchived", true}, {"isRead", true}};
    co_return co_await mark(notificationId, fields, "archivedBy", true, "readBy");
}

QCoro::Task<Result<void>> NotificationsRepositoryImpl::unarchive(QString notificationId)
{
    // The read state is left alone, so an unarchived notification stays read.
    const Json fields {{"isArchived", false}};
    co_return co_await mark(notificationId, fields, "archivedBy", false);
}

// Removes the document itself, where archive only changes fields on it.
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
