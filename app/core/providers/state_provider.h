#pragma once

// StateProvider<T>: a value that code sets from outside, starting from what its body returns.
//
//     inline const StateProvider<QString> searchTextProvider{"searchTextProvider", [](Ref &) { return
//     QString(); }}; container.read(searchTextProvider.notifier()).setState(QStringLiteral("asha"));
//
// When the body watches other providers, a change of those resets the state to the body's new result.

#include "core/providers/provider.h"

namespace veltra::providers {

template<typename T> class StateController;

namespace detail {

template<typename T> class StateProviderElement : public ValueElement<T>
{
public:
    using Body = std::function<T(Ref &)>;
    StateProviderElement(ContainerCore &core, std::shared_ptr<const void> body)
        : ValueElement<T>(core, std::move(body))
        , m_controller(*this)
    {
    }

    StateController<T> &instance() { return m_controller; }

protected:
    void runBuild(Ref &ref) override
    {
        this->storeResultOf([&] { return this->template body<Body>()(ref); });
    }

private:
    StateController<T> m_controller;
};

} // namespace detail

// Reads and writes the state of a StateProvider. Valid while its provider lives in the container.
template<typename T> class StateController
{
public:
    explicit StateController(detail::ValueElement<T> &element)
        : m_element(element)
    {
    }
    StateController(const StateController &) = delete;
    StateController &operator=(const StateController &) = delete;

    const T &state() const { return m_element.value(); }

    // Stores the new state; listeners and dependants hear of it when it differs from the current one.
    void setState(T next)
    {
        detail::BatchScope batch(m_element.core());
        m_element.setValue(std::move(next));
    }

    template<typename F> void update(F &&change) { setState(std::forward<F>(change)(state())); }

private:
    detail::ValueElement<T> &m_element;
};

template<typename T>
class StateProvider : public detail::BasicProvider<StateProvider<T>, detail::StateProviderElement<T>, T>
{
    using Base = detail::BasicProvider<StateProvider<T>, detail::StateProviderElement<T>, T>;

public:
    using Value = T;
    static constexpr detail::Facet facet = detail::Facet::Value;
    using Base::Base;

    T get(detail::ElementBase &element) const
    {
        return static_cast<detail::ValueElement<T> &>(element).value();
    }

    // The controller that sets the state: container.read(provider.notifier()).setState(value).
    detail::InstanceFacet<StateProvider> notifier() const { return {*this}; }

    Override overrideWithValue(T initial) const
    {
        return this->overrideWith([initial](Ref &) { return initial; });
    }
};

} // namespace veltra::providers
