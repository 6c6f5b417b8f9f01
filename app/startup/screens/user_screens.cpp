/*
 * Registers the user management, link review and user form pages. The link review factory does
 * more than forward the request: it reads the document store and the administrator's school from
 * the container and builds the service that the page works with.
 */
#include "core/router/screen_registry.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/users/presentation/link_review_screen.h"
#include "features/users/presentation/user_form_screen.h"
#include "features/users/presentation/user_management_screen.h"
#include "features/users/presentation/user_providers.h"
#include "startup/feature_screens.h"

namespace veltra::startup {

void registerUserScreens(router::ScreenRegistry &registry)
{
    registry.add(QStringLiteral("UserManagementScreen"), [](const router::ScreenRequest &r) -> QWidget * {
        return new users::UserManagementScreen(r.container, r.go);
    });
    registry.add(QStringLiteral("LinkReviewScreen"), [](const router::ScreenRequest &r) -> QWidget * {
        const auto documents = r.container.read(saas::firebaseFirestoreInstanceProvider);
        // The school is read once, when the page is built. An administrator without a school
        // yields an empty string, not an absent value.
        const QString school = r.container.read(users::userAdministratorProvider).schoolId.value_or(QString());
        return new users::LinkReviewScreen(std::make_shared<users::LinkReviewService>(documents, school));
    });
    registry.add(QStringLiteral("UserFormScreen"), [](const router::ScreenRequest &r) -> QWidget * {
        const QString id = r.argument(QStringLiteral("id"));
        // The test is isNull(), not isEmpty(): a null id gives nullopt, and an empty but non-null
        // string is passed on as an id.
        return new users::UserFormScreen(r.container, id.isNull() ? std::nullopt : std::optional<QString>(id), r.go);
    });
}

} // namespace veltra::startup
