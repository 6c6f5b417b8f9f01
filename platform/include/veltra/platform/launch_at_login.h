#pragma once

#include "veltra/platform/platform_error.h"

#include <QString>

namespace veltra::platform {

// Starting the application when the user logs in.
class LaunchAtLogin
{
public:
    virtual ~LaunchAtLogin() = default;
    virtual bool isAvailable() const = 0;
    virtual PlatformResult<void> enable() = 0;
    virtual PlatformResult<void> disable() = 0;
    virtual PlatformResult<bool> isEnabled() const = 0;
};

// Launch at login through an XDG autostart entry: the file "<applicationId>.desktop" in the folder
// "autostart" of $XDG_CONFIG_HOME (or of ~/.config when that is not set).
class XdgLaunchAtLogin : public LaunchAtLogin
{
public:
    // `applicationId` names the entry's file (letters, digits, ".", "_" and "-" only); `executablePath` is
    // the program started.
    XdgLaunchAtLogin(QString applicationId, QString displayName, QString executablePath);

    // The entry of this program, named after the QCoreApplication.
    static XdgLaunchAtLogin forThisApplication();

    // The entry's path; empty when no configuration folder can be named.
    QString entryPath() const;
    // The text of the entry that `enable` writes.
    QString entryText() const;

    bool isAvailable() const override;
    PlatformResult<void> enable() override;
    PlatformResult<void> disable() override;
    PlatformResult<bool> isEnabled() const override;

private:
    PlatformResult<void> checkUsable() const;

    QString m_applicationId;
    QString m_displayName;
    QString m_executablePath;
};

class FakeLaunchAtLogin : public LaunchAtLogin
{
public:
    void setAvailable(bool available) { m_available = available; }
    bool isAvailable() const override { return m_available; }
    PlatformResult<void> enable() override;
    PlatformResult<void> disable() override;
    PlatformResult<bool> isEnabled() const override;

private:
    bool m_available = true;
    bool m_enabled = false;
};

} // namespace veltra::platform
