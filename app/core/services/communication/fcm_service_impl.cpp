/*
 * Binds this device's push token to the signed-in user, keeps the device on that user's topics and
 * passes arriving push messages to the program's handlers. initialize stores the handlers, asks
 * for permission, fetches the token and registers the listeners; from then on refreshed tokens go
 * to saveTokenToDatabase, and foreground and opened messages to handleForeground and handleOpened.
 * Subscribing and unsubscribing both take their topics from topicsFor, so they name them alike.
 * m_token holds the latest token from initialize or a refresh, and clearCurrentDeviceToken removes
 * that one. Callbacks hold the service weakly and give up once it is gone.
 */
#include "core/services/communication/fcm_service_impl.h"
#include "core/services/communication/fcm_service_support.h"

#include "core/services/communication/communication_config_repository.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/platform/access_control.h"
#include "veltra/platform/access_rules.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/failure_watch.h"
#include "veltra/platform/identity.h"

#include <QDebug>
#include <QTimer>

#include <exception>

namespace veltra::communication {

namespace fcm_support {

// Converts Qt's UTF-16 text to the UTF-8 std::string that Json stores. A null QString becomes
// empty text, not a JSON null.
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

void fcmLog(const QString &line)
{
    // Without noquote, qDebug would quote and escape the text, and the two-line message of a
    // failed initialize would lose its line break.
    qDebug().noquote() << line;
}

} // namespace fcm_support

using fcm_support::fcmDataJson;
using fcm_support::fcmLocalNowIso;
using fcm_support::fcmLog;
using fcm_support::fcmText;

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
    // Shares the final return, so a value outside the enumeration is also reported as
    // notDetermined.
    case platform::PushAuthorizationStatus::notDetermined:
        break;
    }
    return QStringLiteral("notDetermined");
}

// Whether the account reads the communication configuration its topics are named by: the platform's (every
// signed-in account's) without a school; its school's own only as one of its administrators or the operator,
// whose channel settings they are. Every other member's device takes the default prefix of the school's topics.
bool fcmReadsSchoolConfig(const QString &role, const std::optional<QString> &schoolId)
{
    if (!schoolId || schoolId->isEmpty()) {
        return true;
    }
    Json profile = Json::object();
    profile["role"] = role.toStdString();
    const platform::AccessSubject subject = platform::accessSubjectOfProfile(QString(), profile);
    return subject.hasAnyRole(QStringLiteral("admins superadmin"));
}

// The prefix of the school's configured topics where the account reads that configuration, else the default
// "school".
QCoro::Task<QString> configuredTopicPrefix(std::shared_ptr<CommunicationConfigRepository> configRepository,
                                           QString role, std::optional<QString> schoolId)
{
    // The role is checked before the read, so a member who may not see the school's configuration
    // causes no request. A null repository or a failed read also ends in the default.
    if (configRepository && fcmReadsSchoolConfig(role, schoolId)) {
        const auto config = co_await configRepository->getConfig(schoolId);
        if (config) {
            co_return config->fcm.topicPrefix;
        }
    }
    co_return QStringLiteral("school");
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
    // An empty uid counts as nobody, because callers build document paths from it.
    if (!user || user->uid.isEmpty()) {
        return std::nullopt;
    }
    return user->uid;
}

// Tests the prefix on the topic without a role. For prefix "campus" and school "s1" the rules are
// asked about "campus_s1"; the answer is "campus" if they allow it, else "school".
QString FcmServiceImpl::schoolTopicPrefix(const QString &prefix, const QString &schoolId)
{
    return platform::AccessRules::isSchoolTopic(schoolId, prefix + QLatin1Char('_') + schoolId) ? prefix
                                                                                               : QStringLiteral("school");
}

