#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace veltra::platform {

// Where the application stands between foreground and background.
enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };

QString appLifecycleStateName(AppLifecycleState state);

// The application's lifecycle notifications. The shared instance follows the Qt application: active is
// "resumed", inactive "inactive", hidden "hidden", suspended "paused", and the end of the event loop
// "detached". Every change reaches all listeners of stateChanged, on the thread that announced it.
class AppLifecycle : public QObject
{
    Q_OBJECT
public:
    explicit AppLifecycle(QObject *parent = nullptr);

    // The process-wide instance; hooked to the Qt application when one exists at first use.
    static AppLifecycle &shared();

    // The last state announced, none before the first.
    std::optional<AppLifecycleState> current() const { return m_current; }
    // Announces a state; a repeat of the current state is announced again.
    void notify(AppLifecycleState state);

Q_SIGNALS:
    void stateChanged(veltra::platform::AppLifecycleState state);

private:
    void followApplication();

    std::optional<AppLifecycleState> m_current;
};

} // namespace veltra::platform

Q_DECLARE_METATYPE(veltra::platform::AppLifecycleState)
