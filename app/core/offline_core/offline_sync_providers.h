#pragma once

#include "core/offline_core/offline_sync_repository_impl.h"
#include "core/providers/future_provider.h"
#include "core/providers/provider.h"

#include <memory>
#include <vector>

namespace veltra::offline_core {

// The offline sync screen's repository over the write queue of the local-first layer; fails while that
// layer is not up. A retry starts an upload.
extern const providers::Provider<std::shared_ptr<OfflineSyncRepositoryImpl>> offlineSyncRepositoryProvider;
// The writes waiting for upload; a failure of the repository is raised as the provider's error.
extern const providers::FutureProvider<std::vector<SyncQueueItem>> pendingSyncItemsProvider;

} // namespace veltra::offline_core
