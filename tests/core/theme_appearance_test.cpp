/*
 * Tests how the appearance settings load from a preference store, change through their controller
 * and reach the application's palette, font, labels, tables and style sheet. The controller tests
 * mostly seed a store first, then open a provider container over it and read the settings back
 * through the providers. The theme tests compare theme data with what widgets, the model and the
 * generated style sheet show. The current theme belongs to the whole process, so the tests that
 * change it end by applying the dark one again.
 */
#include "core/presentation/kit_table_model.h"
#include "core/providers/provider_container.h"
#include "core/theme/app_theme.h"
#include "core/theme/appearance_controller.h"
#include "core/theme/theme_binding.h"
#include "veltra/platform/json_file_preferences.h"
#include "veltra/platform/preferences.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QLabel>
#include <QPalette>

using namespace veltra;
using theme::AppearanceSettings;
using theme::ThemeMode;

namespace {

// Memory preferences that count writes per key and can refuse them.
class CountingPreferences : public platform::MemoryPreferences
{
public:
    // Counts the call before it looks at the flag, so a refused write is counted too. A refusal
    // returns false without reaching the base class, which leaves the stored value as it was.
    // Tests that seed the store name MemoryPreferences::setValue explicitly; that skips this
    // override and leaves the counts untouched.
    bool setValue(const QString &key, const Value &value) override
    {
        ++writes[key];
        if (refuseWrites) {
            return false;
        }
        return MemoryPreferences::setValue(key, value);
    }
    // Calls by key, refused ones included. Reading with operator[] adds an absent key with a count
    // of 0, which matters to a test that looks at size().
    std::map<QString, int> writes;
    bool refuseWrites = false;
};

// The store lives beside the container, so a test can seed it before open() and look into it
// afterwards. There is no container until open() has run, and controller() dereferences it, so
// open() must come first.
struct AppearanceFixture
{
    std::shared_ptr<CountingPreferences> preferences = std::make_shared<CountingPreferences>();
    std::unique_ptr<providers::ProviderContainer> container;

    providers::ProviderContainer &open()
    {
        // The cast yields a pointer to the base type that shares ownership with the fixture's own
        // pointer, so the counts and the refusal flag stay in the test's reach. Calling open()
        // again would destroy the earlier container and leave references to it dangling.
        container = std::make_unique<providers::ProviderContainer>(std::vector<providers::Override> {
            theme::appearancePreferencesProvider.overrideWithValue(
                std::static_pointer_cast<platform::Preferences>(preferences))});
        return *container;
    }
    theme::AppearanceController &controller() { return container->read(theme::appearanceControllerProvider.notifier()); }
};

} // namespace

TEST(AppearanceControllerTest, EmptyStoreGivesTheDefaults)
{
    AppearanceFixture f;
    auto &container = f.open();
    const AppearanceSettings s = container.read(theme::appearanceControllerProvider);
    EXPECT_EQ(s.themeMode, ThemeMode::dark);
    // Gold mode and animations are on without any stored value, so an absent key must be told
    // apart from a stored false.
    EXPECT_TRUE(s.goldMode);
    EXPECT_FALSE(s.sidebarCollapsed);
    EXPECT_FALSE(s.denseCards);
    EXPECT_TRUE(s.animationsEnabled);
    EXPECT_EQ(container.read(theme::themeModeProvider), ThemeMode::dark);
    EXPECT_FALSE(container.read(theme::sidebarCollapsedProvider));
    // Loading writes nothing.
    EXPECT_TRUE(f.preferences->writes.empty());
}

TEST(AppearanceControllerTest, StoredThemeModeTextsLoadExactly)
{
    // The match is exact, case included: "light" selects the light theme, while "Light" and
    // "LIGHT" are unknown texts and fall back to dark.
    const std::vector<std::pair<QString, ThemeMode>> cases {
        {"light", ThemeMode::light}, {"system", ThemeMode::system}, {"dark", ThemeMode::dark},
        {"Light", ThemeMode::dark},  {"LIGHT", ThemeMode::dark},    {"", ThemeMode::dark},
    };
    for (const auto &[text, expected] : cases) {
        // Each row gets its own store and container, so no row sees the setting of the one before.
        AppearanceFixture f;
        f.preferences->MemoryPreferences::setValue(QStringLiteral("appearance_theme_mode"), text);
        auto &container = f.open();
        EXPECT_EQ(container.read(theme::themeModeProvider), expected) << text.toStdString();
    }
}

