#pragma once

#include "veltra/platform/push_messaging.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <map>
#include <memory>

namespace veltra::platform {

namespace detail {
class SqliteConnection;
}

// The sending side of push messages on this machine: a message addressed to a device token, or to a topic
// (delivered to every token subscribed at the time of sending), is put into the inbox of each addressed
// installation in the shared back-end database, where the receiving program picks it up.
class PushHub
{
public:
    // The inbox stays bounded: each token keeps its newest kMaxInboxPerToken messages, none older than
    // kInboxRetentionDays, and a message no inbox holds any more is dropped.
    static constexpr int kMaxInboxPerToken = 500;
    static constexpr qint64 kInboxRetentionDays = 28;

    // `databasePath` empty: BackendFolders::cloudDatabase().
    explicit PushHub(QString databasePath = {});
    ~PushHub();

    // Answers the new message id. Errors: "not-found" (no installation has that token), "invalid-argument"
    // (topic name), "unavailable".
    PlatformResult<QString> sendToToken(const QString &token, PushMessage message);
    // Answers the new message id; a topic without subscribers accepts the message and delivers it nowhere.
    PlatformResult<QString> sendToTopic(const QString &topic, PushMessage message);

private:
    PlatformResult<detail::SqliteConnection *> database();
    PlatformResult<QString> send(const QString &from, const QStringList &tokens, PushMessage message);

    QString m_databasePath;
    std::unique_ptr<detail::SqliteConnection> m_db;
};

struct HubPushMessagingOptions
{
    // Empty: BackendFolders::cloudDatabase().
    QString databasePath;
    // Keeps this installation's token across restarts. Empty: "push/installation.json".
    QString stateFile;
    // How often the inbox is checked while anybody listens.
    std::chrono::milliseconds pollInterval {500};
    // The message whose notification launched the program (the runner passes it on). Empty: the
    // environment variable VELTRA_PUSH_LAUNCH_MESSAGE, if set.
    QString launchMessageId;
};

// The receiving side: this installation's token, topics and inbox in the shared back-end database.
class HubPushMessaging : public PushMessaging
{
public:
    explicit HubPushMessaging(HubPushMessagingOptions options = {});
    ~HubPushMessaging() override;

    QCoro::Task<PlatformResult<PushAuthorizationStatus>> requestPermission(bool alert = true, bool badge = true,
                                                                           bool sound = true) override;
    PushAuthorizationStatus authorizationStatus() const override { return m_status; }
    void setForegroundNotificationPresentationOptions(bool alert, bool badge, bool sound) override;
    QCoro::Task<PlatformResult<QString>> getToken() override;
    QCoro::Task<PlatformResult<void>> deleteToken() override;
    ServiceSubscription onTokenRefresh(TokenHandler handler) override;
    QCoro::Task<PlatformResult<void>> subscribeToTopic(QString topic) override;
    QCoro::Task<PlatformResult<void>> unsubscribeFromTopic(QString topic) override;
    ServiceSubscription onMessage(MessageHandler handler) override;
    ServiceSubscription onMessageOpenedApp(MessageHandler handler) override;
    QCoro::Task<PlatformResult<std::optional<PushMessage>>> getInitialMessage() override;
    void setBackgroundMessageHandler(MessageHandler handler) override;

    // The desktop shell tells whether the program is in the background (hidden to the tray).
    void setAppInBackground(bool background) { m_background = background; }
    bool showsForegroundNotifications() const { return m_foregroundAlert; }
    // The user opened the notification of a message delivered here. "not-found" for any other message.
    PlatformResult<void> openMessage(const QString &messageId);
    // Checks the inbox now; answers how many messages were handed out.
    PlatformResult<int> pollNow();

private:
    PlatformResult<detail::SqliteConnection *> database();
    PlatformResult<QString> ensureToken();
    void saveState();
    void updatePolling();
    template<typename Handler, typename Value>
    void deliver(std::map<int, std::shared_ptr<Handler>> &handlers, const Value &value);

    HubPushMessagingOptions m_options;
    std::unique_ptr<detail::SqliteConnection> m_db;
    QString m_token;
    bool m_hadToken = false;
    PushAuthorizationStatus m_status = PushAuthorizationStatus::notDetermined;
    bool m_foregroundAlert = false;
    bool m_background = false;
    bool m_initialAnswered = false;
    int m_nextHandler = 1;
    std::map<int, std::shared_ptr<MessageHandler>> m_messageHandlers;
    std::map<int, std::shared_ptr<MessageHandler>> m_openedHandlers;
    std::map<int, std::shared_ptr<TokenHandler>> m_tokenHandlers;
    MessageHandler m_backgroundHandler;
    QTimer m_timer;
};

} // namespace veltra::platform
