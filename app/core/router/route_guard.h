#pragma once

#include "core/session/user_role.h"

#include <QString>

#include <optional>

namespace veltra::auth {
class AuthState;
struct TenantSession;
} // namespace veltra::auth

namespace veltra::router {

// Decides, for one navigation, whether the location (the path, without the query) may be shown or where the
// user goes instead: sign-in, approval, a pending forced password change, then the permission of the area.
// Nothing means the location stays.
std::optional<QString> guardRedirect(const auth::AuthState &auth, const auth::TenantSession &tenant,
                                     const QString &location);

// The permission of the sidebar destination whose route equals the location exactly, or nothing.
std::optional<auth::AppPermission> navPermissionForRoute(const QString &location);

} // namespace veltra::router
