#pragma once

#include "core/providers/async_notifier_provider.h"
#include "veltra/foundation/failure.h"

#include <QPointer>

#include <vector>

namespace veltra::campus {

// A list holder of campus records. A write answers its own outcome: a failure is returned as it is and the
// shown list stays; after a success the list is read again (a failed read becomes the error state, the
// previous list kept beside it).
template<typename T> class CampusListNotifier : public providers::AsyncNotifier<std::vector<T>>
{
protected:
    // Reads the list for the school of the current build.
    virtual QCoro::Task<std::vector<T>> load() = 0;

    QCoro::Task<Result<void>> writeThenReload(QCoro::Task<Result<void>> write)
    {
        QPointer<QObject> self(this);
        Result<void> outcome = co_await std::move(write);
        if (!outcome || !self || !this->mounted()) {
            co_return outcome;
        }
        co_await this->guard(load());
        co_return outcome;
    }
};

} // namespace veltra::campus
