/*
 * Wraps another PushMessaging and puts m_faults.guard() in front of its asynchronous calls. Each
 * method hands the guard a lambda holding the real call instead of calling m_inner itself, so the
 * inner service is reached only when that lambda runs.
 */
#include "veltra/platform/faulty_push_messaging.h"

namespace veltra::platform {

FaultyPushMessaging::FaultyPushMessaging(std::shared_ptr<PushMessaging> inner)
    : m_inner(std::move(inner))
{
}

QCoro::Task<PlatformResult<PushAuthorizationStatus>> FaultyPushMessaging::requestPermission(bool alert, bool badge,
                                                                                           bool sound)
{
    return m_faults.guard([=, this] { return m_inner->requestPermission(alert, badge, sound); });
}

QCoro::Task<PlatformResult<QString>> FaultyPushMessaging::getToken()
{
    return m_faults.guard([=, this] { return m_inner->getToken(); });
}

QCoro::Task<PlatformResult<void>> FaultyPushMessaging::deleteToken()
{
    return m_faults.guard([=, this] { return m_inner->deleteToken(); });
}

// The capture copies the topic, so the lambda does not depend on this method's parameter. The
// object itself is captured as a pointer and must still exist when the lambda runs.
QCoro::Task<PlatformResult<void>> FaultyPushMessaging::subscribeToTopic(QString topic)
{
    return m_faults.guard([=, this] { return m_inner->subscribeToTopic(topic); });
}

QCoro::Task<PlatformResult<void>> FaultyPushMessaging::unsubscribeFromTopic(QString topic)
{
    return m_faults.guard([=, this] { return m_inner->unsubscribeFromTopic(topic); });
}

QCoro::Task<PlatformResult<std::optional<PushMessage>>> FaultyPushMessaging::getInitialMessage()
{
    return m_faults.guard([=, this] { return m_inner->getInitialMessage(); });
}

} // namespace veltra::platform
