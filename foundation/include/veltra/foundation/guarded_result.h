#pragma once

#include "veltra/foundation/failure.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>

namespace veltra {

// Runs `task`; an exception it raises becomes a ServerFailure with the exception's text.
template<typename T> QCoro::Task<Result<T>> guardedResult(QCoro::Task<Result<T>> task)
{
    std::optional<Result<T>> outcome;
    QString error;
    try {
        outcome.emplace(co_await std::move(task));
    } catch (const std::exception &exception) {
        error = QString::fromUtf8(exception.what());
    } catch (...) {
        error = QStringLiteral("unknown error");
    }
    if (!outcome) {
        co_return fail(ServerFailure(error));
    }
    co_return std::move(*outcome);
}

} // namespace veltra