TEST(AppearanceControllerTest, ThemePersistsAcrossRestartsInThePreferencesFile)
{
    const QString path = QDir(test::veltraHome()).filePath(QStringLiteral("appearance_prefs.json"));
    // A file left by an earlier run could hold light already, and the toggle below counts on
    // starting from the dark default.
    QFile::remove(path);
    {
        // The inner block ends this container before the next one is built on the same path, which
        // stands for closing and restarting the program.
        providers::ProviderContainer container({theme::appearancePreferencesProvider.overrideWithValue(
            std::shared_ptr<platform::Preferences>(std::make_shared<platform::JsonFilePreferences>(path)))});
        auto &controller = container.read(theme::appearanceControllerProvider.notifier());
        controller.toggleTheme();
        controller.setSidebarCollapsed(true);
        controller.setDenseCards(true);
        EXPECT_EQ(container.read(theme::themeModeProvider), ThemeMode::light);
    }
    providers::ProviderContainer restarted({theme::appearancePreferencesProvider.overrideWithValue(
        std::shared_ptr<platform::Preferences>(std::make_shared<platform::JsonFilePreferences>(path)))});
    const AppearanceSettings s = restarted.read(theme::appearanceControllerProvider);
    EXPECT_EQ(s.themeMode, ThemeMode::light);
    EXPECT_TRUE(s.sidebarCollapsed);
    EXPECT_TRUE(s.denseCards);
    EXPECT_TRUE(s.goldMode);
    platform::JsonFilePreferences file(path);
    EXPECT_EQ(file.getString(QStringLiteral("appearance_theme_mode")), QStringLiteral("light"));
    // Nothing above touched the animations setting, yet its key must be in the file: a change
    // saves the whole set of settings, not just the one that changed.
    EXPECT_EQ(file.getBool(QStringLiteral("appearance_animations")), true);
}

TEST(AppearanceControllerTest, ToggleThemeAndSidebar)
{
    AppearanceFixture f;
    // Toggling from system leads to dark and from there to light, so two toggles do not lead back
    // to system.
    f.preferences->MemoryPreferences::setValue(QStringLiteral("appearance_theme_mode"), QStringLiteral("system"));
    f.preferences->MemoryPreferences::setValue(QStringLiteral("appearance_sidebar_collapsed"), true);
    auto &container = f.open();
    f.controller().toggleTheme();
    EXPECT_EQ(container.read(theme::themeModeProvider), ThemeMode::dark);
    f.controller().toggleTheme();
    EXPECT_EQ(container.read(theme::themeModeProvider), ThemeMode::light);

    // Drops the counts of the two theme toggles, so the 2 found for a key below stands for the two
    // sidebar toggles alone.
    f.preferences->writes.clear();
    f.controller().toggleSidebar();
    EXPECT_FALSE(container.read(theme::sidebarCollapsedProvider));
    f.controller().toggleSidebar();
    EXPECT_TRUE(container.read(theme::sidebarCollapsedProvider));
    EXPECT_EQ(f.preferences->getBool(QStringLiteral("appearance_sidebar_collapsed")), true);
    // Every change writes all five keys.
    EXPECT_EQ(f.preferences->writes[QStringLiteral("appearance_sidebar_collapsed")], 2);
    EXPECT_EQ(f.preferences->writes[QStringLiteral("appearance_theme_mode")], 2);
    // The two lookups above would add a missing key to the map themselves, but they also demand a
    // count of 2, so they cannot hide a key that was not written.
    EXPECT_EQ(f.preferences->writes.size(), 5u);
}

