/*
 * Wraps a push messaging service so that its asynchronous calls can be made to fail or wait, with
 * the settings reached through faults(). Handlers are moved on to the inner service, so messages
 * and token refreshes arrive from it directly and no fault delays or drops them on the way. The
 * inner service is used unchecked and must not be null.
 */
#pragma once

#include "veltra/platform/push_messaging.h"
#include "veltra/platform/service_faults.h"

#include <memory>

namespace veltra::platform {

// Push messaging with injected faults in front of another. Listener registration passes through; the calls
// that reach the back end fail or wait as configured.
class FaultyPushMessaging : public PushMessaging
{
public:
    explicit FaultyPushMessaging(std::shared_ptr<PushMessaging> inner);

    ServiceFaults &faults() { return m_faults; }

    QCoro::Task<PlatformResult<PushAuthorizationStatus>> requestPermission(bool alert = true, bool badge = true,
                                                                           bool sound = true) override;
    // Gives the status the inner service holds now, so a requestPermission() that failed by
    // injection is not reflected here.
    PushAuthorizationStatus authorizationStatus() const override { return m_inner->authorizationStatus(); }
    void setForegroundNotificationPresentationOptions(bool alert, bool badge, bool sound) override
    {
        m_inner->setForegroundNotificationPresentationOptions(alert, badge, sound);
    }
    QCoro::Task<PlatformResult<QString>> getToken() override;
    QCoro::Task<PlatformResult<void>> deleteToken() override;
    ServiceSubscription onTokenRefresh(TokenHandler handler) override
    {
        return m_inner->onTokenRefresh(std::move(handler));
    }
    QCoro::Task<PlatformResult<void>> subscribeToTopic(QString topic) override;
    QCoro::Task<PlatformResult<void>> unsubscribeFromTopic(QString topic) override;
    ServiceSubscription onMessage(MessageHandler handler) override { return m_inner->onMessage(std::move(handler)); }
    ServiceSubscription onMessageOpenedApp(MessageHandler handler) override
    {
        return m_inner->onMessageOpenedApp(std::move(handler));
    }
    // The optional inside the result keeps two outcomes apart: no message at all is a success
    // holding nothing, while a failed call is an error.
    QCoro::Task<PlatformResult<std::optional<PushMessage>>> getInitialMessage() override;
    void setBackgroundMessageHandler(MessageHandler handler) override
    {
        m_inner->setBackgroundMessageHandler(std::move(handler));
    }

private:
    std::shared_ptr<PushMessaging> m_inner;
    // Held by value, so the settings belong to this wrapper alone, and a reference taken from
    // faults() is valid only while it lives.
    ServiceFaults m_faults;
};

} // namespace veltra::platform
