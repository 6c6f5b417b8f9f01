/*
 * Converts notification documents to AppNotification values and back, decides which page a
 * notification opens, and narrows lists for display. A stored document goes through fromDocument,
 * which sets the id, into fromJson, which reads each text and flag through small helpers that
 * treat null like a missing key and throw NotificationFormatError on the wrong kind. toJson writes
 * the main keys, not the aliases that fromJson also accepts. The link and filter functions work on
 * the parsed values and do not throw that error.
 */
#include "features/notifications/domain/app_notification.h"

#include "veltra/foundation/clock.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"

#include <QRegularExpression>

namespace veltra::notifications {

namespace {

// The result points into `json`, so that map must outlive it. Since null counts as missing, an
// alias still gets its turn: {"isRead": null, "read": true} is parsed as read.
const Json *notificationField(const Json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

QString notificationTextOf(const Json &value, const char *key)
{
    if (!value.is_string()) {
        throw NotificationFormatError(std::string("field \"") + key + "\" is not text");
    }
    return QString::fromStdString(value.get<std::string>());
}

std::optional<QString> notificationOptionalText(const Json &json, const char *key)
{
    const Json *value = notificationField(json, key);
    return value ? std::optional<QString>(notificationTextOf(*value, key)) : std::nullopt;
}

std::optional<bool> notificationOptionalBool(const Json &json, const char *key)
{
    const Json *value = notificationField(json, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_boolean()) {
        throw NotificationFormatError(std::string("field \"") + key + "\" is not a boolean");
    }
    return value->get<bool>();
}

QString notificationNowIso()
{
    return toLocalIsoString(Clock::instance().now());
}

// A cloud time stamp as local ISO text; none for any other value.
std::optional<QString> notificationStampText(const Json &value)
{
    if (const auto stamp = platform::cloud::asTimestamp(value)) {
        return stamp->toLocalIso();
    }
    return std::nullopt;
}

// The kind of "timestamp" decides. Text is taken as it stands, without a check that it is a date;
// a cloud stamp is converted, or kept as its JSON text if that fails. Another kind, such as a
// number, gives the current time without a look at "createdAt".
QString notificationTimestamp(const Json &json)
{
    if (const Json *timestamp = notificationField(json, "timestamp")) {
        if (timestamp->is_string()) {
            return QString::fromStdString(timestamp->get<std::string>());
        }
        if (platform::cloud::kindOf(*timestamp) == platform::cloud::ValueKind::Timestamp) {
            return notificationStampText(*timestamp).value_or(QString::fromStdString(timestamp->dump()));
        }
        // Current time as a stand-by means that two parses of the same document can differ in
        // `timestamp` and so compare unequal.
        return notificationNowIso();
    }
    if (const Json *createdAt = notificationField(json, "createdAt")) {
        return notificationStampText(*createdAt).value_or(notificationNowIso());
    }
    return notificationNowIso();
}

} // namespace

AppNotification AppNotification::fromJson(const Json &json)
{
    if (!json.is_object()) {
        throw NotificationFormatError("a notification is not a map");
    }
    AppNotification notification;
    notification.id = notificationOptionalText(json, "id").value_or(QString());
    notification.title = notificationOptionalText(json, "title").value_or(QString());
    // The argument of value_or is evaluated first, so "body" is read even when "message" is there,
    // and a "body" that is not text throws in both cases. An empty "message" still wins over a
    // filled "body".
    notification.message = notificationOptionalText(json, "message")
                               .value_or(notificationOptionalText(json, "body").value_or(QString()));
    notification.category = notificationOptionalText(json, "category").value_or(QStringLiteral("Info"));
    notification.timestamp = notificationTimestamp(json);
    const auto isRead = notificationOptionalBool(json, "isRead");
    // Unlike "body" above, "read" is looked up only when "isRead" is missing or null, so a
    // malformed "read" beside a valid "isRead" does no harm.
    notification.isRead = isRead ? *isRead : notificationOptionalBool(json, "read").value_or(false);
    notification.isArchived = notificationOptionalBool(json, "isArchived").value_or(false);
    notification.userId = notificationOptionalText(json, "userId");
    notification.schoolId = notificationOptionalText(json, "schoolId");
    notification.notificationType = notificationOptionalText(json, "notificationType");
    if (!notification.notificationType) {
        notification.notificationType = notificationOptionalText(json, "type");
    }
    const Json *data = notificationField(json, "data");
    if (data && !data->is_object()) {
        throw NotificationFormatError("field \"data\" is not a map");
    }
    notification.data = data ? *data : Json::object();
    notification.deepLink = notificationOptionalText(json, "deepLink");
    // Has to follow the assignment of `data`, which it searches. A "deepLink" at the top level
    // wins even as empty text; one inside "data" that is not text throws.
    if (!notification.deepLink) {
        notification.deepLink = notificationOptionalText(notification.data, "deepLink");
    }
    return notification;
}

AppNotification AppNotification::fromDocument(const QString &documentId, const Json &fields)
{
    // Fields that are not a map become an empty one, so the result is a notification with its id
    // and default values where fromJson would have thrown. The id is set before parsing and
    // replaces a stored "id" of whatever kind.
    Json json = fields.is_object() ? fields : Json::object();
    json["id"] = documentId.toStdString();
    return fromJson(json);
}

Json AppNotification::toJson() const
{
    Json json = Json::object();
    json["id"] = id.toStdString();
    json["title"] = title.toStdString();
    json["message"] = message.toStdString();
    json["category"] = category.toStdString();
    // A cloud stamp that came in through fromJson goes out as plain text, which the parser later
    // takes over unchanged.
    json["timestamp"] = timestamp.toStdString();
    json["isRead"] = isRead;
    json["isArchived"] = isArchived;
    if (userId) {
        json["userId"] = userId->toStdString();
    }
    if (schoolId) {
        json["schoolId"] = schoolId->toStdString();
    }
    if (notificationType) {
        json["notificationType"] = notificationType->toStdString();
    }
    if (deepLink) {
        json["deepLink"] = deepLink->toStdString();
    }
    // `data` is a public member and can hold something other than a map; a list written here would
    // make fromJson throw when the result is read back.
    json["data"] = data.is_object() ? data : Json::object();
    return json;
}

// `own` is the page of the kind, and the fallback for links that are not accepted. For example,
// kind "task_assigned" with the link "/dashboard/saas/tenants" opens "/dashboard/tasks", while
// kind "payroll" with that link opens nothing, because it has no page of its own.
std::optional<QString> notificationLinkTarget(const QString &kind, const std::optional<QString> &link)
{
    const QString tasks = QStringLiteral("/dashboard/tasks");
    std::optional<QString> own;
    if (kind == QLatin1String("school_signup")) {
        own = QStringLiteral("/dashboard/saas/tenants");
    } else if (kind == QLatin1String("role_signup")) {
        own = QStringLiteral("/dashboard/school-admin/approvals");
    } else if (kind.startsWith(QLatin1String("task_"))) {
        own = tasks;
    }
    if (!link) {
        return own;
    }
    const QString target = link->trimmed();
    if (target.isEmpty()) {
        return std::nullopt;
    }
    // An empty `own` equals no text, so a kind without a page gets through here only with one of
    // the two shared pages.
    if (target == own || target == QLatin1String("/dashboard/communications/notices")
        || target == QLatin1String("/dashboard/notifications")) {
        return target;
    }
    // One task: its id as the program writes ids (letters, digits, '-' and '_').
    static const QRegularExpression oneTask(QStringLiteral("^/dashboard/tasks\\?task=[A-Za-z0-9_-]{1,64}$"));
    // For a task kind, "/dashboard/tasks?task=ab_1" passes whole. "/dashboard/tasks?task=a&x=1"
    // fails on the '&' and an id of 65 characters on the length; both fall back to the plain task
    // list.
    if (own == tasks && oneTask.match(target).hasMatch()) {
        return target;
    }
    return own;
}

QStringList notificationCategories()
{
    return {QStringLiteral("Info"), QStringLiteral("Alert"), QStringLiteral("Success"), QStringLiteral("Warning")};
}

QStringList notificationFilterTypes()
{
    return {QStringLiteral("homework"),       QStringLiteral("attendance"),     QStringLiteral("feeReminder"),
            QStringLiteral("examReminder"),   QStringLiteral("examResult"),     QStringLiteral("circular"),
            QStringLiteral("announcement"),   QStringLiteral("emergencyNotice"), QStringLiteral("leaveApproval"),
            QStringLiteral("payroll"),        QStringLiteral("compliance"),     QStringLiteral("task_assigned"),
            QStringLiteral("task_completed"), QStringLiteral("event"),          QStringLiteral("birthdayWishes"),
            QStringLiteral("admission"),      QStringLiteral("role_signup"),    QStringLiteral("school_signup")};
}

// An empty optional in `changes` means "keep the old value", which is why removing the category or
// type needs its own flag; that flag wins over a new value given with it. unreadOnly and readOnly
// are independent: switching from one to the other takes both, since with both true apply() drops
// read and unread notifications alike.
NotificationFilter NotificationFilter::copyWith(const Changes &changes) const
{
    NotificationFilter next = *this;
    // The test is for presence, not content, so passing an empty text clears the search.
    if (changes.searchQuery) {
        next.searchQuery = *changes.searchQuery;
    }
    next.category = changes.clearCategory ? std::nullopt : (changes.category ? changes.category : category);
    next.notificationType
        = changes.clearType ? std::nullopt : (changes.notificationType ? changes.notificationType : notificationType);
    if (changes.unreadOnly) {
        next.unreadOnly = *changes.unreadOnly;
    }
    if (changes.readOnly) {
        next.readOnly = *changes.readOnly;
    }
    return next;
}

QList<AppNotification> NotificationFilter::apply(const QList<AppNotification> &notifications) const
{
    const QString needle = searchQuery.trimmed().toLower();
    QList<AppNotification> kept;
    for (const AppNotification &notification : notifications) {
        if (notification.isArchived) {
            continue;
        }
        if ((unreadOnly && notification.isRead) || (readOnly && !notification.isRead)) {
            continue;
        }
        // An empty category text filters nothing, just as no category does; the same holds for the
        // type below.
        if (category && !category->isEmpty()
            && notification.category.compare(*category, Qt::CaseInsensitive) != 0) {
            continue;
        }
        // With a type chosen, a notification that has no type is dropped.
        if (notificationType && !notificationType->isEmpty()
            && (!notification.notificationType
                || notification.notificationType->compare(*notificationType, Qt::CaseInsensitive) != 0)) {
            continue;
        }
        // The needle is matched as one piece against the joined fields, so it can span two of
        // them: "fee due" finds the title "Fee" with the message "Due Monday". A search of blanks
        // was trimmed to nothing and keeps all.
        if (!needle.isEmpty()) {
            const QString haystack = (notification.title + QLatin1Char(' ') + notification.message + QLatin1Char(' ')
                                      + notification.category + QLatin1Char(' ')
                                      + notification.notificationType.value_or(QString()))
                                         .toLower();
            if (!haystack.contains(needle)) {
                continue;
            }
        }
        kept.append(notification);
    }
    return kept;
}

} // namespace veltra::notifications
