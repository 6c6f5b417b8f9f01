/*
 * Defers a refresh to the event loop and turns its exceptions into a debug line, so the reader
 * that asked for it never sees them.
 */
#include "core/services/hybrid/hybrid_read_policy.h"

#include "veltra/foundation/async_utils.h"

#include <QDebug>
#include <QTimer>

namespace veltra::hybrid {

namespace {

// Takes `fetch` by value: the coroutine frame then keeps its captures alive after the timer's
// lambda is gone.
QCoro::Task<> refresh(std::function<QCoro::Task<>()> fetch)
{
    std::optional<QString> failure;
    try {
        co_await fetch();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    if (failure) {
        qDebug().noquote() << "Hybrid silent refresh failed:" << *failure;
    }
}

} // namespace

void HybridReadPolicy::silentRefresh(std::function<QCoro::Task<>()> fetch)
{
    if (!fetch) {
        return;
    }
    QTimer::singleShot(0, [fetch = std::move(fetch)]() mutable {
        fireAndForget(refresh(std::move(fetch)), QStringLiteral("HybridReadPolicy"));
    });
}

} // namespace veltra::hybrid
