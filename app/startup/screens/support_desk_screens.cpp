/*
 * Fills the screen registry with factories for the chat, helpdesk and support pages. Every entry
 * pairs a name with a lambda that turns a ScreenRequest into a new widget, so registration itself
 * builds no page. The entries differ in how much of the request they hand to the constructor: the
 * container, the push member, a named argument, or nothing.
 */
#include "core/router/router.h"
#include "core/router/screen_registry.h"
#include "features/chat/presentation/chat_screens.h"
#include "features/helpdesk/presentation/helpdesk_screens.h"
#include "features/support/presentation/support_screens.h"
#include "startup/feature_screens.h"

namespace veltra::startup {

void registerSupportDeskScreens(router::ScreenRegistry &registry)
{
    using router::ScreenRequest;
    // The declared return type turns the concrete screen into a QWidget pointer. No parent is
    // passed here, so the caller of the factory gets a raw pointer and has to give it an owner.
    registry.add(QStringLiteral("ChatListScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new chat::ChatListScreen(r.container, r.push);
    });
    // Whatever argument() answers for a missing "roomId" goes straight to the constructor.
    registry.add(QStringLiteral("ChatRoomScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new chat::ChatRoomScreen(r.container, r.argument(QStringLiteral("roomId")));
    });
    registry.add(QStringLiteral("HelpdeskDashboardScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new helpdesk::HelpdeskDashboardScreen(r.container, r.push);
    });
    registry.add(QStringLiteral("ComplaintRegisterScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new helpdesk::ComplaintRegisterScreen(r.container);
    });
    registry.add(QStringLiteral("SuggestionBoxScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new helpdesk::SuggestionBoxScreen(r.container);
    });
    registry.add(QStringLiteral("ServiceRequestsScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new helpdesk::ServiceRequestsScreen(r.container);
    });
    // The request stays unnamed because this screen takes nothing from it.
    registry.add(QStringLiteral("HelpdeskReportsScreen"),
                 [](const ScreenRequest &) -> QWidget * { return new helpdesk::HelpdeskReportsScreen(); });
    registry.add(QStringLiteral("FeedbackBugsScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new helpdesk::FeedbackBugsScreen(r.container);
    });
    registry.add(QStringLiteral("SupportDashboardScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new support::SupportDashboardScreen(r.container, r.push);
    });
    registry.add(QStringLiteral("FaqListScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new support::FaqListScreen(r.container);
    });
    registry.add(QStringLiteral("TicketListScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new support::TicketListScreen(r.container);
    });
}

} // namespace veltra::startup
