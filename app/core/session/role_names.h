#pragma once

#include "core/session/user_role.h"

#include <QString>

namespace veltra::auth {

// The role's enumeration name ("schoolAdmin"), as the modules' actors and audit entries carry it; empty for
// a value outside the enumeration.
QString userRoleEnumName(UserRole role);

} // namespace veltra::auth
