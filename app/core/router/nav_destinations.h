#pragma once

#include "core/presentation/shell/app_navigation.h"
#include "core/presentation/shell/shell_user.h"
#include "core/session/user_role.h"

#include <QString>

#include <optional>

namespace veltra::auth {
struct AppUser;
}

namespace veltra::router {

// The sidebar destinations of the user's role that the user may see (each permission held); none without a
// user. The table itself is the frame's (AppNavigation).
// A super administrator outside a school's preview (`schoolOpen` false) sees the operator's own
// destinations only: the school modules need a school.
QList<presentation::NavDestination> navItems(const std::optional<auth::AppUser> &user, bool schoolOpen = true);

// The permission a destination names; none for a name that no permission has.
std::optional<auth::AppPermission> navPermission(const presentation::NavDestination &destination);

// A user of that role, approved, as the probes of the sidebar tables use.
auth::AppUser probeUser(auth::UserRole role);

// What the main frame shows of the user.
presentation::ShellUser shellUserOf(const std::optional<auth::AppUser> &user);

} // namespace veltra::router
