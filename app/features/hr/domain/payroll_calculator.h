#pragma once

#include "features/hr/domain/payroll_models.h"

#include <QHash>

// The pure rules of payroll: working days of a month, condensing a month's attendance marks and approved
// leave into one figure set per employee, and the payslip of one employee.
namespace veltra::hr {

// Weekdays of the month that are not holidays (date keys "yyyy-MM-dd"); at least 1.
int payrollWorkingDays(int year, int month, const QSet<QString> &holidayKeys);

// `quantity` × `numerator` / `denominator` of a day's pay (`gross` / `workingDays`), computed exactly and
// rounded once to the paisa, half away from zero. The quantity is the decimal as written ("0.3333" hours):
// it enters the arithmetic in billionths, which recovers a decimal of up to nine places exactly.
Money payrollDayShare(Money gross, int workingDays, double quantity, int numerator, int denominator);

// Whether the day is one of the period's working days: a weekday that is not a holiday.
bool payrollIsWorkingDay(const QDate &day, const QSet<QString> &holidayKeys);

// Gathers one month of attendance marks ("attendance" documents) and approved leave requests
// ("hr_leave_requests" documents) of the given employees. Marks against an employee's staff, teacher or
// user record count for the employee; marks of students never count. Working days (weekdays that are not
// in `holidayKeys`) before an employee's joining date or after the relieving date are out of service;
// approved unpaid leave counts its working days inside the period and inside the service.
class PayrollAttendanceTally
{
public:
    PayrollAttendanceTally(const std::vector<HrEmployee> &employees, int year, int month, int workingDays,
                           const QSet<QString> &holidayKeys = {});

    void addMark(const Json &attendance);
    void addLeave(const Json &leaveRequest);
    // One entry for every employee; full attendance for an employee without any counted mark or leave.
    std::map<QString, EmployeeAttendanceSummary> summaries() const;

    QDateTime periodStart() const { return m_start; }
    QDateTime periodEnd() const { return m_end; }

private:
    struct Counts
    {
        bool counted = false;
        double present = 0;
        double absent = 0;
        int late = 0;
        double leave = 0;
        double half = 0;
        double overtime = 0;
        double unpaid = 0;
        std::map<QString, double> byType;
    };
    // The dates of the period that an employee is in service: from `first` to `last`, inclusive.
    struct Service
    {
        QDate first;
        QDate last;
        double outside = 0;
    };
    bool inService(const QString &employeeId, const QDate &day) const;

    QSet<QString> m_holidays;
    std::map<QString, Service> m_service;
    QHash<QString, QString> m_identities;
    std::vector<QString> m_employeeIds;
    std::map<QString, Counts> m_counts;
    QDateTime m_start;
    QDateTime m_end;
    // The period's bounds as milliseconds since the epoch: a mark's instant is compared with them.
    qint64 m_startMs = 0;
    qint64 m_endMs = 0;
    int m_workingDays = 1;
};

// The payslip of one employee for one month; `status` "completed", empty id. Each deduction and the
// overtime pay is rounded once to the paisa; earnings and net follow from the rounded amounts; the net is
// never negative.
Payslip calculatePayslip(const HrEmployee &employee, const SalaryStructure &structure, const QString &runId,
                         const QString &schoolId, int month, int year, const EmployeeAttendanceSummary &summary,
                         const QDateTime &now);

} // namespace veltra::hr
