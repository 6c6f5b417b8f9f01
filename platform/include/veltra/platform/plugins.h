/*
 * Declares the entry points through which native plugins add their services to a PluginRegistry.
 * Each class is only a named holder for one static function, so no plugin object is created and a
 * service lives on through the shared_ptr that the registry keeps. An application lookup made
 * before the matching registration gets null.
 */
#pragma once

namespace veltra::platform {

// A forward declaration is enough for a reference parameter; code that calls publish needs
// plugin_registry.h, where the template is defined.
class PluginRegistrar;

// The native plugins. Each publishes the services of its kind through the registrar that the runner hands
// it; the registration name is the plugin's class name.
class CloudDocumentsPlugin { public: static void registerWithRegistrar(PluginRegistrar &registrar); };
class ConnectivityPlugin { public: static void registerWithRegistrar(PluginRegistrar &registrar); };
class FilePickerPlugin { public: static void registerWithRegistrar(PluginRegistrar &registrar); };
class FileSelectorPlugin { public: static void registerWithRegistrar(PluginRegistrar &registrar); };
class AnalyticsPlugin { public: static void registerWithRegistrar(PluginRegistrar &registrar); };
class AppAttestationPlugin { public: static void registerWithRegistrar(PluginRegistrar &registrar); };
class IdentityPlugin { public: static void registerWithRegistrar(PluginRegistrar &registrar); };
// The position in this list has no effect: registrationOrder follows the calls to
// registrarForPlugin.
class CloudCorePlugin { public: static void registerWithRegistrar(PluginRegistrar &registrar); };
class CrashReportsPlugin { public: static void registerWithRegistrar(PluginRegistrar &registrar); };
class PushMessagingPlugin { public: static void registerWithRegistrar(PluginRegistrar &registrar); };
class FileStoragePlugin { public: static void registerWithRegistrar(PluginRegistrar &registrar); };
class DesktopNotificationsPlugin { public: static void registerWithRegistrar(PluginRegistrar &registrar); };
class GoogleSignInPlugin { public: static void registerWithRegistrar(PluginRegistrar &registrar); };
class EmbeddedDatabasePlugin { public: static void registerWithRegistrar(PluginRegistrar &registrar); };
class PackageInfoPlugin { public: static void registerWithRegistrar(PluginRegistrar &registrar); };
class PrintingPlugin { public: static void registerWithRegistrar(PluginRegistrar &registrar); };
class ScreenRetrieverPlugin { public: static void registerWithRegistrar(PluginRegistrar &registrar); };
// publish files a service under its static pointer type: a shared_ptr<JsonFilePreferences> passed
// unconverted is not found by service<Preferences>().
class PreferencesPlugin { public: static void registerWithRegistrar(PluginRegistrar &registrar); };
class TrayPlugin { public: static void registerWithRegistrar(PluginRegistrar &registrar); };
class UrlLauncherPlugin { public: static void registerWithRegistrar(PluginRegistrar &registrar); };
// When two plugins publish the same type, the later one replaces the earlier.
class WindowManagerPlugin { public: static void registerWithRegistrar(PluginRegistrar &registrar); };

} // namespace veltra::platform
