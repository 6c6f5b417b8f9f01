#pragma once

#include "veltra/platform/platform_error.h"

#include <QList>
#include <QUrl>

namespace veltra::platform {

// Opens links and files in the application that the desktop associates with them.
class UrlLauncher
{
public:
    virtual ~UrlLauncher() = default;
    // Only http, https, mailto and file URLs are opened; any other URL is "invalid-argument". Answers
    // "unavailable" when the desktop could not open it.
    virtual PlatformResult<void> openUrl(const QUrl &url) = 0;
};

// "invalid-argument" for an empty or malformed URL, or one of a scheme that is not opened.
PlatformResult<void> checkLaunchableUrl(const QUrl &url);

// Opens URLs through QDesktopServices.
class QtUrlLauncher : public UrlLauncher
{
public:
    PlatformResult<void> openUrl(const QUrl &url) override;
};

// Keeps the URLs it was asked to open; for tests.
class RecordingUrlLauncher : public UrlLauncher
{
public:
    PlatformResult<void> openUrl(const QUrl &url) override;
    void setUnavailable(bool unavailable) { m_unavailable = unavailable; }
    const QList<QUrl> &opened() const { return m_opened; }

private:
    QList<QUrl> m_opened;
    bool m_unavailable = false;
};

} // namespace veltra::platform
