/*
 * Turns school records and ready-made figures into the KPI maps of the dashboards; it does no
 * reading of its own and keeps no state between calls. Helpers first draw numbers, dates and texts
 * out of JSON whose fields may be missing or of the wrong type, and the windows, sums, trends and
 * exam results build on them. The dashboard methods then place input figures under their keys and
 * derive a few more. A derived figure is computed only when its inputs have values; otherwise it
 * takes over their missing state and reason.
 */
#include "features/analytics/domain/executive_analytics_engine.h"

#include "core/services/hybrid/record_json.h"
#include "veltra/foundation/date_utils.h"
#include "veltra/foundation/number_text.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/student_marks_fold.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <map>

namespace veltra::analytics {

namespace {

// Null means the field is absent; a field holding JSON null still gives a pointer. numberFromField
// and dateOf depend on that difference. The pointer is valid only as long as the record.
const Json *engineFieldOf(const Json &record, const char *field)
{
    if (!record.is_object()) {
        return nullptr;
    }
    const auto it = record.find(field);
    return it == record.end() ? nullptr : &*it;
}

QString engineText(const Json &record, const char *field)
{
    const Json *value = engineFieldOf(record, field);
    return value && value->is_string() ? QString::fromStdString(value->get<std::string>()) : QString();
}

// One mark per examination, subject and student: of the copies an earlier release stored, the one kept.
std::vector<const Json *> engineOneMarkEach(const std::vector<Json> &marks)
{
    // Points into `marks`, which must outlive the result.
    std::vector<const Json *> kept;
    // Maps a mark's key to its index in `kept`, so a better copy can take the place of the one
    // held without disturbing the order.
    std::map<QString, size_t> position;
    for (const Json &mark : marks) {
        // Without a student or a subject a mark cannot be matched with its copies, so it is kept
        // as it is; otherwise unrelated marks could fall under one key.
        if (engineText(mark, "studentId").isEmpty() || engineText(mark, "subject").trimmed().isEmpty()) {
            kept.push_back(&mark);
            continue;
        }
        const QString key = platform::studentMarkId(engineText(mark, "schoolId"), engineText(mark, "examId"),
                                                    engineText(mark, "studentId"), engineText(mark, "subject"));
        const auto [it, fresh] = position.try_emplace(key, kept.size());
        if (fresh) {
            kept.push_back(&mark);
        } else if (platform::studentMarkKeptOver(engineText(mark, "id"), mark, engineText(*kept[it->second], "id"),
                                                 *kept[it->second], key)) {
            kept[it->second] = &mark;
        }
    }
    return kept;
}

std::optional<double> engineParseNumberText(const QString &raw)
{
    const QString text = raw.trimmed();
    bool ok = false;
    const qint64 whole = text.toLongLong(&ok);
    if (ok) {
        return double(whole);
    }
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// A derived figure: the state of a missing input, else `make()`.
template<typename Make> Figure engineDerived(std::initializer_list<const Figure *> inputs, Make make)
{
    // `make` runs only past this point, so the lambdas may read the numbers of their inputs
    // without checking the state.
    if (auto missing = Figure::firstMissing(inputs)) {
        return *missing;
    }
    return make();
}

qint64 engineWhole(const Figure &figure)
{
    return qint64(std::llround(figure.number));
}

} // namespace

// Rounds to one decimal: 2 of 3 gives 66.7. A whole of zero or less gives 0.0 instead of a
// division by zero, so a caller who must tell "none" from "0 %" has to look at the whole itself.
double ExecutiveAnalyticsEngine::pct(qint64 part, qint64 whole)
{
    if (whole <= 0) {
        return 0.0;
    }
    return roundToDecimals(double(part) / double(whole) * 100.0, 1);
}

qint64 ExecutiveAnalyticsEngine::countWhere(const std::vector<Json> &records,
                                            const std::function<bool(const Json &)> &test)
{
    qint64 n = 0;
    for (const Json &record : records) {
        n += test(record) ? 1 : 0;
    }
    return n;
}

// Each value becomes Money before it is added, so the total does not gather floating-point error.
// Records whose field is missing or unreadable are passed over: 100, "50.5" and "n/a" add up to
// 150.5.
Money ExecutiveAnalyticsEngine::sumField(const std::vector<Json> &records, const char *field)
{
    Money total;
    for (const Json &record : records) {
        if (const auto value = numberFromField(record, field)) {
            total += Money::fromRupees(*value);
        }
    }
    return total;
}

std::optional<double> ExecutiveAnalyticsEngine::numberFromValue(const Json *value)
{
    if (!value) {
        return std::nullopt;
    }
    if (value->is_number()) {
        const double number = value->get<double>();
        // NaN and infinity count as no number, as they do in text.
        return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
    }
    if (value->is_string()) {
        return engineParseNumberText(QString::fromStdString(value->get<std::string>()));
    }
    return std::nullopt;
}

std::optional<double> ExecutiveAnalyticsEngine::numberFromField(const Json &record, const char *field,
                                                                const QString &fallback)
{
    const Json *value = engineFieldOf(record, field);
    if (!value) {
        // The fallback stands in only for an absent field. A field that is present but null or
        // unreadable gives none.
        return engineParseNumberText(fallback);
    }
    return numberFromValue(value);
}

// Plain numbers are not taken as dates unless asTimestamp accepts them.
std::optional<QDateTime> ExecutiveAnalyticsEngine::parseDate(const Json &value)
{
    if (const auto stamp = platform::cloud::asTimestamp(value)) {
        return stamp->toDateTime();
    }
    if (value.is_string()) {
        return hybrid::record_json::parseIso(QString::fromStdString(value.get<std::string>()));
    }
    return std::nullopt;
}

std::optional<QDateTime> ExecutiveAnalyticsEngine::dateOf(const Json &record, std::initializer_list<const char *> fields)
{
    for (const char *field : fields) {
        if (const Json *value = engineFieldOf(record, field)) {
            // The first field present decides, even when its value cannot be parsed; later fields
            // are not tried after it.
            return parseDate(*value);
        }
    }
    return std::nullopt;
}

// The end is exclusive, so a moment on the boundary of two adjoining windows falls in the later
// one only. A missing date is in no window.
bool ExecutiveAnalyticsEngine::inWindow(const std::optional<QDateTime> &date, const QDateTime &start,
                                        const QDateTime &end)
{
    return date && *date >= start && *date < end;
}

// Weekly runs from Monday through today, monthly covers the whole calendar month including days to
// come, and any other text means today. The end is the day after the last one, to suit inWindow.
PeriodWindow ExecutiveAnalyticsEngine::periodWindow(const QString &period, const QDateTime &now)
{
    const QDate today = now.toLocalTime().date();
    const QDateTime tomorrow = localDateTime(today.addDays(1), 0);
    const QString kind = period.toLower();
    if (kind == QLatin1String("weekly") || kind == QLatin1String("week")) {
        // dayOfWeek() is 1 on Monday, so Wednesday 15 May goes back two days to the 13th, and the
        // window ends at the 16th.
        return {localDateTime(today.addDays(-(today.dayOfWeek() - 1)), 0), tomorrow};
    }
    if (kind == QLatin1String("monthly") || kind == QLatin1String("month")) {
        const QDate first(today.year(), today.month(), 1);
        // December has no month 13, so the next month is January of the following year.
        const QDate next = today.month() == 12 ? QDate(today.year() + 1, 1, 1) : QDate(today.year(), today.month() + 1, 1);
        return {localDateTime(first, 0), localDateTime(next, 0)};
    }
    return {localDateTime(today, 0), tomorrow};
}

// Adds up amounts by day, or counts records where they carry no amount. Days without a record get
// no point, so fourteen points may span more than fourteen days. Records without a readable date
// are left out.
std::vector<TrendPoint> ExecutiveAnalyticsEngine::trendSeries(const std::vector<Json> &records, const char *dateField)
{
    std::map<QString, Money> byDay;
    for (const Json &record : records) {
        const auto date = dateOf(record, {dateField, "createdAt", "dateKey"});
        if (!date) {
            continue;
        }
        // An absent amount takes the fallback "1" and an unreadable one the value 1.0, so two
        // records without amounts on one day total 2.
        const double amount = numberFromField(record, "amount", QStringLiteral("1")).value_or(1.0);
        byDay[toDateKey(date->date())] += Money::fromRupees(amount);
    }
    std::vector<TrendPoint> points;
    // The map is sorted by its key, and "yyyy-MM-dd" text sorts in date order, so the points come
    // out oldest first.
    for (const auto &[day, total] : byDay) {
        points.push_back({day, total.rupees()});
    }
    // Drops the oldest points: of 16 days the first two go. The size check is needed because end()
    // - 14 would lie before the start of a shorter list.
    if (points.size() > 14) {
        points.erase(points.begin(), points.end() - 14);
    }
    return points;
}

// Joins each mark to its examination by id and works out the pass and fail rates and the average
// percentage. Marks are reduced to one copy first, or repeated copies would weigh a student more
// than once. With nothing counted the rates and the average are 0.0, and only `counted` tells that
// apart from a real zero.
ExamOutcome ExecutiveAnalyticsEngine::examOutcomes(const std::vector<Json> &marks, const std::vector<Json> &examinations)
{
    // The examination's maximum and passing mark, as result processing grades against them.
    std::map<std::string, std::pair<double, double>> rules;
    for (const Json &examination : examinations) {
        const Json *id = engineFieldOf(examination, "id");
        const auto max = numberFromValue(engineFieldOf(examination, "maxMarks"));
        // Examinations without a text id or a positive maximum get no rule, which also keeps the
        // division by `max` below from meeting zero. If an id occurs twice, the later one wins.
        if (id && id->is_string() && max && *max > 0) {
            rules[id->get<std::string>()] = {*max, numberFromValue(engineFieldOf(examination, "passingMarks")).value_or(0.0)};
        }
    }
    constexpr double kPassPercent = 33.0;
    // Division can land a hair under 33 for a score of exactly 33 percent; the tolerance lets that
    // score pass.
    constexpr double kTolerance = 1e-9;
    qint64 counted = 0;
    qint64 passed = 0;
    double sum = 0.0;
    for (const Json *stored : engineOneMarkEach(marks)) {
        const Json &mark = *stored;
        const Json *examId = engineFieldOf(mark, "examId");
        const auto rule = examId && examId->is_string() ? rules.find(examId->get<std::string>()) : rules.end();
        const auto obtained = numberFromValue(engineFieldOf(mark, "marksObtained"));
        // Marks without a known examination or a readable score do not count at all. This holds
        // for absent students too, so an absence is counted only if marksObtained is readable.
        if (rule == rules.end() || !obtained) {
            continue;
        }
        const Json *absentValue = engineFieldOf(mark, "isAbsent");
        const bool absent = absentValue && absentValue->is_boolean() && absentValue->get<bool>();
        // An absent student scores 0 whatever marks or grace are stored, and still counts, as a
        // fail.
        const double score = absent ? 0.0 : *obtained + numberFromValue(engineFieldOf(mark, "graceMarks")).value_or(0.0);
        const auto [max, passing] = rule->second;
        const double percent = score / max * 100.0;
        // The examination's own passing mark goes before the 33 percent rule. With maximum 80 and
        // passing mark 28, 26 marks plus 2 grace make 28 and pass; without a passing mark, 26 of
        // 80 is 32.5 percent and fails.
        const bool passes = !absent && (passing > 0 ? score >= passing : percent + kTolerance >= kPassPercent);
        ++counted;
        sum += percent;
        passed += passes ? 1 : 0;
    }
    ExamOutcome outcome;
    outcome.counted = counted;
    outcome.passPct = pct(passed, counted);
    outcome.failPct = pct(counted - passed, counted);
    outcome.average = counted == 0 ? 0.0 : roundToDecimals(sum / double(counted), 1);
    return outcome;
}

// Inputs are stored with their state, so a failed figure keeps its key and its reason. The order
// of the set() calls is the order of the keys.
KpiMap ExecutiveAnalyticsEngine::schoolOverview(const SchoolOverviewInputs &in)
{
    KpiMap map;
    map.set(QStringLiteral("students"), in.students);
    map.set(QStringLiteral("teachers"), in.teachers);
    map.set(QStringLiteral("staff"), in.staff);
    map.set(QStringLiteral("admissions"), in.admissions);
    map.set(QStringLiteral("attendance_pct"), in.attendancePct);
    map.set(QStringLiteral("fee_collection"), in.feeCollection);
    map.set(QStringLiteral("fee_outstanding"), in.feeOutstanding);
    map.set(QStringLiteral("revenue"), in.revenue);
    map.set(QStringLiteral("expenses"), in.expenses);
    // May be negative: revenue 500 and expenses 650 give -150. If either has no value, the net
    // position takes that state instead of treating the gap as zero.
    map.set(QStringLiteral("net_position"), engineDerived({&in.revenue, &in.expenses}, [&] {
                return Figure::amount(in.revenue.money() - in.expenses.money());
            }));
    return map;
}

KpiMap ExecutiveAnalyticsEngine::academicDashboard(const AcademicInputs &in)
{
    KpiMap map;
    map.set(QStringLiteral("attendance_trend_pct"), in.attendanceTrendPct);
    map.set(QStringLiteral("class_performance"), in.classPerformance);
    map.set(QStringLiteral("subject_performance"), in.subjectPerformance);
    map.set(QStringLiteral("pass_pct"), in.passPct);
    map.set(QStringLiteral("fail_pct"), in.failPct);
    map.set(QStringLiteral("promotion_pct"), in.promotionPct);
    map.set(QStringLiteral("exam_count"), in.examCount);
    return map;
}

// Cash flow and net income rest on separate pairs of inputs, so a failed cash read leaves net
// income standing, and the other way round.
KpiMap ExecutiveAnalyticsEngine::financialDashboard(const FinancialInputs &in)
{
    KpiMap map;
    map.set(QStringLiteral("fee_collection"), in.feeCollection);
    map.set(QStringLiteral("outstanding"), in.outstanding);
    map.set(QStringLiteral("income"), in.income);
    map.set(QStringLiteral("expenses"), in.expenses);
    map.set(QStringLiteral("cash_in"), in.cashIn);
    map.set(QStringLiteral("cash_out"), in.cashOut);
    map.set(QStringLiteral("cash_flow"), engineDerived({&in.cashIn, &in.cashOut}, [&] {
                return Figure::amount(in.cashIn.money() - in.cashOut.money());
            }));
    map.set(QStringLiteral("net_income"), engineDerived({&in.income, &in.expenses}, [&] {
                return Figure::amount(in.income.money() - in.expenses.money());
            }));
    return map;
}

KpiMap ExecutiveAnalyticsEngine::hrDashboard(const HrInputs &in)
{
    KpiMap map;
    map.set(QStringLiteral("employees"), in.employees);
    map.set(QStringLiteral("active_employees"), in.activeEmployees);
    map.set(QStringLiteral("pending_leaves"), in.pendingLeaves);
    map.set(QStringLiteral("approved_leaves"), in.approvedLeaves);
    map.set(QStringLiteral("payroll_total"), in.payrollTotal);
    map.set(QStringLiteral("departments"), in.departments);
    return map;
}

KpiMap ExecutiveAnalyticsEngine::libraryDashboard(const LibraryInputs &in)
{
    KpiMap map;
    map.set(QStringLiteral("books"), in.books);
    map.set(QStringLiteral("issues"), in.issues);
    map.set(QStringLiteral("returns"), in.returns);
    map.set(QStringLiteral("overdue"), in.overdue);
    map.set(QStringLiteral("fines"), in.fines);
    return map;
}

// Occupancy arrives as a finished figure; unlike the communication rates, it is not worked out
// here.
KpiMap ExecutiveAnalyticsEngine::transportDashboard(const TransportInputs &in)
{
    KpiMap map;
    map.set(QStringLiteral("vehicles"), in.vehicles);
    map.set(QStringLiteral("active_routes"), in.activeRoutes);
    map.set(QStringLiteral("occupancy_pct"), in.occupancyPct);
    map.set(QStringLiteral("maintenance_due"), in.maintenanceDue);
    map.set(QStringLiteral("assignments"), in.assignments);
    return map;
}

KpiMap ExecutiveAnalyticsEngine::inventoryDashboard(const InventoryInputs &in)
{
    KpiMap map;
    map.set(QStringLiteral("assets"), in.assets);
    map.set(QStringLiteral("low_stock"), in.lowStock);
    map.set(QStringLiteral("maintenance_items"), in.maintenanceItems);
    map.set(QStringLiteral("warranty_expiring"), in.warrantyExpiring);
    map.set(QStringLiteral("purchase_total"), in.purchaseTotal);
    return map;
}

// Delivered and failed serve twice: as the basis of the delivery rate and, unchanged, as the
// broadcast totals. A failed read count spoils only read_pct.
KpiMap ExecutiveAnalyticsEngine::communicationDashboard(const CommunicationInputs &in)
{
    KpiMap map;
    map.set(QStringLiteral("notices"), in.notices);
    map.set(QStringLiteral("unread"), in.unread);
    map.set(QStringLiteral("broadcasts"), in.broadcasts);
    map.set(QStringLiteral("delivery_pct"), engineDerived({&in.delivered, &in.failed}, [&] {
                const qint64 delivered = engineWhole(in.delivered);
                const qint64 whole = delivered + engineWhole(in.failed);
                // 45 delivered and 5 failed give 45 of 50, which is 90.0. With no deliveries or
                // failures the rate is 0.0.
                return Figure::ratio(pct(delivered, whole == 0 ? delivered : whole));
            }));
    map.set(QStringLiteral("read_pct"), engineDerived({&in.read, &in.delivered}, [&] {
                const qint64 delivered = engineWhole(in.delivered);
                const qint64 read = engineWhole(in.read);
                // 30 read of 45 delivered give 66.7. With nothing delivered the reads are divided
                // by themselves: 0.0 for no reads, 100.0 for some.
                return Figure::ratio(pct(read, delivered == 0 ? read : delivered));
            }));
    map.set(QStringLiteral("broadcast_success"), in.delivered);
    map.set(QStringLiteral("broadcast_failed"), in.failed);
    return map;
}

} // namespace veltra::analytics
