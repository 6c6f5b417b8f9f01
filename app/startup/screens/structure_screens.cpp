/*
 * Registers the factories for the school structure, academics, events calendar and timetable
 * screens. Two templates produce the factories for screens that share a constructor shape: one for
 * container and go, the other for forms that also take an optional record id and a route to close
 * to. Screens with other constructors get a lambda of their own. The templates and the id helper
 * are local here, and what varies between requests reaches a screen through the ScreenRequest.
 */
#include "core/router/router.h"
#include "features/academics/presentation/academic_screens.h"
#include "features/events_calendar/presentation/events_calendar_screens.h"
#include "features/timetable_calendar/presentation/timetable_builder_screen.h"
#include "features/timetable_calendar/presentation/timetable_calendar_screens.h"
#include "core/router/screen_registry.h"
#include "features/structure/presentation/school_form_screen.h"
#include "features/structure/presentation/school_structure_hub_screen.h"
#include "features/structure/presentation/structure_form_screens.h"
#include "features/structure/presentation/structure_list_screens.h"
#include "startup/feature_screens.h"

namespace veltra::startup {

namespace {

using router::ScreenRequest;

// The record id of a form route; nothing on "new".
std::optional<QString> structureScreensId(const ScreenRequest &r)
{
    // An empty id counts as no id, so a form never receives an optional that holds an empty
    // string.
    const QString id = r.argument(QStringLiteral("id"));
    return id.isEmpty() ? std::nullopt : std::optional<QString>(id);
}

// Makes a factory for any screen that can be constructed from the container and the go callback.
// The screen type is fixed at compile time, so a type with another constructor fails to compile
// here instead of failing when the route opens.
template<typename Screen> router::ScreenFactory structureScreensList()
{
    return [](const ScreenRequest &r) -> QWidget * { return new Screen(r.container, r.go); };
}

// Makes a factory for forms whose constructor takes the container, go, the optional record id and
// the close route, in that order.
template<typename Screen> router::ScreenFactory structureScreensForm()
{
    return [](const ScreenRequest &r) -> QWidget * {
        // The close route is derived from the location that was matched, at the time the screen is
        // built. One factory can therefore serve several routes of a form without a fixed target
        // in the registration.
        return new Screen(r.container, r.go, structureScreensId(r),
                          structure::structureFormCloseRoute(r.state.matchedLocation));
    };
}

} // namespace

void registerStructureScreens(router::ScreenRegistry &registry)
{
    // The hub takes only the go callback, so it does not fit the list template, which also passes
    // the container.
    registry.add(QStringLiteral("SchoolStructureHubScreen"),
                 [](const ScreenRequest &r) -> QWidget * { return new structure::SchoolStructureHubScreen(r.go); });
    registry.add(QStringLiteral("SchoolListScreen"), structureScreensList<structure::SchoolListScreen>());
    registry.add(QStringLiteral("AcademicYearListScreen"), structureScreensList<structure::AcademicYearListScreen>());
    registry.add(QStringLiteral("ClassListScreen"), structureScreensList<structure::ClassListScreen>());
    registry.add(QStringLiteral("SectionListScreen"), structureScreensList<structure::SectionListScreen>());
    registry.add(QStringLiteral("SubjectListScreen"), structureScreensList<structure::SubjectListScreen>());
    // The school form is constructed without a close route, so it cannot use structureScreensForm
    // and is registered by hand.
    registry.add(QStringLiteral("SchoolFormScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new structure::SchoolFormScreen(r.container, r.go, structureScreensId(r));
    });
    registry.add(QStringLiteral("AcademicYearFormScreen"), structureScreensForm<structure::AcademicYearFormScreen>());
    registry.add(QStringLiteral("ClassFormScreen"), structureScreensForm<structure::ClassFormScreen>());
    registry.add(QStringLiteral("SectionFormScreen"), structureScreensForm<structure::SectionFormScreen>());
    registry.add(QStringLiteral("SubjectFormScreen"), structureScreensForm<structure::SubjectFormScreen>());

    registry.add(QStringLiteral("AcademicDashboardScreen"),
                 [](const ScreenRequest &r) -> QWidget * { return new academics::AcademicDashboardScreen(r.go); });
    registry.add(QStringLiteral("TermListScreen"), structureScreensList<academics::TermListScreen>());
    // Like the school form, the term form takes no close route; its optional id still comes from
    // the shared helper.
    registry.add(QStringLiteral("TermFormScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new academics::TermFormScreen(r.container, r.go, structureScreensId(r));
    });

    registry.add(QStringLiteral("CalendarDashboardScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new events_calendar::CalendarDashboardScreen(r.go);
    });
    // The event list is given the container but no go callback, unlike the lists registered
    // through the template.
    registry.add(QStringLiteral("EventListScreen"),
                 [](const ScreenRequest &r) -> QWidget * { return new events_calendar::EventListScreen(r.container); });
    registry.add(QStringLiteral("NotificationCenterScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new events_calendar::NotificationCenterScreen(r.container);
    });

    registry.add(QStringLiteral("TimetableCalendarDashboardScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new timetable_calendar::TimetableCalendarDashboardScreen(r.go);
    });
    // The template depends only on the constructor, not on the screen being a list, so the
    // academic calendar can use it too.
    registry.add(QStringLiteral("AcademicCalendarScreen"), structureScreensList<timetable_calendar::AcademicCalendarScreen>());
    registry.add(QStringLiteral("ClassTimetableScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new timetable_calendar::ClassTimetableScreen(r.container);
    });
    registry.add(QStringLiteral("TeacherTimetableScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new timetable_calendar::TeacherTimetableScreen(r.container);
    });
    // The request is left unnamed because this screen takes neither data nor navigation from it.
    registry.add(QStringLiteral("StudentTimetableScreen"),
                 [](const ScreenRequest &) -> QWidget * { return new timetable_calendar::StudentTimetableScreen(); });
    registry.add(QStringLiteral("TimetableReportsScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new timetable_calendar::TimetableReportsScreen(r.go);
    });
    // The builder is another screen that is no plain list but has the constructor the list
    // template needs.
    registry.add(QStringLiteral("TimetableBuilderScreen"),
                 structureScreensList<timetable_calendar::TimetableBuilderScreen>());
}

} // namespace veltra::startup
