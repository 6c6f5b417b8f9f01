#pragma once

#include <memory>

namespace veltra::cache {
class AppCache;
class MemoryCache;
} // namespace veltra::cache

namespace veltra::enterprise {

// The process-wide cache housekeeping: trims the application cache once it is attached, else a memory
// cache of its own.
class CacheManager
{
public:
    static CacheManager &instance();

    // From now on the shared manager works over this cache and its memory cache.
    void attachAppCache(std::shared_ptr<cache::AppCache> cache);
    const std::shared_ptr<cache::AppCache> &appCache() const { return m_appCache; }
    cache::MemoryCache &memory();

    // Drops expired entries; answers how many were dropped.
    int cleanup();

private:
    CacheManager();

    std::shared_ptr<cache::AppCache> m_appCache;
    std::shared_ptr<cache::MemoryCache> m_ownMemory;
};

} // namespace veltra::enterprise
