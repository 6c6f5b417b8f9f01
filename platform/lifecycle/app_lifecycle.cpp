/*
 * Turns Qt's application states into the program's own lifecycle states and announces them to
 * listeners. Signals of the application object reach notify(), which stores the state and then
 * emits it. The process-wide instance connects once, during the first call of shared(), so that
 * call has to come after the QGuiApplication is constructed.
 */
#include "veltra/platform/app_lifecycle.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace veltra::platform {

QString appLifecycleStateName(AppLifecycleState state)
{
    switch (state) {
    case AppLifecycleState::resumed:
        return QStringLiteral("resumed");
    case AppLifecycleState::inactive:
        return QStringLiteral("inactive");
    case AppLifecycleState::hidden:
        return QStringLiteral("hidden");
    case AppLifecycleState::paused:
        return QStringLiteral("paused");
    case AppLifecycleState::detached:
        return QStringLiteral("detached");
    }
    // Reached only by a value outside the enumerators, such as a cast integer; it reads as
    // resumed.
    return QStringLiteral("resumed");
}

AppLifecycle::AppLifecycle(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<AppLifecycleState>();
}

AppLifecycle &AppLifecycle::shared()
{
    // Lives to the end of the process, past the application object it follows.
    static AppLifecycle *lifecycle = [] {
        auto *created = new AppLifecycle;
        created->followApplication();
        return created;
    }();
    return *lifecycle;
}

void AppLifecycle::followApplication()
{
    auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    // Without a GUI application, as in a console program, no signal is connected here.
    if (!application) {
        return;
    }
    connect(application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        switch (state) {
        case Qt::ApplicationActive:
            notify(AppLifecycleState::resumed);
            break;
        case Qt::ApplicationInactive:
            notify(AppLifecycleState::inactive);
            break;
        case Qt::ApplicationHidden:
            notify(AppLifecycleState::hidden);
            break;
        case Qt::ApplicationSuspended:
            notify(AppLifecycleState::paused);
            break;
        }
    });
    connect(application, &QCoreApplication::aboutToQuit, this,
            [this] { notify(AppLifecycleState::detached); });
}

void AppLifecycle::notify(AppLifecycleState state)
{
    // Set before the signal, so m_current already holds the new state while directly connected
    // slots run.
    m_current = state;
    Q_EMIT stateChanged(state);
}

} // namespace veltra::platform
