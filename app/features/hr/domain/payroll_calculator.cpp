/*
 * Works out a month's pay from attendance marks, approved leave and a salary structure, in whole
 * paise. PayrollAttendanceTally is built for the employees and the month, then fed marks and leave
 * requests in any order, and asked for its summaries last; a summary then goes into
 * calculatePayslip. The tally keeps running counts per employee, and one with nothing counted is
 * taken as fully present. The working days given to the tally are the divisor of the day shares,
 * so they should rest on the same holiday keys.
 */
#include "features/hr/domain/payroll_calculator.h"
#include "features/hr/domain/leave_models.h"
#include "veltra/foundation/date_utils.h"

#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace veltra::hr {

namespace {

// A missing key or a value that is not a string reads as empty text, so the comparisons in addMark
// need no checks of their own.
QString payrollCalcLower(const Json &map, const char *key)
{
    const auto it = map.find(key);
    return it != map.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()).toLower() : QString();
}

QString payrollCalcText(const Json &map, const char *key)
{
    const auto it = map.find(key);
    return it != map.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

} // namespace

// Monday to Friday, less holidays. Validity is tested first because an invalid date has weekday 0,
// which would pass as lower than Saturday.
bool payrollIsWorkingDay(const QDate &day, const QSet<QString> &holidayKeys)
{
    return day.isValid() && day.dayOfWeek() < Qt::Saturday
        && !holidayKeys.contains(day.toString(QStringLiteral("yyyy-MM-dd")));
}

int payrollWorkingDays(int year, int month, const QSet<QString> &holidayKeys)
{
    const QDate first(year, month, 1);
    int days = 0;
    // Adding a day past the month's end changes the month and stops the loop. An invalid year or
    // month does not enter it at all.
    for (QDate day = first; day.isValid() && day.month() == month; day = day.addDays(1)) {
        if (payrollIsWorkingDay(day, holidayKeys)) {
            ++days;
        }
    }
    // At least 1, because the result serves as a divisor, even for a month made up of holidays.
    return std::max(days, 1);
}

// The share is gross / workingDays * quantity * numerator / denominator, rounded once at the end.
// For a gross of 30,000.00 over 22 days, one late day at 1/4 is 3,000,000 / 88 = 34,090.9 paise,
// so 340.91.
Money payrollDayShare(Money gross, int workingDays, double quantity, int numerator, int denominator)
{
    // A decimal as written is within half a billionth of the double that holds it, so rounding to the
    // billionth gives back exactly what was written.
    constexpr qint64 kScale = 1'000'000'000;
    const __int128 billionths = std::llround(quantity * double(kScale));
    // 128 bits are needed: billionths times paise soon passes the 64-bit range, as one day of a
    // 100,000,000.00 gross already gives 10 to the 19th.
    const __int128 top = billionths * gross.paise() * numerator;
    const __int128 bottom = __int128(kScale) * std::max(workingDays, 1) * denominator;
    // Adding half the divisor rounds halves away from zero. It works on the magnitude, with the
    // sign put back after, so that negative amounts round like positive ones.
    const __int128 magnitude = ((top < 0 ? -top : top) * 2 + bottom) / (bottom * 2);
    return Money::fromPaise(qint64(top < 0 ? -magnitude : magnitude));
}