TEST(AppearanceControllerTest, FailedWriteKeepsTheNewState)
{
    AppearanceFixture f;
    f.preferences->refuseWrites = true;
    auto &container = f.open();
    // The new mode takes effect although the store answers false: the providers show light, while
    // the store still has no value for the key.
    f.controller().setThemeMode(ThemeMode::light);
    EXPECT_EQ(container.read(theme::themeModeProvider), ThemeMode::light);
    EXPECT_FALSE(f.preferences->getString(QStringLiteral("appearance_theme_mode")).has_value());
}

TEST(AppearanceControllerTest, WithoutAStoreDefaultsApplyAndChangesStillWork)
{
    // No override is given here, so the preferences provider falls back to whatever it yields by
    // itself. The controller must still start from dark and be able to toggle.
    providers::ProviderContainer container;
    EXPECT_EQ(container.read(theme::themeModeProvider), ThemeMode::dark);
    container.read(theme::appearanceControllerProvider.notifier()).toggleTheme();
    EXPECT_EQ(container.read(theme::themeModeProvider), ThemeMode::light);
}

TEST(ThemeTest, BindingAppliesTheThemeOfTheModeToTheApplication)
{
    AppearanceFixture f;
    auto &container = f.open();
    // The dark theme is checked straight after the binding is built, with no wait. The later
    // change of mode is polled for, so the binding need not have applied it by the time
    // setThemeMode returns.
    theme::ThemeBinding binding(container);
    EXPECT_TRUE(theme::AppTheme::current().isDark());
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(0x0B, 0x12, 0x20));
    f.controller().setThemeMode(ThemeMode::light);
    ASSERT_TRUE(test::waitUntil([] { return !theme::AppTheme::current().isDark(); }));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(0xF6, 0xF7, 0xFB));
    EXPECT_EQ(QApplication::font().family(), QStringLiteral("Inter"));
    // Applied directly, not through the controller, so that the next test starts from the dark
    // theme.
    theme::AppTheme::apply(theme::AppTheme::darkTheme());
}

TEST(ThemeTest, ExtensionInterpolatesColourByColour)
{
    const auto light = theme::AppTheme::lightTheme().extension;
    const auto dark = theme::AppTheme::darkTheme().extension;
    // Without a second theme, lerp answers the first one unchanged. At 0.0 and 1.0 the ends must
    // come out exactly, with no rounding drift.
    EXPECT_EQ(light.lerp(nullptr, 0.5), light);
    EXPECT_EQ(light.lerp(&dark, 0.0).success.rgba(), light.success.rgba());
    EXPECT_EQ(light.lerp(&dark, 1.0).special.rgba(), dark.special.rgba());
    const QColor mid = light.lerp(&dark, 0.5).success;
    // The tolerance leaves room for rounding: one step of an 8-bit channel is 1/255, about 0.004,
    // so 0.01 allows a little over two steps.
    EXPECT_NEAR(mid.redF(), (light.success.redF() + dark.success.redF()) / 2, 0.01);
    // 0x33 is 51 of 255, an opacity of 20 per cent.
    EXPECT_EQ(theme::AppTheme::darkTheme().tertiary.alpha(), 0x33);
}

TEST(ThemeTest, AccentsFollowTheThemeInLabelsCardsAndTables)
{
    using theme::Accent;
    QLabel label(QStringLiteral("Verified"));
    // The style sheet picks its colour by this property, so it is set before the label is first
    // shown and polished.
    label.setProperty("kitAccent", theme::accentName(Accent::forest));
    presentation::KitTableModel model({{QStringLiteral("Mark"), Qt::AlignLeft | Qt::AlignVCenter, {},
                                        [](const QVariant &) -> std::optional<Accent> { return Accent::forest; }}});
    // The rows are set once, before the loop. The same model must then answer with the colour of
    // whichever theme is current.
    model.setRows({{QStringLiteral("✔")}});
    label.show();
    for (const auto &data : {theme::AppTheme::lightTheme(), theme::AppTheme::darkTheme()}) {
        theme::AppTheme::apply(data);
        // Style sheet colours reach a widget's palette when it is polished, so this is settled
        // before the palette is read.
        label.ensurePolished();
        EXPECT_EQ(label.palette().color(QPalette::WindowText), data.accent(Accent::forest)) << data.isDark();
        EXPECT_EQ(model.index(0, 0).data(Qt::ForegroundRole).value<QColor>(), data.accent(Accent::forest));
    }
    // Every accent has a shade of its own in the dark theme's rule set, and a name for the style sheet.
    const QString sheet = theme::AppTheme::styleSheet(theme::AppTheme::darkTheme());
    // The cast relies on the accents being numbered from 0 without gaps up to kAccentCount.
    for (int i = 0; i < theme::kAccentCount; ++i) {
        const auto accent = Accent(i);
        // The rule is matched as literal text, spaces included, so a change to the layout of the
        // generated rules has to be made here as well.
        EXPECT_TRUE(sheet.contains(QStringLiteral("QLabel[kitAccent=\"%1\"] { color: %2; }")
                                       .arg(theme::accentName(accent),
                                            theme::AppTheme::css(theme::AppTheme::darkTheme().accent(accent)))))
            << theme::accentName(accent).toStdString();
    }
    theme::AppTheme::apply(theme::AppTheme::darkTheme());
}

