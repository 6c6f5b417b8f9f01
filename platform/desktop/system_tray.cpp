/*
 * Puts an icon with a tooltip, a menu and messages into the desktop's system tray. In QtSystemTray
 * the setters, show and hide go through icon(), which checks that a tray exists and creates the
 * QSystemTrayIcon on first use. An image must be set before the icon can be shown, and showMessage
 * shows the icon itself if needed. Clicks come back as the signals activated and menuItemClicked.
 * FakeSystemTray follows the same order of calls but only stores what it was given.
 */
#include "veltra/platform/system_tray.h"

#include "veltra/platform/plugin_registry.h"
#include "veltra/platform/plugins.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QMenu>
#include <QSystemTrayIcon>

namespace veltra::platform {

namespace {
std::unexpected<PlatformError> trayUnavailable()
{
    return platformError(QStringLiteral("unavailable"), QStringLiteral("The desktop has no system tray"));
}
} // namespace

QtSystemTray::QtSystemTray(QObject *parent)
    : SystemTray(parent)
{
}

QtSystemTray::~QtSystemTray() = default;

// The QApplication test comes first, so Qt's tray is not queried without a widget application.
bool QtSystemTray::isAvailable() const
{
    return qobject_cast<QApplication *>(QCoreApplication::instance())
        && QSystemTrayIcon::isSystemTrayAvailable();
}

bool QtSystemTray::supportsMessages() const
{
    return isAvailable() && QSystemTrayIcon::supportsMessages();
}

// Asks m_icon directly and not through icon(), so a mere query creates nothing; before first use
// the answer is false.
bool QtSystemTray::isVisible() const
{
    return m_icon && m_icon->isVisible();
}

// The returned pointer is still owned by m_icon. Availability is tested on every call, so an icon
// created earlier does not help once the tray is gone.
PlatformResult<QSystemTrayIcon *> QtSystemTray::icon()
{
    if (!isAvailable()) {
        return trayUnavailable();
    }
    if (!m_icon) {
        m_icon = std::make_unique<QSystemTrayIcon>();
        connect(m_icon.get(), &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    // Other reasons, such as a middle click or the request for the context menu,
                    // raise no signal.
                    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                        Q_EMIT activated();
                    }
                });
    }
    return m_icon.get();
}

PlatformResult<void> QtSystemTray::setIcon(const QString &imagePath)
{
    auto tray = icon();
    if (!tray) {
        return std::unexpected(tray.error());
    }
    // The image is read explicitly to get an error text for an unreadable file. On failure the
    // icon set before stays in place.
    QImageReader reader(imagePath);
    const QImage image = reader.read();
    if (image.isNull()) {
        return platformError(
            QStringLiteral("not-found"),
            QStringLiteral("The tray icon %1 cannot be read: %2").arg(imagePath, reader.errorString()));
    }
    (*tray)->setIcon(QIcon(QPixmap::fromImage(image)));
    return {};
}

PlatformResult<void> QtSystemTray::setToolTip(const QString &toolTip)
{
    auto tray = icon();
    if (!tray) {
        return std::unexpected(tray.error());
    }
    (*tray)->setToolTip(toolTip);
    return {};
}

// Replaces the whole menu. For a separator the label, key and enabled fields are ignored.
PlatformResult<void> QtSystemTray::setMenu(const QList<TrayMenuItem> &items)
{
    auto tray = icon();
    if (!tray) {
        return std::unexpected(tray.error());
    }
    auto menu = std::make_unique<QMenu>();
    for (const TrayMenuItem &item : items) {
        if (item.separator) {
            menu->addSeparator();
            continue;
        }
        QAction *action = menu->addAction(item.label);
        action->setEnabled(item.enabled);
        // The lambda runs long after the loop, when item no longer refers to anything, so it
        // captures its own copy of the key.
        const QString key = item.key;
        connect(action, &QAction::triggered, this, [this, key] { Q_EMIT menuItemClicked(key); });
    }
    (*tray)->setContextMenu(menu.get());
    // The tray icon does not own its menu, so m_menu keeps it alive. The old menu is destroyed
    // here, after the icon has been switched to the new one; the other order would leave the icon
    // pointing at a deleted menu.
    m_menu = std::move(menu);
    return {};
}

