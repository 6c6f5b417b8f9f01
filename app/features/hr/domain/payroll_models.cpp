/*
 * Turns stored salary structures and payslips into typed values and back, adds up a structure's
 * monthly pay, and words payroll months and component keys for display. Reading goes through small
 * local helpers that turn one document key into Money, a whole number or a map of amounts, so both
 * document types treat missing and malformed values alike. Amounts become Money as they are read
 * and turn back into rupee numbers only when a document is written; sums in between are made on
 * Money. The two directions spell the same keys separately, so a renamed key must change in both.
 */
#include "features/hr/domain/payroll_models.h"

#include <QLocale>
#include <QStringList>

#include "veltra/foundation/clock.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace veltra::hr {

namespace {

// A missing key counts as zero rupees, so documents without a given pay component still load.
Money payrollModelMoney(const Json &map, const char *key)
{
    return Money::fromRupees(detail::hrReadNumber(map, key, 0));
}

// The conversion to int drops any fraction rather than rounding: a stored 21.9 becomes 21.
int payrollModelWhole(const Json &map, const char *key, int fallback)
{
    return int(detail::hrReadNumber(map, key, fallback));
}

// Reads a map of named amounts. A missing or null key gives an empty map, but a value of another
// type throws, and so does a single entry that is not a number, null included. One bad entry
// therefore rejects the whole document instead of silently changing a total.
std::map<QString, Money> payrollModelAmounts(const Json &map, const char *key)
{
    std::map<QString, Money> amounts;
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) {
        return amounts;
    }
    if (!it->is_object()) {
        throw std::invalid_argument(std::string("payroll field `") + key + "` must hold a map");
    }
    for (const auto &[name, value] : it->items()) {
        if (!value.is_number()) {
            throw std::invalid_argument(std::string("payroll field `") + key + "` must hold numbers");
        }
        amounts[QString::fromStdString(name)] = Money::fromRupees(value.get<double>());
    }
    return amounts;
}

// Takes any range of name and amount pairs, which lets it serve both the structure's maps and the
// payslip's ordered breakdown vector. If a vector repeats a name, the last amount is the one
// written.
Json payrollModelAmountMap(const auto &amounts)
{
    Json map = Json::object();
    for (const auto &[name, value] : amounts) {
        map[name.toStdString()] = value.rupees();
    }
    return map;
}

Json payrollModelText(const QString &text)
{
    return Json(text.toStdString());
}

} // namespace

// Sums the four fixed earnings and every named allowance. With basic 20000, hra 8000, da 2000, no
// special allowance and one allowance of 500, the result is 30500. net() starts from this figure,
// so a new earning field has to be added here to be paid.
Money SalaryStructure::gross() const
{
    Money total = basic + hra + da + specialAllowance;
    for (const auto &[name, amount] : allowances) {
        total += amount;
    }
    return total;
}

// Adds the fixed deductions to the named ones; net() subtracts the result from gross() without a
// floor, so a structure whose deductions exceed its earnings has a negative net.
Money SalaryStructure::totalDeductions() const
{
    Money total = pfEmployee + esi + professionalTax + incomeTax + loanEmi;
    for (const auto &[name, amount] : deductions) {
        total += amount;
    }
    return total;
}

// The id comes from the argument; an "id" key inside the document is not read. Named amounts go
// through the stricter map reader, which throws on a malformed entry.
SalaryStructure SalaryStructure::fromFirestore(const QString &id, const Json &data)
{
    const Json &map = detail::hrDocumentMap(data);
    SalaryStructure s;
    s.id = id;
    s.schoolId = detail::hrReadText(map, "schoolId");
    s.employeeId = detail::hrReadText(map, "employeeId");
    s.basic = payrollModelMoney(map, "basic");
    s.hra = payrollModelMoney(map, "hra");
    s.da = payrollModelMoney(map, "da");
    s.specialAllowance = payrollModelMoney(map, "specialAllowance");
    s.allowances = payrollModelAmounts(map, "allowances");
    s.deductions = payrollModelAmounts(map, "deductions");
    s.pfEmployee = payrollModelMoney(map, "pfEmployee");
    s.pfEmployer = payrollModelMoney(map, "pfEmployer");
    s.esi = payrollModelMoney(map, "esi");
    s.professionalTax = payrollModelMoney(map, "professionalTax");
    s.incomeTax = payrollModelMoney(map, "incomeTax");
    s.loanEmi = payrollModelMoney(map, "loanEmi");
    s.effectiveFrom = detail::hrReadDate(map, "effectiveFrom", false);
    return s;
}

