#pragma once

#include "veltra/platform/platform_error.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace veltra::platform {

struct TrayMenuItem
{
    QString key; // emitted by menuItemClicked
    QString label; // shown
    bool enabled = true;
    bool separator = false;

    static TrayMenuItem separatorItem() { return TrayMenuItem {{}, {}, false, true}; }
};

// The icon of the application in the desktop's system tray, with its tool tip and menu. Every operation
// answers "unavailable" when the desktop has no system tray.
class SystemTray : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool isAvailable() const = 0;
    // True when the tray can show balloon messages.
    virtual bool supportsMessages() const = 0;
    virtual bool isVisible() const = 0;
    // Sets the icon from an image file; "not-found" when the file cannot be read as an image.
    virtual PlatformResult<void> setIcon(const QString &imagePath) = 0;
    virtual PlatformResult<void> setToolTip(const QString &toolTip) = 0;
    virtual PlatformResult<void> setMenu(const QList<TrayMenuItem> &items) = 0;
    virtual PlatformResult<void> show() = 0;
    virtual PlatformResult<void> hide() = 0;
    // Shows a message next to the icon, showing the icon first when it is hidden.
    virtual PlatformResult<void> showMessage(const QString &title, const QString &body) = 0;

Q_SIGNALS:
    // The icon was clicked.
    void activated();
    void menuItemClicked(const QString &key);
};

// The tray of QSystemTrayIcon. The icon and its menu are made when first needed.
class QtSystemTray : public SystemTray
{
    Q_OBJECT
public:
    explicit QtSystemTray(QObject *parent = nullptr);
    ~QtSystemTray() override;

    bool isAvailable() const override;
    bool supportsMessages() const override;
    bool isVisible() const override;
    PlatformResult<void> setIcon(const QString &imagePath) override;
    PlatformResult<void> setToolTip(const QString &toolTip) override;
    PlatformResult<void> setMenu(const QList<TrayMenuItem> &items) override;
    PlatformResult<void> show() override;
    PlatformResult<void> hide() override;
    PlatformResult<void> showMessage(const QString &title, const QString &body) override;

private:
    PlatformResult<QSystemTrayIcon *> icon();

    std::unique_ptr<QSystemTrayIcon> m_icon;
    std::unique_ptr<QMenu> m_menu;
};

// A tray that keeps what it was given and emits what a test tells it to.
class FakeSystemTray : public SystemTray
{
    Q_OBJECT
public:
    struct Message
    {
        QString title;
        QString body;
    };

    using SystemTray::SystemTray;

    void setAvailable(bool available) { m_available = available; }
    bool isAvailable() const override { return m_available; }
    bool supportsMessages() const override { return m_available; }
    bool isVisible() const override { return m_visible; }
    PlatformResult<void> setIcon(const QString &imagePath) override;
    PlatformResult<void> setToolTip(const QString &toolTip) override;
    PlatformResult<void> setMenu(const QList<TrayMenuItem> &items) override;
    PlatformResult<void> show() override;
    PlatformResult<void> hide() override;
    PlatformResult<void> showMessage(const QString &title, const QString &body) override;

    const QString &iconPath() const { return m_iconPath; }
    const QString &toolTip() const { return m_toolTip; }
    const QList<TrayMenuItem> &menu() const { return m_menu; }
    const QList<Message> &messages() const { return m_messages; }
    void click() { Q_EMIT activated(); }
    void clickMenuItem(const QString &key) { Q_EMIT menuItemClicked(key); }

private:
    PlatformResult<void> check() const;

    bool m_available = true;
    bool m_visible = false;
    QString m_iconPath;
    QString m_toolTip;
    QList<TrayMenuItem> m_menu;
    QList<Message> m_messages;
};

// The tray shared by the tray and the desktop notifications of one run: made by the first that asks, kept
// while anyone holds it.
std::shared_ptr<QtSystemTray> sharedSystemTray();

} // namespace veltra::platform
