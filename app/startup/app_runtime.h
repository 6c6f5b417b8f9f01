#pragma once

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <memory>

class QMainWindow;
class QWidget;

namespace veltra::platform {
class PluginRegistry;
}
namespace veltra::providers {
class ProviderContainer;
}

namespace veltra::startup {

class VeltraSchoolErpApp;
struct StartupEnvironment;

// What the entry point keeps for the whole run: the provider container of the screens and the root
// widget placed in the runner's view. Deleting it deletes the root widget before the container.
class AppRuntime : public QObject
{
    Q_OBJECT
public:
    AppRuntime(platform::PluginRegistry &registry, QWidget *view, QObject *parent = nullptr);
    ~AppRuntime() override;

    // Runs the start-up sequence, then starts the widget tree in the view.
    QCoro::Task<> start(StartupEnvironment environment);

    providers::ProviderContainer *container() const { return m_container.get(); }
    VeltraSchoolErpApp *root() const;
    bool started() const { return m_root != nullptr; }

private:
    platform::PluginRegistry &m_registry;
    QPointer<QWidget> m_view;
    QPointer<QWidget> m_splash;
    std::unique_ptr<providers::ProviderContainer> m_container;
    QPointer<QWidget> m_root;
};

// Ends what the program started for the whole process, once its window has closed and while the application
// object still exists: the desktop workspace and its outbound queue, the desktop services, and the
// local-first layer (synchronisation, connectivity, background jobs, and the local store, whose tables are
// then complete on disk and whose threads have ended). Left to the process's exit, they would be destroyed
// after the application object, with the store's threads still running. Safe to call more than once.
void releaseProcessServices();

} // namespace veltra::startup
