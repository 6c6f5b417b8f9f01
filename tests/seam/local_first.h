#pragma once

// The collaborators of a local-first repository or list store over a desktop of the seam tests.
#include "seam/record_seam.h"

#include "core/services/hybrid/hybrid_offline_bootstrap.h"

#include <utility>

namespace veltra::test::seam {

// `Collaborators` with `cloud` as the back end's side, and this desktop's local database, connectivity, write queue
// and cache.
template<typename Collaborators, typename Cloud> Collaborators localFirstOn(Desktop &d, Cloud cloud)
{
    Collaborators c;
    c.cloud = std::move(cloud);
    c.localDb = d.bootstrap->localDb();
    c.connectivity = d.bootstrap->connectivity();
    c.queue = d.bootstrap->syncQueue();
    c.cache = d.bootstrap->cache();
    return c;
}

} // namespace veltra::test::seam
