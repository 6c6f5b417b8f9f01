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

} // namespace veltra::startup
