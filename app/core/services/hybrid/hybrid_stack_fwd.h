#pragma once

// Forward declarations of the offline-first stack a hybrid repository or mirror is built over: the local
// store, the connectivity service, the sync queue and the cache.
namespace veltra::database {
class LocalDatabase;
}
namespace veltra::hybrid {
class HybridConnectivityService;
}
namespace veltra::sync {
class SyncQueueStore;
}
namespace veltra::cache {
class AppCache;
}
