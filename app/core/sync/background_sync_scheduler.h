#pragma once

#include <QObject>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

namespace veltra::sync {

// The periodic timer that starts a synchronisation run. A firing that finds the previous one still
// running is dropped, not queued.
class BackgroundSyncScheduler : public QObject
{
    Q_OBJECT
public:
    using Callback = std::function<QCoro::Task<>()>;

    explicit BackgroundSyncScheduler(std::chrono::milliseconds interval, QObject *parent = nullptr);

    void setCallback(Callback callback) { m_callback = std::move(callback); }
    bool hasCallback() const { return bool(m_callback); }
    std::chrono::milliseconds interval() const { return m_interval; }
    bool isActive() const { return m_timer.isActive(); }
    bool isFiring() const { return m_firing; }

    void start();
    void stop();
    void dispose();

    // One firing, as the timer makes it; answers when the callback has finished (at once when dropped).
    QCoro::Task<> fire();

private:
    std::chrono::milliseconds m_interval;
    QTimer m_timer;
    Callback m_callback;
    bool m_firing = false;
};

} // namespace veltra::sync
