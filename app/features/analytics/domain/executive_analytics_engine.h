#pragma once

#include "features/analytics/domain/executive_analytics_bundle.h"

#include <QDateTime>

#include <functional>
#include <optional>
#include <vector>

namespace veltra::analytics {

// A period window: `start` inclusive, `end` exclusive.
struct PeriodWindow
{
    QDateTime start;
    QDateTime end;

    bool operator==(const PeriodWindow &) const = default;
};

struct ExamOutcome
{
    double average = 0.0;
    double failPct = 0.0;
    double passPct = 0.0;
    // How many marks were read.
    qint64 counted = 0;
};

struct SchoolOverviewInputs
{
    Figure students, teachers, staff, admissions, attendancePct, feeCollection, feeOutstanding, revenue, expenses;
};
struct AcademicInputs
{
    Figure attendanceTrendPct, classPerformance, subjectPerformance, passPct, failPct, promotionPct, examCount;
};
struct FinancialInputs
{
    Figure feeCollection, outstanding, income, expenses, cashIn, cashOut;
};
struct HrInputs
{
    Figure employees, activeEmployees, pendingLeaves, approvedLeaves, payrollTotal, departments;
};
struct LibraryInputs
{
    Figure books, issues, returns, overdue, fines;
};
struct TransportInputs
{
    Figure vehicles, activeRoutes, occupancyPct, maintenanceDue, assignments;
};
struct InventoryInputs
{
    Figure assets, lowStock, maintenanceItems, warrantyExpiring, purchaseTotal;
};
struct CommunicationInputs
{
    Figure notices, unread, broadcasts, delivered, failed, read;
};

// The pure calculation layer of the executive figures: reading loosely typed records (document data),
// period windows, daily trends, exam outcomes and the eight KPI maps. No state, no input or output; bad
// input degrades to zero, absent or skipped. A figure without a value passes its state on to the figures
// derived from it.
class ExecutiveAnalyticsEngine
{
public:
    // part / whole x 100 to one decimal; 0.0 when whole is 0 or less.
    static double pct(qint64 part, qint64 whole);
    static qint64 countWhere(const std::vector<Json> &records, const std::function<bool(const Json &)> &test);
    // The exact sum of the field over the records (unparseable or absent values add 0).
    static Money sumField(const std::vector<Json> &records, const char *field);
    // A field read as a number: the value (or `fallback` text when absent) as trimmed text, parsed as an
    // integer, else as a floating-point number; none when it does not parse.
    static std::optional<double> numberFromField(const Json &record, const char *field, const QString &fallback = {});
    // The value read as a number the same way (none for absent or unparseable).
    static std::optional<double> numberFromValue(const Json *value);
    // A cloud time stamp, or ISO-8601 date or date-time text, as local time; none otherwise.
    static std::optional<QDateTime> parseDate(const Json &value);
    // The first present field of `fields` read with parseDate.
    static std::optional<QDateTime> dateOf(const Json &record, std::initializer_list<const char *> fields);
    static bool inWindow(const std::optional<QDateTime> &date, const QDateTime &start, const QDateTime &end);
    // "daily"/"day", "weekly"/"week" (Monday to the end of today), "monthly"/"month"; any other text daily.
    static PeriodWindow periodWindow(const QString &period, const QDateTime &now);
    // Per day (the date of `dateField`, else "createdAt", else "dateKey") the sum of "amount" (1 when absent
    // or unparseable); the fourteen latest days, oldest first.
    static std::vector<TrendPoint> trendSeries(const std::vector<Json> &records, const char *dateField);
    // The marks of known examinations as percentages: ("marksObtained" + "graceMarks") of the examination's
    // "maxMarks" (an absent mark scores 0 and fails); a mark passes at the examination's "passingMarks", else
    // at 33 %. Marks of unknown examinations, or without "marksObtained", are not counted.
    static ExamOutcome examOutcomes(const std::vector<Json> &marks, const std::vector<Json> &examinations);

    static KpiMap schoolOverview(const SchoolOverviewInputs &in);
    static KpiMap academicDashboard(const AcademicInputs &in);
    // No budget is kept, so no budget figure is given.
    static KpiMap financialDashboard(const FinancialInputs &in);
    static KpiMap hrDashboard(const HrInputs &in);
    static KpiMap libraryDashboard(const LibraryInputs &in);
    static KpiMap transportDashboard(const TransportInputs &in);
    static KpiMap inventoryDashboard(const InventoryInputs &in);
    static KpiMap communicationDashboard(const CommunicationInputs &in);
};

} // namespace veltra::analytics
