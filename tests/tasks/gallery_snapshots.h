#pragma once

#include "core/theme/appearance_controller.h"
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
    for (const auto mode : {theme::ThemeMode::light, theme::ThemeMode::dark}) {
        appearance.setThemeMode(mode);
        waitUntil([] { return false; }, 200);
        const QString path = dir + QLatin1Char('/') + name
            + (mode == theme::ThemeMode::light ? QStringLiteral("-light.png") : QStringLiteral("-dark.png"));
        EXPECT_TRUE(screen->grab().save(path)) << path.toStdString();
    }
    appearance.setThemeMode(theme::ThemeMode::light);
}

} // namespace veltra::test