Json SalaryStructure::toFirestore() const
{
    Json doc = Json::object();
    doc["id"] = payrollModelText(id);
    doc["schoolId"] = payrollModelText(schoolId);
    doc["employeeId"] = payrollModelText(employeeId);
    doc["basic"] = basic.rupees();
    doc["hra"] = hra.rupees();
    doc["da"] = da.rupees();
    doc["specialAllowance"] = specialAllowance.rupees();
    doc["allowances"] = payrollModelAmountMap(allowances);
    doc["deductions"] = payrollModelAmountMap(deductions);
    doc["pfEmployee"] = pfEmployee.rupees();
    doc["pfEmployer"] = pfEmployer.rupees();
    doc["esi"] = esi.rupees();
    doc["professionalTax"] = professionalTax.rupees();
    doc["incomeTax"] = incomeTax.rupees();
    doc["loanEmi"] = loanEmi.rupees();
    // Without a date the key is left out rather than written as null.
    if (effectiveFrom) {
        doc["effectiveFrom"] = detail::hrTimestamp(*effectiveFrom);
    }
    return doc;
}

// The fields not set here keep their zero defaults, so no absence, leave or overtime is recorded.
EmployeeAttendanceSummary EmployeeAttendanceSummary::fullAttendance(int workingDays)
{
    EmployeeAttendanceSummary summary;
    summary.workingDays = workingDays;
    summary.presentDays = workingDays;
    return summary;
}

// A linear scan, because the breakdown is a vector that keeps its order; the first entry with the
// key wins.
Money Payslip::component(const QString &key) const
{
    for (const auto &[name, amount] : breakdown) {
        if (name == key) {
            return amount;
        }
    }
    return {};
}

// Rebuilds a payslip, filling absent keys with defaults. A document with neither "workingDays" nor
// "presentDays" reads as 30 of 30 days, which is full attendance, and one without "status" reads
// as a draft.
Payslip Payslip::fromFirestore(const QString &id, const Json &data)
{
    const Json &map = detail::hrDocumentMap(data);
    // Read once, so that a missing year and a missing creation time fall back to the same instant.
    const QDateTime now = Clock::instance().now();
    Payslip p;
    p.id = id;
    p.schoolId = detail::hrReadText(map, "schoolId");
    p.employeeId = detail::hrReadText(map, "employeeId");
    p.employeeName = detail::hrReadText(map, "employeeName");
    p.month = payrollModelWhole(map, "month", 1);
    p.year = payrollModelWhole(map, "year", now.date().year());
    p.gross = payrollModelMoney(map, "gross");
    p.deductions = payrollModelMoney(map, "deductions");
    p.net = payrollModelMoney(map, "net");
    p.status = detail::hrReadText(map, "status", QStringLiteral("draft"));
    p.createdAt = detail::hrReadDate(map, "createdAt", false).value_or(now);
    p.workingDays = payrollModelWhole(map, "workingDays", 30);
    p.presentDays = detail::hrReadNumber(map, "presentDays", 30);
    p.absentDays = detail::hrReadNumber(map, "absentDays", 0);
    p.lateDays = payrollModelWhole(map, "lateDays", 0);
    p.overtimeHours = detail::hrReadNumber(map, "overtimeHours", 0);
    p.overtimePay = payrollModelMoney(map, "overtimePay");
    p.leaveDays = detail::hrReadNumber(map, "leaveDays", 0);
    p.halfDays = detail::hrReadNumber(map, "halfDays", 0);
    p.unpaidLeaveDays = detail::hrReadNumber(map, "unpaidLeaveDays", 0);
    p.outOfServiceDays = detail::hrReadNumber(map, "outOfServiceDays", 0);
    p.department = detail::hrReadText(map, "department");
    p.runId = detail::hrReadText(map, "runId");
    p.employeeCode = detail::hrReadText(map, "employeeCode");
    p.bankAccount = detail::hrReadText(map, "bankAccount");
    p.ifsc = detail::hrReadText(map, "ifsc");
    // Read here instead of through payrollModelAmounts, whose std::map would sort the components
    // by name; the vector keeps them in the order the document yields them. The checks are the
    // same: missing or null gives no components, anything else malformed throws.
    const auto breakdownIt = map.find("breakdown");
    if (breakdownIt != map.end() && !breakdownIt->is_null()) {
        if (!breakdownIt->is_object()) {
            throw std::invalid_argument("payroll field `breakdown` must hold a map");
        }
        for (const auto &[name, value] : breakdownIt->items()) {
            if (!value.is_number()) {
                throw std::invalid_argument("payroll field `breakdown` must hold numbers");
            }
            p.breakdown.emplace_back(QString::fromStdString(name), Money::fromRupees(value.get<double>()));
        }
    }
    return p;
}

