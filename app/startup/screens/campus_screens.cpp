#include "core/router/router.h"
#include "core/router/screen_registry.h"
#include "features/facilities/presentation/facility_screens.h"
#include "features/library/presentation/library_screens.h"
#include "features/visitors/presentation/visitor_screens.h"
#include "startup/feature_screens.h"

namespace veltra::startup {

void registerCampusScreens(router::ScreenRegistry &registry)
{
    using router::ScreenRequest;
    registry.add(QStringLiteral("LibraryDashboardScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new library::LibraryDashboardScreen(r.container, r.go);
    });
    registry.add(QStringLiteral("LibraryBooksScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new library::LibraryBooksScreen(r.container, r.push);
    });
    registry.add(QStringLiteral("LibraryBookFormScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new library::LibraryBookFormScreen(r.container, r.go);
    });
    registry.add(QStringLiteral("LibraryIssueReturnScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new library::LibraryIssueReturnScreen(r.container);
    });
    registry.add(QStringLiteral("LibraryWorkflowScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new library::LibraryWorkflowScreen(r.container);
    });
    registry.add(QStringLiteral("LibraryReportsScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new library::LibraryReportsScreen(r.container);
    });
    registry.add(QStringLiteral("VisitorsDashboardScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new visitors::VisitorsDashboardScreen(r.container, r.go);
    });
    registry.add(QStringLiteral("VisitorRegisterScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new visitors::VisitorRegisterScreen(r.container);
    });
    registry.add(QStringLiteral("GatePassScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new visitors::GatePassScreen(r.container);
    });
    registry.add(QStringLiteral("StaffExitScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new visitors::StaffExitScreen(r.container);
    });
    registry.add(QStringLiteral("VisitorReportsScreen"),
                 [](const ScreenRequest &) -> QWidget * { return new visitors::VisitorReportsScreen(); });
    // The overview answers under "/dashboard/facilities" and the shell's "/facilities"; its cards open the
    // children of the tree it was reached through.
    registry.add(QStringLiteral("FacilitiesDashboardScreen"), [](const ScreenRequest &r) -> QWidget * {
        const bool shell = !r.state.matchedLocation.startsWith(QLatin1String("/dashboard"));
        return new facilities::FacilitiesDashboardScreen(
            r.go, shell ? QStringLiteral("/facilities") : QStringLiteral("/dashboard/facilities"));
    });
    registry.add(QStringLiteral("TransportListScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new facilities::TransportListScreen(r.container);
    });
    registry.add(QStringLiteral("HostelListScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new facilities::HostelListScreen(r.container);
    });
    registry.add(QStringLiteral("VisitorListScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new facilities::VisitorListScreen(r.container);
    });
}

} // namespace veltra::startup
