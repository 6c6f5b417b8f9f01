/*
 * Lists the connected screens as plain ScreenInfo values, taken afresh from Qt at each call, and
 * picks the primary one from that list.
 */
#include "veltra/platform/screens.h"

#include "veltra/platform/plugin_registry.h"
#include "veltra/platform/plugins.h"

#include <QGuiApplication>
#include <QScreen>

namespace veltra::platform {

// Gives nullopt when the list is empty or no screen is marked primary.
std::optional<ScreenInfo> Screens::primary() const
{
    for (const ScreenInfo &screen : screens()) {
        if (screen.primary) {
            return screen;
        }
    }
    return std::nullopt;
}

QList<ScreenInfo> QtScreens::screens() const
{
    QList<ScreenInfo> out;
    // Without a GUI application there are no screens to ask for, so the list is empty.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        return out;
    }
    const QScreen *primary = QGuiApplication::primaryScreen();
    for (const QScreen *screen : QGuiApplication::screens()) {
        out.append(ScreenInfo {screen->name(), screen->geometry(), screen->availableGeometry(),
                               screen->devicePixelRatio(), screen == primary});
    }
    return out;
}

void ScreenRetrieverPlugin::registerWithRegistrar(PluginRegistrar &registrar)
{
    registrar.publish<Screens>(std::make_shared<QtScreens>());
}

} // namespace veltra::platform
