/*
 * Keeps values in a hash table beside a list of keys ordered by use. Each entry holds the iterator
 * of its own list node, so moving or dropping it needs no search. put and drop keep the table, the
 * list and the byte total in step, and eviction works from the front of the list. No lock is
 * taken, so calls from several threads must not overlap.
 */
#include "core/cache/memory_cache.h"

#include "veltra/foundation/clock.h"

#include <algorithm>

namespace veltra::cache {

namespace {

// An empty array passes as listOfMaps, since all_of holds for no elements.
bool hasShape(const Json &value, CacheValueType expected)
{
    switch (expected) {
    case CacheValueType::any:
        return true;
    case CacheValueType::map:
        return value.is_object();
    case CacheValueType::listOfMaps:
        return value.is_array()
            && std::all_of(value.begin(), value.end(), [](const Json &element) { return element.is_object(); });
    }
    return false;
}

qint64 textSize(const std::string &utf8)
{
    // QString counts UTF-16 units: "abc" gives 6, and a character outside the basic plane counts
    // as two units.
    return 2 * QString::fromStdString(utf8).size();
}

qint64 estimateNested(const Json &value)
{
    return value.is_null() ? 8 : MemoryCache::estimateSize(value);
}

} // namespace

// Works recursively: {"id":"s1","n":null} gives 64 + 4 + 4 + 2 + 8 = 82. A null passed in directly
// falls through to 64; the 8 applies only inside a container.
qint64 MemoryCache::estimateSize(const Json &value)
{
    if (value.is_string()) {
        return textSize(value.get_ref<const std::string &>());
    }
    if (value.is_object()) {
        qint64 size = 64;
        for (auto it = value.begin(); it != value.end(); ++it) {
            size += textSize(it.key()) + estimateNested(it.value());
        }
        return size;
    }
    if (value.is_array()) {
        qint64 size = 32;
        for (const Json &element : value) {
            size += estimateNested(element);
        }
        return size;
    }
    return 64;
}

void MemoryCache::put(const QString &key, Json value, std::chrono::milliseconds ttl)
{
    // Measured before the value is moved into the entry.
    const qint64 size = estimateSize(value);
    const auto existing = m_entries.find(key);
    if (existing != m_entries.end()) {
        // The old entry goes first, or its list node and its bytes would stay behind.
        drop(existing);
    }
    m_recency.push_back(key);
    Entry entry;
    entry.value = std::move(value);
    entry.expiresAtMicros =
        Clock::instance().nowMicros() + std::chrono::duration_cast<std::chrono::microseconds>(ttl).count();
    entry.sizeBytes = size;
    entry.recency = std::prev(m_recency.end());
    m_entries.insert(key, std::move(entry));
    m_totalBytes += size;
    // The new entry is last in line, but a value that alone exceeds kMaxBytes pushes out all
    // others and then itself.
    evictIfNeeded();
}

std::optional<Json> MemoryCache::get(const QString &key, CacheValueType expected)
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        return std::nullopt;
    }
    if (Clock::instance().nowMicros() > it->expiresAtMicros) {
        drop(it);
        return std::nullopt;
    }
    // splice relinks the node without invalidating the stored iterator.
    m_recency.splice(m_recency.end(), m_recency, it->recency);
    if (!hasShape(it->value, expected)) {
        return std::nullopt;
    }
    return it->value;
}

void MemoryCache::remove(const QString &key)
{
    const auto it = m_entries.find(key);
    if (it != m_entries.end()) {
        drop(it);
    }
}

int MemoryCache::cleanup()
{
    const qint64 now = Clock::instance().nowMicros();
    // Keys are gathered first because removing entries during the walk would invalidate its
    // iterator.
    QStringList expired;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        if (it->expiresAtMicros < now) {
            expired << it.key();
        }
    }
    for (const QString &key : expired) {
        remove(key);
    }
    evictIfNeeded();
    return int(expired.size());
}

void MemoryCache::drop(QHash<QString, Entry>::iterator it)
{
    m_totalBytes = std::max<qint64>(0, m_totalBytes - it->sizeBytes);
    // Needs the iterator kept in the entry, so it comes before the entry is erased.
    m_recency.erase(it->recency);
    m_entries.erase(it);
}

void MemoryCache::evictIfNeeded()
{
    while ((m_entries.size() > kMaxEntries || m_totalBytes > kMaxBytes) && !m_recency.empty()) {
        const auto it = m_entries.find(m_recency.front());
        if (it == m_entries.end()) {
            // A key without an entry is discarded, otherwise the loop would meet it again without
            // end.
            m_recency.pop_front();
            continue;
        }
        drop(it);
    }
}

} // namespace veltra::cache
