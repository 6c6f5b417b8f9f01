#include "core/services/communication/fcm_service_impl.h"

#include "core/services/communication/communication_config_repository.h"
#include "core/services/communication/communication_log_repository.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/platform/cloud_core.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/identity.h"

#include <QDebug>
#include <QTimer>

#include <exception>

namespace veltra::communication {

namespace {

constexpr const char *kFcmPlatform = "macos";

QString fcmPermissionText(platform::PushAuthorizationStatus status)
{
    switch (status) {
    case platform::PushAuthorizationStatus::authorized:
        return QStringLiteral("authorized");
    case platform::PushAuthorizationStatus::denied:
        return QStringLiteral("denied");
    case platform::PushAuthorizationStatus::provisional:
        return QStringLiteral("provisional");
    case platform::PushAuthorizationStatus::notDetermined:
        break;
    }
    return QStringLiteral("notDetermined");
}

Json fcmText(const QString &text)
{
    return Json(text.toStdString());
}

Json fcmDataJson(const QMap<QString, QString> &data)
{
    Json json = Json::object();
    for (auto it = data.cbegin(); it != data.cend(); ++it) {
        json[it.key().toStdString()] = it.value().toStdString();
    }
    return json;
}

QString fcmLocalNowIso()
{
    return toLocalIsoString(Clock::instance().now());
}

QString fcmExceptionText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

void fcmLog(const QString &line)
{
    qDebug().noquote() << line;
}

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
        return value.is_string() ? QString::fromStdString(value.get<std::string>())
                                 : QString::fromStdString(value.dump());
    };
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

} // namespace

FcmServiceImpl::FcmServiceImpl(FcmServiceDeps deps)
    : m_deps(std::move(deps))
{
}

FcmServiceImpl::~FcmServiceImpl() = default;

std::optional<QString> FcmServiceImpl::signedInUid() const
{
    if (!m_deps.identity) {
        return std::nullopt;
    }
    const auto user = m_deps.identity->currentUser();
    if (!user || user->uid.isEmpty()) {
        return std::nullopt;
    }
    return user->uid;
}

QStringList FcmServiceImpl::topicsFor(const QString &prefix, const QString &role,
                                      const std::optional<QString> &schoolId)
{
    QStringList topics {QStringLiteral("all_users"), QStringLiteral("role_") + role};
    if (schoolId && !schoolId->isEmpty()) {
        topics << prefix + QLatin1Char('_') + *schoolId << prefix + QLatin1Char('_') + *schoolId + QLatin1Char('_') + role;
    }
    topics.removeDuplicates();
    return topics;
}

QCoro::Task<void> FcmServiceImpl::initialize(MessageHandler onOpened, MessageHandler onForeground)
{
    if (m_initialized) {
        co_return;
    }
    if (onForeground) {
        m_onForeground = std::move(onForeground);
    }
    m_onOpened = std::move(onOpened);
    if (!m_deps.documents || !m_deps.messaging) {
        co_return;
    }
    const std::weak_ptr<FcmServiceImpl> weak = weak_from_this();
    const auto messaging = m_deps.messaging;
    const auto configRepository = m_deps.config;
    try {
        if (configRepository) {
            const auto config = co_await configRepository->getConfig(std::nullopt);
            if (config && !config->fcm.enabled) {
                fcmLog(QStringLiteral("[FCM] communication_config.fcm.enabled=false — still initializing (signup / "
                                      "system notifications stay on)"));
            }
        }
        const auto permission = co_await messaging->requestPermission(true, true, true);
        if (!permission) {
            throw std::runtime_error(permission.error().toString().toStdString());
        }
        fcmLog(QStringLiteral("[FCM] permission=") + fcmPermissionText(*permission));
        messaging->setForegroundNotificationPresentationOptions(true, true, true);

        const auto token = co_await messaging->getToken();
        auto self = weak.lock();
        if (!self) {
            co_return;
        }
        if (!token) {
            fcmLog(QStringLiteral("[FCM] getToken failed: ") + token.error().toString());
        } else if (!token->isEmpty()) {
            self->m_token = *token;
            co_await self->saveTokenToDatabase(*token, std::nullopt, std::nullopt, std::nullopt);
        }
        self = weak.lock();
        if (!self) {
            co_return;
        }
        self->m_tokenSubscription = messaging->onTokenRefresh([weak](const QString &fresh) {
            if (const auto service = weak.lock()) {
                service->m_token = fresh;
                fireAndForget(service->saveTokenToDatabase(fresh, std::nullopt, std::nullopt, std::nullopt),
                              QStringLiteral("FCM"));
            }
        });
        self->m_messageSubscription = messaging->onMessage([weak](const platform::PushMessage &message) {
            if (const auto service = weak.lock()) {
                service->handleForeground(message);
            }
        });
        self->m_openedSubscription = messaging->onMessageOpenedApp([weak](const platform::PushMessage &message) {
            if (const auto service = weak.lock()) {
                service->handleOpened(message);
            }
        });
        const auto initial = co_await messaging->getInitialMessage();
        self = weak.lock();
        if (!self) {
            co_return;
        }
        if (initial && *initial) {
            const platform::PushMessage launched = **initial;
            fcmLog(QStringLiteral("[FCM:terminated-open] ") + launched.messageId);
            QTimer::singleShot(self->m_deps.launchMessageDelay, [weak, launched] {
                if (const auto service = weak.lock(); service && service->m_onOpened) {
                    service->m_onOpened(launched);
                }
            });
        }
        self->m_initialized = true;
    } catch (...) {
        const QString error = fcmExceptionText(std::current_exception());
        fcmLog(QStringLiteral("[FCM] initialize failed: ") + error + QLatin1Char('\n')
               + QStringLiteral("(no stack trace)"));
        if (const auto self = weak.lock()) {
            self->m_tokenSubscription.cancel();
            self->m_messageSubscription.cancel();
            self->m_openedSubscription.cancel();
        }
    }
}

