#pragma once

#include <QLibrary>
#include <QWidget>

class QMainWindow;

namespace veltra::platform {
class PluginRegistry;
}

// Hosts the application library in the main window: loads the library and runs its entry point, which
// fills the window. Holds the plugin registry for the whole run.
class AppViewController : public QWidget
{
    Q_OBJECT
public:
    explicit AppViewController(QWidget *parent = nullptr);
    ~AppViewController() override;

    veltra::platform::PluginRegistry &registry() { return *m_registry; }

    // Loads the application library and runs its entry point. Returns false, with the reason logged and
    // shown in the window, when the library or its entry point cannot be found or the entry point fails.
    bool run(QMainWindow &window);

private:
    void showFailure(const QString &text);

    std::unique_ptr<veltra::platform::PluginRegistry> m_registry;
    QLibrary m_library;
};
