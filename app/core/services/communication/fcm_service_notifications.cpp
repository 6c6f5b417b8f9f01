/*
 * Stores notifications in the cloud and queues broadcasts. A foreground message becomes a
 * notification of the signed-in user through persistIncoming, and sendToUser writes one for a
 * given user; both start from fcmNotificationDocument, so their common fields agree.
 * markRelatedNotificationsRead later marks the signed-in user's unread ones. enqueueBroadcast
 * sends nothing itself: it writes a document to communication_queue for the queue service to
 * process. Failed store calls are logged, or answered as a failed SendResult by the two sending
 * methods.
 */
#include "core/services/communication/fcm_service_impl.h"
#include "core/services/communication/fcm_service_support.h"

#include "core/services/communication/communication_log_repository.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/json_text.h"
#include "veltra/platform/cloud_core.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/failure_watch.h"
#include "veltra/platform/identity.h"

// The notification half of FcmServiceImpl: incoming messages kept as notifications, read marks, sends and
// broadcasts.
namespace veltra::communication {

using fcm_support::fcmDataJson;
using fcm_support::fcmLocalNowIso;
using fcm_support::fcmLog;
using fcm_support::fcmText;

namespace {

// The related user a notification names: "relatedUserId", else the one inside its "data" map.
std::optional<QString> fcmRelatedUser(const Json &document)
{
    if (!document.is_object()) {
        return std::nullopt;
    }
    const auto readText = [](const Json &value) -> std::optional<QString> {
        if (value.is_null()) {
            return std::nullopt;
        }
        // A value that is not a string is compared by its JSON text, so the number 42 names the
        // user "42".
        return value.is_string() ? QString::fromStdString(value.get<std::string>())
                                 : QString::fromStdString(json::dumpText(value));
    };
    // A null at the top level counts as absent, so the search goes on to the "data" map. When both
    // places name a user, the top level wins.
    if (const auto it = document.find("relatedUserId"); it != document.end() && !it->is_null()) {
        return readText(*it);
    }
    if (const auto data = document.find("data"); data != document.end() && data->is_object()) {
        if (const auto it = data->find("relatedUserId"); it != data->end() && !it->is_null()) {
            return readText(*it);
        }
    }
    return std::nullopt;
}

// The fields every notification document starts with, unread and not archived.
Json fcmNotificationDocument(const QString &userId, const QString &title, const QString &body,
                             CommunicationCategory category)
{
    // Callers add what differs, such as "data" and "channel". The category is stored in two forms:
    // the one for the user interface and its own name.
    Json document = Json::object();
    document["userId"] = fcmText(userId);
    document["title"] = fcmText(title);
    document["message"] = fcmText(body);
    document["category"] = fcmText(CommunicationCategoryX::uiCategory(category));
    document["notificationType"] = fcmText(categoryName(category));
    // Two times are kept: this one is text in the device's local time from the program's clock,
    // while createdAt is filled in by the server.
    document["timestamp"] = fcmText(fcmLocalNowIso());
    document["createdAt"] = platform::cloud::serverTimestamp();
    document["isRead"] = false;
    document["isArchived"] = false;
    return document;
}

} // namespace

QCoro::Task<void> FcmServiceImpl::persistIncoming(platform::PushMessage message)
{
    const auto uid = signedInUid();
    const auto documents = m_deps.documents;
    if (!uid || !documents) {
        co_return;
    }
    // Refers into the by-value parameter, which lives in the coroutine's frame, so it stays valid
    // across the co_await below.
    const auto &data = message.data;
    // Messages marked as stored by the server, and the two sign-up types, are left out, as storing
    // them here would give the user a second notification. Push data is text, so the mark must be
    // exactly "true".
    if (data.value(QStringLiteral("serverPersisted")) == QLatin1String("true")
        || data.value(QStringLiteral("type")) == QLatin1String("role_signup")
        || data.value(QStringLiteral("type")) == QLatin1String("school_signup")) {
        co_return;
    }
    const auto firstOf = [](std::initializer_list<QString> candidates, const QString &fallback) {
        for (const QString &candidate : candidates) {
            if (!candidate.isEmpty()) {
                return candidate;
            }
        }
        return fallback;
    };
    const QString noteTitle = message.notification ? message.notification->title : QString();
    const QString noteBody = message.notification ? message.notification->body : QString();
    // The notification part wins over the data map: an empty notification title with data title
    // "Fees due" gives "Fees due", and with neither the title is "Notification". The body may end
    // up empty.
    const QString title = firstOf({noteTitle, data.value(QStringLiteral("title"))}, QStringLiteral("Notification"));
    const QString body = firstOf({noteBody, data.value(QStringLiteral("body")), data.value(QStringLiteral("message"))},
                                 QString());
    // A message without a category is sorted by its type, and as "general" when it has neither.
    const CommunicationCategory category = CommunicationCategoryX::fromString(
        firstOf({data.value(QStringLiteral("category")), data.value(QStringLiteral("type"))}, QStringLiteral("general")));

    Json document = fcmNotificationDocument(*uid, title, body, category);
    document["data"] = fcmDataJson(data);
    document["fcmMessageId"] = fcmText(message.messageId);
    document["channel"] = "fcm";
    const auto added = co_await documents->add(QStringLiteral("notifications"), document);
    if (!added) {
        fcmLog(QStringLiteral("[FCM] persist incoming failed: ") + added.error().toString());
    }
}

QCoro::Task<void> FcmServiceImpl::markRelatedNotificationsRead(std::optional<QString> type,
                                                               std::optional<QString> relatedUserId)
{
    const auto uid = signedInUid();
    const auto documents = m_deps.documents;
    if (!uid || !documents) {
        co_return;
    }
    platform::Query query = platform::Query(QStringLiteral("notifications"))
                                .whereEqualTo(QStringLiteral("userId"), fcmText(*uid))
                                .whereEqualTo(QStringLiteral("isRead"), Json(false));
    if (type && !type->isEmpty()) {
        query = query.whereEqualTo(QStringLiteral("type"), fcmText(*type));
    }
    // One call looks at 20 documents at the most; further unread ones wait for a later call.
    query = query.limit(20);
    const auto found = co_await documents->runQuery(query);
    if (!found) {
        fcmLog(QStringLiteral("[FCM] mark related read failed: ") + found.error().toString());
        co_return;
    }
    const bool filterRelated = relatedUserId && !relatedUserId->isEmpty();
    platform::WriteBatch batch;
    for (const auto &document : found->docs) {
        const auto related = fcmRelatedUser(document.data);
        // For related user "u7", a notification naming "u9" is skipped, while one naming "u7" or
        // nobody is marked. Without a given user nothing is skipped.
        if (filterRelated && related && *related != *relatedUserId) {
            continue;
        }
        batch.update(document.path, Json {{"isRead", true}, {"read", true}});
    }
    // Nothing was found or everything was skipped, so no commit is sent.
    if (batch.empty()) {
        co_return;
    }
    const auto committed = co_await documents->commit(batch);
    if (!committed) {
        const QString unwritten = QStringLiteral("[FCM] mark related read failed: ") + committed.error().toString();
        platform::noteWatchedFailure(unwritten);
        fcmLog(unwritten);
    }
}

QCoro::Task<SendResult> FcmServiceImpl::sendToUser(QString userId, QString title, QString body,
                                                   CommunicationCategory category, std::optional<QString> schoolId,
                                                   Json data)
{
    const auto documents = m_deps.documents;
    const auto logs = m_deps.logs;
    if (!documents) {
        co_return SendResult::fail(QStringLiteral("unavailable: the cloud back end is not initialised"));
    }
    try {
        // Data that is not an object is replaced by an empty one, so the notification and its log
        // entry both hold an object and carry the same content.
        const Json payload = data.is_object() ? data : Json::object();
        Json document = fcmNotificationDocument(userId, title, body, category);
        // Without a school the field is written as an explicit null, whereas enqueueBroadcast
        // leaves it out.
        document["schoolId"] = schoolId ? fcmText(*schoolId) : Json(nullptr);
        document["data"] = payload;
        document["channel"] = "fcm";
        const auto added = co_await documents->add(QStringLiteral("notifications"), document);
        if (!added) {
            co_return SendResult::fail(added.error().toString());
        }
        // The new document's id serves as the message id, both in the log entry and in the answer,
        // which ties the log to its notification.
        const QString notificationId = platform::documentpath::documentId(*added);
        if (logs) {
            CommunicationLog log;
            log.channel = CommunicationChannel::fcm;
            log.category = category;
            log.status = DeliveryStatus::sent;
            log.title = title;
            log.body = body;
            log.createdAt = Timestamp::fromMicros(Clock::instance().nowMicros());
            log.schoolId = schoolId;
            log.userId = userId;
            log.providerMessageId = notificationId;
            log.attempts = 1;
            log.metadata = payload;
            // The notification is the delivery: a log that cannot be written does not undo it.
            co_await logs->writeLog(std::move(log));
        }
        co_return SendResult::ok(notificationId);
    } catch (...) {
        co_return SendResult::fail(detail::describeException(std::current_exception()));
    }
}

QCoro::Task<SendResult> FcmServiceImpl::enqueueBroadcast(QString title, QString body, CommunicationCategory category,
                                                         CommunicationAudience audience,
                                                         std::optional<QString> schoolId, Json data)
{
    const auto documents = m_deps.documents;
    if (!documents) {
        co_return SendResult::fail(QStringLiteral("unavailable: the cloud back end is not initialised"));
    }
    try {
        // The path is obtained before the write because the id is also stored inside the message;
        // the document and its message.id thus agree.
        const QString path = documents->newDocumentPath(QStringLiteral("communication_queue"));
        const QString id = platform::documentpath::documentId(path);
        OutboundMessage message;
        message.id = id;
        message.channel = CommunicationChannel::fcm;
        message.category = category;
        message.title = title;
        message.body = body;
        message.schoolId = schoolId;
        message.audience = audience;
        message.data = data.is_object() ? data : Json::object();
        // The message is stored whole, and its channel, category, school and audience are repeated
        // beside it at the top level. Status "queued" with 0 attempts is the state in which the
        // queue service takes an item up.
        Json document = Json::object();
        document["message"] = message.toJson();
        document["status"] = "queued";
        document["createdAt"] = platform::cloud::serverTimestamp();
        document["attempts"] = 0;
        document["channel"] = "fcm";
        document["category"] = fcmText(categoryName(category));
        if (schoolId) {
            document["schoolId"] = fcmText(*schoolId);
        }
        document["audience"] = fcmText(audienceName(audience));
        // The creator the processor re-checks before sending; the rules accept only the caller itself.
        if (const auto user = m_deps.identity ? m_deps.identity->currentUser() : std::nullopt) {
            document["createdBy"] = fcmText(user->uid);
        }
        const auto written = co_await documents->set(path, document);
        if (!written) {
            co_return SendResult::fail(written.error().toString());
        }
        // Success means that the item was queued, not that it was delivered; the id lets the
        // caller look the item up in the queue.
        co_return SendResult::ok(id);
    } catch (...) {
        co_return SendResult::fail(detail::describeException(std::current_exception()));
    }
}

// A free function, as it works without an FcmServiceImpl: it takes the cloud core from the shared
// instance and uses no token, user or handler.
QCoro::Task<void> firebaseMessagingBackgroundHandler(platform::PushMessage message)
{
    const auto core = platform::CloudCore::shared();
    // An app that already exists is left alone. Without a core the step is skipped and the message
    // is still printed.
    if (core && !core->app()) {
        co_await core->initializeApp();
    }
    const QString title = message.notification ? message.notification->title : QString();
    fcmLog(QStringLiteral("[FCM:background] id=") + message.messageId + QStringLiteral(" title=") + title
           + QStringLiteral(" data=") + QString::fromStdString(json::dumpText(fcmDataJson(message.data))));
}

} // namespace veltra::communication