PayrollAttendanceTally::PayrollAttendanceTally(const std::vector<HrEmployee> &employees, int year, int month,
                                               int workingDays, const QSet<QString> &holidayKeys)
    : m_holidays(holidayKeys)
    , m_workingDays(std::max(workingDays, 1))
{
    const QDate first(year, month, 1);
    const QDate last = first.addDays(first.daysInMonth() - 1);
    m_start = localDateTime(first, 0);
    m_end = QDateTime(last, QTime(23, 59, 59), Qt::LocalTime);
    m_startMs = m_start.toMSecsSinceEpoch();
    m_endMs = m_end.toMSecsSinceEpoch();
    for (const auto &employee : employees) {
        // Starts as the whole month and is narrowed by the joining and resignation dates, both of
        // which still count as served. Someone who joins after the month gets a first day past the
        // last, so no day of the month is in service.
        Service service {first, last, 0};
        if (employee.joiningDate.isValid()) {
            service.first = std::max(first, employee.joiningDate.toLocalTime().date());
        }
        if (employee.resignationDate && employee.resignationDate->isValid()) {
            service.last = std::min(last, employee.resignationDate->toLocalTime().date());
        }
        // Counts the working days the employee did not serve. For someone who joins on Wednesday
        // the 10th of a month that began on a Monday, without holidays, that is 7.
        for (QDate day = first; day <= last; day = day.addDays(1)) {
            if ((day < service.first || day > service.last) && payrollIsWorkingDay(day, m_holidays)) {
                service.outside += 1;
            }
        }
        m_service[employee.id] = service;
        m_employeeIds.push_back(employee.id);
        // Marks may name a person by the employee id or by a linked staff, teacher or user id; all
        // of them lead to the one employee record. Empty links are skipped so that a mark without
        // a target finds nobody.
        m_identities.insert(employee.id, employee.id);
        for (const auto &link : {employee.staffId, employee.teacherId, employee.userId}) {
            if (link && !link->isEmpty()) {
                m_identities.insert(*link, employee.id);
            }
        }
    }
}

// Marks of students, of people not in the tally, without a readable date or outside the month are
// dropped silently.
void PayrollAttendanceTally::addMark(const Json &attendance)
{
    if (!attendance.is_object() || payrollCalcLower(attendance, "targetType") == QLatin1String("student")) {
        return;
    }
    const auto at = detail::hrReadMillis(attendance, "date", true);
    if (!at || *at < m_startMs || *at > m_endMs) {
        return;
    }
    const auto owner = m_identities.constFind(payrollCalcText(attendance, "targetId"));
    if (owner == m_identities.constEnd()) {
        return;
    }
    // A day before joining or after leaving is already not paid as out of service: a mark on it counts for
    // nothing, neither as present nor as a deduction.
    if (!inService(*owner, QDateTime::fromMSecsSinceEpoch(*at).toLocalTime().date())) {
        return;
    }
    Counts &counts = m_counts[*owner];
    // The notes are lower-cased first, so "OT:2.5" matches as well and adds 2.5 hours. Text that
    // matches but is no number, such as "1.2.3", adds 0.
    static const QRegularExpression overtimeNote(QStringLiteral("ot:([\\d.]+)"));
    const QString notes = payrollCalcLower(attendance, "notes");
    const auto match = notes.contains(QLatin1String("ot:")) ? overtimeNote.match(notes) : QRegularExpressionMatch();
    if (match.hasMatch()) {
        bool ok = false;
        const double hours = match.captured(1).toDouble(&ok);
        counts.overtime += ok ? hours : 0;
    }
    const QString status = payrollCalcLower(attendance, "status");
    if (status == QLatin1String("present")) {
        counts.present += 1;
    } else if (status == QLatin1String("absent")) {
        counts.absent += 1;
    } else if (status == QLatin1String("late")) {
        counts.late += 1;
        // A late day is also a present one; its cost comes from lateDays in calculatePayslip.
        counts.present += 1;
    } else if (status == QLatin1String("halfday") || status == QLatin1String("half_day")
               || status == QLatin1String("half day")) {
        counts.half += 1;
        // Half present here, and the other half is taken off through halfDays, at half a day's
        // share each.
        counts.present += 0.5;
    } else if (status == QLatin1String("leave")) {
        counts.leave += 1;
    } else {
        // An unknown status leaves `counted` unset, so such a mark alone does not end the
        // assumption of full attendance.
        return;
    }
    counts.counted = true;
}

