/*
 * Registers the import screens and the import history. Four screen names share one factory, and
 * the module key in the request, not the name, decides what is imported.
 */
#include "core/router/screen_registry.h"
#include "features/imports/presentation/import_history_screen.h"
#include "features/imports/presentation/student_import_screen.h"
#include "startup/feature_screens.h"

namespace veltra::startup {

void registerImportScreens(router::ScreenRegistry &registry)
{
    // One screen serves every module; the route gives the module key.
    const auto importScreen = [](const router::ScreenRequest &r) -> QWidget * {
        // An empty key falls back to "student" under all four names, so even TeacherImportScreen
        // opens the student import unless its route supplies a key.
        const QString module = r.argument(QStringLiteral("moduleKey"));
        return new imports::StudentImportScreen(r.container, module.isEmpty() ? QStringLiteral("student") : module, r.go);
    };
    for (const char *screen : {"StudentImportScreen", "TeacherImportScreen", "ParentImportScreen", "StaffImportScreen"}) {
        // QStringLiteral accepts only literals, so names taken from the loop variable are
        // converted at run time.
        registry.add(QString::fromLatin1(screen), importScreen);
    }
    registry.add(QStringLiteral("ImportHistoryScreen"), [](const router::ScreenRequest &r) -> QWidget * {
        return new imports::ImportHistoryScreen(r.container, r.go);
    });
}

} // namespace veltra::startup
