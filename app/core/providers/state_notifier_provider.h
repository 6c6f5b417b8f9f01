#pragma once

// StateNotifier<T> and StateNotifierProvider<N, T>: a notifier object owns a state and the operations
// that change it; screens watch the state and call the operations on the notifier.
//
//     class CounterNotifier : public StateNotifier<int>
//     {
//     public:
//         CounterNotifier() : StateNotifier(0) {}
//         void increment() { setState(state() + 1); }
//     };
//     inline const StateNotifierProvider<CounterNotifier, int> counterProvider{
//         "counterProvider", [](Ref &) { return std::make_unique<CounterNotifier>(); }};
//     container.read(counterProvider.notifier()).increment();
//
// Notifiers are QObjects so that their coroutines can hold a QPointer and check it after every co_await.
// When its provider is rebuilt or disposed, the notifier is unmounted (setState no longer reaches the
// container) and deleted once control returns to the event loop.

#include "core/providers/provider.h"

#include <QObject>

namespace veltra::providers {

namespace detail {
template<typename N, typename T> class NotifierElement;
}

template<typename T> class StateNotifier : public QObject
{
public:
    explicit StateNotifier(T initial)
        : m_state(std::move(initial))
    {
    }

    const T &state() const { return m_state; }

    // Stores the new state and, while mounted, lets listeners and dependants know.
    void setState(T next)
    {
        m_state = std::move(next);
        if (m_element) {
            detail::BatchScope batch(m_element->core());
            m_element->setValue(m_state);
        }
    }

    // False once the notifier's provider was rebuilt or disposed.
    bool mounted() const { return m_mounted; }

private:
    template<typename, typename> friend class detail::NotifierElement;

    T m_state;
    detail::ValueElement<T> *m_element = nullptr;
    bool m_mounted = true;
};

namespace detail {

template<typename N, typename T> class NotifierElement : public ValueElement<T>
{
public:
    using Body = std::function<std::unique_ptr<N>(Ref &)>;
    using ValueElement<T>::ValueElement;
    ~NotifierElement() override { release(true); }

    N &instance()
    {
        if (!m_notifier) {
            throwNoNotifier(*this);
        }
        return *m_notifier;
    }

protected:
    void runBuild(Ref &ref) override
    {
        release(false);
        std::unique_ptr<N> created;
        try {
            created = this->template body<Body>()(ref);
            if (!created) {
                throwNoNotifierMade(*this);
            }
        } catch (...) {
            this->setError(std::current_exception());
            return;
        }
        m_notifier = std::move(created);
        StateNotifier<T> &base = *m_notifier;
        base.m_element = this;
        this->setValue(base.state());
    }

    void releaseState(bool containerClosing) override { release(containerClosing); }

private:
    void release(bool now)
    {
        if (!m_notifier) {
            return;
        }
        StateNotifier<T> &base = *m_notifier;
        base.m_element = nullptr;
        base.m_mounted = false;
        if (now) {
            m_notifier.reset();
        } else {
            // The notifier may be the caller of the change that led here: delete it from the event loop.
            m_notifier.release()->deleteLater();
        }
    }

    std::unique_ptr<N> m_notifier;
};

} // namespace detail

template<typename N, typename T>
class StateNotifierProvider
    : public detail::BasicProvider<StateNotifierProvider<N, T>, detail::NotifierElement<N, T>,
                                   std::unique_ptr<N>>
{
    using Base = detail::BasicProvider<StateNotifierProvider<N, T>, detail::NotifierElement<N, T>,
                                       std::unique_ptr<N>>;
    static_assert(std::is_base_of_v<StateNotifier<T>, N>, "the notifier must derive from StateNotifier<T>");

public:
    using Value = T;
    static constexpr detail::Facet facet = detail::Facet::Value;
    using Base::Base;

    T get(detail::ElementBase &element) const
    {
        return static_cast<detail::ValueElement<T> &>(element).value();
    }

    // The notifier object: container.read(provider.notifier()).increment().
    detail::InstanceFacet<StateNotifierProvider> notifier() const { return {*this}; }
};

} // namespace veltra::providers
