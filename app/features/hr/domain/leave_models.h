#pragma once

#include "veltra/foundation/json.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

// Leave: the request record, the per-employee balance with its charging and refunding rules, and the
// counting of leave days over a holiday calendar.
namespace veltra::hr {

inline constexpr auto kLeaveRequestsCollection = "hr_leave_requests";
inline constexpr auto kLeaveBalancesCollection = "hr_leave_balances";
inline constexpr auto kHolidaysCollection = "hr_holidays";

enum class LeaveType { casual, medical, earned, halfDay, compOff, unpaid, maternity, paternity };

// The balance pool a leave type is charged to; none for unpaid leave.
enum class LeavePool { casual, medical, earned, compOff, none };

struct LeaveTypeX
{
    static const std::vector<LeaveType> &values();
    static QString name(LeaveType type);
    // "Casual Leave", "Medical Leave", "Earned Leave", "Half Day", "Comp Off", "Unpaid", "Maternity",
    // "Paternity".
    static QString label(LeaveType type);
    static LeavePool pool(LeaveType type);
    static std::optional<LeaveType> fromName(const QString &name);
};

enum class LeaveRequestStatus { pending, approved, rejected, forwarded, cancelled };

struct LeaveRequestStatusX
{
    static QString name(LeaveRequestStatus status);
    // The name with its first letter upper-cased ("Pending").
    static QString label(LeaveRequestStatus status);
    static std::optional<LeaveRequestStatus> fromName(const QString &name);
};

// A number of leave days as the office reads it: "12 days", "1 day", "0.5 days".
QString leaveDaysText(double days);

struct LeaveRequest
{
    QString id;
    QString schoolId;
    QString employeeId;
    QString employeeName;
    LeaveType type = LeaveType::casual;
    QDateTime fromDate;
    QDateTime toDate;
    double days = 1;
    LeaveRequestStatus status = LeaveRequestStatus::pending;
    QString reason;
    QDateTime createdAt;
    std::optional<QString> approverId;
    // The name of the one who decided, as it stood when they decided: what the applicant is shown.
    std::optional<QString> approverName;
    std::optional<QString> approverNote;
    bool isHalfDay = false;
    std::optional<QString> userId;

    // Dates that are not cloud time stamps read as now.
    static LeaveRequest fromFirestore(const QString &id, const Json &data);
    // Every key in field order; an absent `userId` is written as "".
    Json toFirestore() const;
    bool operator==(const LeaveRequest &) const = default;
};

// Days left per pool of one employee (document id = the employee id; no school id).
struct LeaveBalance
{
    QString employeeId;
    double casual = 0;
    double medical = 0;
    double earned = 0;
    double compOff = 0;

    // Casual 12, medical 10, earned 15, compensatory off 0: what a new employee gets, and what stands in
    // for a missing balance document.
    static LeaveBalance standingAllowance(const QString &employeeId);
    // Absent pools read as 0; a pool that is not a number throws std::invalid_argument.
    static LeaveBalance fromMap(const Json &map);
    Json toMap() const;

    // The days left in the type's pool; infinity for unpaid leave.
    double balanceFor(LeaveType type) const;
    // The balance after charging `days`, or none when the pool holds fewer (unpaid: unchanged).
    std::optional<LeaveBalance> deduct(LeaveType type, double days) const;
    // The balance with `days` given back to the type's pool (unpaid: unchanged); no upper limit.
    LeaveBalance refund(LeaveType type, double days) const;

    bool operator==(const LeaveBalance &) const = default;
};

struct LeaveDayCalculator
{
    // "yyyy-MM-dd" of the local calendar date.
    static QString dateKey(const QDateTime &date);
    // A half day counts 0.5; otherwise every local calendar date from `from` to `to` inclusive counts 1
    // unless its key is a holiday; an end before the start counts 0. Weekends count.
    static double countDays(const QDateTime &from, const QDateTime &to, bool isHalfDay, const QSet<QString> &holidays);
};

} // namespace veltra::hr
