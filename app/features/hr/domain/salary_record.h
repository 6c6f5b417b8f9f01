#pragma once

#include "veltra/foundation/json.h"

#include <QDateTime>
#include <QString>

// The salary view's record: one employee's pay for one month, made from an HR payslip or read from the
// older "salary_records" collection.
namespace veltra::hr {

struct Payslip;

class SalaryRecord
{
public:
    QString id;
    QString schoolId;
    QString employeeId;
    QString role;
    int month = 1;
    int year = 0;
    double basicPay = 0;
    double allowances = 0;
    double deductions = 0;
    double netPay = 0;
    QDateTime paymentDate;
    QString status;

    // "SalaryRecord(id: ..., schoolId: ..., ...)".
    QString toString() const;

    // From a payslip: role = department (else "employee"); allowances = breakdown hra + da +
    // specialAllowance + overtimePay; basic pay = breakdown basic, else gross - allowances; deductions, net
    // and payment date (createdAt) as on the payslip.
    static SalaryRecord fromPayslip(const Payslip &payslip);

    bool operator==(const SalaryRecord &) const = default;
};

// A "salary_records" document as stored: all twelve keys, strictly typed.
struct SalaryRecordDto
{
    QString id;
    QString schoolId;
    QString employeeId;
    QString role;
    int month = 1;
    int year = 0;
    double basicPay = 0;
    double allowances = 0;
    double deductions = 0;
    double netPay = 0;
    QDateTime paymentDate;
    QString status;

    // Throws std::invalid_argument when a key is missing or of the wrong type, or the date does not parse.
    static SalaryRecordDto fromJson(const Json &json);
    Json toJson() const;
    SalaryRecord toDomain() const;

    bool operator==(const SalaryRecordDto &) const = default;
};

} // namespace veltra::hr
