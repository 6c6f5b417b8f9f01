#pragma once

// FutureProvider<T>: a value that a coroutine produces. Its state is an AsyncValue<T>: loading until the
// task ends, then data or error; a rebuild goes back to loading and keeps the previous value.
//
//     inline const auto studentCountProvider = FutureProvider<int>::family<QString>(
//         "studentCountProvider", [](Ref ref, QString schoolId) -> QCoro::Task<int> {
//             auto repository = ref.watch(studentRepositoryProvider);   // watch before the first co_await
//             co_return valueOrThrow(co_await repository->countStudents(schoolId));
//         });
//
// Coroutine bodies take the Ref and the family argument by value and must not capture anything. Note that
// QCoro moves from an lvalue given to co_return: `co_return m_cache;` empties m_cache; return a copy. Watch
// dependencies before the first co_await where possible. The result of a build that was discarded in the
// meantime (the provider was invalidated or a watched provider changed) is ignored: it never overwrites
// the newer state. `co_await provider.future()` gives the value of the current loading.

#include "core/providers/async_element.h"

namespace veltra::providers {

namespace detail {

template<typename T> class FutureElement : public AsyncElement<T>
{
public:
    using Body = std::function<QCoro::Task<T>(Ref &)>;
    using AsyncElement<T>::AsyncElement;

protected:
    void startBuild(Ref &ref, const std::shared_ptr<AsyncToken> &token) override
    {
        this->drive(driveFuture<T>(this->template body<Body>()(ref), token));
    }
};

} // namespace detail

template<typename T>
class FutureProvider
    : public detail::BasicProvider<FutureProvider<T>, detail::FutureElement<T>, QCoro::Task<T>>
{
    using Base = detail::BasicProvider<FutureProvider<T>, detail::FutureElement<T>, QCoro::Task<T>>;

public:
    using Value = AsyncValue<T>;
    static constexpr detail::Facet facet = detail::Facet::Value;
    using Base::Base;

    AsyncValue<T> get(detail::ElementBase &element) const
    {
        return static_cast<detail::AsyncElement<T> &>(element).value();
    }

    // Awaitable: the provider's value once it has loaded (or its error, raised).
    detail::FutureFacet<FutureProvider> future() const { return {*this}; }
};

} // namespace veltra::providers
