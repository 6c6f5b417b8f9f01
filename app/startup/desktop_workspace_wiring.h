#pragma once

#include <memory>

class QMainWindow;

namespace veltra::platform {
class PluginRegistry;
}

namespace veltra::startup {

class AppRuntime;
class DesktopWorkspaceBootstrap;

// The desktop workspace of the program: the desktop bootstrap over the runner's plugins, opening locations
// through the runtime's router and running report commands for its signed-in user, with its window
// furniture (shortcuts, command palette, status bar, panels) put on `window` once it is up.
std::shared_ptr<DesktopWorkspaceBootstrap> makeDesktopWorkspace(platform::PluginRegistry &registry,
                                                                AppRuntime *runtime, QMainWindow *window);

} // namespace veltra::startup
