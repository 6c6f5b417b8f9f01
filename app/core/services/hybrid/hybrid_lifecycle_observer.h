#pragma once

#include "veltra/platform/app_lifecycle.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace veltra::hybrid {

class HybridOfflineBootstrap;

// Follows the application between foreground and background: going to the background trims the cache;
// coming back trims it, reloads the current school's cached data and synchronises. Also runs a
// synchronisation for the current school on demand (sign-in, change of school).
class HybridLifecycleObserver : public QObject
{
    Q_OBJECT
public:
    // The shared observer over the shared bootstrap.
    static HybridLifecycleObserver &instance();

    explicit HybridLifecycleObserver(HybridOfflineBootstrap &bootstrap, QObject *parent = nullptr);

    // Listens to the application's lifecycle notifications; once only.
    void attach();
    bool isAttached() const { return m_attached; }

    void didChangeAppLifecycleState(platform::AppLifecycleState state);

    // One run for the given school, else the observer's; does nothing while the layer is not up. A
    // failure is logged, never thrown.
    QCoro::Task<> syncNow(std::optional<QString> schoolId = std::nullopt);
    // Also becomes the synchronisation manager's current school once the layer is up.
    void setSchoolId(std::optional<QString> schoolId);
    const std::optional<QString> &schoolId() const { return m_schoolId; }

    // Finishes when the work started by the last resume has been started (the run itself is not awaited).
    QCoro::Task<> onResume();
    void onBackground();

private:
    HybridOfflineBootstrap &m_bootstrap;
    bool m_attached = false;
    std::optional<QString> m_schoolId;
};

} // namespace veltra::hybrid
