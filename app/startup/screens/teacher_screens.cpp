/*
 * Registers the teacher pages, all of which receive the same navigation bundle built from the
 * request by one helper. The list, archive, form and details pages also take the container, and
 * the form and details pages read the "id" argument.
 */
#include "core/presentation/records/record_navigation.h"
#include "core/router/screen_registry.h"
#include "features/teachers/presentation/teacher_details_screen.h"
#include "features/teachers/presentation/teacher_form_screen.h"
#include "features/teachers/presentation/teacher_list_screens.h"
#include "startup/feature_screens.h"

namespace veltra::startup {

namespace {

presentation::RecordNavigation teacherScreensNavigation(const router::ScreenRequest &r)
{
    // Aggregate order matters here: go comes first, push second, and the third member is left
    // empty for all teacher pages.
    return presentation::RecordNavigation {r.go, r.push, {}};
}

} // namespace

void registerTeacherScreens(router::ScreenRegistry &registry)
{
    using router::ScreenRequest;
    registry.add(QStringLiteral("TeacherDashboardScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new teachers::TeacherDashboardScreen(teacherScreensNavigation(r));
    });
    registry.add(QStringLiteral("TeacherListScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new teachers::TeacherListScreen(r.container, teacherScreensNavigation(r));
    });
    registry.add(QStringLiteral("ArchivedTeachersScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new teachers::ArchivedTeachersScreen(r.container, teacherScreensNavigation(r));
    });
    registry.add(QStringLiteral("TeacherFormScreen"), [](const ScreenRequest &r) -> QWidget * {
        // isEmpty() is true for a null and for an empty string, so both give the form nullopt,
        // while an id such as "t1" arrives as a filled optional.
        const QString id = r.argument(QStringLiteral("id"));
        return new teachers::TeacherFormScreen(r.container, teacherScreensNavigation(r),
                                               id.isEmpty() ? std::nullopt : std::optional<QString>(id));
    });
    registry.add(QStringLiteral("TeacherDetailsScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new teachers::TeacherDetailsScreen(r.container, teacherScreensNavigation(r), r.argument(QStringLiteral("id")));
    });
}

} // namespace veltra::startup