void PayrollAttendanceTally::addLeave(const Json &leaveRequest)
{
    if (!leaveRequest.is_object() || payrollCalcText(leaveRequest, "status") != QLatin1String("approved")) {
        return;
    }
    const QString employeeId = payrollCalcText(leaveRequest, "employeeId");
    // Unlike marks, requests are matched by the employee's record id alone, not by linked ids.
    if (std::find(m_employeeIds.begin(), m_employeeIds.end(), employeeId) == m_employeeIds.end()) {
        return;
    }
    const auto from = detail::hrReadDate(leaveRequest, "fromDate", true);
    const auto to = detail::hrReadDate(leaveRequest, "toDate", true);
    if (!from || !to) {
        return;
    }
    // Clipped to the month; a request that misses it altogether ends before it starts and is
    // dropped.
    const QDateTime start = std::max(*from, m_start);
    const QDateTime end = std::min(*to, m_end);
    if (end < start) {
        return;
    }
    // Leave of the period wholly before joining or after leaving is not counted: those days are not paid already.
    bool served = false;
    // Stops at the first day in service, as one served day is enough to count the request.
    for (QDate day = start.toLocalTime().date(); day <= end.toLocalTime().date() && !served; day = day.addDays(1)) {
        served = inService(employeeId, day);
    }
    if (!served) {
        return;
    }
    Counts &counts = m_counts[employeeId];
    const auto stored = leaveRequest.find("days");
    double days = 0;
    if (stored != leaveRequest.end() && stored->is_number()) {
        days = stored->get<double>();
    } else {
        // Whole days between the clipped ends, plus one to include the first: the 5th at 00:00 to
        // the 7th at 23:59:59 gives 2 + 1 = 3.
        days = double(start.msecsTo(end) / 86'400'000) + 1;
    }
    counts.leave += days;
    // The request's type as its reader takes it: casual when absent or unknown.
    const LeaveType type = LeaveTypeX::fromName(payrollCalcText(leaveRequest, "type")).value_or(LeaveType::casual);
    counts.byType[LeaveTypeX::name(type)] += days;
    if (type == LeaveType::unpaid) {
        // Unpaid leave costs the working days it covers inside the period and the service.
        double unpaid = 0;
        // Counted day by day instead of from `days`, since weekends, holidays and days out of
        // service must not be charged. Thursday to Monday without holidays costs 3.
        for (QDate day = start.toLocalTime().date(); day <= end.toLocalTime().date(); day = day.addDays(1)) {
            if (payrollIsWorkingDay(day, m_holidays) && inService(employeeId, day)) {
                unpaid += 1;
            }
        }
        const auto half = leaveRequest.find("isHalfDay");
        if (half != leaveRequest.end() && half->is_boolean() && half->get<bool>()) {
            // A minimum, not a fixed 0.5, so a half day that falls on a holiday still costs
            // nothing.
            unpaid = std::min(unpaid, 0.5);
        }
        counts.unpaid += unpaid;
    }
    counts.counted = true;
}

// Both ends are included, and an id without a service entry counts as in service.
bool PayrollAttendanceTally::inService(const QString &employeeId, const QDate &day) const
{
    const auto it = m_service.find(employeeId);
    return it == m_service.end() || (day >= it->second.first && day <= it->second.last);
}

// Gives an entry for each employee of the tally, with or without marks.
std::map<QString, EmployeeAttendanceSummary> PayrollAttendanceTally::summaries() const
{
    std::map<QString, EmployeeAttendanceSummary> result;
    for (const auto &id : m_employeeIds) {
        const auto service = m_service.find(id);
        // Capped at the working days, so the deduction for days out of service cannot exceed the
        // whole gross.
        const double outside = service != m_service.end() ? std::min(service->second.outside, double(m_workingDays)) : 0;
        const auto it = m_counts.find(id);
        // Both tests are needed: addMark creates the entry before it knows whether the status is
        // one it counts.
        if (it == m_counts.end() || !it->second.counted) {
            EmployeeAttendanceSummary full = EmployeeAttendanceSummary::fullAttendance(m_workingDays);
            full.presentDays -= outside;
            full.outOfServiceDays = outside;
            result[id] = full;
            continue;
        }
        const Counts &c = it->second;
        EmployeeAttendanceSummary summary;
        summary.workingDays = m_workingDays;
        summary.presentDays = c.present;
        summary.absentDays = c.absent;
        summary.lateDays = c.late;
        summary.leaveDays = c.leave;
        summary.halfDays = c.half;
        summary.overtimeHours = c.overtime;
        summary.unpaidLeaveDays = c.unpaid;
        summary.outOfServiceDays = outside;
        summary.leaveDaysByType = c.byType;
        result[id] = summary;
    }
    return result;
}

