#pragma once

#include "core/router/app_router.h"

namespace veltra::router {

// The eight top-level entries: the seven public routes (splash, sign-up, approval waiting and rejection,
// sign-in, forced password change, access denied), then the shell route with every screen after sign-in.
std::vector<RouteEntry> buildAppRoutes(const AppRouteContext &context);

} // namespace veltra::router
