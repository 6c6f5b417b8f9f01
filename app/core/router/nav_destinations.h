#pragma once

#include "features/auth/domain/user_role.h"

#include <QString>

#include <optional>
#include <vector>

namespace veltra::auth {
struct AppUser;
}

namespace veltra::router {

// One sidebar destination: label, icon and selected icon (Material icon code points), route and the
// permission needed to see it.
struct NavDestination
{
    QString label;
    char32_t icon = 0;
    char32_t selectedIcon = 0;
    QString route;
    auth::AppPermission permission = auth::AppPermission::dashboardView;

    bool operator==(const NavDestination &) const = default;
};

// The unfiltered destinations of the user's role, in sidebar order.
std::vector<NavDestination> rawNavItems(const auth::AppUser &user);
// The destinations the user may see (each permission held); none without a user.
std::vector<NavDestination> navItems(const std::optional<auth::AppUser> &user);
// One destination per distinct route over every role, walked in role order: the last role that lists a
// route decides it; routes keep the order in which they first appeared.
const std::vector<NavDestination> &allNavDestinations();

// A user of that role, approved, as the probes of the sidebar tables use.
auth::AppUser probeUser(auth::UserRole role);

// The label of a role in the frame ("School Admin"); empty without a user.
QString roleLabel(const std::optional<auth::AppUser> &user);

} // namespace veltra::router
