/*
 * Connects the offline sync screen to the running local-first layer: one provider builds the
 * repository from the bootstrap's database, queue and upload manager, the other awaits that
 * repository's pending items.
 */
#include "core/offline_core/offline_sync_providers.h"

#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/sync/sync_manager.h"
#include "veltra/foundation/async_utils.h"

#include <stdexcept>

namespace veltra::offline_core {

const providers::Provider<std::shared_ptr<OfflineSyncRepositoryImpl>> offlineSyncRepositoryProvider {
    "offlineSyncRepositoryProvider", [](providers::Ref &) {
        auto &bootstrap = hybrid::HybridOfflineBootstrap::instance();
        if (!bootstrap.isInitialized()) {
            throw std::runtime_error("unavailable: the offline store is not running");
        }
        // Held weakly so the retry callback does not keep the sync manager alive; once the manager
        // is gone, a retry starts no upload.
        std::weak_ptr<sync::SyncManager> manager = bootstrap.syncManager();
        return std::make_shared<OfflineSyncRepositoryImpl>(
            bootstrap.localDb(), bootstrap.syncQueue(), [manager] {
                if (const auto running = manager.lock()) {
                    fireAndForget(running->uploadPending(), QStringLiteral("OfflineSync"));
                }
            });
    }};

const providers::FutureProvider<std::vector<SyncQueueItem>> pendingSyncItemsProvider {
    "pendingSyncItemsProvider", [](providers::Ref ref) -> QCoro::Task<std::vector<SyncQueueItem>> {
        // The local pointer keeps the repository alive while the read is suspended.
        auto repository = ref.watch(offlineSyncRepositoryProvider);
        co_return providers::valueOrThrow(co_await repository->getPendingItems());
    }};

} // namespace veltra::offline_core
