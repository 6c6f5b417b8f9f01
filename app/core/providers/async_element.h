#pragma once

// The element shared by FutureProvider, StreamProvider and AsyncNotifierProvider: an AsyncValue state that
// results of the current build settle, while results of discarded builds are ignored. What does not depend
// on the value type (the build bracket, the token, the waiters of `future()`) lives in AsyncElementBase;
// AsyncElement<T> only holds and settles the typed state.

#include "core/providers/async_value.h"
#include "core/providers/provider.h"

#include <QCoro/QCoroTask>

#include <coroutine>

namespace veltra::providers::detail {

// The part of a Completion that does not depend on the value type.
class CompletionBase
{
public:
    std::exception_ptr error;
    bool done = false;
    std::vector<std::coroutine_handle<>> waiters;

    // Ends the wait: `failure` (or none) is the outcome; the waiters go on from the event loop, never
    // inside the container's delivery. The caller has stored the value first.
    void finish(std::exception_ptr failure);
};

// The outcome that `future()` waits for: the first value or error after loading.
template<typename T> struct Completion : CompletionBase
{
    std::optional<T> value;

    void resolve(std::optional<T> result, std::exception_ptr failure)
    {
        if (done) {
            return;
        }
        value = std::move(result);
        finish(std::move(failure));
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

class AsyncElementBase;

// Ties a result to the build that asked for it; once the element is rebuilt or disposed, the token
// expires and the result is dropped.
struct AsyncToken
{
    AsyncElementBase *element;
};

class AsyncElementBase : public ValueElementBase
{
public:
    explicit AsyncElementBase(ContainerCore &core, std::shared_ptr<const void> body = {});
    ~AsyncElementBase() override;

    // Settles the current loading with an error (the previous value is kept).
    void settleError(std::exception_ptr error);

protected:
    // A build: prepareBuild, a new token, startBuild (whose exception settles the loading with an error);
    // then the result that arrived during the build is stored, or loading keeping the previous value.
    void runBuild(Ref &ref) final;
    // Lets go of what the previous build started (a subscription, a notifier).
    virtual void prepareBuild() {}
    // Starts the loading; its results reach the element through the token while it is current.
    virtual void startBuild(Ref &ref, const std::shared_ptr<AsyncToken> &token) = 0;
    void releaseState(bool containerClosing) override;

    // The typed state changes. Each drops a value held back during the build.
    // The error state, keeping the previous value.
    virtual void storeError(const std::exception_ptr &error) = 0;
    // Loading, keeping the previous value and error.
    virtual void storeLoading(bool refresh) = 0;
    // The value that arrived during the build: ends what `future()` waits for and stores it.
    virtual void storeHeldData() = 0;

    bool inBuild() const { return m_inBuild; }
    // A value arrived during the build and is held until it ends (by the typed element).
    void noteHeldData();
    // A loading state set during the build: the build ends in loading.
    void dropHeldResult();
    // The completion that somebody awaits and that has not ended; none otherwise.
    CompletionBase *pendingCompletion() const;
    // Keeps the task that awaits the current build's result (destroying a running task only detaches it;
    // its token decides whether its result counts).
    void drive(QCoro::Task<void> task);

    std::shared_ptr<CompletionBase> m_completion;

private:
    enum class Held { None, Data, Error };

    void abandonCompletion();

    std::shared_ptr<AsyncToken> m_token;
    std::optional<QCoro::Task<void>> m_driver;
    std::exception_ptr m_heldError;
    Held m_held = Held::None;
    bool m_inBuild = false;
};

// The error handler of a stream that feeds the element behind `token`.
std::function<void(const AsyncError &)> asyncErrorSink(std::weak_ptr<AsyncToken> token);
// Settles the loading of the element behind `token` with an error, unless the token expired.
void settleAsyncError(const std::weak_ptr<AsyncToken> &token, std::exception_ptr error);

template<typename T> class AsyncElement : public ValueElement<AsyncValue<T>, AsyncElementBase>
{
    using Base = ValueElement<AsyncValue<T>, AsyncElementBase>;
    using State = AsyncValue<T>;

public:
    explicit AsyncElement(ContainerCore &core, std::shared_ptr<const void> body = {})
        : Base(core, std::move(body))
    {
    }

    static AsyncElement &of(AsyncToken &token) { return static_cast<AsyncElement &>(*token.element); }

    // Waits for the current loading to end: the value, or the error raised.
    FutureAwaitable<T> future()
    {
        if (!this->m_completion) {
            this->m_completion = std::make_shared<Completion<T>>();
        }
        auto completion = std::static_pointer_cast<Completion<T>>(this->m_completion);
        if (!completion->done && this->hasValue()) {
            const State &state = this->value();
            if (state.isData()) {
                completion->resolve(state.valueOrPrevious(), nullptr);
            } else if (state.kind() == State::Kind::Error) {
                completion->resolve(std::nullopt, state.error()->exception());
            }
        }
        return FutureAwaitable<T>(std::move(completion));
    }

    // Settles the current loading with a value.
    void settleData(T value)
    {
        if (this->inBuild()) {
            m_held.emplace(std::move(value));
            this->noteHeldData();
            return;
        }
        BatchScope batch(this->core());
        storeData(std::move(value));
    }

    // Sets a state chosen by a notifier: a value or an error settles the current loading.
    void setAsyncState(State next)
    {
        if (next.isData()) {
            settleData(*next.valueOrPrevious());
        } else if (next.kind() == State::Kind::Error) {
            this->settleError(next.error()->exception());
        } else if (this->inBuild()) {
            this->dropHeldResult();
        } else {
            BatchScope batch(this->core());
            this->setValue(std::move(next));
        }
    }

    State current() const { return this->hasValue() ? this->value() : State::loading(); }

protected:
    void storeError(const std::exception_ptr &error) override
    {
        m_held.reset();
        State next = State::error(AsyncError(error));
        if (this->hasValue() && this->value().m_value) {
            next.m_value.emplace(*this->value().m_value);
        }
        this->setValue(std::move(next));
    }

    void storeLoading(bool refresh) override
    {
        m_held.reset();
        State next = current();
        next.m_kind = State::Kind::Loading;
        next.m_refresh = refresh;
        this->setValue(std::move(next));
    }

    void storeHeldData() override
    {
        T held = std::move(*m_held);
        m_held.reset();
        storeData(std::move(held));
    }

private:
    void storeData(T value)
    {
        if (CompletionBase *completion = this->pendingCompletion()) {
            static_cast<Completion<T> *>(completion)->value.emplace(value);
            completion->finish(nullptr);
        }
        this->setValue(State::data(std::move(value)));
    }

    std::optional<T> m_held;
};

// Awaits a build's task and hands its outcome to the element, unless that build was discarded meanwhile.
template<typename T> QCoro::Task<void> driveFuture(QCoro::Task<T> task, std::weak_ptr<AsyncToken> token)
{
    std::optional<T> value;
    std::exception_ptr error;
    try {
        value.emplace(co_await task);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        settleAsyncError(token, std::move(error));
    } else if (auto current = token.lock()) {
        AsyncElement<T>::of(*current).settleData(std::move(*value));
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
