#pragma once

// AsyncValue<T>: the state of an asynchronous provider: loading, data or error. A loading or error state
// keeps the value of the last success (valueOrPrevious), so a screen can keep showing the old list while
// the new one loads or after a refresh failed.

#include "veltra/foundation/failure.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace veltra::providers {

// A Failure raised as an exception, so that a provider body can end with it ("raise a failure as the
// error").
class FailureError : public std::runtime_error
{
public:
    explicit FailureError(Failure failure);
    const Failure &failure() const { return m_failure; }

private:
    Failure m_failure;
};

// The value of a Result, or its Failure raised as a FailureError.
template<typename T> T valueOrThrow(Result<T> result)
{
    if (!result) {
        throw FailureError(std::move(result.error()));
    }
    return std::move(*result);
}

// The error of an asynchronous provider.
class AsyncError
{
public:
    explicit AsyncError(std::exception_ptr exception);
    explicit AsyncError(Failure failure);
    // Out of line: every AsyncValue<T> copies errors, and these are not small.
    AsyncError(const AsyncError &other);
    AsyncError(AsyncError &&other) noexcept;
    AsyncError &operator=(const AsyncError &other);
    AsyncError &operator=(AsyncError &&other) noexcept;
    ~AsyncError();

    const std::exception_ptr &exception() const { return m_exception; }
    // The failure when the error was raised as one.
    const std::optional<Failure> &failure() const { return m_failure; }
    // The text form: "<failure type>: <message>" for a failure, the exception's text otherwise.
    const QString &message() const { return m_message; }
    [[noreturn]] void rethrow() const { std::rethrow_exception(m_exception); }

    // Two errors are the same when they carry the same exception object.
    bool operator==(const AsyncError &other) const { return m_exception == other.m_exception; }

private:
    std::exception_ptr m_exception;
    std::optional<Failure> m_failure;
    QString m_message;
};

namespace detail {
template<typename T> class AsyncElement;
}

template<typename T> class AsyncValue
{
public:
    enum class Kind { Loading, Data, Error };

    static AsyncValue loading() { return AsyncValue(Kind::Loading); }
    static AsyncValue data(T value)
    {
        AsyncValue result(Kind::Data);
        result.m_value.emplace(std::move(value));
        return result;
    }
    static AsyncValue error(AsyncError error)
    {
        AsyncValue result(Kind::Error);
        result.m_error.emplace(std::move(error));
        return result;
    }

    Kind kind() const { return m_kind; }
    bool isLoading() const { return m_kind == Kind::Loading; }
    bool isData() const { return m_kind == Kind::Data; }
    bool hasError() const { return m_error.has_value(); }
    bool hasValue() const { return m_value.has_value(); }

    // The value of a data state, or the value that a loading or error state kept from before.
    const std::optional<T> &valueOrPrevious() const { return m_value; }
    T valueOr(T fallback) const { return m_value ? *m_value : std::move(fallback); }
    // The error of an error state, or the one a loading state kept from before.
    const std::optional<AsyncError> &error() const { return m_error; }

    // Loading again after an invalidation, with the previous value or error kept.
    bool isRefreshing() const { return isLoading() && m_refresh && (hasValue() || hasError()); }
    // Loading again because a watched provider changed, with the previous value or error kept.
    bool isReloading() const { return isLoading() && !m_refresh && (hasValue() || hasError()); }

    // This state carrying what `previous` knew: a loading state keeps the previous value and error, an
    // error state keeps the previous value; a data state stays as it is.
    AsyncValue copyWithPrevious(const AsyncValue &previous, bool isRefresh = true) const
    {
        AsyncValue result = *this;
        if (m_kind == Kind::Loading) {
            result.m_value = previous.m_value;
            result.m_error = previous.m_error;
            result.m_refresh = isRefresh;
        } else if (m_kind == Kind::Error && !m_value) {
            result.m_value = previous.m_value;
        }
        return result;
    }

    // Picks the callback for the state a screen should show. A refresh (an invalidation) keeps showing
    // the previous data or error; loading after a changed dependency shows loading.
    template<typename OnData, typename OnError, typename OnLoading>
    auto when(OnData &&onData, OnError &&onError, OnLoading &&onLoading) const
    {
        if (isLoading() && !isRefreshing()) {
            return onLoading();
        }
        if (m_error) {
            return onError(*m_error);
        }
        return onData(*m_value);
    }

    bool operator==(const AsyncValue &other) const = default;

private:
    // The element changes states in place: loading or an error that keep the previous value.
    template<typename> friend class detail::AsyncElement;

    explicit AsyncValue(Kind kind)
        : m_kind(kind)
    {
    }

    Kind m_kind;
    std::optional<T> m_value;
    std::optional<AsyncError> m_error;
    bool m_refresh = false;
};

} // namespace veltra::providers
