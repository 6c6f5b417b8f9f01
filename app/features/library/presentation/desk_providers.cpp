/*
 * Fills the collaborators a desk's repository works with: the cloud documents in every case, and
 * the local database, connectivity, sync queue, cache and background sync only when a bootstrap is
 * given and already initialized.
 */
#include "features/library/presentation/desk_providers.h"

#include "core/cloud/cloud_instance_providers.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/sync/sync_manager.h"
#include "features/library/data/school_record_mirror.h"
#include "veltra/foundation/async_utils.h"

namespace veltra::library {

RecordMirrorCollaborators deskCollaborators(providers::Ref &ref, hybrid::HybridOfflineBootstrap *bootstrap,
                                            const QString &syncTag)
{
    RecordMirrorCollaborators c;
    c.documents = ref.watch(saas::firebaseFirestoreInstanceProvider);
    if (bootstrap && bootstrap->isInitialized()) {
        std::weak_ptr<sync::SyncManager> manager = bootstrap->syncManager();
        c.localDb = bootstrap->localDb();
        c.connectivity = bootstrap->connectivity();
        c.queue = bootstrap->syncQueue();
        c.cache = bootstrap->cache();
        // The closure holds the manager weakly: a sync asked for after the manager is gone does
        // nothing.
        c.syncInBackground = [manager, syncTag] {
            if (const auto running = manager.lock()) {
                fireAndForget(running->syncAll(), syncTag);
            }
        };
    }
    return c;
}

} // namespace veltra::library
