/*
 * Translates between the signed-in user and the plain data that the shell widgets take. navItems
 * filters the destination table by role and permission, and shellUserOf copies the names, role and
 * search right to show. Permission names are turned into enum values through AppPermissionX, and
 * the search right uses the same route lookup as the guard, so the two agree.
 */
#include "core/router/nav_destinations.h"

#include "core/router/route_guard.h"
#include "core/session/app_user.h"

namespace veltra::router {

QList<presentation::NavDestination> navItems(const std::optional<auth::AppUser> &user, bool schoolOpen)
{
    if (!user) {
        return {};
    }
    const auth::AppUser &u = *user;
    QList<presentation::NavDestination> items
        = presentation::AppNavigation::navItems(auth::UserRoleX::storedText(u.role), [&u](const QString &name) {
              // A name that no permission has counts as not held.
              const auto permission = auth::AppPermissionX::fromName(name);
              return permission && u.hasPermission(*permission);
          });
    // Filtering by permission is not enough here, as a super administrator may hold the school
    // permissions too; only entries that name platformManage stay.
    if (u.role == auth::UserRole::superAdmin && !schoolOpen) {
        const QString platform = auth::AppPermissionX::name(auth::AppPermission::platformManage);
        items.removeIf([&platform](const presentation::NavDestination &item) { return item.permission != platform; });
    }
    return items;
}

std::optional<auth::AppPermission> navPermission(const presentation::NavDestination &destination)
{
    return auth::AppPermissionX::fromName(destination.permission);
}

auth::AppUser probeUser(auth::UserRole role)
{
    auth::AppUser user;
    user.uid = QStringLiteral("probe");
    user.email = QStringLiteral("probe@example.invalid");
    user.firstName = QStringLiteral("Probe");
    user.lastName = QStringLiteral("User");
    user.role = role;
    user.approved = true;
    user.approvalStatus = QString::fromLatin1(auth::approval_status::kApproved);
    return user;
}

presentation::ShellUser shellUserOf(const std::optional<auth::AppUser> &user)
{
    presentation::ShellUser shown;
    if (!user) {
        // Without a user the default-constructed value is returned, with nothing filled in.
        return shown;
    }
    shown.signedIn = true;
    shown.fullName = user->fullName();
    shown.initials = user->initials();
    shown.roleLabel = auth::UserRoleX::label(user->role);
    shown.superAdmin = user->role == auth::UserRole::superAdmin;
    // As the route guard decides the search's own location.
    const auto search = navPermissionForRoute(QStringLiteral("/dashboard/search"));
    // If no sidebar entry ties a permission to the search route, search is allowed, which matches
    // the guard's prefix rule for that path.
    shown.searchAllowed = !search || user->hasPermission(*search);
    return shown;
}

} // namespace veltra::router
