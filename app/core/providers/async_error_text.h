#pragma once

#include "core/providers/async_value.h"

#include <QString>

namespace veltra::providers {

// The message of a provider value's error, as screens show it: the failure's own message when the error
// carries one, else the error's; empty when the value holds no error.
template<typename T> QString asyncErrorText(const AsyncValue<T> &value)
{
    if (!value.error()) {
        return {};
    }
    const auto &failure = value.error()->failure();
    return failure ? failure->message() : value.error()->message();
}

} // namespace veltra::providers
