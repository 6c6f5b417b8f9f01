/*
 * Opens links with the desktop's default program after checkLaunchableUrl has accepted them. The
 * launcher that only records links applies the same check, so both refuse the same URLs.
 */
#include "veltra/platform/url_launcher.h"

#include "veltra/platform/plugin_registry.h"
#include "veltra/platform/plugins.h"

#include <QDesktopServices>

namespace veltra::platform {

PlatformResult<void> checkLaunchableUrl(const QUrl &url)
{
    if (url.isEmpty() || !url.isValid()) {
        return platformError(QStringLiteral("invalid-argument"),
                             QStringLiteral("The link is not a valid URL"));
    }
    // Only these schemes are let through. Text such as "example.com" parses with an empty scheme
    // and is refused here too.
    static const QStringList schemes {QStringLiteral("http"), QStringLiteral("https"),
                                      QStringLiteral("mailto"), QStringLiteral("file")};
    if (!schemes.contains(url.scheme().toLower())) {
        return platformError(QStringLiteral("invalid-argument"),
                             QStringLiteral("Links of the scheme \"%1\" are not opened").arg(url.scheme()));
    }
    if ((url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0
         || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        && url.host().isEmpty()) {
        return platformError(QStringLiteral("invalid-argument"), QStringLiteral("The link names no host"));
    }
    return {};
}

PlatformResult<void> QtUrlLauncher::openUrl(const QUrl &url)
{
    if (auto checked = checkLaunchableUrl(url); !checked) {
        return checked;
    }
    if (!QDesktopServices::openUrl(url)) {
        return platformError(QStringLiteral("unavailable"),
                             QStringLiteral("The desktop could not open %1").arg(url.toDisplayString()));
    }
    return {};
}

PlatformResult<void> RecordingUrlLauncher::openUrl(const QUrl &url)
{
    if (auto checked = checkLaunchableUrl(url); !checked) {
        return checked;
    }
    // Tested after the URL check, so a bad link reports "invalid-argument" even while
    // m_unavailable is set. Only links that pass both tests are recorded.
    if (m_unavailable) {
        return platformError(QStringLiteral("unavailable"), QStringLiteral("Links cannot be opened"));
    }
    m_opened.append(url);
    return {};
}

void UrlLauncherPlugin::registerWithRegistrar(PluginRegistrar &registrar)
{
    registrar.publish<UrlLauncher>(std::make_shared<QtUrlLauncher>());
}

} // namespace veltra::platform
