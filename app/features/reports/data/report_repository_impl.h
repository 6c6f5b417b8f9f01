#pragma once

#include "features/reports/domain/report_summary.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::reports {

// The school's stored report summaries and the figures of the reports dashboard, from the checked cloud
// document store. Failures are values carrying the error's text.
class ReportRepositoryImpl
{
public:
    static constexpr const char *kCollection = "reports";

    ReportRepositoryImpl(std::shared_ptr<platform::DocumentStore> store, QString schoolId);

    // Every summary of the school, newest first; the parameters do not narrow the list. One unreadable
    // summary fails the list.
    QCoro::Task<Result<std::vector<ReportSummary>>> getReports(ReportQueryParams params = {});

private:
    std::shared_ptr<platform::DocumentStore> m_store;
    QString m_schoolId;
};

// The two figures of the reports dashboard: the share of present marks among the school's attendance
// records (none when the school has none) and the sum of its fee payments.
struct ReportsAnalytics
{
    std::optional<double> attendanceRate;
    double totalFees = 0;
    bool operator==(const ReportsAnalytics &) const = default;
};

// Counts every attendance record and adds up every fee payment of the school; a failed read is a failure,
// never a made-up figure. Without a school both figures are empty.
QCoro::Task<Result<ReportsAnalytics>> loadReportsAnalytics(std::shared_ptr<platform::DocumentStore> store,
                                                           QString schoolId);

// The rows an export card writes: id, the export's local time, the record's fields as text; at most 50 of
// the school's documents of `collection`, or the one "No Data" row.
QCoro::Task<Result<std::vector<QStringList>>>
loadReportsExportRows(std::shared_ptr<platform::DocumentStore> store, QString collection, QString schoolId);

} // namespace veltra::reports
