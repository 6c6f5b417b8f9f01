/*
 * Replaces an empty error handler with a no-op, so streams can call onError unchecked.
 */
#include "core/providers/stream.h"

namespace veltra::providers {

std::function<void(const AsyncError &)> orIgnoreErrors(std::function<void(const AsyncError &)> onError)
{
    if (onError) {
        return onError;
    }
    return [](const AsyncError &) {};
}

} // namespace veltra::providers
