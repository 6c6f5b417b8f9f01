#pragma once

#include <QList>
#include <QRect>
#include <QString>

#include <optional>

namespace veltra::platform {

struct ScreenInfo
{
    QString name;
    QRect geometry; // in device-independent pixels
    QRect availableGeometry; // without task bars and docks
    qreal scaleFactor = 1.0; // device pixels per device-independent pixel
    bool primary = false;
};

// The displays attached to the machine.
class Screens
{
public:
    virtual ~Screens() = default;
    virtual QList<ScreenInfo> screens() const = 0;
    // The primary display, absent when there is none.
    std::optional<ScreenInfo> primary() const;
};

// The screens of QGuiApplication.
class QtScreens : public Screens
{
public:
    QList<ScreenInfo> screens() const override;
};

class FakeScreens : public Screens
{
public:
    explicit FakeScreens(QList<ScreenInfo> screens = {})
        : m_screens(std::move(screens))
    {
    }
    void setScreens(QList<ScreenInfo> screens) { m_screens = std::move(screens); }
    QList<ScreenInfo> screens() const override { return m_screens; }

private:
    QList<ScreenInfo> m_screens;
};

} // namespace veltra::platform
