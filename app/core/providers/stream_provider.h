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
    using AsyncElement<T>::AsyncElement;

protected:
    void prepareBuild() override { m_subscription.cancel(); }

    void startBuild(Ref &ref, const std::shared_ptr<AsyncToken> &token) override
    {
        std::weak_ptr<AsyncToken> weak = token;
        Stream<T> stream = this->template body<Body>()(ref);
        m_subscription = stream.listen(
            [weak](const T &value) {
                if (auto current = weak.lock()) {
                    AsyncElement<T>::of(*current).settleData(value);
                }
            },
            asyncErrorSink(weak));
    }

    void releaseState(bool containerClosing) override
    {
        m_subscription.cancel();
        AsyncElement<T>::releaseState(containerClosing);
    }

private:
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
        return static_cast<detail::AsyncElement<T> &>(element).value();
    }

    // A task that ends with the stream's next value once loading (or raises its error).
    detail::FutureFacet<StreamProvider> future() const { return {*this}; }
};

} // namespace veltra::providers
