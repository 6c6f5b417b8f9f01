#pragma once

// Stream<T>: a source that pushes values over time, the input of a StreamProvider. A stream is a
// subscribe function: listening calls it with a data and an error handler and gets a StreamSubscription
// whose cancel (or destruction) stops the deliveries. Handlers run on the thread that delivers, which for
// the platform services and Qt signals is the UI thread.
//
// Sources: Stream<T>::value (one value at once), Stream<T>::fromSignal (a Qt signal), a StreamController
// (values added by code), or any callback-based listener wrapped in a Stream constructor.

#include "core/providers/async_value.h"

#include <QObject>
#include <QPointer>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace veltra::providers {

class StreamSubscription
{
public:
    StreamSubscription() = default;
    explicit StreamSubscription(std::function<void()> cancel)
        : m_cancel(std::move(cancel))
    {
    }
    StreamSubscription(StreamSubscription &&other) noexcept
        : m_cancel(std::exchange(other.m_cancel, nullptr))
    {
    }
    StreamSubscription &operator=(StreamSubscription &&other) noexcept
    {
        if (this != &other) {
            cancel();
            m_cancel = std::exchange(other.m_cancel, nullptr);
        }
        return *this;
    }
    StreamSubscription(const StreamSubscription &) = delete;
    StreamSubscription &operator=(const StreamSubscription &) = delete;
    ~StreamSubscription() { cancel(); }

    void cancel()
    {
        if (auto cancel = std::exchange(m_cancel, nullptr)) {
            cancel();
        }
    }
    bool isActive() const { return static_cast<bool>(m_cancel); }

private:
    std::function<void()> m_cancel;
};

// The handler, or one that ignores errors when there is none.
std::function<void(const AsyncError &)> orIgnoreErrors(std::function<void(const AsyncError &)> onError);

template<typename T> class Stream
{
public:
    using DataHandler = std::function<void(const T &)>;
    using ErrorHandler = std::function<void(const AsyncError &)>;
    using Subscribe = std::function<StreamSubscription(DataHandler, ErrorHandler)>;

    explicit Stream(Subscribe subscribe)
        : m_subscribe(std::move(subscribe))
    {
    }

    StreamSubscription listen(DataHandler onData, ErrorHandler onError = {}) const
    {
        return m_subscribe(std::move(onData), orIgnoreErrors(std::move(onError)));
    }

    // One value, delivered as soon as somebody listens.
    static Stream value(T value)
    {
        return Stream([value = std::move(value)](DataHandler onData, ErrorHandler) {
            onData(value);
            return StreamSubscription();
        });
    }

    // One error, delivered as soon as somebody listens.
    static Stream error(AsyncError error)
    {
        return Stream([error = std::move(error)](DataHandler, ErrorHandler onError) {
            onError(error);
            return StreamSubscription();
        });
    }

    // Every emission of a Qt signal: T is made from the signal's first argument (T() for a signal without
    // arguments).
    template<typename Sender, typename Signal> static Stream fromSignal(Sender *sender, Signal signal)
    {
        QPointer<Sender> guard(sender);
        return Stream([guard, signal](DataHandler onData, ErrorHandler) {
            if (!guard) {
                return StreamSubscription();
            }
            auto connection = QObject::connect(guard.data(), signal, [onData](const auto &...arguments) {
                onData(fromArguments(arguments...));
            });
            return StreamSubscription([connection] { QObject::disconnect(connection); });
        });
    }

    // The values of this stream turned into U.
    template<typename U, typename F> Stream<U> map(F convert) const
    {
        return Stream<U>([source = *this, convert](typename Stream<U>::DataHandler onData,
                                                   typename Stream<U>::ErrorHandler onError) {
            return source.listen([onData, convert](const T &value) { onData(convert(value)); },
                                 std::move(onError));
        });
    }

private:
    static T fromArguments() { return T(); }
    template<typename First, typename... Rest> static T fromArguments(const First &first, const Rest &...)
    {
        if constexpr (std::is_constructible_v<T, const First &>) {
            return T(first);
        } else {
            return T();
        }
    }

    Subscribe m_subscribe;
};

// A stream fed by code: every add reaches every current listener, in the order they started listening.
template<typename T> class StreamController
{
public:
    Stream<T> stream() const
    {
        std::weak_ptr<State> weak = m_state;
        return Stream<T>(
            [weak](typename Stream<T>::DataHandler onData, typename Stream<T>::ErrorHandler onError) {
                auto state = weak.lock();
                if (!state) {
                    return StreamSubscription();
                }
                const std::uint64_t id = ++state->lastId;
                state->listeners.push_back({id, std::move(onData), std::move(onError)});
                return StreamSubscription([weak, id] {
                    if (auto alive = weak.lock()) {
                        std::erase_if(alive->listeners,
                                      [id](const Listener &listener) { return listener.id == id; });
                    }
                });
            });
    }

    void add(const T &value)
    {
        for (const Listener &listener : snapshot()) {
            if (isListening(listener.id)) {
                listener.onData(value);
            }
        }
    }

    void addError(const AsyncError &error)
    {
        for (const Listener &listener : snapshot()) {
            if (isListening(listener.id)) {
                listener.onError(error);
            }
        }
    }

    int listenerCount() const { return static_cast<int>(m_state->listeners.size()); }

private:
    struct Listener
    {
        std::uint64_t id;
        typename Stream<T>::DataHandler onData;
        typename Stream<T>::ErrorHandler onError;
    };
    struct State
    {
        std::vector<Listener> listeners;
        std::uint64_t lastId = 0;
    };

    std::vector<Listener> snapshot() const { return m_state->listeners; }
    bool isListening(std::uint64_t id) const
    {
        return std::any_of(m_state->listeners.begin(), m_state->listeners.end(),
                           [id](const Listener &listener) { return listener.id == id; });
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace veltra::providers
