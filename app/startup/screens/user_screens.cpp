#include "core/router/screen_registry.h"
#include "startup/feature_screens.h"

namespace veltra::startup {

void registerUserScreens(router::ScreenRegistry &registry)
{
    (void)registry;
}

} // namespace veltra::startup
