#pragma once

#include "veltra/platform/push_messaging.h"

#include <memory>

namespace veltra::platform {

class RemoteBackend;

// Push messaging through a shared back-end server. The installation's token is made here (random, kept in
// "push/remote_installation.json") and bound on the server to the account that subscribes with it; topics
// are kept on the server, which checks them by the access rules. While anybody listens, the desktop's live
// connection to the server (the one its document listeners use) attaches the token and receives its
// messages, those that waited while the desktop was away first.
class RemotePushMessaging : public PushMessaging
{
public:
    // `stateFile` empty: "push/remote_installation.json" in the application folder.
    explicit RemotePushMessaging(std::shared_ptr<RemoteBackend> backend, QString stateFile = {});
    ~RemotePushMessaging() override;

    QCoro::Task<PlatformResult<PushAuthorizationStatus>> requestPermission(bool alert = true, bool badge = true,
                                                                           bool sound = true) override;
    PushAuthorizationStatus authorizationStatus() const override;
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
    void setAppInBackground(bool background);
    // Whether the live connection has attached this installation's token (tests wait for it).
    bool isReceiving() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// Sends a message to a topic of a school through the server, which decides whether the signed-in caller
// may (AccessRules::maySendToTopic). Answers the message's id.
QCoro::Task<PlatformResult<QString>> sendToTopicThroughServer(std::shared_ptr<RemoteBackend> backend, QString schoolId,
                                                              QString topic, PushMessage message);

} // namespace veltra::platform
