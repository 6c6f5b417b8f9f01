#pragma once

#include "core/providers/provider_container.h"
#include "core/theme/appearance_controller.h"
#include "core/theme/theme_binding.h"
#include "support/gallery_themes.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QWidget>

namespace veltra::test {

// Shows a gallery screen (a page at 1440 x 900, a dialog at its own size) and lets it settle. With a folder
// (VELTRA_SCREENSHOT_DIR), saves it there as "<name>-light.png" and "<name>-dark.png", then returns to the
// light theme.
inline void showGalleryScreen(theme::AppearanceController &appearance, const QString &dir, const QString &name,
                              QWidget *screen)
{
    if (!qobject_cast<QDialog *>(screen)) {
        screen->resize(1440, 900);
    }
    screen->show();
    waitUntil([] { return false; }, 300);
    if (dir.isEmpty()) {
        return;
    }
    ASSERT_TRUE(QDir().mkpath(dir));
    saveInBothModes(appearance, dir + QLatin1Char('/') + name, screen);
    appearance.setThemeMode(theme::ThemeMode::light);
}

// A gallery over a container: the container's theme bound to the application, and the folder the pictures go
// to (VELTRA_SCREENSHOT_DIR; without one the screens are only shown).
class GallerySnapshots
{
public:
    explicit GallerySnapshots(providers::ProviderContainer &container)
        : binding(container)
        , appearance(container.read(theme::appearanceControllerProvider.notifier()))
        , dir(qEnvironmentVariable("VELTRA_SCREENSHOT_DIR"))
    {
    }

    void show(const QString &name, QWidget *screen) { showGalleryScreen(appearance, dir, name, screen); }

    theme::ThemeBinding binding;
    theme::AppearanceController &appearance;
    const QString dir;
};

} // namespace veltra::test
