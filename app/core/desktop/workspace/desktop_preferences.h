#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>

namespace veltra::platform {
class LaunchAtLogin;
class Preferences;
} // namespace veltra::platform

namespace veltra::desktop {

class NativeStorageProvider;
struct PlatformCapabilityDetector;

// The desktop layer's own options, kept in the platform preferences store under "desktop.prefs." + key.
// Until `initialize` has opened the store (or when it cannot be opened) every getter gives its default and
// every write is dropped.
class DesktopPreferences
{
public:
    using StoreOpener = std::function<std::shared_ptr<platform::Preferences>()>;
    static constexpr const char *kPrefix = "desktop.prefs.";

    DesktopPreferences(std::shared_ptr<NativeStorageProvider> storage, StoreOpener openStore);

    QCoro::Task<> initialize();
    bool hasStore() const { return m_store != nullptr; }
    const std::shared_ptr<platform::Preferences> &store() const { return m_store; }

    bool getBool(const QString &key, bool fallback) const;
    QCoro::Task<> setBool(QString key, bool value);

    bool launchOnLogin() const { return getBool(QStringLiteral("startup.launchOnLogin"), false); }
    bool restoreSession() const { return getBool(QStringLiteral("startup.restoreSession"), true); }
    bool closeToTray() const { return getBool(QStringLiteral("window.closeToTray"), false); }
    bool notificationsEnabled() const { return getBool(QStringLiteral("notifications.enabled"), true); }
    bool reminderNotifications() const { return getBool(QStringLiteral("notifications.reminders"), true); }
    bool backupNotifications() const { return getBool(QStringLiteral("notifications.backup"), true); }
    bool syncNotifications() const { return getBool(QStringLiteral("notifications.sync"), true); }

    QCoro::Task<> setLaunchOnLogin(bool value);
    // Accelerator overrides by binding id: the stored "desktop.prefs.shortcuts.overrides", else the desktop
    // key-value store's "shortcuts.overrides", else none. Text that is not a JSON object gives none.
    QCoro::Task<std::map<QString, QString>> shortcutOverrides();

private:
    std::shared_ptr<NativeStorageProvider> m_storage;
    StoreOpener m_openStore;
    std::shared_ptr<platform::Preferences> m_store;
};

// The operating system's launch-at-login facility for this application.
class StartupBackend
{
public:
    explicit StartupBackend(std::shared_ptr<platform::LaunchAtLogin> launch);
    QCoro::Task<> setup();
    QCoro::Task<> enable();
    bool isReady() const { return m_ready; }

private:
    std::shared_ptr<platform::LaunchAtLogin> m_launch;
    bool m_ready = false;
};

// The launch-at-login backend of this program: an XDG autostart entry.
std::shared_ptr<StartupBackend> createStartupBackend();

// Applies the launch-at-login option at start.
class DesktopStartupManager
{
public:
    DesktopStartupManager(std::shared_ptr<DesktopPreferences> preferences, bool launchAtLoginSupported,
                          std::shared_ptr<StartupBackend> backend);

    // Sets the facility up and re-registers when the option is on; failures are printed, never passed on.
    QCoro::Task<> initialize();
    QCoro::Task<> enableLaunchOnLogin();

private:
    std::shared_ptr<DesktopPreferences> m_preferences;
    bool m_supported;
    std::shared_ptr<StartupBackend> m_backend;
};

} // namespace veltra::desktop
