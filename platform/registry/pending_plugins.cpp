// Plugins whose services are not implemented yet. They register under their names so the order of
// registration is complete, and publish nothing: a caller that asks the registry for their service gets
// none and reports the service as unavailable. Each moves to its own service folder when implemented.
#include "veltra/platform/plugin_registry.h"
#include "veltra/platform/plugins.h"

namespace veltra::platform {


} // namespace veltra::platform
