#pragma once

// AsyncNotifier<T> and AsyncNotifierProvider<N, T>: a notifier whose state is an AsyncValue<T>. Its build
// coroutine loads the first value (like a FutureProvider); its own operations change the state later,
// usually through guard: loading with the previous value kept, then the operation's value or error.
//
//     class AdmissionsNotifier : public AsyncNotifier<QList<Admission>>
//     {
//     public:
//         QCoro::Task<QList<Admission>> build(Ref ref) override
//         {
//             auto repository = ref.watch(admissionRepositoryProvider);
//             co_return valueOrThrow(co_await repository->getAdmissions());
//         }
//         QCoro::Task<void> create(Admission admission) { co_await guard(createAndReload(admission)); }
//     };
//     inline const AsyncNotifierProvider<AdmissionsNotifier, QList<Admission>> admissionsProvider{
//         "admissionsProvider", [](Ref &) { return std::make_unique<AdmissionsNotifier>(); }};
//
// As with StateNotifier, a rebuild or disposal unmounts the notifier (its state changes no longer reach
// the container, and the result of its build is dropped) and deletes it from the event loop.

#include "core/providers/async_element.h"

#include <QObject>
#include <QPointer>

namespace veltra::providers {

namespace detail {
template<typename N, typename T> class AsyncNotifierElement;
}

template<typename T> class AsyncNotifier : public QObject
{
public:
    // Loads the first state; runs on every build of the provider.
    virtual QCoro::Task<T> build(Ref ref) = 0;

    AsyncValue<T> state() const { return m_element ? m_element->current() : m_lastState; }

    // Replaces the state; a value or an error also ends what `future()` waits for.
    void setState(AsyncValue<T> next)
    {
        if (m_element) {
            m_element->setAsyncState(std::move(next));
        } else {
            m_lastState = std::move(next);
        }
    }

    // Sets loading (keeping the previous value), awaits the operation, then sets its value or its error.
    // Nothing is set once the notifier was unmounted meanwhile.
    QCoro::Task<void> guard(QCoro::Task<T> operation)
    {
        QPointer<AsyncNotifier> self(this);
        setState(AsyncValue<T>::loading().copyWithPrevious(state()));
        std::optional<T> value;
        std::exception_ptr error;
        try {
            value.emplace(co_await operation);
        } catch (...) {
            error = std::current_exception();
        }
        if (!self || !self->mounted()) {
            co_return;
        }
        if (error) {
            self->setState(AsyncValue<T>::error(AsyncError(error)).copyWithPrevious(self->state()));
        } else {
            self->setState(AsyncValue<T>::data(std::move(*value)));
        }
    }

    // False once the provider was rebuilt or disposed.
    bool mounted() const { return m_element != nullptr; }
    // The Ref of the current build (for reads and invalidations inside operations).
    const Ref &ref() const
    {
        if (!m_ref) {
            throw ProviderDisposedError("an AsyncNotifier's Ref was used before its build or after disposal");
        }
        return *m_ref;
    }

private:
    template<typename, typename> friend class detail::AsyncNotifierElement;

    detail::AsyncElement<T> *m_element = nullptr;
    std::optional<Ref> m_ref;
    AsyncValue<T> m_lastState = AsyncValue<T>::loading();
};

namespace detail {

template<typename N, typename T> class AsyncNotifierElement : public AsyncElement<T>
{
public:
    using Body = std::function<std::unique_ptr<N>(Ref &)>;
    using AsyncElement<T>::AsyncElement;
    ~AsyncNotifierElement() override { release(true); }

    N &instance()
    {
        if (!m_notifier) {
            throwNoNotifier(*this);
        }
        return *m_notifier;
    }

protected:
    void prepareBuild() override { release(false); }

    void startBuild(Ref &ref, const std::shared_ptr<AsyncToken> &token) override
    {
        std::unique_ptr<N> created = this->template body<Body>()(ref);
        if (!created) {
            throwNoNotifierMade(*this);
        }
        m_notifier = std::move(created);
        AsyncNotifier<T> &base = *m_notifier;
        base.m_element = this;
        base.m_ref = ref;
        this->drive(driveFuture<T>(base.build(ref), token));
    }

    void releaseState(bool containerClosing) override
    {
        release(containerClosing);
        AsyncElement<T>::releaseState(containerClosing);
    }

private:
    void release(bool now)
    {
        if (!m_notifier) {
            return;
        }
        AsyncNotifier<T> &base = *m_notifier;
        if (this->hasValue()) {
            base.m_lastState = this->value();
        }
        base.m_element = nullptr;
        base.m_ref.reset();
        if (now) {
            m_notifier.reset();
        } else {
            m_notifier.release()->deleteLater();
        }
    }

    std::unique_ptr<N> m_notifier;
};

} // namespace detail

template<typename N, typename T>
class AsyncNotifierProvider
    : public detail::BasicProvider<AsyncNotifierProvider<N, T>, detail::AsyncNotifierElement<N, T>,
                                   std::unique_ptr<N>>
{
    using Base = detail::BasicProvider<AsyncNotifierProvider<N, T>, detail::AsyncNotifierElement<N, T>,
                                       std::unique_ptr<N>>;
    static_assert(std::is_base_of_v<AsyncNotifier<T>, N>, "the notifier must derive from AsyncNotifier<T>");

public:
    using Value = AsyncValue<T>;
    static constexpr detail::Facet facet = detail::Facet::Value;
    using Base::Base;

    AsyncValue<T> get(detail::ElementBase &element) const
    {
        return static_cast<detail::AsyncElement<T> &>(element).value();
    }

    // The notifier object: co_await container.read(provider.notifier()).create(admission).
    detail::InstanceFacet<AsyncNotifierProvider> notifier() const { return {*this}; }
    // Awaitable: the value once the current loading has ended (or its error, raised).
    detail::FutureFacet<AsyncNotifierProvider> future() const { return {*this}; }
};

} // namespace veltra::providers
