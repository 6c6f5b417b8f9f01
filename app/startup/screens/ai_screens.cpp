/*
 * Registers the AI screens as pairs of a name and a builder. No screen is created during
 * registration: each lambda creates one when it is run with a ScreenRequest, which supplies the
 * container, the navigation callbacks and the route arguments. Each builder picks from the request
 * just what its screen's constructor takes.
 */
#include "core/router/router.h"
#include "core/router/screen_registry.h"
#include "features/ai/presentation/ai_admin_screens.h"
#include "features/ai/presentation/ai_chat_screen.h"
#include "features/ai/presentation/ai_screens.h"
#include "features/ai/presentation/campus_sage_screen.h"
#include "features/ai/presentation/decision_support_screens.h"
#include "startup/feature_screens.h"

namespace veltra::startup {

void registerAiScreens(router::ScreenRegistry &registry)
{
    using router::ScreenRequest;
    // The return type is spelled out because the lambda would otherwise return AiDashboardScreen
    // *, while builders of different screens share the QWidget * result. This screen gets the go
    // callback but no container.
    registry.add(QStringLiteral("AiDashboardScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new ai::AiDashboardScreen(r.go);
    });
    registry.add(QStringLiteral("CampusSageScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new ai::CampusSageScreen(r.container);
    });
    // The type argument is read when the builder runs and handed on as it came, so a missing or
    // unknown value is left for the screen to deal with.
    registry.add(QStringLiteral("AiGeneratorScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new ai::AiGeneratorScreen(r.container, r.argument(QStringLiteral("type")));
    });
    registry.add(QStringLiteral("AiReportsScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new ai::AiReportsScreen(r.container);
    });
    // This screen and the next two get go besides the container, so they can open other locations;
    // the ones after them get the container alone.
    registry.add(QStringLiteral("AiNlSearchScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new ai::AiNlSearchScreen(r.container, r.go);
    });
    registry.add(QStringLiteral("AiDecisionSupportScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new ai::AiDecisionSupportScreen(r.container, r.go);
    });
    registry.add(QStringLiteral("AiAnalyticsScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new ai::AiAnalyticsScreen(r.container, r.go);
    });
    registry.add(QStringLiteral("AiSettingsScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new ai::AiSettingsScreen(r.container);
    });
    registry.add(QStringLiteral("AiPromptsScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new ai::AiPromptsScreen(r.container);
    });
    registry.add(QStringLiteral("AiChatScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new ai::AiChatScreen(r.container);
    });
    registry.add(QStringLiteral("AiUsageScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new ai::AiUsageScreen(r.container);
    });
}

} // namespace veltra::startup
