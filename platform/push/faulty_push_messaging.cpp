#include "veltra/platform/faulty_push_messaging.h"

namespace veltra::platform {

FaultyPushMessaging::FaultyPushMessaging(std::shared_ptr<PushMessaging> inner)
    : m_inner(std::move(inner))
{
}

QCoro::Task<PlatformResult<PushAuthorizationStatus>> FaultyPushMessaging::requestPermission(bool alert, bool badge,
                                                                                           bool sound)
{
    if (auto fault = co_await m_faults.check()) {
        co_return std::unexpected(*fault);
    }
    auto result = co_await m_inner->requestPermission(alert, badge, sound);
    co_return result;
}

QCoro::Task<PlatformResult<QString>> FaultyPushMessaging::getToken()
{
    if (auto fault = co_await m_faults.check()) {
        co_return std::unexpected(*fault);
    }
    auto result = co_await m_inner->getToken();
    co_return result;
}

QCoro::Task<PlatformResult<void>> FaultyPushMessaging::deleteToken()
{
    if (auto fault = co_await m_faults.check()) {
        co_return std::unexpected(*fault);
    }
    auto result = co_await m_inner->deleteToken();
    co_return result;
}

QCoro::Task<PlatformResult<void>> FaultyPushMessaging::subscribeToTopic(QString topic)
{
    if (auto fault = co_await m_faults.check()) {
        co_return std::unexpected(*fault);
    }
    auto result = co_await m_inner->subscribeToTopic(topic);
    co_return result;
}

QCoro::Task<PlatformResult<void>> FaultyPushMessaging::unsubscribeFromTopic(QString topic)
{
    if (auto fault = co_await m_faults.check()) {
        co_return std::unexpected(*fault);
    }
    auto result = co_await m_inner->unsubscribeFromTopic(topic);
    co_return result;
}

QCoro::Task<PlatformResult<std::optional<PushMessage>>> FaultyPushMessaging::getInitialMessage()
{
    if (auto fault = co_await m_faults.check()) {
        co_return std::unexpected(*fault);
    }
    auto result = co_await m_inner->getInitialMessage();
    co_return result;
}

} // namespace veltra::platform
