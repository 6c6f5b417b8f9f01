#pragma once

#include "core/services/communication/communication_models.h"
#include "veltra/platform/push_messaging.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace veltra::communication {

// The push-message service: this device's token and its topic subscriptions for the signed-in user,
// incoming push messages stored as in-app notifications, and notifications written for one user or queued
// for a broadcast. Each operation completes normally and logs its own failures; the two sending
// operations answer a SendResult.
class FcmService
{
public:
    using MessageHandler = std::function<void(const platform::PushMessage &)>;

    virtual ~FcmService() = default;

    // Sets push messaging up once per run (until it succeeded): permission, token and its refreshes, and
    // the listeners of foreground and opened messages. `onForeground` keeps the previous handler when empty.
    virtual QCoro::Task<void> initialize(MessageHandler onOpened, MessageHandler onForeground = {})
    {
        Q_UNUSED(onOpened);
        Q_UNUSED(onForeground);
        co_return;
    }
    virtual bool isInitialized() const { return false; }

    // This device's push token, once one was obtained.
    virtual std::optional<QString> currentDeviceToken() const = 0;
    // Binds the token to the signed-in user's "users" document (and its "tokens" sub-collection).
    virtual QCoro::Task<void> saveTokenToDatabase(QString token, std::optional<QString> role,
                                                  std::optional<QString> schoolId,
                                                  std::optional<QString> tenantId)
        = 0;
    virtual QCoro::Task<void> subscribeForUser(QString role, std::optional<QString> schoolId) = 0;
    virtual QCoro::Task<void> unsubscribeForUser(QString role, std::optional<QString> schoolId) = 0;
    // Removes this device's token from the signed-in user's documents.
    virtual QCoro::Task<void> clearCurrentDeviceToken() = 0;

    // Marks the signed-in user's unread notifications (of the type, when given) read, except those that
    // name another related user than the given one.
    virtual QCoro::Task<void> markRelatedNotificationsRead(std::optional<QString> type,
                                                           std::optional<QString> relatedUserId)
    {
        Q_UNUSED(type);
        Q_UNUSED(relatedUserId);
        co_return;
    }
    // Writes an in-app notification for one user (the delivery) and its delivery-log entry.
    virtual QCoro::Task<SendResult> sendToUser(QString userId, QString title, QString body,
                                               CommunicationCategory category, std::optional<QString> schoolId,
                                               Json data)
    {
        Q_UNUSED(userId);
        Q_UNUSED(title);
        Q_UNUSED(body);
        Q_UNUSED(category);
        Q_UNUSED(schoolId);
        Q_UNUSED(data);
        co_return SendResult::fail(QStringLiteral("Push messaging is not available"));
    }
    // Queues a broadcast push for the server side.
    virtual QCoro::Task<SendResult> enqueueBroadcast(QString title, QString body, CommunicationCategory category,
                                                     CommunicationAudience audience,
                                                     std::optional<QString> schoolId, Json data)
    {
        Q_UNUSED(title);
        Q_UNUSED(body);
        Q_UNUSED(category);
        Q_UNUSED(audience);
        Q_UNUSED(schoolId);
        Q_UNUSED(data);
        co_return SendResult::fail(QStringLiteral("Push messaging is not available"));
    }
};

// The handler of push messages that arrive while the program is in the background: initialises the default
// cloud app when none is, then prints the message. Background messages are not stored.
QCoro::Task<void> firebaseMessagingBackgroundHandler(platform::PushMessage message);

} // namespace veltra::communication
