#include "core/router/screen_registry.h"
#include "features/users/presentation/user_form_screen.h"
#include "features/users/presentation/user_management_screen.h"
#include "startup/feature_screens.h"

namespace veltra::startup {

void registerUserScreens(router::ScreenRegistry &registry)
{
    registry.add(QStringLiteral("UserManagementScreen"), [](const router::ScreenRequest &r) -> QWidget * {
        return new users::UserManagementScreen(r.container, r.go);
    });
    registry.add(QStringLiteral("UserFormScreen"), [](const router::ScreenRequest &r) -> QWidget * {
        const QString id = r.argument(QStringLiteral("id"));
        return new users::UserFormScreen(r.container, id.isNull() ? std::nullopt : std::optional<QString>(id), r.go);
    });
}

} // namespace veltra::startup
