#pragma once

#include "core/reporting/report_types.h"
#include "veltra/foundation/async_utils.h"

#include <QDateTime>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <vector>

namespace veltra::desktop {
class NativeStorageProvider;
}

namespace veltra::reporting {

// One finished report run.
struct ReportHistoryEntry
{
    QString id;
    QString definitionId;
    ReportOutputFormat format = ReportOutputFormat::pdf;
    bool success = false;
    QDateTime startedAt;
    QDateTime finishedAt;
    QString userId;
    QString schoolId;
    std::optional<QString> path;
    qint64 rowCount = 0;
    qint64 durationMs = 0;
    QString message;
    QString filtersJson;

    Json toMap() const;
    // Texts empty when absent; an unknown format reads as pdf; a missing or unreadable date is now.
    static ReportHistoryEntry fromMap(const Json &map);
};

// The finished runs of the process and earlier ones, oldest first, at most `limit`, stored as one JSON
// array under "reporting.history.v1" of the native key-value storage.
class ReportHistory
{
public:
    static constexpr const char *kStorageKey = "reporting.history.v1";

    explicit ReportHistory(std::shared_ptr<desktop::NativeStorageProvider> storage, int limit = 200);

    // Loads the stored list once; later calls return at once. An element that cannot be read is skipped
    // with a log line; the others stay.
    QCoro::Task<> initialize();
    bool isLoaded() const { return m_loaded; }

    // Appends, drops the oldest above the limit, and stores the whole list.
    QCoro::Task<> record(ReportHistoryEntry entry);
    QCoro::Task<> recordResult(ReportRequest request, ReportResult result, QDateTime startedAt);

    const std::vector<ReportHistoryEntry> &entries() const { return m_entries; }

private:
    QCoro::Task<> load();

    std::shared_ptr<desktop::NativeStorageProvider> m_storage;
    int m_limit;
    bool m_loaded = false;
    SingleFlight<void> m_loading;
    std::vector<ReportHistoryEntry> m_entries;
};

} // namespace veltra::reporting
