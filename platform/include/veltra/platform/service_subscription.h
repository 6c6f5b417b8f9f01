#pragma once

#include <functional>
#include <utility>

namespace veltra::platform {

// The handle of one listener registered with a platform service. The listener stays registered while the
// handle lives; destroying or cancelling the handle removes it. Movable, not copyable.
class ServiceSubscription
{
public:
    ServiceSubscription() = default;
    explicit ServiceSubscription(std::function<void()> cancel)
        : m_cancel(std::move(cancel))
    {
    }
    ServiceSubscription(const ServiceSubscription &) = delete;
    ServiceSubscription &operator=(const ServiceSubscription &) = delete;
    ServiceSubscription(ServiceSubscription &&other) noexcept
        : m_cancel(std::exchange(other.m_cancel, nullptr))
    {
    }
    ServiceSubscription &operator=(ServiceSubscription &&other) noexcept
    {
        if (this != &other) {
            cancel();
            m_cancel = std::exchange(other.m_cancel, nullptr);
        }
        return *this;
    }
    ~ServiceSubscription() { cancel(); }

    bool isActive() const { return static_cast<bool>(m_cancel); }
    void cancel()
    {
        if (auto cancel = std::exchange(m_cancel, nullptr)) {
            cancel();
        }
    }

private:
    std::function<void()> m_cancel;
};

} // namespace veltra::platform
