#include "generated_plugin_registrant.h"

#include "veltra/platform/plugin_registry.h"
#include "veltra/platform/plugins.h"

using namespace veltra::platform;

void RegisterGeneratedPlugins(PluginRegistry &registry)
{
    CloudDocumentsPlugin::registerWithRegistrar(registry.registrarForPlugin("CloudDocumentsPlugin"));
    ConnectivityPlugin::registerWithRegistrar(registry.registrarForPlugin("ConnectivityPlugin"));
    FilePickerPlugin::registerWithRegistrar(registry.registrarForPlugin("FilePickerPlugin"));
    FileSelectorPlugin::registerWithRegistrar(registry.registrarForPlugin("FileSelectorPlugin"));
    AnalyticsPlugin::registerWithRegistrar(registry.registrarForPlugin("AnalyticsPlugin"));
    AppAttestationPlugin::registerWithRegistrar(registry.registrarForPlugin("AppAttestationPlugin"));
    IdentityPlugin::registerWithRegistrar(registry.registrarForPlugin("IdentityPlugin"));
    CloudCorePlugin::registerWithRegistrar(registry.registrarForPlugin("CloudCorePlugin"));
    CrashReportsPlugin::registerWithRegistrar(registry.registrarForPlugin("CrashReportsPlugin"));
    PushMessagingPlugin::registerWithRegistrar(registry.registrarForPlugin("PushMessagingPlugin"));
    FileStoragePlugin::registerWithRegistrar(registry.registrarForPlugin("FileStoragePlugin"));
    DesktopNotificationsPlugin::registerWithRegistrar(registry.registrarForPlugin("DesktopNotificationsPlugin"));
    GoogleSignInPlugin::registerWithRegistrar(registry.registrarForPlugin("GoogleSignInPlugin"));
    EmbeddedDatabasePlugin::registerWithRegistrar(registry.registrarForPlugin("EmbeddedDatabasePlugin"));
    PackageInfoPlugin::registerWithRegistrar(registry.registrarForPlugin("PackageInfoPlugin"));
    PrintingPlugin::registerWithRegistrar(registry.registrarForPlugin("PrintingPlugin"));
    ScreenRetrieverPlugin::registerWithRegistrar(registry.registrarForPlugin("ScreenRetrieverPlugin"));
    PreferencesPlugin::registerWithRegistrar(registry.registrarForPlugin("PreferencesPlugin"));
    TrayPlugin::registerWithRegistrar(registry.registrarForPlugin("TrayPlugin"));
    UrlLauncherPlugin::registerWithRegistrar(registry.registrarForPlugin("UrlLauncherPlugin"));
    WindowManagerPlugin::registerWithRegistrar(registry.registrarForPlugin("WindowManagerPlugin"));
}
