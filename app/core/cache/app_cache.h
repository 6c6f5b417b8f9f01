#pragma once

#include "core/cache/memory_cache.h"
#include "veltra/foundation/json.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace veltra::platform {
class Preferences;
}

namespace veltra::cache {

// Per-school module data kept close at hand: a MemoryCache in front, and a copy of every write as JSON text
// in the preferences store under the same key (without a lifetime) that outlives restarts. Until
// initialize has run the cache works from memory alone. Reads never throw on bad stored text.
class AppCache
{
public:
    explicit AppCache(std::shared_ptr<MemoryCache> memory);

    // Takes the preferences store once; a second call keeps the first.
    QCoro::Task<> initialize(std::shared_ptr<platform::Preferences> preferences);
    bool isInitialized() const { return m_preferences != nullptr; }

    // A list of JSON objects from memory, else from the preferences copy (its object elements only).
    QCoro::Task<std::optional<Json>> getList(QString key);
    // A JSON object from memory, else from the preferences copy.
    QCoro::Task<std::optional<Json>> getJson(QString key);
    // Memory first (default lifetime), then the preferences copy. Fails with std::runtime_error when the
    // value cannot be encoded or stored, after the memory copy has been kept.
    QCoro::Task<> putJson(QString key, Json value);
    QCoro::Task<> invalidate(QString key);
    // Removes the nine module keys of the school, one after another.
    QCoro::Task<> invalidateModuleCaches(QString schoolId);
    // Loads the persisted dashboard, students, teachers, attendance and settings entries of the school into
    // memory for 15 minutes; a key whose text is not valid JSON is skipped.
    QCoro::Task<> prefetchSchool(QString schoolId);
    int cleanup() { return m_memory->cleanup(); }

    QCoro::Task<std::optional<Json>> students(QString schoolId);
    QCoro::Task<std::optional<Json>> teachers(QString schoolId);
    QCoro::Task<std::optional<Json>> attendance(QString schoolId);
    QCoro::Task<std::optional<Json>> dashboard(QString schoolId);
    // The school profile of the school.
    QCoro::Task<std::optional<Json>> settings(QString schoolId);
    QCoro::Task<> cacheStudents(QString schoolId, Json list);
    QCoro::Task<> cacheTeachers(QString schoolId, Json list);
    QCoro::Task<> cacheAttendance(QString schoolId, Json list);
    QCoro::Task<> cacheDashboard(QString schoolId, Json map);
    QCoro::Task<> cacheSettings(QString schoolId, Json map);

    MemoryCache &memory() { return *m_memory; }

    static constexpr std::chrono::minutes kPrefetchTtl {15};

private:
    std::optional<Json> readPersisted(const QString &key, CacheValueType shape) const;

    std::shared_ptr<MemoryCache> m_memory;
    std::shared_ptr<platform::Preferences> m_preferences;
};

} // namespace veltra::cache
