#include "core/providers/async_value.h"

#include "core/providers/provider_container.h"

namespace veltra::providers {

FailureError::FailureError(Failure failure)
    : std::runtime_error(failure.toString().toStdString())
    , m_failure(std::move(failure))
{
}

AsyncError::AsyncError(std::exception_ptr exception)
    : m_exception(std::move(exception))
{
    try {
        std::rethrow_exception(m_exception);
    } catch (const FailureError &error) {
        m_failure = error.failure();
        m_message = error.failure().toString();
    } catch (...) {
        m_message = detail::describeError(m_exception);
    }
}

AsyncError::AsyncError(Failure failure)
    : AsyncError(std::make_exception_ptr(FailureError(std::move(failure))))
{
}

AsyncError::AsyncError(const AsyncError &other) = default;
AsyncError::AsyncError(AsyncError &&other) noexcept = default;
AsyncError &AsyncError::operator=(const AsyncError &other) = default;
AsyncError &AsyncError::operator=(AsyncError &&other) noexcept = default;
AsyncError::~AsyncError() = default;

} // namespace veltra::providers
