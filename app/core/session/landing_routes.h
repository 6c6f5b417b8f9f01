#pragma once

#include <QString>

namespace veltra::auth {

struct AppUser;

// The landing location of a signed-in user, decided by the first permission of a fixed list that the user
// holds; "/dashboard/settings" when none.
QString homeForRole(const AppUser &user);

} // namespace veltra::auth
