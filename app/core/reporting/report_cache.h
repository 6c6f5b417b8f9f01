#pragma once

#include "core/reporting/report_types.h"

#include <chrono>
#include <vector>

namespace veltra::reporting {

// Recent results of report runs, keyed by the request's serialised form. Lives as long as the process; the
// clock decides expiry.
class ReportCache
{
public:
    explicit ReportCache(int maxEntries = 64, std::chrono::milliseconds lifetime = std::chrono::minutes(30));

    // Base64 of the UTF-8 JSON text of the request's map.
    static QString keyFor(const ReportRequest &request);

    // The cached result; none when absent or expired (an expired entry is dropped).
    std::optional<ReportResult> get(const QString &key);
    // Stores the result, then evicts the least recently used entries above the limit.
    void put(const QString &key, ReportResult result);
    int size() const { return int(m_entries.size()); }

private:
    struct Entry
    {
        QString key;
        ReportResult result;
        qint64 expiresAtMs = 0;
        qint64 lastAccessMs = 0;
    };

    int m_maxEntries;
    std::chrono::milliseconds m_lifetime;
    std::vector<Entry> m_entries; // insertion order
};

} // namespace veltra::reporting
