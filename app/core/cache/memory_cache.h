#pragma once

#include "veltra/foundation/json.h"

#include <QHash>
#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <list>
#include <optional>

namespace veltra::cache {

// The shape a reader expects of a cached value.
enum class CacheValueType {
    any,
    // A JSON object.
    map,
    // A JSON array whose elements are all objects.
    listOfMaps,
};

// A bounded in-process cache: entries live for a fixed time from their put (reads do not extend it), and
// beyond 512 entries or 32 MiB of estimated size the least recently used entries go first.
class MemoryCache
{
public:
    static constexpr std::chrono::minutes kDefaultTtl {10};
    static constexpr int kMaxEntries = 512;
    static constexpr qint64 kMaxBytes = 33554432;

    void put(const QString &key, Json value, std::chrono::milliseconds ttl = kDefaultTtl);
    // The value when present, unexpired and of the expected shape. An expired entry is removed; an entry
    // of another shape stays (and counts as used).
    std::optional<Json> get(const QString &key, CacheValueType expected = CacheValueType::any);
    void remove(const QString &key);
    // Drops every expired entry, then enforces the bounds; answers how many expired entries were dropped.
    int cleanup();

    int size() const { return int(m_entries.size()); }
    qint64 totalBytes() const { return m_totalBytes; }
    bool contains(const QString &key) const { return m_entries.contains(key); }

    // The estimated size in bytes: texts 2 per character, objects 64 plus keys and values, lists 32 plus
    // elements, null inside a container 8, anything else 64.
    static qint64 estimateSize(const Json &value);

private:
    struct Entry
    {
        Json value;
        qint64 expiresAtMicros = 0;
        qint64 sizeBytes = 0;
        std::list<QString>::iterator recency;
    };

    void drop(QHash<QString, Entry>::iterator it);
    void evictIfNeeded();

    QHash<QString, Entry> m_entries;
    std::list<QString> m_recency; // least recently used first
    qint64 m_totalBytes = 0;
};

} // namespace veltra::cache
