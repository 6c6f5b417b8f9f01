#pragma once

#include <QObject>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <memory>

namespace veltra::platform {
class FileStorage;
}
namespace veltra::hybrid {
class HybridOfflineBootstrap;
}

namespace veltra::enterprise {

struct OfflineAttachmentItem;

// The 15-minute housekeeping tick: trims the caches, refreshes the address master data, checks stored
// settings for corruption every fourth tick, uploads queued attachments and starts a synchronisation run
// while online. A tick that finds the previous one still running is dropped.
class BackgroundJobService : public QObject
{
    Q_OBJECT
public:
    // The shared service over the shared bootstrap.
    static BackgroundJobService &instance();

    explicit BackgroundJobService(hybrid::HybridOfflineBootstrap &bootstrap, QObject *parent = nullptr);

    // Once, and only while the "background_jobs" flag is on.
    void start();
    // Stops the ticks; start() begins them again.
    void stop();
    QCoro::Task<> runTick();

    bool isStarted() const { return m_started; }
    bool isTicking() const { return m_running; }
    int tickCount() const { return m_tickCount; }
    std::chrono::milliseconds interval() const { return m_timer.intervalAsDuration(); }

    // Stores the attachment's file under "attachments/<school>/<entity type>/<entity id>/<file name>" and
    // answers that path; throws when there is no file storage or the upload fails.
    static QCoro::Task<QString> uploadAttachment(std::shared_ptr<platform::FileStorage> storage,
                                                 OfflineAttachmentItem item);

private:
    hybrid::HybridOfflineBootstrap &m_bootstrap;
    QTimer m_timer;
    bool m_started = false;
    bool m_running = false;
    int m_tickCount = 0;
};

} // namespace veltra::enterprise
