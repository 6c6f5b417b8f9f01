#include "core/router/screen_registry.h"
#include "features/students/presentation/student_details_screen.h"
#include "features/students/presentation/student_form_screen.h"
#include "startup/feature_screens.h"

namespace veltra::startup {

namespace {

students::StudentNavigation studentScreensNavigation(const router::ScreenRequest &r, const QString &backTo)
{
    students::StudentNavigation navigation {r.go, r.push, {}};
    const auto go = r.go;
    navigation.back = [go, backTo] { go(backTo); };
    return navigation;
}

} // namespace

void registerStudentScreens(router::ScreenRegistry &registry)
{
    registry.add(QStringLiteral("StudentFormScreen"), [](const router::ScreenRequest &r) -> QWidget * {
        const QString id = r.argument(QStringLiteral("id"));
        const QString back = id.isEmpty() ? QStringLiteral("/dashboard/students/list") : QStringLiteral("/dashboard/students/") + id;
        return new students::StudentFormScreen(r.container, studentScreensNavigation(r, back), id);
    });
    registry.add(QStringLiteral("StudentDetailsScreen"), [](const router::ScreenRequest &r) -> QWidget * {
        return new students::StudentDetailsScreen(r.container,
                                                  studentScreensNavigation(r, QStringLiteral("/dashboard/students/list")),
                                                  r.argument(QStringLiteral("id")));
    });
}

} // namespace veltra::startup
