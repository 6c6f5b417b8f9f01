/*
 * Runs an asynchronous callback at a fixed interval, one run at a time, and logs its failures
 * instead of passing them on.
 */
#include "core/sync/background_sync_scheduler.h"

#include "veltra/foundation/async_utils.h"

#include <QDebug>

namespace veltra::sync {

BackgroundSyncScheduler::BackgroundSyncScheduler(std::chrono::milliseconds interval, QObject *parent)
    : QObject(parent)
    , m_interval(interval)
{
    connect(&m_timer, &QTimer::timeout, this,
            [this] { fireAndForget(fire(), QStringLiteral("BackgroundSyncScheduler")); });
}

void BackgroundSyncScheduler::start()
{
    m_timer.stop();
    m_timer.start(m_interval);
}

void BackgroundSyncScheduler::stop()
{
    m_timer.stop();
}

void BackgroundSyncScheduler::dispose()
{
    stop();
    m_callback = nullptr;
}

QCoro::Task<> BackgroundSyncScheduler::fire()
{
    if (!m_callback || m_firing) {
        co_return;
    }
    QPointer<BackgroundSyncScheduler> self(this);
    m_firing = true;
    // The copy keeps the function and what it captured alive if dispose() or setCallback()
    // replaces m_callback during the run.
    auto callback = m_callback;
    try {
        co_await callback();
    } catch (const std::exception &error) {
        qDebug().noquote() << QStringLiteral("BackgroundSyncScheduler(timer) failed: %1\n")
                                  .arg(QString::fromUtf8(error.what()));
    } catch (...) {
        qDebug().noquote() << "BackgroundSyncScheduler(timer) failed: unknown error";
    }
    // The scheduler may be destroyed while the callback is awaited; m_firing must not be touched
    // then.
    if (self) {
        m_firing = false;
    }
}

} // namespace veltra::sync