PlatformResult<void> QtSystemTray::show()
{
    auto tray = icon();
    if (!tray) {
        return std::unexpected(tray.error());
    }
    // Only setIcon gives the tray icon an image, so calling show() before it ends here.
    if ((*tray)->icon().isNull()) {
        return platformError(QStringLiteral("failed-precondition"),
                             QStringLiteral("The tray has no icon to show"));
    }
    (*tray)->show();
    return {};
}

PlatformResult<void> QtSystemTray::hide()
{
    auto tray = icon();
    if (!tray) {
        return std::unexpected(tray.error());
    }
    (*tray)->hide();
    return {};
}

PlatformResult<void> QtSystemTray::showMessage(const QString &title, const QString &body)
{
    if (!supportsMessages()) {
        return platformError(QStringLiteral("unavailable"),
                             QStringLiteral("The system tray cannot show messages"));
    }
    if (!isVisible()) {
        if (auto shown = show(); !shown) {
            return shown;
        }
    }
    // m_icon cannot be null at this point: either isVisible() found it, or show() succeeded and
    // created it through icon().
    m_icon->showMessage(title, body);
    return {};
}

PlatformResult<void> FakeSystemTray::check() const
{
    if (!m_available) {
        return trayUnavailable();
    }
    return {};
}

PlatformResult<void> FakeSystemTray::setIcon(const QString &imagePath)
{
    if (auto ok = check(); !ok) {
        return ok;
    }
    // Only the existence of the file is tested, so a file that is no image passes here, unlike in
    // QtSystemTray.
    if (!QFileInfo::exists(imagePath)) {
        return platformError(QStringLiteral("not-found"),
                             QStringLiteral("The tray icon %1 cannot be read").arg(imagePath));
    }
    m_iconPath = imagePath;
    return {};
}

PlatformResult<void> FakeSystemTray::setToolTip(const QString &toolTip)
{
    if (auto ok = check(); !ok) {
        return ok;
    }
    m_toolTip = toolTip;
    return {};
}

PlatformResult<void> FakeSystemTray::setMenu(const QList<TrayMenuItem> &items)
{
    if (auto ok = check(); !ok) {
        return ok;
    }
    m_menu = items;
    return {};
}

PlatformResult<void> FakeSystemTray::show()
{
    if (auto ok = check(); !ok) {
        return ok;
    }
    if (m_iconPath.isEmpty()) {
        return platformError(QStringLiteral("failed-precondition"),
                             QStringLiteral("The tray has no icon to show"));
    }
    m_visible = true;
    return {};
}

PlatformResult<void> FakeSystemTray::hide()
{
    if (auto ok = check(); !ok) {
        return ok;
    }
    m_visible = false;
    return {};
}

// Shows the icon first when it is hidden. Without an icon path that fails with
// "failed-precondition", and the message is not recorded.
PlatformResult<void> FakeSystemTray::showMessage(const QString &title, const QString &body)
{
    if (auto ok = check(); !ok) {
        return ok;
    }
    if (!m_visible) {
        if (auto shown = show(); !shown) {
            return shown;
        }
    }
    m_messages.append(Message {title, body});
    return {};
}

// The weak pointer lets callers share one tray object while somebody owns it, without keeping it
// alive until the program ends.
std::shared_ptr<QtSystemTray> sharedSystemTray()
{
    static std::weak_ptr<QtSystemTray> shared;
    auto tray = shared.lock();
    if (!tray) {
        tray = std::make_shared<QtSystemTray>();
        shared = tray;
    }
    return tray;
}

void TrayPlugin::registerWithRegistrar(PluginRegistrar &registrar)
{
    registrar.publish<SystemTray>(sharedSystemTray());
}

} // namespace veltra::platform
