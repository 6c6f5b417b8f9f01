#pragma once

#include "veltra/foundation/json.h"

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

namespace veltra::notifications {

// A document that cannot be read as a notification (a field of the wrong kind).
class NotificationFormatError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One in-app notification of one user (collection "notifications"). The reader accepts the alias keys that
// the various writers use: "body" for "message", "read" for "isRead", "type" for "notificationType",
// "createdAt" for "timestamp" and a "deepLink" inside "data".
struct AppNotification
{
    QString id;
    QString title;
    QString message;
    QString category = QStringLiteral("Info");
    // ISO-8601 date-time text.
    QString timestamp;
    bool isRead = false;
    bool isArchived = false;
    std::optional<QString> userId;
    std::optional<QString> schoolId;
    std::optional<QString> notificationType;
    std::optional<QString> deepLink;
    Json data = Json::object();

    // Throws NotificationFormatError for a text field holding another kind of value, a flag that is not a
    // boolean, or "data" that is not a map.
    static AppNotification fromJson(const Json &json);
    // The fields of a stored document with "id" set to the document's id.
    static AppNotification fromDocument(const QString &documentId, const Json &fields);
    Json toJson() const;

    bool operator==(const AppNotification &) const = default;
};

// The page a notification (or a push message) of kind `kind` that carries `link` opens. A link is followed only
// as the program's own notifications of that kind carry it: a sign-up's the tenants or the account approvals,
// a task's the tasks (one task by its id), any kind's the notices or the notifications. Another link (anyone
// may send a notification) opens the kind's own page, or nothing; a blank link opens nothing; no link the
// kind's own page.
std::optional<QString> notificationLinkTarget(const QString &kind, const std::optional<QString> &link);

// The categories the notification centre knows, and the types its type filter offers, in order.
QStringList notificationCategories();
QStringList notificationFilterTypes();

// The notification centre's filter.
struct NotificationFilter
{
    QString searchQuery;
    std::optional<QString> category;
    std::optional<QString> notificationType;
    bool unreadOnly = false;
    bool readOnly = false;

    struct Changes
    {
        std::optional<QString> searchQuery;
        std::optional<QString> category;
        std::optional<QString> notificationType;
        std::optional<bool> unreadOnly;
        std::optional<bool> readOnly;
        bool clearCategory = false;
        bool clearType = false;
    };
    NotificationFilter copyWith(const Changes &changes) const;

    // The notifications, in order, that are not archived and pass the read state, category, type and search.
    QList<AppNotification> apply(const QList<AppNotification> &notifications) const;

    bool operator==(const NotificationFilter &) const = default;
};

} // namespace veltra::notifications
