/*
 * Shows desktop notifications as messages of the system tray, or answers "unavailable" when the
 * tray cannot show them. RecordingNotifications keeps the messages in a list instead of displaying
 * them.
 */
#include "veltra/platform/desktop_notifications.h"

#include "veltra/platform/plugin_registry.h"
#include "veltra/platform/plugins.h"
#include "veltra/platform/system_tray.h"

namespace veltra::platform {

bool TrayNotifications::isAvailable() const
{
    // A missing tray counts as unavailable, and show() relies on this test before it uses the
    // pointer.
    return m_tray && m_tray->supportsMessages();
}

PlatformResult<void> TrayNotifications::show(const QString &title, const QString &body)
{
    if (!isAvailable()) {
        return platformError(QStringLiteral("unavailable"),
                             QStringLiteral("The desktop has no system tray to show notifications"));
    }
    return m_tray->showMessage(title, body);
}

PlatformResult<void> RecordingNotifications::show(const QString &title, const QString &body)
{
    if (!m_available) {
        return platformError(QStringLiteral("unavailable"), QStringLiteral("Notifications cannot be shown"));
    }
    // Only accepted notifications are recorded; a refused one leaves no trace in the list.
    m_shown.append(Shown {title, body});
    return {};
}

void DesktopNotificationsPlugin::registerWithRegistrar(PluginRegistrar &registrar)
{
    registrar.publish<DesktopNotifications>(std::make_shared<TrayNotifications>(sharedSystemTray()));
}

} // namespace veltra::platform
