/*
 * Converts leave requests and balances to stored maps and back, and does the arithmetic of
 * charging, refunding and counting leave days. A leave type first resolves to a pool, and the
 * balance methods then read or change the field of that pool. They work on copies, so a caller
 * must store the balance it gets back for a charge or refund to last. Day counting and charging
 * are not joined here: the caller passes in the number of days.
 */
#include "features/hr/domain/leave_models.h"

#include "features/hr/domain/hr_models.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/date_utils.h"
#include "veltra/platform/cloud_values.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <stdexcept>

namespace veltra::hr {

using namespace detail;

namespace {

// Indexed by the enum's value, so the order here must match LeaveType exactly. These names are
// also the stored form: renaming one makes documents that hold the old name read as casual.
const char *const kLeaveTypeNames[] = {"casual", "medical", "earned", "halfDay", "compOff", "unpaid", "maternity", "paternity"};
const char *const kLeaveTypeLabels[] = {"Casual Leave", "Medical Leave", "Earned Leave", "Half Day",
                                        "Comp Off",     "Unpaid",        "Maternity",    "Paternity"};
// In the order of LeaveRequestStatus, which indexes this table; a stored name not found here reads
// as pending.
const char *const kLeaveStatusNames[] = {"pending", "approved", "rejected", "forwarded", "cancelled"};

// Returns a reference into `balance`, so callers can change the pool in place. LeavePool::none has
// no field and would land on compOff, so deduct, refund and balanceFor rule it out before they
// call this.
double &leavePoolOf(LeaveBalance &balance, LeavePool pool)
{
    switch (pool) {
    case LeavePool::casual:
        return balance.casual;
    case LeavePool::medical:
        return balance.medical;
    case LeavePool::earned:
        return balance.earned;
    case LeavePool::compOff:
    case LeavePool::none:
        break;
    }
    return balance.compOff;
}

} // namespace

const std::vector<LeaveType> &LeaveTypeX::values()
{
    static const std::vector<LeaveType> all {LeaveType::casual,  LeaveType::medical, LeaveType::earned,
                                             LeaveType::halfDay, LeaveType::compOff, LeaveType::unpaid,
                                             LeaveType::maternity, LeaveType::paternity};
    return all;
}

QString LeaveTypeX::name(LeaveType type)
{
    return QString::fromLatin1(kLeaveTypeNames[size_t(type)]);
}

QString LeaveTypeX::label(LeaveType type)
{
    return QString::fromLatin1(kLeaveTypeLabels[size_t(type)]);
}

// Several types share a pool: a half day draws on casual leave, maternity and paternity on
// medical. With casual at 12, a half day of 0.5 leaves 11.5 for casual leave too.
LeavePool LeaveTypeX::pool(LeaveType type)
{
    switch (type) {
    case LeaveType::casual:
    case LeaveType::halfDay:
        return LeavePool::casual;
    case LeaveType::medical:
    case LeaveType::maternity:
    case LeaveType::paternity:
        return LeavePool::medical;
    case LeaveType::earned:
        return LeavePool::earned;
    case LeaveType::compOff:
        return LeavePool::compOff;
    case LeaveType::unpaid:
        break;
    }
    return LeavePool::none;
}

// The match is exact and case-sensitive, and the index found becomes the enum value; an unknown or
// empty name gives none, and the caller picks the default.
std::optional<LeaveType> LeaveTypeX::fromName(const QString &name)
{
    for (size_t i = 0; i < std::size(kLeaveTypeNames); ++i) {
        if (name == QLatin1String(kLeaveTypeNames[i])) {
            return LeaveType(i);
        }
    }
    return std::nullopt;
}

QString LeaveRequestStatusX::name(LeaveRequestStatus status)
{
    return QString::fromLatin1(kLeaveStatusNames[size_t(status)]);
}

QString LeaveRequestStatusX::label(LeaveRequestStatus status)
{
    QString text = name(status);
    // Indexing the first letter needs a name that is not empty, which holds for each entry of the
    // status table.
    text[0] = text[0].toUpper();
    return text;
}

std::optional<LeaveRequestStatus> LeaveRequestStatusX::fromName(const QString &name)
{
    for (size_t i = 0; i < std::size(kLeaveStatusNames); ++i) {
        if (name == QLatin1String(kLeaveStatusNames[i])) {
            return LeaveRequestStatus(i);
        }
    }
    return std::nullopt;
}

QString leaveDaysText(double days)
{
    // As counted ("12", "1.5"), never "12.0"; one day is a day.
    return QString::number(days, 'g', 6) + (days == 1 ? QStringLiteral(" day") : QStringLiteral(" days"));
}

// Lenient about names: an unknown type becomes casual and an unknown status pending, so such a
// request still shows up as undecided.
LeaveRequest LeaveRequest::fromFirestore(const QString &id, const Json &data)
{
    const Json &m = hrDocumentMap(data);
    // Read once, so that a request without either date starts and ends at the same moment instead
    // of a little apart.
    const QDateTime now = Clock::instance().now();
    LeaveRequest r;
    r.id = id;
    r.schoolId = hrReadText(m, "schoolId");
    r.employeeId = hrReadText(m, "employeeId");
    r.employeeName = hrReadText(m, "employeeName");
    r.type = LeaveTypeX::fromName(hrReadName(m, "type")).value_or(LeaveType::casual);
    r.fromDate = hrReadDate(m, "fromDate", false).value_or(now);
    r.toDate = hrReadDate(m, "toDate", false).value_or(now);
    r.days = hrReadNumber(m, "days", 1);
    r.status = LeaveRequestStatusX::fromName(hrReadName(m, "status")).value_or(LeaveRequestStatus::pending);
    r.reason = hrReadText(m, "reason");
    r.createdAt = hrReadDate(m, "createdAt", false).value_or(now);
    r.approverId = hrReadOptionalText(m, "approverId");
    r.approverName = hrReadOptionalText(m, "approverName");
    r.approverNote = hrReadOptionalText(m, "approverNote");
    r.isHalfDay = hrReadFlag(m, "isHalfDay", false);
    r.userId = hrReadOptionalText(m, "userId");
    return r;
}

// Type and status go out by name, the form fromFirestore looks up. The id is not among the keys,
// and absent approver fields are left out altogether.
Json LeaveRequest::toFirestore() const
{
    Json d = Json::object();
    d["schoolId"] = schoolId.toStdString();
    d["employeeId"] = employeeId.toStdString();
    d["employeeName"] = employeeName.toStdString();
    d["type"] = LeaveTypeX::name(type).toStdString();
    d["fromDate"] = hrTimestamp(fromDate);
    d["toDate"] = hrTimestamp(toDate);
    d["days"] = days;
    d["status"] = LeaveRequestStatusX::name(status).toStdString();
    d["reason"] = reason.toStdString();
    d["createdAt"] = hrTimestamp(createdAt);
    if (approverId) {
        d["approverId"] = approverId->toStdString();
    }
    if (approverName) {
        d["approverName"] = approverName->toStdString();
    }
    if (approverNote) {
        d["approverNote"] = approverNote->toStdString();
    }
    d["isHalfDay"] = isHalfDay;
    d["userId"] = userId.value_or(QString()).toStdString();
    return d;
}

LeaveBalance LeaveBalance::standingAllowance(const QString &employeeId)
{
    // The values follow the field order of LeaveBalance: casual, medical, earned, compOff.
    // Reordering those fields would silently move the allowances to other pools.
    return LeaveBalance {employeeId, 12, 10, 15, 0};
}

LeaveBalance LeaveBalance::fromMap(const Json &map)
{
    const Json &m = hrDocumentMap(map);
    return LeaveBalance {hrReadText(m, "employeeId"), hrReadNumber(m, "casual"), hrReadNumber(m, "medical"),
                         hrReadNumber(m, "earned"), hrReadNumber(m, "compOff")};
}

Json LeaveBalance::toMap() const
{
    Json d = Json::object();
    d["employeeId"] = employeeId.toStdString();
    d["casual"] = casual;
    d["medical"] = medical;
    d["earned"] = earned;
    d["compOff"] = compOff;
    return d;
}

double LeaveBalance::balanceFor(LeaveType type) const
{
    const LeavePool pool = LeaveTypeX::pool(type);
    if (pool == LeavePool::none) {
        // Infinity lets a comparison such as "balance < days" pass for unpaid leave without a
        // special case.
        return std::numeric_limits<double>::infinity();
    }
    // leavePoolOf needs a balance it may change, so this const method hands it a copy.
    LeaveBalance copy = *this;
    return leavePoolOf(copy, pool);
}

// Leaves this balance untouched and returns the charged copy. Using up a pool exactly is allowed:
// 4 earned days against 4 leave 0, while 4 against 3 give none.
std::optional<LeaveBalance> LeaveBalance::deduct(LeaveType type, double days) const
{
    const LeavePool pool = LeaveTypeX::pool(type);
    if (pool == LeavePool::none) {
        return *this;
    }
    if (balanceFor(type) < days) {
        return std::nullopt;
    }
    LeaveBalance charged = *this;
    leavePoolOf(charged, pool) -= days;
    return charged;
}

// The reverse of deduct for the same type and days: 11.5 casual plus a refunded half day of 0.5 is
// 12 again.
LeaveBalance LeaveBalance::refund(LeaveType type, double days) const
{
    const LeavePool pool = LeaveTypeX::pool(type);
    LeaveBalance refunded = *this;
    if (pool != LeavePool::none) {
        leavePoolOf(refunded, pool) += days;
    }
    return refunded;
}

QString LeaveDayCalculator::dateKey(const QDateTime &date)
{
    // Local time decides the date, so a moment late in the UTC evening can belong to the next day
    // here, as in countDays.
    return toDateKey(date.toLocalTime().date());
}

// Friday to Monday with the Saturday a holiday counts 3, since the Sunday is an ordinary day here.
// Payroll uses a different rule, payrollIsWorkingDay, which skips weekends.
double LeaveDayCalculator::countDays(const QDateTime &from, const QDateTime &to, bool isHalfDay,
                                     const QSet<QString> &holidays)
{
    // Comes before the dates are looked at, so a half day is 0.5 whatever range or holidays are
    // given.
    if (isHalfDay) {
        return 0.5;
    }
    const QDate start = from.toLocalTime().date();
    const QDate end = to.toLocalTime().date();
    if (!start.isValid() || !end.isValid() || end < start) {
        return 0;
    }
    // Calendar days, one by one, so that a daylight-saving change never skips or repeats a date.
    double count = 0;
    for (QDate day = start; day <= end; day = day.addDays(1)) {
        if (!holidays.contains(toDateKey(day))) {
            count += 1;
        }
    }
    return count;
}

} // namespace veltra::hr
