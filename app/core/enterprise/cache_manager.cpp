/*
 * Evicts expired entries from whichever memory cache is in use, chosen anew on each call.
 */
#include "core/enterprise/cache_manager.h"

#include "core/cache/app_cache.h"
#include "core/cache/memory_cache.h"
#include "core/enterprise/enterprise_logger.h"

#include <nlohmann/json.hpp>

namespace veltra::enterprise {

CacheManager &CacheManager::instance()
{
    static CacheManager manager;
    return manager;
}

CacheManager::CacheManager()
    : m_ownMemory(std::make_shared<cache::MemoryCache>())
{
}

// Passing null detaches the application cache and brings the manager's own memory cache back into
// use.
void CacheManager::attachAppCache(std::shared_ptr<cache::AppCache> cache)
{
    m_appCache = std::move(cache);
}

// Fetch the reference again after attachAppCache, since it may then name another cache.
cache::MemoryCache &CacheManager::memory()
{
    return m_appCache ? m_appCache->memory() : *m_ownMemory;
}

int CacheManager::cleanup()
{
    const int removed = memory().cleanup();
    EnterpriseLogger::debug(QStringLiteral("cache cleanup"), QStringLiteral("cache"),
                            Json {{"evicted", removed}});
    return removed;
}

} // namespace veltra::enterprise