Json Payslip::toFirestore() const
{
    Json doc = Json::object();
    doc["schoolId"] = payrollModelText(schoolId);
    doc["employeeId"] = payrollModelText(employeeId);
    doc["employeeName"] = payrollModelText(employeeName);
    doc["month"] = month;
    doc["year"] = year;
    doc["gross"] = gross.rupees();
    doc["deductions"] = deductions.rupees();
    doc["net"] = net.rupees();
    doc["status"] = payrollModelText(status);
    doc["createdAt"] = detail::hrTimestamp(createdAt);
    doc["workingDays"] = workingDays;
    doc["presentDays"] = presentDays;
    doc["absentDays"] = absentDays;
    doc["lateDays"] = lateDays;
    doc["overtimeHours"] = overtimeHours;
    doc["overtimePay"] = overtimePay.rupees();
    doc["leaveDays"] = leaveDays;
    doc["halfDays"] = halfDays;
    // Written only when there are any, so that the usual payslip keeps its keys.
    if (unpaidLeaveDays != 0) {
        doc["unpaidLeaveDays"] = unpaidLeaveDays;
    }
    // Leaving the key out loses nothing, since fromFirestore reads a missing count as 0.
    if (outOfServiceDays != 0) {
        doc["outOfServiceDays"] = outOfServiceDays;
    }
    doc["department"] = payrollModelText(department);
    doc["runId"] = payrollModelText(runId);
    doc["employeeCode"] = payrollModelText(employeeCode);
    doc["bankAccount"] = payrollModelText(bankAccount);
    doc["ifsc"] = payrollModelText(ifsc);
    doc["breakdown"] = payrollModelAmountMap(breakdown);
    return doc;
}

// The C locale keeps the month name in English whatever language the machine uses. Months run from
// 1 to 12; outside that range Qt gives an empty name and only the space and year remain.
QString payrollPeriodName(int month, int year)
{
    return QLocale::c().standaloneMonthName(month) + QLatin1Char(' ') + QString::number(year);
}

// Cuts the key into words, then capitalises each one or writes it fully in capitals if it is a
// listed acronym. "pfEmployee" splits into "pf" and "Employee" and becomes "PF Employee";
// "loan_emi" becomes "Loan EMI".
QString payrollComponentLabel(const QString &key)
{
    static const QStringList acronyms {QStringLiteral("hra"), QStringLiteral("da"), QStringLiteral("ta"),
                                       QStringLiteral("pf"), QStringLiteral("esi"), QStringLiteral("tds"),
                                       QStringLiteral("pt"), QStringLiteral("lwp"),
                                       QStringLiteral("emi")};
    QStringList words;
    QString word;
    for (const QChar c : key) {
        // A capital, underscore or space closes the current word. The check for an empty word
        // keeps leading or doubled separators from adding blank words. Since every capital starts
        // a new word, a key written "HRA" would come out as "H R A".
        if ((c.isUpper() || c == QLatin1Char('_') || c == QLatin1Char(' ')) && !word.isEmpty()) {
            words << word;
            word.clear();
        }
        // Separators are dropped, while a capital is kept as the first letter of the new word.
        if (c != QLatin1Char('_') && c != QLatin1Char(' ')) {
            word += c;
        }
    }
    // The last word has no boundary after it, so it is added here.
    if (!word.isEmpty()) {
        words << word;
    }
    for (QString &w : words) {
        // Compared in lower case because a word cut from the middle of a key keeps its capital:
        // "loanEmi" yields "Emi", which must still match "emi".
        if (acronyms.contains(w.toLower())) {
            w = w.toUpper();
        } else {
            w = w.left(1).toUpper() + w.mid(1);
        }
    }
    return words.join(QLatin1Char(' '));
}

} // namespace veltra::hr
