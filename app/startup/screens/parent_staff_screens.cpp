/*
 * Registers the factories for the parent and staff screens, which follow the same pattern for both
 * kinds of people: dashboard, list, archive, form and details. The factories wrap the request's go
 * and push callbacks in a RecordNavigation, and all but the dashboards also pass the provider
 * container. Forms take an optional record id, while details screens take the id as a plain
 * string.
 */
#include "core/presentation/records/record_navigation.h"
#include "core/router/screen_registry.h"
#include "features/parents/presentation/parent_details_screen.h"
#include "features/parents/presentation/parent_form_screen.h"
#include "features/parents/presentation/parent_list_screens.h"
#include "features/staff/presentation/staff_details_screen.h"
#include "features/staff/presentation/staff_form_screen.h"
#include "features/staff/presentation/staff_list_screens.h"
#include "startup/feature_screens.h"

namespace veltra::startup {

namespace {

// The third member is left at its default, so a screen that uses it has to cope with the empty
// value.
presentation::RecordNavigation peopleScreensNavigation(const router::ScreenRequest &r)
{
    return presentation::RecordNavigation {r.go, r.push, {}};
}

// Maps an empty id to nullopt, so a form can tell "no record given" from a real id without testing
// for an empty string. An id of "7" arrives as an optional holding "7".
std::optional<QString> peopleScreensId(const router::ScreenRequest &r)
{
    const QString id = r.argument(QStringLiteral("id"));
    return id.isEmpty() ? std::nullopt : std::optional<QString>(id);
}

} // namespace

void registerParentAndStaffScreens(router::ScreenRegistry &registry)
{
    using router::ScreenRequest;
    registry.add(QStringLiteral("ParentDashboardScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new parents::ParentDashboardScreen(peopleScreensNavigation(r));
    });
    registry.add(QStringLiteral("ParentListScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new parents::ParentListScreen(r.container, peopleScreensNavigation(r));
    });
    registry.add(QStringLiteral("ArchivedParentsScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new parents::ArchivedParentsScreen(r.container, peopleScreensNavigation(r));
    });
    registry.add(QStringLiteral("ParentFormScreen"), [](const ScreenRequest &r) -> QWidget * {
        // The same factory serves a form with or without a record; the optional id is all that
        // differs.
        return new parents::ParentFormScreen(r.container, peopleScreensNavigation(r), peopleScreensId(r));
    });
    registry.add(QStringLiteral("ParentDetailsScreen"), [](const ScreenRequest &r) -> QWidget * {
        // The id is passed as it stands, without the optional wrapper, so a route that lacks one
        // hands the screen an empty string.
        return new parents::ParentDetailsScreen(r.container, peopleScreensNavigation(r), r.argument(QStringLiteral("id")));
    });

    registry.add(QStringLiteral("StaffDashboardScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new staff::StaffDashboardScreen(peopleScreensNavigation(r));
    });
    registry.add(QStringLiteral("StaffListScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new staff::StaffListScreen(r.container, peopleScreensNavigation(r));
    });
    registry.add(QStringLiteral("ArchivedStaffsScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new staff::ArchivedStaffsScreen(r.container, peopleScreensNavigation(r));
    });
    registry.add(QStringLiteral("StaffFormScreen"), [](const ScreenRequest &r) -> QWidget * {
        // As with the parent form, a missing id reaches the screen as nullopt.
        return new staff::StaffFormScreen(r.container, peopleScreensNavigation(r), peopleScreensId(r));
    });
    registry.add(QStringLiteral("StaffDetailsScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new staff::StaffDetailsScreen(r.container, peopleScreensNavigation(r), r.argument(QStringLiteral("id")));
    });
}

} // namespace veltra::startup
