#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace veltra::desktop {

class DesktopBackgroundTaskManager;

// Whose outbound messages this program sends in the background: `allowed` when the signed-in user manages
// communications; `schoolId` the school worked on (none for the operator outside a preview: every school).
struct DesktopOutboundScope
{
    bool allowed = false;
    std::optional<QString> schoolId;
};

struct DesktopOutboundPort
{
    std::function<bool()> isOnline;
    std::function<DesktopOutboundScope()> scope;
    // Processes the due queue items and dispatches the due campaigns of the scope; answers a failure text.
    std::function<QCoro::Task<std::optional<QString>>(DesktopOutboundScope)> runDue;
};

// Every interval (a minute) while online, for a user who manages communications, runs the due outbound
// work as a background task ("outbound", "Outbound Messages"). A tick that finds the previous run busy is
// dropped.
class DesktopOutboundQueue : public QObject
{
    Q_OBJECT
public:
    DesktopOutboundQueue(std::shared_ptr<DesktopBackgroundTaskManager> tasks, DesktopOutboundPort port,
                         std::chrono::milliseconds interval = std::chrono::minutes(1), QObject *parent = nullptr);

    void start();
    void stop();
    bool isRunning() const { return m_timer.isActive(); }
    // One tick: answers the id of the task it scheduled, none when it skipped.
    std::optional<QString> tick();

private:
    std::shared_ptr<DesktopBackgroundTaskManager> m_tasks;
    DesktopOutboundPort m_port;
    QTimer m_timer;
    std::shared_ptr<bool> m_busy = std::make_shared<bool>(false);
};

} // namespace veltra::desktop
