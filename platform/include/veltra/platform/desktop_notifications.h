#pragma once

#include "veltra/platform/platform_error.h"

#include <QList>
#include <QString>

#include <memory>

namespace veltra::platform {

class SystemTray;

// Notifications shown by the desktop outside the application's window.
class DesktopNotifications
{
public:
    virtual ~DesktopNotifications() = default;
    virtual bool isAvailable() const = 0;
    // "unavailable" when the desktop cannot show notifications.
    virtual PlatformResult<void> show(const QString &title, const QString &body) = 0;
};

// Notifications shown as messages of the system tray icon.
class TrayNotifications : public DesktopNotifications
{
public:
    explicit TrayNotifications(std::shared_ptr<SystemTray> tray)
        : m_tray(std::move(tray))
    {
    }
    bool isAvailable() const override;
    PlatformResult<void> show(const QString &title, const QString &body) override;

private:
    std::shared_ptr<SystemTray> m_tray;
};

// Keeps the notifications it was asked to show; for tests.
class RecordingNotifications : public DesktopNotifications
{
public:
    struct Shown
    {
        QString title;
        QString body;
    };

    void setAvailable(bool available) { m_available = available; }
    bool isAvailable() const override { return m_available; }
    PlatformResult<void> show(const QString &title, const QString &body) override;
    const QList<Shown> &shown() const { return m_shown; }

private:
    bool m_available = true;
    QList<Shown> m_shown;
};

} // namespace veltra::platform
