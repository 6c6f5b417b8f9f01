#pragma once

// The element shared by FutureProvider and StreamProvider: an AsyncValue state that results of the
// current build settle, while results of discarded builds are ignored.

#include "core/providers/async_value.h"
#include "core/providers/provider.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <QCoro/QCoroTask>

#include <coroutine>

namespace veltra::providers::detail {

// The outcome that `future()` waits for: the first value or error after loading.
template<typename T> struct Completion
{
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    std::vector<std::coroutine_handle<>> waiters;

    void resolve(std::optional<T> result, std::exception_ptr failure)
    {
        if (done) {
            return;
        }
        done = true;
        value = std::move(result);
        error = std::move(failure);
        // Waiters go on from the event loop, never inside the container's delivery.
        for (std::coroutine_handle<> waiter : std::exchange(waiters, {})) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        }
    }
};

// What `provider.future()` gives: co_await it (or QCoro::waitFor it) for the value of the current
// loading; a failed loading raises its error.
template<typename T> class FutureAwaitable
{
public:
    explicit FutureAwaitable(std::shared_ptr<Completion<T>> completion)
        : m_completion(std::move(completion))
    {
    }

    bool await_ready() const noexcept { return m_completion->done; }
    void await_suspend(std::coroutine_handle<> waiter) { m_completion->waiters.push_back(waiter); }
    T await_resume() const
    {
        if (m_completion->error) {
            std::rethrow_exception(m_completion->error);
        }
        return *m_completion->value;
    }

private:
    std::shared_ptr<Completion<T>> m_completion;
};

template<typename T> class AsyncElement : public ValueElement<AsyncValue<T>>
{
public:
    using ValueElement<AsyncValue<T>>::ValueElement;
    ~AsyncElement() override { abandonCompletion(); }

    // Ties a result to the build that asked for it; once the element is rebuilt or disposed, the token
    // expires and the result is dropped.
    struct Token
    {
        AsyncElement *element;
    };

    // Waits for the current loading to end: the value, or the error raised.
    FutureAwaitable<T> future()
    {
        if (!m_completion) {
            m_completion = std::make_shared<Completion<T>>();
        }
        if (!m_completion->done && this->hasValue()) {
            const AsyncValue<T> &state = this->value();
            if (state.isData()) {
                m_completion->resolve(*state.valueOrPrevious(), nullptr);
            } else if (state.kind() == AsyncValue<T>::Kind::Error) {
                m_completion->resolve(std::nullopt, state.error()->exception());
            }
        }
        return FutureAwaitable<T>(m_completion);
    }

    void settleData(T value)
    {
        if (m_inBuild) {
            m_syncResult = AsyncValue<T>::data(std::move(value));
            return;
        }
        BatchScope batch(this->core());
        auto next = AsyncValue<T>::data(std::move(value));
        if (m_completion) {
            m_completion->resolve(*next.valueOrPrevious(), nullptr);
        }
        this->setValue(std::move(next));
    }

    void settleError(std::exception_ptr error)
    {
        if (m_inBuild) {
            m_syncResult = AsyncValue<T>::error(AsyncError(error));
            return;
        }
        BatchScope batch(this->core());
        if (m_completion) {
            m_completion->resolve(std::nullopt, error);
        }
        this->setValue(AsyncValue<T>::error(AsyncError(error)).copyWithPrevious(current()));
    }

    // Sets a state chosen by a notifier: a value or an error settles the current loading.
    void setAsyncState(AsyncValue<T> next)
    {
        if (next.isData()) {
            settleData(*next.valueOrPrevious());
        } else if (next.kind() == AsyncValue<T>::Kind::Error) {
            settleError(next.error()->exception());
        } else if (m_inBuild) {
            m_syncResult.reset();
        } else {
            BatchScope batch(this->core());
            this->setValue(std::move(next));
        }
    }

    AsyncValue<T> current() const { return this->hasValue() ? this->value() : AsyncValue<T>::loading(); }

protected:
    // Starts a build: results of earlier builds no longer count.
    std::shared_ptr<Token> beginAsyncBuild()
    {
        if (m_completion && m_completion->done) {
            m_completion.reset();
        }
        m_token = std::make_shared<Token>(Token {this});
        m_inBuild = true;
        m_syncResult.reset();
        return m_token;
    }

    // Ends a build: a result that arrived during it is the new state, otherwise the state is loading
    // with the previous value kept.
    void endAsyncBuild()
    {
        m_inBuild = false;
        if (m_syncResult) {
            AsyncValue<T> result = std::move(*m_syncResult);
            m_syncResult.reset();
            if (m_completion) {
                m_completion->resolve(result.valueOrPrevious(),
                                      result.hasError() ? result.error()->exception() : nullptr);
            }
            this->setValue(result.copyWithPrevious(current()));
            return;
        }
        this->setValue(AsyncValue<T>::loading().copyWithPrevious(current(), this->isRefreshing()));
    }

    void releaseState(bool containerClosing) override
    {
        (void)containerClosing;
        m_token.reset();
        abandonCompletion();
    }

private:
    void abandonCompletion()
    {
        if (m_completion && !m_completion->done) {
            m_completion->resolve(
                std::nullopt,
                std::make_exception_ptr(ProviderDisposedError("the provider was disposed while loading: "
                                                              + this->provider().debugName().toStdString())));
        }
        m_completion.reset();
    }

    std::shared_ptr<Token> m_token;
    std::shared_ptr<Completion<T>> m_completion;
    std::optional<AsyncValue<T>> m_syncResult;
    bool m_inBuild = false;
};

// Awaits a build's task and hands its outcome to the element, unless that build was discarded meanwhile.
template<typename T>
QCoro::Task<void> driveFuture(QCoro::Task<T> task, std::weak_ptr<typename AsyncElement<T>::Token> token)
{
    std::optional<T> value;
    std::exception_ptr error;
    try {
        value.emplace(co_await task);
    } catch (...) {
        error = std::current_exception();
    }
    auto current = token.lock();
    if (!current) {
        co_return;
    }
    if (error) {
        current->element->settleError(error);
    } else {
        current->element->settleData(std::move(*value));
    }
}

// The facet `provider.future()`: an awaitable that ends with the provider's next settled value.
template<typename P> struct FutureFacet
{
    const P &provider;
    static constexpr Facet facet = Facet::Instance;
    const ProviderBase &target() const { return provider; }
    auto get(ElementBase &element) const { return static_cast<typename P::ElementType &>(element).future(); }
};

} // namespace veltra::providers::detail