// With prefix "school", role "teacher" and school "s1" the list is all_users, role_teacher,
// school_s1, school_s1_teacher, provided the rules accept the last two. A missing or empty school
// leaves just the first two.
QStringList FcmServiceImpl::topicsFor(const QString &prefix, const QString &role,
                                      const std::optional<QString> &schoolId)
{
    // The platform's topics (the operator sends to them), then the school's: only those that the access rules
    // let the school send to. A prefix they refuse (a platform word, or not one word) falls back to the default.
    QStringList topics {QStringLiteral("all_users"), QStringLiteral("role_") + role};
    if (schoolId && !schoolId->isEmpty()) {
        const QString word = schoolTopicPrefix(prefix, *schoolId);
        for (const QString &topic : {word + QLatin1Char('_') + *schoolId,
                                     word + QLatin1Char('_') + *schoolId + QLatin1Char('_') + role}) {
            // schoolTopicPrefix checked only the topic without a role, so the complete names are
            // checked here; a refused role topic is dropped without losing the other.
            if (platform::AccessRules::isSchoolTopic(*schoolId, topic)) {
                topics << topic;
            }
        }
    }
    topics.removeDuplicates();
    return topics;
}

// m_initialized is set as the last step, so a call that ended early or failed can be repeated.
// Once it is set, a further call returns before touching the handlers, and the ones it passes are
// ignored.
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
    // The service may be destroyed while this coroutine is suspended. The dependencies needed
    // before the first lock are therefore copied to locals, and after the first co_await members
    // are reached through a locked pointer.
    const std::weak_ptr<FcmServiceImpl> weak = weak_from_this();
    const auto messaging = m_deps.messaging;
    const auto configRepository = m_deps.config;
    try {
        // The platform's configuration is its signed-in accounts' to read: a program that starts on its
        // sign-in screen asks nothing of it.
        if (configRepository && signedInUid()) {
            // The answer affects nothing but the log line: a disabled configuration or a failed
            // read does not stop the setup.
            const auto config = co_await configRepository->getConfig(std::nullopt);
            if (config && !config->fcm.enabled) {
                fcmLog(QStringLiteral("[FCM] communication_config.fcm.enabled=false — still initializing (signup / "
                                      "system notifications stay on)"));
            }
        }
        const auto permission = co_await messaging->requestPermission(true, true, true);
        if (!permission) {
            // Hands a failed request to the catch block, which ends the setup. A user's refusal is
            // no failure here: it arrives as the value denied, is logged, and the setup goes on.
            throw std::runtime_error(permission.error().toString().toStdString());
        }
        fcmLog(QStringLiteral("[FCM] permission=") + fcmPermissionText(*permission));
        messaging->setForegroundNotificationPresentationOptions(true, true, true);

        const auto token = co_await messaging->getToken();
        auto self = weak.lock();
        if (!self) {
            co_return;
        }
        // Having no token does not end the setup, since the refresh listener registered below can
        // still bring one.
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
        // The listeners capture a weak pointer because the service owns their subscriptions; a
        // strong one could keep the service alive through its own callbacks.
        self->m_tokenSubscription = messaging->onTokenRefresh([weak](const QString &fresh) {
            if (const auto service = weak.lock()) {
                service->m_token = fresh;
                // The callback cannot await, so the save runs detached. It may outlive the locked
                // pointer, because saveTokenToDatabase takes its arguments by value and reads
                // members only before its first co_await.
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
        // The first test is whether the call succeeded, the second whether a message launched the
        // program.
        if (initial && *initial) {
            const platform::PushMessage launched = **initial;
            fcmLog(QStringLiteral("[FCM:terminated-open] ") + launched.messageId);
            // The delay, 600 ms by default, does not hold up the setup. Service and handler are
            // checked when the timer fires, as the service may be gone by then.
            QTimer::singleShot(self->m_deps.launchMessageDelay, [weak, launched] {
                if (const auto service = weak.lock(); service && service->m_onOpened) {
                    service->m_onOpened(launched);
                }
            });
        }
        self->m_initialized = true;
    } catch (...) {
        const QString error = detail::describeException(std::current_exception());
        fcmLog(QStringLiteral("[FCM] initialize failed: ") + error + QLatin1Char('\n')
               + QStringLiteral("(no stack trace)"));
        // The failure may have come after listeners were registered. As m_initialized is still
        // false, a later initialize registers new ones, and leftovers could then handle a message
        // twice.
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
    // The coroutine lambda captures nothing: parameters taken by value live in the coroutine's
    // frame, whereas captures would die with the lambda object when handleForeground returns,
    // possibly while the coroutine still waits.
    auto persistThenHand = [](std::weak_ptr<FcmServiceImpl> weak, platform::PushMessage message) -> QCoro::Task<void> {
        auto service = weak.lock();
        if (!service) {
            co_return;
        }
        // Storing comes before the handler, so the handler can already find the notification. A
        // store failure is logged there and the handler still runs.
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

QCoro::Task<void> FcmServiceImpl::saveTokenToDatabase(QString token, std::optional<QString> role,
                                                      std::optional<QString> schoolId,
                                                      std::optional<QString> tenantId)
{
    // Copied out before the first co_await, and no member is used after it; this lets the writes
    // finish even if the service is destroyed meanwhile.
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
    // The school stands in for a missing tenant: school "s1" alone gives tenantId "s1". With
    // neither, the field is left out.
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
    // The token is the last path segment, so text that gives no valid document path is caught
    // before the store is called. "a/b", for example, would make five segments, while documents
    // have an even number.
    if (!platform::documentpath::isDocumentPath(tokenPath)) {
        fcmLog(QStringLiteral("[FCM] saveToken failed: invalid-argument: the token cannot name a document"));
        co_return;
    }
    // Written before the profile, so that a failure here does not leave the profile naming a token
    // without a document.
    const auto tokenWritten = co_await documents->set(tokenPath, tokenDocument, platform::SetOptions {true});
    if (!tokenWritten) {
        fcmLog(QStringLiteral("[FCM] saveToken failed: ") + tokenWritten.error().toString());
        co_return;
    }
    // The profile carries the device's token once it exists: a sign-up's account is signed in a moment before
    // its profile is written, and a profile is made by sign-up alone (the next binding writes the fields).
    const auto profile = co_await documents->get(userPath);
    if (!profile || !profile->exists) {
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
    // A copy, so that a refresh during the awaits cannot change which token is removed. m_token is
    // kept, and currentDeviceToken goes on answering it.
    const std::optional<QString> token = m_token;
    if (!uid || !documents || !token || token->isEmpty()) {
        co_return;
    }
    const QString userPath = QStringLiteral("users/") + *uid;
    // If this removal fails, the profile keeps its fields and still matches the remaining token
    // document.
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
        const QString unwritten = QStringLiteral("[FCM] clear token failed: ") + written.error().toString();
        platform::noteWatchedFailure(unwritten);
        fcmLog(unwritten);
    }
}

QCoro::Task<void> FcmServiceImpl::subscribeForUser(QString role, std::optional<QString> schoolId)
{
    const auto messaging = m_deps.messaging;
    if (!messaging) {
        co_return;
    }
    const QString prefix = co_await configuredTopicPrefix(m_deps.config, role, schoolId);
    // Stops at the first failure, leaving the topics before it subscribed.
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
    // Every topic is tried, of the school's configured prefix and of the default one: a device must not stay
    // on a school's topics after its user signed out.
    const QString prefix = co_await configuredTopicPrefix(m_deps.config, role, schoolId);
    QStringList topics = topicsFor(prefix, role, schoolId);
    // For configured prefix "campus", role "teacher" and school "s1" this adds school_s1 and
    // school_s1_teacher to the four topics already listed, six after duplicates are removed. With
    // prefix "school" the list stays at four.
    topics << topicsFor(QStringLiteral("school"), role, schoolId);
    topics.removeDuplicates();
    for (const QString &topic : std::as_const(topics)) {
        const auto unsubscribed = co_await messaging->unsubscribeFromTopic(topic);
        if (!unsubscribed) {
            fcmLog(QStringLiteral("[FCM] unsubscribe failed: ") + unsubscribed.error().toString());
        }
    }
}

} // namespace veltra::communication
