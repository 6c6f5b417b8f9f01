#pragma once

// The pictures of a gallery test in both themes:
//     test::inBothThemes(dir, {QSize(1200, 760), 900}, [&](const test::GallerySaver &save) {
//         FeeDashboardScreen dashboard(*c, {});
//         save(&dashboard, "fee_dashboard");           // <dir>/fee_dashboard_light.png, then _dark.png
//     });
#include "core/theme/app_theme.h"
#include "core/theme/appearance_controller.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>

namespace veltra::test {

struct GalleryShot
{
    // The size a widget is shown at, and how long it settles before it is taken.
    QSize size {1200, 760};
    int settleMs = 900;
    // Whether the widget is closed once taken.
    bool close = true;
};

// Shows a widget as its shot says, lets it settle and saves it as "<dir>/<name>_<light|dark>.png".
class GallerySaver
{
public:
    GallerySaver(QString dir, QString suffix, GalleryShot shot)
        : m_dir(std::move(dir))
        , m_suffix(std::move(suffix))
        , m_shot(shot)
    {
    }

    // "light" or "dark": the end of the theme's picture names.
    const QString &suffix() const { return m_suffix; }

    void operator()(QWidget *widget, const QString &name) const { (*this)(widget, name, m_shot.settleMs); }
    void operator()(QWidget *widget, const QString &name, int settleMs) const
    {
        widget->resize(m_shot.size);
        widget->show();
        waitUntil([] { return false; }, settleMs);
        EXPECT_TRUE(widget->grab().save(m_dir + QLatin1Char('/') + name + QLatin1Char('_') + m_suffix + QStringLiteral(".png")));
        if (m_shot.close) {
            widget->close();
        }
    }

private:
    QString m_dir;
    QString m_suffix;
    GalleryShot m_shot;
};

// Applies the light theme, then the dark one, and runs `shoot` in each with its saver; a fatal failure in the
// light theme ends it there.
inline void inBothThemes(const QString &dir, GalleryShot shot, const std::function<void(const GallerySaver &)> &shoot)
{
    for (const bool dark : {false, true}) {
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme() : theme::AppTheme::lightTheme());
        shoot(GallerySaver(dir, dark ? QStringLiteral("dark") : QStringLiteral("light"), shot));
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

// Saves `widget` as "<base>-light.png" and "<base>-dark.png", switching the application's appearance and
// letting it settle `settleMs` each time; the appearance stays dark.
inline void saveInBothModes(theme::AppearanceController &appearance, const QString &base, QWidget *widget,
                            int settleMs = 200)
{
    for (const auto mode : {theme::ThemeMode::light, theme::ThemeMode::dark}) {
        appearance.setThemeMode(mode);
        waitUntil([] { return false; }, settleMs);
        const QString path
            = base + (mode == theme::ThemeMode::light ? QStringLiteral("-light.png") : QStringLiteral("-dark.png"));
        EXPECT_TRUE(widget->grab().save(path)) << path.toStdString();
    }
}

// Saves a widget of a gallery shot in the application's appearance (see inBothModes).
using ModeSaver = std::function<void(QWidget *widget, const QString &name)>;

// Switches `appearance` to light, then dark, and runs `shoot` in each with a saver that lets a widget settle
// `settleMs` and saves it as "<dir>/<prefix><name>_<light|dark>.png"; a fatal failure in the light one ends it
// there.
inline void inBothModes(theme::AppearanceController &appearance, const QString &dir, const QString &prefix,
                        int settleMs, const std::function<void(const ModeSaver &)> &shoot)
{
    for (const auto mode : {theme::ThemeMode::light, theme::ThemeMode::dark}) {
        appearance.setThemeMode(mode);
        QCoreApplication::processEvents();
        const QString suffix = mode == theme::ThemeMode::light ? QStringLiteral("light") : QStringLiteral("dark");
        shoot([&](QWidget *widget, const QString &name) {
            waitUntil([] { return false; }, settleMs);
            EXPECT_TRUE(widget->grab().save(dir + QLatin1Char('/') + prefix + name + QLatin1Char('_') + suffix
                                            + QStringLiteral(".png")));
        });
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

} // namespace veltra::test
