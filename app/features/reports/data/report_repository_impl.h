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

// What an export card writes: a heading per column and one row per record.
struct ReportsExportTable
{
    QStringList headers;
    std::vector<QStringList> rows;
    // The columns that hold amounts.
    QList<int> amountColumns;
};

// Who reads an export: a printed page (money as "₹24,000.00") or a spreadsheet, which adds up plain
// numbers only ("24000.00").
enum class ReportsExportReader { page, spreadsheet };

// The school's records of `collection` as an office reads them: one column per field with a heading in
// words, people, classes and sections by name (never their ids), money in the reader's form, dates as every
// page shows them ("dd/MM/yyyy"), oldest first. Attendance and fee payments have their own columns; other
// collections show their plain fields. No records gives the headings and no rows.
QCoro::Task<Result<ReportsExportTable>>
loadReportsExportTable(std::shared_ptr<platform::DocumentStore> store, QString collection, QString schoolId,
                       ReportsExportReader reader = ReportsExportReader::page);

} // namespace veltra::reports