void FcmServiceImpl::handleForeground(const platform::PushMessage &message)
{
    fcmLog(QStringLiteral("[FCM:foreground] ") + message.messageId);
    const std::weak_ptr<FcmServiceImpl> weak = weak_from_this();
    auto persistThenHand = [](std::weak_ptr<FcmServiceImpl> weak, platform::PushMessage message) -> QCoro::Task<void> {
        auto service = weak.lock();
        if (!service) {
            co_return;
        }
        co_await service->persistIncoming(message);
        if (service->m_onForeground) {
            service->m_onForeground(message);
        }
    };
    fireAndForget(persistThenHand(weak, message), QStringLiteral("FCM:foreground"));
}

void FcmServiceImpl::handleOpened(const platform::PushMessage &message)
{
    fcmLog(QStringLiteral("[FCM:opened] ") + message.messageId);
    if (m_onOpened) {
        m_onOpened(message);
    }
}

QCoro::Task<void> FcmServiceImpl::persistIncoming(platform::PushMessage message)
{
    const auto uid = signedInUid();
    const auto documents = m_deps.documents;
    if (!uid || !documents) {
        co_return;
    }
    const auto &data = message.data;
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
    const QString title = firstOf({noteTitle, data.value(QStringLiteral("title"))}, QStringLiteral("Notification"));
    const QString body = firstOf({noteBody, data.value(QStringLiteral("body")), data.value(QStringLiteral("message"))},
                                 QString());
    const CommunicationCategory category = CommunicationCategoryX::fromString(
        firstOf({data.value(QStringLiteral("category")), data.value(QStringLiteral("type"))}, QStringLiteral("general")));

    Json document = Json::object();
    document["userId"] = fcmText(*uid);
    document["title"] = fcmText(title);
    document["message"] = fcmText(body);
    document["category"] = fcmText(CommunicationCategoryX::uiCategory(category));
    document["notificationType"] = fcmText(categoryName(category));
    document["timestamp"] = fcmText(fcmLocalNowIso());
    document["createdAt"] = platform::cloud::serverTimestamp();
    document["isRead"] = false;
    document["isArchived"] = false;
    document["data"] = fcmDataJson(data);
    document["fcmMessageId"] = fcmText(message.messageId);
    document["channel"] = "fcm";
    const auto added = co_await documents->add(QStringLiteral("notifications"), document);
    if (!added) {
        fcmLog(QStringLiteral("[FCM] persist incoming failed: ") + added.error().toString());
    }
}

QCoro::Task<void> FcmServiceImpl::saveTokenToDatabase(QString token, std::optional<QString> role,
                                                      std::optional<QString> schoolId,
                                                      std::optional<QString> tenantId)
{
    const auto uid = signedInUid();
    const auto documents = m_deps.documents;
    if (!uid || !documents) {
        co_return;
    }
    const auto nonEmpty = [](const std::optional<QString> &text) { return text && !text->isEmpty(); };
    Json tokenDocument = Json::object();
    tokenDocument["token"] = fcmText(token);
    tokenDocument["userId"] = fcmText(*uid);
    tokenDocument["platform"] = kFcmPlatform;
    tokenDocument["updatedAt"] = platform::cloud::serverTimestamp();
    tokenDocument["createdAt"] = platform::cloud::serverTimestamp();
    if (nonEmpty(role)) {
        tokenDocument["role"] = fcmText(*role);
    }
    if (nonEmpty(schoolId)) {
        tokenDocument["schoolId"] = fcmText(*schoolId);
    }
    if (nonEmpty(tenantId)) {
        tokenDocument["tenantId"] = fcmText(*tenantId);
    } else if (nonEmpty(schoolId)) {
        tokenDocument["tenantId"] = fcmText(*schoolId);
    }
    Json userFields = Json::object();
    userFields["fcmToken"] = fcmText(token);
    userFields["fcmPlatform"] = kFcmPlatform;
    userFields["fcmTokenUpdatedAt"] = platform::cloud::serverTimestamp();

    const QString userPath = QStringLiteral("users/") + *uid;
    const QString tokenPath = userPath + QStringLiteral("/tokens/") + token;
    if (!platform::documentpath::isDocumentPath(tokenPath)) {
        fcmLog(QStringLiteral("[FCM] saveToken failed: invalid-argument: the token cannot name a document"));
        co_return;
    }
    const auto tokenWritten = co_await documents->set(tokenPath, tokenDocument, platform::SetOptions {true});
    if (!tokenWritten) {
        fcmLog(QStringLiteral("[FCM] saveToken failed: ") + tokenWritten.error().toString());
        co_return;
    }
    const auto userWritten = co_await documents->set(userPath, userFields, platform::SetOptions {true});
    if (!userWritten) {
        fcmLog(QStringLiteral("[FCM] saveToken failed: ") + userWritten.error().toString());
    }
}

