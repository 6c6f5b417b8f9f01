/*
 * Registers the factories for the student and admission screens. The factories build a
 * StudentNavigation from the request's callbacks plus a fixed location for going back, so the way
 * back does not depend on how the screen was reached. The admission details screen can also
 * receive a whole admission as JSON text in an argument, which is parsed here and passed on only
 * when it can be read.
 */
#include "core/router/router.h"
#include "core/router/screen_registry.h"
#include "features/admissions/data/admission_dto.h"
#include "features/admissions/presentation/admission_screens.h"
#include "features/students/presentation/student_dashboard_screen.h"
#include "features/students/presentation/student_details_screen.h"
#include "features/students/presentation/student_form_screen.h"
#include "startup/feature_screens.h"

#include <nlohmann/json.hpp>

namespace veltra::startup {

namespace {

// Fills the navigation by position, leaving the third slot empty, and then sets back to a call of
// go with backTo.
students::StudentNavigation studentScreensNavigation(const router::ScreenRequest &r, const QString &backTo)
{
    students::StudentNavigation navigation {r.go, r.push, {}, r.pushWithExtra};
    const auto go = r.go;
    // Both values are captured by copy, since back is called long after the request and the
    // caller's string are gone.
    navigation.back = [go, backTo] { go(backTo); };
    return navigation;
}

// The admission handed over with the navigation (as its JSON form), when there is one.
std::optional<admissions::Admission> studentScreensAdmission(const router::ScreenRequest &r)
{
    // A request without this argument is the ordinary case and gives nullopt before the parser,
    // which would throw on empty text, is reached.
    const QString text = r.argument(QStringLiteral("admission"));
    if (text.isEmpty()) {
        return std::nullopt;
    }
    // Json::parse throws on malformed text, and its exceptions derive from std::exception.
    // Parsing, reading the DTO and converting it all lie inside the try, so a failure in any of
    // them ends in nullopt and the screen is still built, with just the id.
    try {
        const Json json = Json::parse(text.toStdString());
        if (auto dto = admissions::AdmissionDto::fromJson(json)) {
            return dto->toDomain();
        }
    } catch (const std::exception &) {
    }
    return std::nullopt;
}

} // namespace

void registerStudentScreens(router::ScreenRegistry &registry)
{
    registry.add(QStringLiteral("StudentDashboardScreen"), [](const router::ScreenRequest &r) -> QWidget * {
        return new students::StudentDashboardScreen(r.container, studentScreensNavigation(r, QStringLiteral("/dashboard")));
    });
    registry.add(QStringLiteral("ArchivedStudentsScreen"), [](const router::ScreenRequest &r) -> QWidget * {
        return new students::ArchivedStudentsScreen(r.container,
                                                    studentScreensNavigation(r, QStringLiteral("/dashboard/students")));
    });
    registry.add(QStringLiteral("StudentFormScreen"), [](const router::ScreenRequest &r) -> QWidget * {
        const QString id = r.argument(QStringLiteral("id"));
        // Back leads to the record being edited, or to the list when there is none: id "42" gives
        // "/dashboard/students/42", an empty id gives "/dashboard/students/list".
        const QString back = id.isEmpty() ? QStringLiteral("/dashboard/students/list") : QStringLiteral("/dashboard/students/") + id;
        return new students::StudentFormScreen(r.container, studentScreensNavigation(r, back), id);
    });
    registry.add(QStringLiteral("StudentDetailsScreen"), [](const router::ScreenRequest &r) -> QWidget * {
        return new students::StudentDetailsScreen(r.container,
                                                  studentScreensNavigation(r, QStringLiteral("/dashboard/students/list")),
                                                  r.argument(QStringLiteral("id")));
    });
    registry.add(QStringLiteral("AdmissionDashboardScreen"), [](const router::ScreenRequest &r) -> QWidget * {
        return new admissions::AdmissionDashboardScreen(r.container, studentScreensNavigation(r, QStringLiteral("/dashboard")));
    });
    registry.add(QStringLiteral("AdmissionListScreen"), [](const router::ScreenRequest &r) -> QWidget * {
        return new admissions::AdmissionListScreen(r.container,
                                                   studentScreensNavigation(r, QStringLiteral("/dashboard/admissions")));
    });
    // The staff portal's "Admissions" tile: the school's enquiries and applications, opened and added through
    // the admission screens within the staff member's rights.
    registry.add(QStringLiteral("StaffPortalAdmissionsScreen"), [](const router::ScreenRequest &r) -> QWidget * {
        // This is the same widget as AdmissionListScreen; only the back target differs, so staff
        // return to their portal and not to the admissions dashboard.
        return new admissions::AdmissionListScreen(r.container, studentScreensNavigation(r, QStringLiteral("/dashboard/staff")));
    });
    registry.add(QStringLiteral("AdmissionFormScreen"), [](const router::ScreenRequest &r) -> QWidget * {
        return new admissions::AdmissionFormScreen(r.container,
                                                   studentScreensNavigation(r, QStringLiteral("/dashboard/admissions")));
    });
    registry.add(QStringLiteral("AdmissionDetailsScreen"), [](const router::ScreenRequest &r) -> QWidget * {
        // The id is read from the path parameters of the matched route, not from the arguments as
        // on the student screens; a missing one becomes an empty string.
        const QString id = r.state.pathParameter(QStringLiteral("id")).value_or(QString());
        return new admissions::AdmissionDetailsScreen(
            r.container, studentScreensNavigation(r, QStringLiteral("/dashboard/admissions/list")), id,
            studentScreensAdmission(r));
    });
}

} // namespace veltra::startup
