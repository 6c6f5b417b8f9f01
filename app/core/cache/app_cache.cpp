/*
 * Serves JSON from two levels: a read asks the memory cache first and, on a miss, decodes the text
 * in the preferences store and puts the result back into memory. Writes and removals touch memory
 * first and then the preferences, under the same key. The accessors for one school only build a
 * scoped key and hand over to getList, getJson or putJson. The preferences are absent until
 * initialize has supplied them, so each path that uses them checks for that.
 */
#include "core/cache/app_cache.h"

#include "core/cache/cache_keys.h"
#include "veltra/foundation/json_text.h"
#include "veltra/platform/preferences.h"

#include <stdexcept>

namespace veltra::cache {

namespace {

// The decoded text in the expected shape: an object as it is, a list reduced to its object elements.
std::optional<Json> shaped(const Json &decoded, CacheValueType shape)
{
    // An object is required here; a list under a map key counts as no value.
    if (shape == CacheValueType::map) {
        return decoded.is_object() ? std::optional<Json>(decoded) : std::nullopt;
    }
    if (!decoded.is_array()) {
        return std::nullopt;
    }
    // [{"id":1}, 7, {"id":2}] becomes a list of two objects. The filter matters for memory too:
    // MemoryCache::get refuses a list with even one element that is not an object, so an
    // unfiltered list put back there would miss on the next read. A list without objects yields an
    // empty list, not nullopt.
    Json list = Json::array();
    for (const Json &element : decoded) {
        if (element.is_object()) {
            list.push_back(element);
        }
    }
    return list;
}

std::optional<Json> decode(const QString &text)
{
    return json::parseText(text.toStdString());
}

} // namespace

AppCache::AppCache(std::shared_ptr<MemoryCache> memory)
    : m_memory(std::move(memory))
{
}

QCoro::Task<> AppCache::initialize(std::shared_ptr<platform::Preferences> preferences)
{
    // A null store leaves the member empty, so a later call can still supply one.
    if (!m_preferences) {
        m_preferences = std::move(preferences);
    }
    co_return;
}

// No store, no text, undecodable text and a wrong shape all give nullopt, so callers treat each of
// them as a plain miss.
std::optional<Json> AppCache::readPersisted(const QString &key, CacheValueType shape) const
{
    if (!m_preferences) {
        return std::nullopt;
    }
    const auto text = m_preferences->getString(key);
    if (!text) {
        return std::nullopt;
    }
    const auto decoded = decode(*text);
    return decoded ? shaped(*decoded, shape) : std::nullopt;
}

QCoro::Task<std::optional<Json>> AppCache::getList(QString key)
{
    // A miss also covers an expired entry and one of another shape. The persisted text has no
    // lifetime, so a value that expired in memory is read again from there and starts a new
    // default lifetime.
    if (auto hit = m_memory->get(key, CacheValueType::listOfMaps)) {
        co_return hit;
    }
    auto stored = readPersisted(key, CacheValueType::listOfMaps);
    if (stored) {
        m_memory->put(key, *stored);
    }
    co_return stored;
}

QCoro::Task<std::optional<Json>> AppCache::getJson(QString key)
{
    if (auto hit = m_memory->get(key, CacheValueType::map)) {
        co_return hit;
    }
    auto stored = readPersisted(key, CacheValueType::map);
    if (stored) {
        m_memory->put(key, *stored);
    }
    co_return stored;
}

QCoro::Task<> AppCache::putJson(QString key, Json value)
{
    // Copied rather than moved, because the same value is encoded below.
    m_memory->put(key, value);
    if (!m_preferences) {
        co_return;
    }
    // When encoding fails, setString is not reached and the preferences keep their earlier text,
    // while memory already has the new value.
    std::string text;
    try {
        text = json::dumpText(value);
    } catch (const std::exception &e) {
        throw std::runtime_error(std::string("cache value cannot be encoded: ") + e.what());
    }
    if (!m_preferences->setString(key, QString::fromStdString(text))) {
        throw std::runtime_error("cache value could not be stored: " + key.toStdString());
    }
}

QCoro::Task<> AppCache::invalidate(QString key)
{
    // Both levels have to go: with the preferences copy left in place, the next read would bring
    // the value back into memory.
    m_memory->remove(key);
    if (m_preferences) {
        m_preferences->remove(key);
    }
    co_return;
}

QCoro::Task<> AppCache::invalidateModuleCaches(QString schoolId)
{
    // The temporary list lives until the loop ends, so key stays valid across each co_await.
    for (const QString &key : CacheKeys::moduleKeys()) {
        co_await invalidate(CacheKeys::schoolScoped(key, schoolId));
    }
}

QCoro::Task<> AppCache::prefetchSchool(QString schoolId)
{
    if (!m_preferences) {
        co_return;
    }
    for (const QString &module :
        {CacheKeys::dashboard, CacheKeys::students, CacheKeys::teachers, CacheKeys::attendance, CacheKeys::settings}) {
        const QString key = CacheKeys::schoolScoped(module, schoolId);
        const auto text = m_preferences->getString(key);
        if (!text) {
            continue;
        }
        const auto decoded = decode(*text);
        if (!decoded) {
            continue;
        }
        // The shape follows from the decoded value, not from the key. The text 42 decodes but is
        // neither object nor list, so it takes the list branch, gives nullopt and is skipped.
        const auto value = shaped(*decoded, decoded->is_object() ? CacheValueType::map : CacheValueType::listOfMaps);
        if (value) {
            // Replaces a memory entry already under this key, even an unexpired one.
            m_memory->put(key, *value, kPrefetchTtl);
        }
    }
}

QCoro::Task<std::optional<Json>> AppCache::students(QString schoolId)
{
    // Not a coroutine itself: it passes on the task of getList. For the school id "s1" the key is
    // "cache.students::s1".
    return getList(CacheKeys::schoolScoped(CacheKeys::students, schoolId));
}

QCoro::Task<std::optional<Json>> AppCache::teachers(QString schoolId)
{
    return getList(CacheKeys::schoolScoped(CacheKeys::teachers, schoolId));
}

QCoro::Task<std::optional<Json>> AppCache::attendance(QString schoolId)
{
    return getList(CacheKeys::schoolScoped(CacheKeys::attendance, schoolId));
}

QCoro::Task<std::optional<Json>> AppCache::dashboard(QString schoolId)
{
    return getJson(CacheKeys::schoolScoped(CacheKeys::dashboard, schoolId));
}

QCoro::Task<std::optional<Json>> AppCache::settings(QString schoolId)
{
    return getJson(CacheKeys::schoolScoped(CacheKeys::settings, schoolId));
}

QCoro::Task<> AppCache::cacheStudents(QString schoolId, Json list)
{
    // putJson does not check the shape. If the list has an element that is not an object, getList
    // misses in memory and returns the filtered copy from the preferences.
    return putJson(CacheKeys::schoolScoped(CacheKeys::students, schoolId), std::move(list));
}

QCoro::Task<> AppCache::cacheTeachers(QString schoolId, Json list)
{
    return putJson(CacheKeys::schoolScoped(CacheKeys::teachers, schoolId), std::move(list));
}

QCoro::Task<> AppCache::cacheAttendance(QString schoolId, Json list)
{
    return putJson(CacheKeys::schoolScoped(CacheKeys::attendance, schoolId), std::move(list));
}

QCoro::Task<> AppCache::cacheDashboard(QString schoolId, Json map)
{
    return putJson(CacheKeys::schoolScoped(CacheKeys::dashboard, schoolId), std::move(map));
}

QCoro::Task<> AppCache::cacheSettings(QString schoolId, Json map)
{
    return putJson(CacheKeys::schoolScoped(CacheKeys::settings, schoolId), std::move(map));
}

} // namespace veltra::cache