// Drop-down lists and date fields show their arrow in both themes: a picture in the field's muted text colour.
TEST(ThemeTest, DropDownsAndDateFieldsShowAnArrowInTheThemesColour)
{
    for (const theme::ThemeData &t : {theme::AppTheme::lightTheme(), theme::AppTheme::darkTheme()}) {
        // The sheet is generated from the theme data alone; nothing is applied, so the current
        // theme stays as it was.
        const QString sheet = theme::AppTheme::styleSheet(t);
        const QRegularExpression rule(QStringLiteral("QComboBox::down-arrow, QDateEdit::down-arrow, "
                                                     "QDateTimeEdit::down-arrow \\{ image: url\\(([^)]+)\\)"));
        // The captured group is the picture's path, read up to the first closing bracket, so a
        // path with a bracket in it would be cut short.
        const auto match = rule.match(sheet);
        ASSERT_TRUE(match.hasMatch()) << t.isDark();
        const QImage arrow(match.captured(1));
        ASSERT_FALSE(arrow.isNull()) << match.captured(1).toStdString();
        // Drawn in the muted text colour, pointing down: wide at the top, one point at the bottom.
        EXPECT_EQ(arrow.pixelColor(arrow.width() / 2, 3).rgb(), t.onSurfaceVariant.rgb()) << t.isDark();
        // This point lies near the left edge in the last row but one, beside the tip. It is clear
        // only if the shape narrows towards the bottom; a filled square would fail here.
        EXPECT_EQ(arrow.pixelColor(3, arrow.height() - 2).alpha(), 0);
    }
}

// A ticked check box shows a tick on its filled box in both themes, not the fill alone.
TEST(ThemeTest, ATickedCheckBoxShowsATick)
{
    for (const theme::ThemeData &t : {theme::AppTheme::lightTheme(), theme::AppTheme::darkTheme()}) {
        const QString sheet = theme::AppTheme::styleSheet(t);
        // The image has to be the first property in the rule, since the pattern allows nothing
        // between the brace and it.
        const QRegularExpression rule(QStringLiteral("QCheckBox::indicator:checked \\{ image: url\\(([^)]+)\\)"));
        const auto match = rule.match(sheet);
        ASSERT_TRUE(match.hasMatch()) << t.isDark();
        const QImage tick(match.captured(1));
        ASSERT_FALSE(tick.isNull()) << match.captured(1).toStdString();
        // The tick's stroke in the colour that stands on the gold fill; its corners stay clear.
        int stroke = 0;
        for (int y = 0; y < tick.height(); ++y) {
            for (int x = 0; x < tick.width(); ++x) {
                // The comparison adds 0 or 1. Only fully opaque pixels of the exact colour count,
                // so the softened edges of the stroke are left out; alpha is tested separately
                // because rgb() leaves it out.
                stroke += tick.pixelColor(x, y).alpha() == 255 && tick.pixelColor(x, y).rgb() == t.filledButtonText.rgb();
            }
        }
        EXPECT_GT(stroke, 20) << t.isDark();
        EXPECT_EQ(tick.pixelColor(0, 0).alpha(), 0);
    }
}
