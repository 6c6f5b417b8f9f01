#include "core/router/screen_registry.h"
#include "startup/feature_screens.h"

namespace veltra::startup {

void registerStructureScreens(router::ScreenRegistry &registry)
{
    (void)registry;
}

} // namespace veltra::startup
