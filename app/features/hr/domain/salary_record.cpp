#include "features/hr/domain/salary_record.h"

#include "features/hr/domain/payroll_models.h"
#include "veltra/foundation/number_text.h"
#include "veltra/foundation/timestamp.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace veltra::hr {

namespace {

// Returns a reference into `json`, valid only as long as that object lives. A key holding null
// counts as present here and is refused by the type check of the caller.
const Json &salaryRecordKey(const Json &json, const char *key)
{
    if (!json.is_object() || !json.contains(key)) {
        throw std::invalid_argument(std::string("salary record: missing key ") + key);
    }
    return json.at(key);
}

QString salaryRecordText(const Json &json, const char *key)
{
    const Json &value = salaryRecordKey(json, key);
    if (!value.is_string()) {
        throw std::invalid_argument(std::string("salary record: ") + key + " is not text");
    }
    return QString::fromStdString(value.get<std::string>());
}

double salaryRecordNumber(const Json &json, const char *key)
{
    const Json &value = salaryRecordKey(json, key);
    if (!value.is_number()) {
        throw std::invalid_argument(std::string("salary record: ") + key + " is not a number");
    }
    return value.get<double>();
}

// Whole numbers are read directly as integers. One written with a decimal point is also accepted
// and loses its fraction, so 3.0 gives 3; text still throws.
int salaryRecordWhole(const Json &json, const char *key)
{
    const Json &value = salaryRecordKey(json, key);
    if (value.is_number_integer()) {
        return int(value.get<qint64>());
    }
    return int(salaryRecordNumber(json, key));
}

} // namespace

QString SalaryRecord::toString() const
{
    return QStringLiteral("SalaryRecord(id: ") + id + QStringLiteral(", schoolId: ") + schoolId
        + QStringLiteral(", employeeId: ") + employeeId + QStringLiteral(", role: ") + role + QStringLiteral(", month: ")
        + QString::number(month) + QStringLiteral(", year: ") + QString::number(year) + QStringLiteral(", basicPay: ")
        + doubleToText(basicPay) + QStringLiteral(", allowances: ") + doubleToText(allowances)
        + QStringLiteral(", deductions: ") + doubleToText(deductions) + QStringLiteral(", netPay: ")
        + doubleToText(netPay) + QStringLiteral(", paymentDate: ") + toLocalIsoString(paymentDate)
        + QStringLiteral(", status: ") + status + QLatin1Char(')');
}

// Keeps the payslip's own deductions and net and derives only the split of earnings. Breakdown
// keys other than the five tested below have no effect on the record.
SalaryRecord SalaryRecord::fromPayslip(const Payslip &p)
{
    SalaryRecord r;
    r.id = p.id;
    r.schoolId = p.schoolId;
    r.employeeId = p.employeeId;
    // The record has no department, so the department serves as the role, with "employee" when it
    // is empty.
    r.role = p.department.isEmpty() ? QStringLiteral("employee") : p.department;
    r.month = p.month;
    r.year = p.year;
    Money allowances;
    // Optional, to tell a payslip that lists a basic of zero from one that lists none.
    std::optional<Money> basic;
    for (const auto &[key, amount] : p.breakdown) {
        if (key == QLatin1String("hra") || key == QLatin1String("da") || key == QLatin1String("specialAllowance")
            || key == QLatin1String("overtimePay")) {
            allowances += amount;
        } else if (key == QLatin1String("basic")) {
            basic = amount;
        }
    }
    r.allowances = allowances.rupees();
    // Without a basic entry, basic pay is what remains of gross after the allowances: gross 50000
    // with hra 10000 and da 5000 gives 35000. The subtraction is done in Money and converted once.
    r.basicPay = basic ? basic->rupees() : (p.gross - allowances).rupees();
    r.deductions = p.deductions.rupees();
    r.netPay = p.net.rupees();
    // A payslip carries no payment time, so its creation time is used.
    r.paymentDate = p.createdAt;
    r.status = p.status;
    return r;
}

// No key has a default: the first one missing or mistyped throws, and no partly filled record is
// returned.
SalaryRecordDto SalaryRecordDto::fromJson(const Json &json)
{
    SalaryRecordDto d;
    d.id = salaryRecordText(json, "id");
    d.schoolId = salaryRecordText(json, "schoolId");
    d.employeeId = salaryRecordText(json, "employeeId");
    d.role = salaryRecordText(json, "role");
    d.month = salaryRecordWhole(json, "month");
    d.year = salaryRecordWhole(json, "year");
    d.basicPay = salaryRecordNumber(json, "basicPay");
    d.allowances = salaryRecordNumber(json, "allowances");
    d.deductions = salaryRecordNumber(json, "deductions");
    d.netPay = salaryRecordNumber(json, "netPay");
    const QString date = salaryRecordText(json, "paymentDate");
    // Text that does not parse as a date is rejected with the offending text in the message,
    // rather than leaving an invalid date in the record.
    const auto parsed = Timestamp::parseIso(date);
    if (!parsed) {
        throw std::invalid_argument("salary record: paymentDate is not an ISO-8601 date: " + date.toStdString());
    }
    d.paymentDate = parsed->toDateTime();
    d.status = salaryRecordText(json, "status");
    return d;
}

// Writes exactly the keys fromJson requires, so a key added to one must be added to the other.
Json SalaryRecordDto::toJson() const
{
    Json json = Json::object();
    json["id"] = id.toStdString();
    json["schoolId"] = schoolId.toStdString();
    json["employeeId"] = employeeId.toStdString();
    json["role"] = role.toStdString();
    json["month"] = month;
    json["year"] = year;
    json["basicPay"] = basicPay;
    json["allowances"] = allowances;
    json["deductions"] = deductions;
    json["netPay"] = netPay;
    json["paymentDate"] = toLocalIsoString(paymentDate).toStdString();
    json["status"] = status.toStdString();
    return json;
}

SalaryRecord SalaryRecordDto::toDomain() const
{
    SalaryRecord r;
    r.id = id;
    r.schoolId = schoolId;
    r.employeeId = employeeId;
    r.role = role;
    r.month = month;
    r.year = year;
    r.basicPay = basicPay;
    r.allowances = allowances;
    r.deductions = deductions;
    r.netPay = netPay;
    r.paymentDate = paymentDate;
    r.status = status;
    return r;
}

} // namespace veltra::hr
