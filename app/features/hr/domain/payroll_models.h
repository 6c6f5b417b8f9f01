#pragma once

#include "features/hr/domain/hr_models.h"
#include "veltra/foundation/json.h"
#include "veltra/foundation/money.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <map>
#include <optional>
#include <utility>
#include <vector>

// Salary structures, payslips and the monthly attendance figures that payroll works from. Amounts are exact
// paise; documents keep rupee numbers written from the paise.
namespace veltra::hr {

// The monthly pay of one employee ("hr_salary_structures"; document id = `id`, else the employee id).
struct SalaryStructure
{
    QString id;
    QString schoolId;
    QString employeeId;
    Money basic;
    Money hra;
    Money da;
    Money specialAllowance;
    std::map<QString, Money> allowances;
    std::map<QString, Money> deductions;
    Money pfEmployee;
    Money pfEmployer;
    Money esi;
    Money professionalTax;
    Money incomeTax;
    Money loanEmi;
    std::optional<QDateTime> effectiveFrom;

    Money gross() const;
    // The employer's provident fund share is not deducted.
    Money totalDeductions() const;
    Money net() const { return gross() - totalDeductions(); }
    QString documentId() const { return id.isEmpty() ? employeeId : id; }

    // Throws std::invalid_argument when an amount is not a number.
    static SalaryStructure fromFirestore(const QString &id, const Json &data);
    Json toFirestore() const;

    bool operator==(const SalaryStructure &) const = default;
};

// One month of attendance condensed for one employee.
struct EmployeeAttendanceSummary
{
    int workingDays = 0;
    double presentDays = 0;
    double absentDays = 0;
    int lateDays = 0;
    double leaveDays = 0;
    double halfDays = 0;
    double overtimeHours = 0;
    // Working days of approved unpaid leave inside the period (a half day counts 0.5); they are also in
    // `leaveDays`.
    double unpaidLeaveDays = 0;
    // Working days of the period before the joining date or after the relieving date: unpaid, not absent.
    double outOfServiceDays = 0;
    // Approved leave days by leave type name ("casual", "unpaid", ...), as counted into `leaveDays`.
    std::map<QString, double> leaveDaysByType;

    // Present every working day, nothing else.
    static EmployeeAttendanceSummary fullAttendance(int workingDays);

    bool operator==(const EmployeeAttendanceSummary &) const = default;
};

// One employee's pay for one month ("hr_payslips").
struct Payslip
{
    QString id;
    QString schoolId;
    QString employeeId;
    QString employeeName;
    int month = 1;
    int year = 0;
    Money gross;
    Money deductions;
    Money net;
    QString status = QStringLiteral("draft");
    QDateTime createdAt;
    int workingDays = 30;
    double presentDays = 30;
    double absentDays = 0;
    int lateDays = 0;
    double overtimeHours = 0;
    Money overtimePay;
    double leaveDays = 0;
    double halfDays = 0;
    double unpaidLeaveDays = 0;
    double outOfServiceDays = 0;
    QString department;
    QString runId;
    QString employeeCode;
    QString bankAccount;
    QString ifsc;
    // The component amounts in their fixed order (see kPayslipBreakdownKeys).
    std::vector<std::pair<QString, Money>> breakdown;

    // The amount of a breakdown component; zero when absent.
    Money component(const QString &key) const;

    // Throws std::invalid_argument when an amount is not a number.
    static Payslip fromFirestore(const QString &id, const Json &data);
    // Every key but `id`, `createdAt` as a time stamp.
    Json toFirestore() const;

    bool operator==(const Payslip &) const = default;
};

struct PayrollRunResult
{
    QString runId;
    int processed = 0;
    int skipped = 0;
    QString status;

    bool operator==(const PayrollRunResult &) const = default;
};

// A payslip component's key as words: "specialAllowance" -> "Special Allowance", "hra" -> "HRA",
// "outOfServiceDeduction" -> "Out Of Service Deduction".
QString payrollComponentLabel(const QString &key);

// A payroll month as every page shows it: "December 2026".
QString payrollPeriodName(int month, int year);

} // namespace veltra::hr
