#include "core/reporting/analytics_engine.h"

#include "core/database/local_database.h"
#include "core/reporting/report_data_source.h"
#include "core/reporting/report_types.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/date_utils.h"
#include "veltra/foundation/number_text.h"

#include <QDateTime>

namespace veltra::reporting {

namespace {

QString analyticsStatus(const Json &row)
{
    return reportValueText(reportField(row, "status")).trimmed().toLower();
}

// The row's day: "dateKey", else "date", else (when allowed) "updatedAt", read as a date or a date-time.
std::optional<QDate> analyticsRowDay(const Json &row, bool withUpdatedAt)
{
    for (const char *key : {"dateKey", "date", "updatedAt"}) {
        if (!withUpdatedAt && std::string_view(key) == "updatedAt") {
            break;
        }
        const Json &value = reportField(row, key);
        if (value.is_null()) {
            continue;
        }
        const QString text = reportValueText(value).trimmed();
        if (const auto day = parseDateKey(text)) {
            return day;
        }
        QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (!at.isValid()) {
            at = QDateTime::fromString(text, Qt::ISODate);
        }
        if (at.isValid()) {
            return at.toLocalTime().date();
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// The day text of a row for today's counts: "dateKey", else "date", as text.
QString analyticsDayText(const Json &row)
{
    const Json &key = reportField(row, "dateKey");
    return reportValueText(key.is_null() ? reportField(row, "date") : key).trimmed();
}

Money analyticsAmount(const Json &value)
{
    if (value.is_number()) {
        return Money::fromRupees(value.get<double>());
    }
    bool ok = false;
    const double amount = reportValueText(value).trimmed().toDouble(&ok);
    return ok ? Money::fromRupees(amount) : Money();
}

double analyticsTwoDecimals(double value)
{
    return toFixedText(value, 2).toDouble();
}

} // namespace

double AnalyticsKpiSnapshot::value(const char *key) const
{
    const auto it = m_values.find(key);
    return it != m_values.end() && it->is_number() ? it->get<double>() : 0.0;
}

bool AnalyticsKpiSnapshot::contains(const char *key) const
{
    return m_values.contains(key);
}

AnalyticsEngine::AnalyticsEngine(std::shared_ptr<database::LocalDatabase> db,
                                 std::shared_ptr<ReportDataSource> dataSource, ExpenseSource expenses)
    : m_db(std::move(db))
    , m_dataSource(std::move(dataSource))
    , m_expenses(std::move(expenses))
{
}

QCoro::Task<AnalyticsKpiSnapshot> AnalyticsEngine::computeKpis(QString schoolId)
{
    if (schoolId.trimmed().isEmpty()) {
        co_return AnalyticsKpiSnapshot();
    }
    const ReportFilterSet &none = ReportFilterSet::empty();
    const auto fetch = [this, &none, &schoolId](const char *key) {
        return m_dataSource->fetch(QString::fromLatin1(key), none, schoolId);
    };
    const std::vector<Json> students = co_await fetch("students");
    const std::vector<Json> teachers = co_await fetch("teachers");
    const std::vector<Json> attendance = co_await fetch("attendance");
    const std::vector<Json> fees = co_await fetch("fees");
    const std::vector<Json> homework = co_await fetch("homework");
    const std::vector<Json> results = co_await fetch("results");
    const std::vector<Json> admissions = co_await fetch("admissions");
    const std::vector<Json> library = co_await fetch("library");
    const std::vector<Json> transport = co_await fetch("transport");

    const QDate today = Clock::instance().now().date();
    const QString todayKey = toDateKey(today);
    const auto present = [](const Json &row) {
        const QString status = analyticsStatus(row);
        return status == QLatin1String("present") || status == QLatin1String("p");
    };
    qint64 todayPresent = 0;
    qint64 todayTotal = 0;
    qint64 monthPresent = 0;
    qint64 monthTotal = 0;
    for (const Json &row : attendance) {
        if (analyticsDayText(row) == todayKey) {
            ++todayTotal;
            todayPresent += present(row) ? 1 : 0;
        }
        const auto day = analyticsRowDay(row, true);
        if (day && day->year() == today.year() && day->month() == today.month()) {
            ++monthTotal;
            monthPresent += present(row) ? 1 : 0;
        }
    }

    Money collected;
    Money outstanding;
    for (const Json &row : fees) {
        const QString status = analyticsStatus(row);
        if (status == QLatin1String("paid") || status == QLatin1String("collected")
            || status == QLatin1String("complete")) {
            collected += analyticsAmount(reportField(row, "amount"));
        } else if (status == QLatin1String("pending") || status == QLatin1String("due")
                   || status == QLatin1String("partial")) {
            outstanding += analyticsAmount(reportField(row, "amount"));
        }
    }

    qint64 admissionsPending = 0;
    for (const Json &row : admissions) {
        const QString status = analyticsStatus(row);
        admissionsPending += status == QLatin1String("pending") || status == QLatin1String("new") ? 1 : 0;
    }
    qint64 staffPresent = 0;
    for (const Json &row : teachers) {
        staffPresent += analyticsStatus(row) != QLatin1String("absent") ? 1 : 0;
    }
    qint64 homeworkDone = 0;
    for (const Json &row : homework) {
        const QString status = analyticsStatus(row);
        homeworkDone += status == QLatin1String("completed") || status == QLatin1String("done") ? 1 : 0;
    }
    double marksSum = 0;
    qint64 marksCount = 0;
    for (const Json &row : results) {
        const Json &marks = reportField(row, "marks");
        bool ok = marks.is_number();
        const double value = ok ? marks.get<double>() : reportValueText(marks).trimmed().toDouble(&ok);
        if (ok && !marks.is_null()) {
            marksSum += value;
            ++marksCount;
        }
    }

    Money expenses;
    if (m_expenses) {
        expenses = co_await m_expenses(schoolId, today);
    }

    Json values = Json::object();
    values["students_total"] = qint64(students.size());
    values["teachers_total"] = qint64(teachers.size());
    values["attendance_today_present"] = todayPresent;
    values["attendance_today_total"] = todayTotal;
    // Without attendance this month there is no figure, rather than a made-up one.
    if (monthTotal > 0) {
        values["attendance_monthly_pct"]
            = analyticsTwoDecimals(double(monthPresent) / double(monthTotal) * 100.0);
    }
    values["fee_collection"] = collected.rupees();
    values["fee_outstanding"] = outstanding.rupees();
    values["admissions_pending"] = admissionsPending;
    values["admissions_total"] = qint64(admissions.size());
    values["staff_attendance_present"] = staffPresent;
    values["homework_completion_pct"] = homework.empty()
        ? 0.0
        : analyticsTwoDecimals(double(homeworkDone) / double(homework.size()) * 100.0);
    values["exam_performance_avg"]
        = marksCount == 0 ? 0.0 : analyticsTwoDecimals(marksSum / double(marksCount));
    values["revenue"] = collected.rupees();
    values["expenses"] = expenses.rupees();
    values["library_usage"] = qint64(library.size());
    values["transport_usage"] = qint64(transport.size());
    values["local_db_students"] = qint64(students.size());
    co_return AnalyticsKpiSnapshot(std::move(values));
}

} // namespace veltra::reporting
