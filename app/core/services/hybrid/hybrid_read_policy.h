#pragma once

#include <qcoro/qcorotask.h>

#include <functional>

namespace veltra::hybrid {

// Local-first reads: a repository answers from the local store and refreshes from the cloud behind the
// reader's back.
class HybridReadPolicy
{
public:
    HybridReadPolicy() = delete;

    // Runs `fetch` on a later turn of the event loop; returns at once. A failure is only printed
    // ("Hybrid silent refresh failed: ...").
    static void silentRefresh(std::function<QCoro::Task<>()> fetch);
};

} // namespace veltra::hybrid
