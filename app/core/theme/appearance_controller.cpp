/*
 * Holds the appearance settings in memory and mirrors them to a key-value preferences store.
 * Construction loads the stored values over the defaults. Each setter copies the current state,
 * changes one field and passes the copy to update, which sets the state and then writes it out.
 * The providers at the end build the controller from the preferences provider and expose the theme
 * mode and sidebar flag on their own.
 */
#include "core/theme/appearance_controller.h"

#include "veltra/platform/preferences.h"

namespace veltra::theme {

// These texts are what persist stores and load compares against, so a changed spelling here must
// be changed in load too. Otherwise the saved mode reads back as dark.
QString themeModeName(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::system:
        return QStringLiteral("system");
    case ThemeMode::light:
        return QStringLiteral("light");
    case ThemeMode::dark:
        return QStringLiteral("dark");
    }
    // Reached only by a value outside the three enumerators; dark matches what load picks for
    // unknown text.
    return QStringLiteral("dark");
}

AppearanceController::AppearanceController(std::shared_ptr<platform::Preferences> preferences)
    : StateNotifier(AppearanceSettings {})
    , m_preferences(std::move(preferences))
{
    // The base class already holds the defaults here, so load can return early or fail and still
    // leave a complete state.
    load();
}

void AppearanceController::load()
{
    if (!m_preferences) {
        return;
    }
    try {
        // Values gather in a local and reach the state in one setState at the end, so an exception
        // halfway through discards the partial result.
        AppearanceSettings loaded;
        const QString mode
            = m_preferences->getString(QString::fromLatin1(appearance_keys::kThemeMode)).value_or(QStringLiteral("dark"));
        // Exact texts only: "Light" is not "light" and reads as dark.
        if (mode == QLatin1String("light")) {
            loaded.themeMode = ThemeMode::light;
        } else if (mode == QLatin1String("system")) {
            loaded.themeMode = ThemeMode::system;
        } else {
            loaded.themeMode = ThemeMode::dark;
        }
        // A missing key yields the fallback. The fallbacks below repeat the defaults of
        // AppearanceSettings, so change both together.
        const auto flag = [this](const char *key, bool fallback) {
            return m_preferences->getBool(QString::fromLatin1(key)).value_or(fallback);
        };
        loaded.goldMode = flag(appearance_keys::kGoldMode, true);
        loaded.sidebarCollapsed = flag(appearance_keys::kSidebarCollapsed, false);
        loaded.denseCards = flag(appearance_keys::kDenseCards, false);
        loaded.animationsEnabled = flag(appearance_keys::kAnimations, true);
        setState(loaded);
    } catch (...) {
        // A store that cannot be read leaves the defaults in force.
    }
}

void AppearanceController::update(AppearanceSettings next)
{
    // The state must be set first, because persist takes its values from state() and not from an
    // argument.
    setState(std::move(next));
    persist();
}

void AppearanceController::persist()
{
    if (!m_preferences) {
        return;
    }
    const AppearanceSettings &s = state();
    // An exception skips the writes that come after it.
    try {
        m_preferences->setString(QString::fromLatin1(appearance_keys::kThemeMode), themeModeName(s.themeMode));
        m_preferences->setBool(QString::fromLatin1(appearance_keys::kGoldMode), s.goldMode);
        m_preferences->setBool(QString::fromLatin1(appearance_keys::kSidebarCollapsed), s.sidebarCollapsed);
        m_preferences->setBool(QString::fromLatin1(appearance_keys::kDenseCards), s.denseCards);
        m_preferences->setBool(QString::fromLatin1(appearance_keys::kAnimations), s.animationsEnabled);
    } catch (...) {
        // The new state stays in force whether or not it could be kept.
    }
}

void AppearanceController::setThemeMode(ThemeMode mode)
{
    // A copy, so the other four fields carry over unchanged into the update.
    auto next = state();
    next.themeMode = mode;
    update(next);
}

void AppearanceController::toggleTheme()
{
    // Toggling never gives system: from system it goes to dark, then light, then dark again.
    setThemeMode(state().themeMode == ThemeMode::dark ? ThemeMode::light : ThemeMode::dark);
}

void AppearanceController::setGoldMode(bool value)
{
    auto next = state();
    next.goldMode = value;
    update(next);
}

void AppearanceController::setSidebarCollapsed(bool value)
{
    auto next = state();
    next.sidebarCollapsed = value;
    update(next);
}

void AppearanceController::toggleSidebar()
{
    setSidebarCollapsed(!state().sidebarCollapsed);
}

void AppearanceController::setDenseCards(bool value)
{
    auto next = state();
    next.denseCards = value;
    update(next);
}

void AppearanceController::setAnimationsEnabled(bool value)
{
    auto next = state();
    next.animationsEnabled = value;
    update(next);
}

using providers::Ref;

// The null pointer is a valid store for the controller: load and persist both return at once on
// it.
const providers::Provider<std::shared_ptr<platform::Preferences>> appearancePreferencesProvider {
    "appearancePreferencesProvider", [](Ref &) { return std::shared_ptr<platform::Preferences>(); }};

const providers::StateNotifierProvider<AppearanceController, AppearanceSettings> appearanceControllerProvider {
    "appearanceControllerProvider",
    [](Ref &ref) { return std::make_unique<AppearanceController>(ref.watch(appearancePreferencesProvider)); }};

const providers::Provider<ThemeMode> themeModeProvider {
    "themeModeProvider", [](Ref &ref) { return ref.watch(appearanceControllerProvider).themeMode; }};

const providers::Provider<bool> sidebarCollapsedProvider {
    "sidebarCollapsedProvider", [](Ref &ref) { return ref.watch(appearanceControllerProvider).sidebarCollapsed; }};

} // namespace veltra::theme
