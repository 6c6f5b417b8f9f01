/*
 * Publishes the file-backed store as the Preferences service; without an application folder it
 * only logs a warning, and no store is registered.
 */
#include "veltra/platform/json_file_preferences.h"
#include "veltra/platform/plugin_registry.h"
#include "veltra/platform/plugins.h"

#include <QDebug>

namespace veltra::platform {

void PreferencesPlugin::registerWithRegistrar(PluginRegistrar &registrar)
{
    const QString path = JsonFilePreferences::defaultPath();
    if (path.isEmpty()) {
        qWarning("[Preferences] no application folder: the preferences store is unavailable");
        return;
    }
    registrar.publish<Preferences>(std::make_shared<JsonFilePreferences>(path));
}

} // namespace veltra::platform
