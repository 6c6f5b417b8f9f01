#pragma once

namespace veltra::platform {
class PluginRegistry;
}

// Registers every native plugin with the registry, in the fixed order the application expects.
void RegisterGeneratedPlugins(veltra::platform::PluginRegistry &registry);