QCoro::Task<void> FcmServiceImpl::clearCurrentDeviceToken()
{
    const auto uid = signedInUid();
    const auto documents = m_deps.documents;
    const std::optional<QString> token = m_token;
    if (!uid || !documents || !token || token->isEmpty()) {
        co_return;
    }
    const QString userPath = QStringLiteral("users/") + *uid;
    const auto removed = co_await documents->remove(userPath + QStringLiteral("/tokens/") + *token);
    if (!removed) {
        fcmLog(QStringLiteral("[FCM] clear token failed: ") + removed.error().toString());
        co_return;
    }
    Json userFields = Json::object();
    userFields["fcmToken"] = platform::cloud::deleteField();
    userFields["fcmTokenUpdatedAt"] = platform::cloud::serverTimestamp();
    const auto written = co_await documents->set(userPath, userFields, platform::SetOptions {true});
    if (!written) {
        fcmLog(QStringLiteral("[FCM] clear token failed: ") + written.error().toString());
    }
}

QCoro::Task<void> FcmServiceImpl::subscribeForUser(QString role, std::optional<QString> schoolId)
{
    const auto messaging = m_deps.messaging;
    if (!messaging) {
        co_return;
    }
    QString prefix = QStringLiteral("school");
    if (const auto configRepository = m_deps.config) {
        const auto config = co_await configRepository->getConfig(schoolId);
        if (config) {
            prefix = config->fcm.topicPrefix;
        }
    }
    for (const QString &topic : topicsFor(prefix, role, schoolId)) {
        const auto subscribed = co_await messaging->subscribeToTopic(topic);
        if (!subscribed) {
            fcmLog(QStringLiteral("[FCM] subscribe failed: ") + subscribed.error().toString());
            co_return;
        }
        fcmLog(QStringLiteral("[FCM] subscribed topic=") + topic);
    }
}

QCoro::Task<void> FcmServiceImpl::unsubscribeForUser(QString role, std::optional<QString> schoolId)
{
    const auto messaging = m_deps.messaging;
    if (!messaging) {
        co_return;
    }
    // Every topic is tried: a device must not stay on a school's topics after its user signed out.
    for (const QString &topic : topicsFor(QStringLiteral("school"), role, schoolId)) {
        const auto unsubscribed = co_await messaging->unsubscribeFromTopic(topic);
        if (!unsubscribed) {
            fcmLog(QStringLiteral("[FCM] unsubscribe failed: ") + unsubscribed.error().toString());
        }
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
        if (filterRelated && related && *related != *relatedUserId) {
            continue;
        }
        batch.update(document.path, Json {{"isRead", true}, {"read", true}});
    }
    if (batch.empty()) {
        co_return;
    }
    const auto committed = co_await documents->commit(batch);
    if (!committed) {
        fcmLog(QStringLiteral("[FCM] mark related read failed: ") + committed.error().toString());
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
        const Json payload = data.is_object() ? data : Json::object();
        Json document = Json::object();
        document["userId"] = fcmText(userId);
        document["title"] = fcmText(title);
        document["message"] = fcmText(body);
        document["category"] = fcmText(CommunicationCategoryX::uiCategory(category));
        document["notificationType"] = fcmText(categoryName(category));
        document["timestamp"] = fcmText(fcmLocalNowIso());
        document["createdAt"] = platform::cloud::serverTimestamp();
        document["isRead"] = false;
        document["isArchived"] = false;
        document["schoolId"] = schoolId ? fcmText(*schoolId) : Json(nullptr);
        document["data"] = payload;
        document["channel"] = "fcm";
        const auto added = co_await documents->add(QStringLiteral("notifications"), document);
        if (!added) {
            co_return SendResult::fail(added.error().toString());
        }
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
        co_return SendResult::fail(fcmExceptionText(std::current_exception()));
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
        const auto written = co_await documents->set(path, document);
        if (!written) {
            co_return SendResult::fail(written.error().toString());
        }
        co_return SendResult::ok(id);
    } catch (...) {
        co_return SendResult::fail(fcmExceptionText(std::current_exception()));
    }
}

QCoro::Task<void> firebaseMessagingBackgroundHandler(platform::PushMessage message)
{
    const auto core = platform::CloudCore::shared();
    if (core && !core->app()) {
        co_await core->initializeApp();
    }
    const QString title = message.notification ? message.notification->title : QString();
    fcmLog(QStringLiteral("[FCM:background] id=") + message.messageId + QStringLiteral(" title=") + title
           + QStringLiteral(" data=") + QString::fromStdString(fcmDataJson(message.data).dump()));
}

} // namespace veltra::communication
