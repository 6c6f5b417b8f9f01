#pragma once

#include "veltra/platform/platform_error.h"
#include "veltra/platform/service_subscription.h"

#include <QMap>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace veltra::platform {

struct PushNotification
{
    QString title;
    QString body;
};

// One push message as the receiving program sees it.
struct PushMessage
{
    QString messageId;
    // "/topics/<topic>" for a topic message; empty for a message sent to the device token.
    QString from;
    std::optional<PushNotification> notification;
    QMap<QString, QString> data;
    qint64 sentTimeMicros = 0;
};

enum class PushAuthorizationStatus { notDetermined, authorized, denied, provisional };

// Push messaging of this installation: permission, device token, topics and the four ways a message
// reaches the program (foreground listener, opened from its notification, the message that launched the
// program, background handler). Errors: "invalid-argument" (topic name), "unavailable", "permission-denied",
// "not-found".
class PushMessaging
{
public:
    using MessageHandler = std::function<void(const PushMessage &)>;
    using TokenHandler = std::function<void(const QString &)>;

    virtual ~PushMessaging() = default;

    // Topic names: 1 to 900 of the characters a-z, A-Z, 0-9, "-", "_", ".", "~" and "%".
    static bool isValidTopic(const QString &topic);

    virtual QCoro::Task<PlatformResult<PushAuthorizationStatus>> requestPermission(bool alert = true,
                                                                                   bool badge = true,
                                                                                   bool sound = true) = 0;
    virtual PushAuthorizationStatus authorizationStatus() const = 0;
    // Whether a message that arrives in the foreground also shows a desktop notification.
    virtual void setForegroundNotificationPresentationOptions(bool alert, bool badge, bool sound) = 0;

    // The token that addresses this installation; created on first use and kept across restarts.
    virtual QCoro::Task<PlatformResult<QString>> getToken() = 0;
    // Drops the token (and its topics); the next getToken creates a new one and announces it as a refresh.
    virtual QCoro::Task<PlatformResult<void>> deleteToken() = 0;
    virtual ServiceSubscription onTokenRefresh(TokenHandler handler) = 0;

    virtual QCoro::Task<PlatformResult<void>> subscribeToTopic(QString topic) = 0;
    virtual QCoro::Task<PlatformResult<void>> unsubscribeFromTopic(QString topic) = 0;

    // Messages that arrive while the program runs in the foreground.
    virtual ServiceSubscription onMessage(MessageHandler handler) = 0;
    // Messages whose notification the user opened while the program ran.
    virtual ServiceSubscription onMessageOpenedApp(MessageHandler handler) = 0;
    // The message whose notification launched the program, once per run; none otherwise.
    virtual QCoro::Task<PlatformResult<std::optional<PushMessage>>> getInitialMessage() = 0;
    // Called for messages that arrive while the program is in the background (hidden to the tray).
    virtual void setBackgroundMessageHandler(MessageHandler handler) = 0;
};

} // namespace veltra::platform
