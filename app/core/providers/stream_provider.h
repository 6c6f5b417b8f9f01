#pragma once

// StreamProvider<T>: the latest value of a Stream<T>, as an AsyncValue<T>. Loading until the first value;
// every later value or error replaces the state (an error keeps the previous value). A rebuild cancels the
// old subscription and listens to the new stream, keeping the previous value while loading.
//
//     inline const StreamProvider<QList<AppNotification>> notificationsStreamProvider{
//         "notificationsStreamProvider", [](Ref &ref) {
//             auto user = ref.watch(authProvider);
//             return user ? repository->watchUserNotifications(user->uid) : Stream<...>::value({});
//         }};

#include "core/providers/async_element.h"
#include "core/providers/stream.h"

namespace veltra::providers {

namespace detail {

template<typename T> class StreamElement : public AsyncElement<T>
{
public:
    using Body = std::function<Stream<T>(Ref &)>;
    StreamElement(ContainerCore &core, std::shared_ptr<const Body> body)
        : AsyncElement<T>(core)
        , m_body(std::move(body))
    {
    }

protected:
    void runBuild(Ref &ref) override
    {
        m_subscription.cancel();
        auto token = this->beginAsyncBuild();
        std::weak_ptr<typename AsyncElement<T>::Token> weak = token;
        try {
            Stream<T> stream = (*m_body)(ref);
            m_subscription = stream.listen(
                [weak](const T &value) {
                    if (auto current = weak.lock()) {
                        current->element->settleData(value);
                    }
                },
                [weak](const AsyncError &error) {
                    if (auto current = weak.lock()) {
                        current->element->settleError(error.exception());
                    }
                });
        } catch (...) {
            this->settleError(std::current_exception());
        }
        this->endAsyncBuild();
    }

    void releaseState(bool containerClosing) override
    {
        m_subscription.cancel();
        AsyncElement<T>::releaseState(containerClosing);
    }

private:
    std::shared_ptr<const Body> m_body;
    StreamSubscription m_subscription;
};

} // namespace detail

template<typename T>
class StreamProvider : public detail::BasicProvider<StreamProvider<T>, detail::StreamElement<T>, Stream<T>>
{
    using Base = detail::BasicProvider<StreamProvider<T>, detail::StreamElement<T>, Stream<T>>;

public:
    using Value = AsyncValue<T>;
    static constexpr detail::Facet facet = detail::Facet::Value;
    using Base::Base;

    AsyncValue<T> get(detail::ElementBase &element) const
    {
        return static_cast<detail::ValueElement<AsyncValue<T>> &>(element).value();
    }

    // A task that ends with the stream's next value once loading (or raises its error).
    detail::FutureFacet<StreamProvider> future() const { return {*this}; }
};

} // namespace veltra::providers