// Each share is rounded to the paisa on its own, and the rounded amounts are added up. With a
// gross of 22,000.00 and 22 working days, a day is worth 1,000.00; one absence, two late days and
// 4 overtime hours give 22,000 - 1,000 - 500 + 750 = 21,250.00 before the structure's deductions.
Payslip calculatePayslip(const HrEmployee &employee, const SalaryStructure &structure, const QString &runId,
                         const QString &schoolId, int month, int year, const EmployeeAttendanceSummary &summary,
                         const QDateTime &now)
{
    const int workingDays = std::max(summary.workingDays, 1);
    const Money gross = structure.gross();
    // A quarter of a day's share for each late day, so four of them cost as much as one absence.
    const Money late = payrollDayShare(gross, workingDays, summary.lateDays, 1, 4);
    const Money absent = payrollDayShare(gross, workingDays, summary.absentDays, 1, 1);
    const Money halfDay = payrollDayShare(gross, workingDays, summary.halfDays, 1, 2);
    // Approved leave is paid, except unpaid leave; days out of service are not paid either.
    const Money leave = payrollDayShare(gross, workingDays, summary.unpaidLeaveDays, 1, 1);
    const Money outOfService = payrollDayShare(gross, workingDays, summary.outOfServiceDays, 1, 1);
    // An hour earns 3/16 of a day's share, so 8 hours earn one and a half days.
    const Money overtime = payrollDayShare(gross, workingDays, summary.overtimeHours, 3, 16);
    const Money earnings = gross - late - absent - halfDay - leave - outOfService + overtime;
    const Money deductions = structure.totalDeductions();
    // Held at zero: when deductions exceed the earnings, the payslip pays nothing instead of
    // showing a debt.
    const Money net = std::max(earnings - deductions, Money());

    Payslip p;
    p.schoolId = schoolId;
    p.employeeId = employee.id;
    p.employeeName = employee.fullName();
    p.department = employee.department;
    p.employeeCode = employee.employeeCode;
    p.month = month;
    p.year = year;
    // The payslip's gross is what is left after attendance deductions and overtime, not the
    // structure's gross. The structure's deductions are not yet taken off, so gross less
    // deductions gives net unless net was held at zero.
    p.gross = earnings;
    p.deductions = deductions;
    p.net = net;
    p.status = QStringLiteral("completed");
    p.createdAt = now;
    p.workingDays = workingDays;
    p.presentDays = summary.presentDays;
    p.absentDays = summary.absentDays;
    p.lateDays = summary.lateDays;
    p.leaveDays = summary.leaveDays;
    p.halfDays = summary.halfDays;
    p.unpaidLeaveDays = summary.unpaidLeaveDays;
    p.outOfServiceDays = summary.outOfServiceDays;
    p.overtimeHours = summary.overtimeHours;
    p.overtimePay = overtime;
    p.runId = runId;
    p.bankAccount = employee.bankAccount.value_or(QString());
    p.ifsc = employee.ifsc.value_or(QString());
    p.breakdown = {
        {QStringLiteral("basic"), structure.basic},
        {QStringLiteral("hra"), structure.hra},
        {QStringLiteral("da"), structure.da},
        {QStringLiteral("specialAllowance"), structure.specialAllowance},
        {QStringLiteral("pf"), structure.pfEmployee},
        {QStringLiteral("esi"), structure.esi},
        {QStringLiteral("pt"), structure.professionalTax},
        {QStringLiteral("tds"), structure.incomeTax},
        {QStringLiteral("loanEmi"), structure.loanEmi},
        {QStringLiteral("lateDeduction"), late},
        {QStringLiteral("absentDeduction"), absent},
        {QStringLiteral("halfDayDeduction"), halfDay},
        {QStringLiteral("leaveDeduction"), leave},
        {QStringLiteral("overtimePay"), overtime},
    };
    // Added only when there is an amount, and placed before the last entry so that overtimePay
    // stays at the end.
    if (!outOfService.isZero()) {
        p.breakdown.insert(p.breakdown.end() - 1, {QStringLiteral("outOfServiceDeduction"), outOfService});
    }
    return p;
}

} // namespace veltra::hr
