/*
 * Registers the factories for the school profile and general settings screens. Both take the
 * provider container alone, so neither is handed a navigation callback or an argument from the
 * route.
 */
#include "core/router/router.h"
#include "core/router/screen_registry.h"
#include "features/settings/presentation/school_profile_screen.h"
#include "startup/feature_screens.h"

namespace veltra::startup {

void registerSchoolSettingsScreens(router::ScreenRegistry &registry)
{
    using router::ScreenRequest;
    registry.add(QStringLiteral("SchoolProfileScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new settings::SchoolProfileScreen(r.container);
    });
    registry.add(QStringLiteral("GeneralSettingsScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new settings::GeneralSettingsScreen(r.container);
    });
}

} // namespace veltra::startup
