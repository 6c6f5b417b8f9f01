/*
 * Holds finished report results in a plain vector, found by a linear search on their key. Each put
 * stamps its entry with a fresh expiry and access time; a get refreshes only the access time, so
 * use delays eviction but never expiry. Expired entries go when they are asked for or when the
 * size limit pushes them out.
 */
#include "core/reporting/report_cache.h"

#include "veltra/foundation/clock.h"
#include "veltra/foundation/json_utils.h"

namespace veltra::reporting {

namespace {

qint64 cacheNowMs()
{
    return Clock::instance().nowMicros() / 1000;
}

} // namespace

ReportCache::ReportCache(int maxEntries, std::chrono::milliseconds lifetime)
    : m_maxEntries(maxEntries)
    , m_lifetime(lifetime)
{
}

QString ReportCache::keyFor(const ReportRequest &request)
{
    return QString::fromLatin1(json::dumpUtf8(request.toMap()).toBase64());
}

std::optional<ReportResult> ReportCache::get(const QString &key)
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [&key](const Entry &e) { return e.key == key; });
    if (it == m_entries.end()) {
        return std::nullopt;
    }
    const qint64 now = cacheNowMs();
    // Strictly greater: with the default 30 minutes, an entry stored at 0 ms is still served at
    // 1,800,000 and dropped at 1,800,001.
    if (now > it->expiresAtMs) {
        m_entries.erase(it);
        return std::nullopt;
    }
    it->lastAccessMs = now;
    return it->result;
}

void ReportCache::put(const QString &key, ReportResult result)
{
    const qint64 now = cacheNowMs();
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [&key](const Entry &e) { return e.key == key; });
    Entry entry {key, std::move(result), now + qint64(m_lifetime.count()), now};
    if (it != m_entries.end()) {
        *it = std::move(entry);
    } else {
        m_entries.push_back(std::move(entry));
    }
    while (int(m_entries.size()) > m_maxEntries) {
        auto oldest = m_entries.begin();
        for (auto candidate = m_entries.begin(); candidate != m_entries.end(); ++candidate) {
            // Strict comparison, so among equal access times the entry nearest the front goes
            // first.
            if (candidate->lastAccessMs < oldest->lastAccessMs) {
                oldest = candidate;
            }
        }
        m_entries.erase(oldest);
    }
}

} // namespace veltra::reporting
