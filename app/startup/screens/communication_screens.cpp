/*
 * Registers the builders for the messaging, notice, circular, inbox, campaign, log, search and
 * analytics screens. Those that move between pages get a CommunicationNavigation made by one
 * helper from the request's go and push, with a back action that leads to a fixed location. The
 * notice board gets a single compose action instead, and the remaining screens get no navigation
 * from their builders.
 */
#include "core/router/router.h"
#include "core/router/screen_registry.h"
#include "features/communications/presentation/screens/campaign_screens.h"
#include "features/communications/presentation/screens/communication_hub_screens.h"
#include "features/communications/presentation/screens/notice_screens.h"
#include "startup/feature_screens.h"

namespace veltra::startup {

namespace {

communications::CommunicationNavigation communicationScreensNavigation(const router::ScreenRequest &r)
{
    // The braces fill the members by position, so go and push must keep this order; back starts
    // empty and is set below.
    communications::CommunicationNavigation navigation {r.go, r.push, {}};
    // go is copied to a local so that the back action owns its copy. Capturing r instead would
    // leave a dangling reference once the request is gone.
    const auto go = r.go;
    // Back goes to the communications dashboard whatever page came before; it does not step
    // through a history. It calls go without testing it, so the request has to supply one.
    navigation.back = [go] { go(QStringLiteral("/dashboard/communications")); };
    return navigation;
}

} // namespace

void registerCommunicationScreens(router::ScreenRegistry &registry)
{
    using router::ScreenRequest;
    registry.add(QStringLiteral("CommunicationDashboardScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new communications::CommunicationDashboardScreen(r.container, communicationScreensNavigation(r));
    });
    // Channel and category are handed on as they came from the route, in this order. Both are
    // strings, so swapping them would still compile.
    registry.add(QStringLiteral("ComposeMessageScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new communications::ComposeMessageScreen(r.container, communicationScreensNavigation(r),
                                                        r.argument(QStringLiteral("channel")),
                                                        r.argument(QStringLiteral("category")));
    });
    registry.add(QStringLiteral("CommunicationGatewaySettingsScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new communications::CommunicationGatewaySettingsScreen(r.container);
    });
    // One class serves differently titled log pages: the route supplies the title, and
    // deliveryOnly is true only for the exact text "true". A missing argument therefore gives the
    // log without that restriction.
    registry.add(QStringLiteral("CommunicationLogsScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new communications::CommunicationLogsScreen(
            r.container, r.argument(QStringLiteral("title")),
            r.argument(QStringLiteral("deliveryOnly")) == QLatin1String("true"));
    });
    registry.add(QStringLiteral("NoticeBoardScreen"), [](const ScreenRequest &r) -> QWidget * {
        // push is copied because the action runs long after the builder has returned. It is tested
        // at the moment of use, so without a push callback the compose action does nothing.
        const auto push = r.push;
        return new communications::NoticeBoardScreen(r.container, [push] {
            if (push) {
                push(QStringLiteral("/dashboard/communications/compose"));
            }
        });
    });
    registry.add(QStringLiteral("CircularWorkflowScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new communications::CircularWorkflowScreen(r.container);
    });
    registry.add(QStringLiteral("UnifiedInboxScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new communications::UnifiedInboxScreen(r.container, communicationScreensNavigation(r));
    });
    registry.add(QStringLiteral("CommunicationCampaignsScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new communications::CommunicationCampaignsScreen(r.container);
    });
    registry.add(QStringLiteral("CommunicationSearchScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new communications::CommunicationSearchScreen(r.container, communicationScreensNavigation(r));
    });
    registry.add(QStringLiteral("CommunicationAnalyticsScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new communications::CommunicationAnalyticsScreen(r.container, communicationScreensNavigation(r));
    });
}

} // namespace veltra::startup
