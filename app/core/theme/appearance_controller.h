#pragma once

// The user's appearance settings, kept in the preferences store.
//
//     container.read(appearanceControllerProvider.notifier()).toggleTheme();
//     const ThemeMode mode = container.read(themeModeProvider);
//     const bool collapsed = container.read(sidebarCollapsedProvider);
//
// Start-up hands the controller the preferences store by overriding appearancePreferencesProvider; without
// one the defaults apply and nothing is kept. ThemeBinding (theme_binding.h) applies the theme whenever the
// mode changes.

#include "core/providers/provider.h"
#include "core/providers/state_notifier_provider.h"
#include "core/theme/app_theme.h"

#include <memory>

namespace veltra::platform {
class Preferences;
}

namespace veltra::theme {

struct AppearanceSettings
{
    ThemeMode themeMode = ThemeMode::dark;
    bool goldMode = true;
    bool sidebarCollapsed = false;
    bool denseCards = false;
    bool animationsEnabled = true;

    bool operator==(const AppearanceSettings &) const = default;
};

// The preference keys.
namespace appearance_keys {
inline constexpr auto kThemeMode = "appearance_theme_mode";
inline constexpr auto kGoldMode = "appearance_gold_mode";
inline constexpr auto kSidebarCollapsed = "appearance_sidebar_collapsed";
inline constexpr auto kDenseCards = "appearance_dense_cards";
inline constexpr auto kAnimations = "appearance_animations";
} // namespace appearance_keys

// "system", "light" or "dark".
QString themeModeName(ThemeMode mode);

class AppearanceController : public providers::StateNotifier<AppearanceSettings>
{
public:
    // Starts with the defaults, then loads the stored settings (a store that fails keeps the defaults).
    explicit AppearanceController(std::shared_ptr<platform::Preferences> preferences);

    // Each replaces the state, then writes all five keys; a failed write leaves the new state in force.
    void setThemeMode(ThemeMode mode);
    // Dark becomes light; light and system become dark.
    void toggleTheme();
    void setGoldMode(bool value);
    void setSidebarCollapsed(bool value);
    void toggleSidebar();
    void setDenseCards(bool value);
    void setAnimationsEnabled(bool value);

private:
    void load();
    void update(AppearanceSettings next);
    void persist();

    std::shared_ptr<platform::Preferences> m_preferences;
};

// The preferences store the settings live in; empty until start-up overrides it.
extern const providers::Provider<std::shared_ptr<platform::Preferences>> appearancePreferencesProvider;
extern const providers::StateNotifierProvider<AppearanceController, AppearanceSettings>
    appearanceControllerProvider;
extern const providers::Provider<ThemeMode> themeModeProvider;
extern const providers::Provider<bool> sidebarCollapsedProvider;

} // namespace veltra::theme
