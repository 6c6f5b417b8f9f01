/*
 * Turns fee records into JSON and back. Structures, ledgers and payments are read strictly: a
 * required field that is absent or of the wrong type throws, so a caller gets a whole record or an
 * exception. Refund details, the above-due amount and dashboard figures are read leniently and
 * fall back to defaults. Amounts are written as rupee numbers and become Money again on reading. A
 * payment also has a cloud form, and the same reader accepts both.
 */
#include "features/fees/domain/fee_records.h"

#include "features/fees/domain/fee_repository.h"

#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace veltra::fees {

namespace {

// Builds messages such as "amount is missing or not a number". Because it never returns,
// feeRecordDay and feeRecordDate can end with this call instead of a return value.
[[noreturn]] void feeRecordMissing(const char *key, const char *kind)
{
    throw std::invalid_argument(std::string(key) + " is missing or not a " + kind);
}

// The reference points into the caller's JSON, so it must not outlive that record. A key holding
// null counts as present here; the typed readers below then refuse it.
const Json &feeRecordField(const Json &json, const char *key)
{
    if (!json.is_object()) {
        throw std::invalid_argument("record is not a map");
    }
    const auto it = json.find(key);
    if (it == json.end()) {
        feeRecordMissing(key, "value");
    }
    return *it;
}

QString feeRecordText(const Json &json, const char *key)
{
    const Json &value = feeRecordField(json, key);
    if (!value.is_string()) {
        feeRecordMissing(key, "text");
    }
    return QString::fromStdString(value.get<std::string>());
}

Money feeRecordAmount(const Json &json, const char *key)
{
    const Json &value = feeRecordField(json, key);
    // Whole and fractional numbers both pass, but a number held as text, such as "500", is
    // refused.
    if (!value.is_number()) {
        feeRecordMissing(key, "number");
    }
    return Money::fromRupees(value.get<double>());
}

// An optional day ("yyyy-MM-dd"); none when absent or null. Any other form fails the read.
std::optional<QDate> feeRecordDay(const Json &json, const char *key)
{
    // Looked up directly, because feeRecordField would throw for an absent key, and here absence
    // is a legitimate answer.
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) {
        return std::nullopt;
    }
    if (it->is_string()) {
        const QDate day = QDate::fromString(QString::fromStdString(it->get<std::string>()), Qt::ISODate);
        if (day.isValid()) {
            return day;
        }
    }
    // Reached by values that are not text as well as by impossible days such as "2025-02-30", so a
    // damaged due date is not mistaken for no due date.
    feeRecordMissing(key, "yyyy-MM-dd day");
}

// Without a day the key is left out rather than written as null; feeRecordDay reads its absence
// back as no day.
void feeRecordPutDay(Json &json, const char *key, const std::optional<QDate> &day)
{
    if (day) {
        json[key] = day->toString(Qt::ISODate).toStdString();
    }
}

QDateTime feeRecordDate(const Json &json, const char *key)
{
    const Json &value = feeRecordField(json, key);
    // Text must parse as ISO, the form toJson writes; any other type is tried as a cloud
    // timestamp, the form toCloudJson writes. Text that fails to parse is not tried as a timestamp
    // and goes straight to the throw.
    if (value.is_string()) {
        if (const auto parsed = Timestamp::parseIso(QString::fromStdString(value.get<std::string>()))) {
            return parsed->toDateTime();
        }
    } else if (const auto stamp = platform::cloud::asTimestamp(value)) {
        return stamp->toDateTime();
    }
    feeRecordMissing(key, "date");
}

Json feeRecordStr(const QString &text)
{
    return Json(text.toStdString());
}

Json feeRecordIso(const QDateTime &at)
{
    return Json(toLocalIsoString(at).toStdString());
}

} // namespace

// A new fee head has to be added here as well as in toJson and fromJson, or it would be stored
// without counting towards the total.
Money FeeStructure::total() const
{
    return admissionFee + tuitionFee + examinationFee + transportFee + libraryFee + computerFee + annualCharges
        + otherCharges;
}

Json FeeStructure::toJson() const
{
    Json json = Json::object();
    json["id"] = feeRecordStr(id);
    json["schoolId"] = feeRecordStr(schoolId);
    json["academicYear"] = feeRecordStr(academicYear);
    json["classId"] = feeRecordStr(classId);
    json["admissionFee"] = admissionFee.rupees();
    json["tuitionFee"] = tuitionFee.rupees();
    json["examinationFee"] = examinationFee.rupees();
    json["transportFee"] = transportFee.rupees();
    json["libraryFee"] = libraryFee.rupees();
    json["computerFee"] = computerFee.rupees();
    json["annualCharges"] = annualCharges.rupees();
    json["otherCharges"] = otherCharges.rupees();
    feeRecordPutDay(json, "dueDate", dueDate);
    return json;
}

// The first bad field ends the read with an exception. Only dueDate may be absent, so a key newly
// made required here would make records stored without it unreadable.
FeeStructure FeeStructure::fromJson(const Json &json)
{
    FeeStructure s;
    s.id = feeRecordText(json, "id");
    s.schoolId = feeRecordText(json, "schoolId");
    s.academicYear = feeRecordText(json, "academicYear");
    s.classId = feeRecordText(json, "classId");
    s.admissionFee = feeRecordAmount(json, "admissionFee");
    s.tuitionFee = feeRecordAmount(json, "tuitionFee");
    s.examinationFee = feeRecordAmount(json, "examinationFee");
    s.transportFee = feeRecordAmount(json, "transportFee");
    s.libraryFee = feeRecordAmount(json, "libraryFee");
    s.computerFee = feeRecordAmount(json, "computerFee");
    s.annualCharges = feeRecordAmount(json, "annualCharges");
    s.otherCharges = feeRecordAmount(json, "otherCharges");
    s.dueDate = feeRecordDay(json, "dueDate");
    return s;
}

Json FeeLedger::toJson() const
{
    Json json = Json::object();
    json["id"] = feeRecordStr(id);
    json["schoolId"] = feeRecordStr(schoolId);
    json["studentId"] = feeRecordStr(studentId);
    json["academicYear"] = feeRecordStr(academicYear);
    json["feeStructureId"] = feeRecordStr(feeStructureId);
    json["totalAmount"] = totalAmount.rupees();
    json["paidAmount"] = paidAmount.rupees();
    // The pending amount and status are written as they stand. Code that changes the amounts
    // should pass the ledger through FeeCollectionEngine::withStatus before saving, since nothing
    // here derives them again.
    json["pendingAmount"] = pendingAmount.rupees();
    json["discountApplied"] = discountApplied.rupees();
    json["fineApplied"] = fineApplied.rupees();
    json["status"] = feeRecordStr(status);
    feeRecordPutDay(json, "dueDate", dueDate);
    return json;
}

// The stored pending amount and status are taken over without checking that they agree with the
// other amounts, and the status may be any text.
FeeLedger FeeLedger::fromJson(const Json &json)
{
    FeeLedger l;
    l.id = feeRecordText(json, "id");
    l.schoolId = feeRecordText(json, "schoolId");
    l.studentId = feeRecordText(json, "studentId");
    l.academicYear = feeRecordText(json, "academicYear");
    l.feeStructureId = feeRecordText(json, "feeStructureId");
    l.totalAmount = feeRecordAmount(json, "totalAmount");
    l.paidAmount = feeRecordAmount(json, "paidAmount");
    l.pendingAmount = feeRecordAmount(json, "pendingAmount");
    l.discountApplied = feeRecordAmount(json, "discountApplied");
    l.fineApplied = feeRecordAmount(json, "fineApplied");
    l.status = feeRecordText(json, "status");
    l.dueDate = feeRecordDay(json, "dueDate");
    return l;
}

Json FeePayment::toJson() const
{
    Json json = Json::object();
    json["id"] = feeRecordStr(id);
    json["schoolId"] = feeRecordStr(schoolId);
    json["ledgerId"] = feeRecordStr(ledgerId);
    json["studentId"] = feeRecordStr(studentId);
    json["amount"] = amount.rupees();
    json["paymentMode"] = feeRecordStr(paymentMode);
    json["paymentDate"] = feeRecordIso(paymentDate);
    json["receiptNumber"] = feeRecordStr(receiptNumber);
    json["notes"] = feeRecordStr(notes);
    // Both refund keys appear together or not at all, so a payment without refunds carries
    // neither. A refunded amount with an empty list still writes an empty map.
    if (refundedAmount.isPositive() || !refunds.empty()) {
        json["refundedAmount"] = refundedAmount.rupees();
        json["refunds"] = refundsMap(refunds);
    }
    // Zero is left out; fromJson then leaves the field at its default.
    if (aboveDue.isPositive()) {
        json["aboveDue"] = aboveDue.rupees();
    }
    return json;
}

Json FeePayment::refundsMap(const std::vector<FeePaymentRefund> &refunds)
{
    Json map = Json::object();
    for (const auto &refund : refunds) {
        // Keyed by refund id, so two refunds with the same id collapse into one entry and the
        // later one wins.
        map[refund.refundId.toStdString()] = Json {{"amount", refund.amount.rupees()},
                                                   {"refundedAt", feeRecordIso(refund.refundedAt)}};
    }
    return map;
}

// Reads what it can instead of failing the whole payment: anything other than a map gives no
// refunds, and entries that are not maps are skipped.
std::vector<FeePaymentRefund> FeePayment::refundsFrom(const Json &map)
{
    std::vector<FeePaymentRefund> refunds;
    if (!map.is_object()) {
        return refunds;
    }
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (!it.value().is_object()) {
            continue;
        }
        FeePaymentRefund refund;
        refund.refundId = QString::fromStdString(it.key());
        const auto amount = it.value().find("amount");
        // An amount that is absent or not a number becomes zero, yet the refund is kept as long as
        // its date can be read.
        refund.amount = amount != it.value().end() && amount->is_number() ? Money::fromRupees(amount->get<double>()) : Money();
        try {
            refund.refundedAt = feeRecordDate(it.value(), "refundedAt");
        } catch (const std::exception &) {
            // The date reader throws on a bad or absent date; catching it here drops that one
            // refund and leaves the others and the payment readable.
            continue;
        }
        refunds.push_back(std::move(refund));
    }
    return refunds;
}

Json FeePayment::toCloudJson() const
{
    Json json = toJson();
    // Only the top-level payment date is replaced. The refundedAt values inside the refunds map
    // stay ISO text, and feeRecordDate reads either form.
    json["paymentDate"] = platform::cloud::timestampValue(Timestamp::fromDateTime(paymentDate));
    return json;
}

FeePayment FeePayment::fromJson(const Json &json)
{
    FeePayment p;
    p.id = feeRecordText(json, "id");
    p.schoolId = feeRecordText(json, "schoolId");
    p.ledgerId = feeRecordText(json, "ledgerId");
    p.studentId = feeRecordText(json, "studentId");
    p.amount = feeRecordAmount(json, "amount");
    p.paymentMode = feeRecordText(json, "paymentMode");
    p.paymentDate = feeRecordDate(json, "paymentDate");
    p.receiptNumber = feeRecordText(json, "receiptNumber");
    p.notes = feeRecordText(json, "notes");
    // From here on the fields are optional: an absent key or a wrong type is ignored instead of
    // throwing. The refunded amount is taken as stored, not added up from the refunds, so whoever
    // writes a refund must keep the two in step.
    if (const auto refunded = json.find("refundedAmount"); refunded != json.end() && refunded->is_number()) {
        p.refundedAmount = Money::fromRupees(refunded->get<double>());
    }
    if (const auto refunds = json.find("refunds"); refunds != json.end()) {
        p.refunds = refundsFrom(*refunds);
    }
    if (const auto above = json.find("aboveDue"); above != json.end() && above->is_number()) {
        p.aboveDue = Money::fromRupees(above->get<double>());
    }
    return p;
}

Json FeeReceiptRecord::toMap() const
{
    Json json = Json::object();
    json["receiptNumber"] = feeRecordStr(receiptNumber);
    json["paymentId"] = feeRecordStr(paymentId);
    json["schoolId"] = feeRecordStr(schoolId);
    json["studentId"] = feeRecordStr(studentId);
    json["ledgerId"] = feeRecordStr(ledgerId);
    json["amount"] = amount.rupees();
    json["paymentMode"] = feeRecordStr(paymentMode);
    json["issuedAt"] = feeRecordIso(issuedAt);
    json["status"] = feeRecordStr(status);
    // Unlike an absent due date, a receipt that is not cancelled still carries both cancel keys,
    // holding null.
    json["cancelledAt"] = cancelledAt ? feeRecordIso(*cancelledAt) : Json(nullptr);
    json["cancelReason"] = cancelReason ? feeRecordStr(*cancelReason) : Json(nullptr);
    return json;
}

Json FeeConcessionRecord::toMap() const
{
    Json json = Json::object();
    json["id"] = feeRecordStr(id);
    json["schoolId"] = feeRecordStr(schoolId);
    json["studentId"] = feeRecordStr(studentId);
    json["ledgerId"] = feeRecordStr(ledgerId);
    json["kind"] = feeRecordStr(kind);
    // Goes out as it stands, whereas amountApplied is Money and is converted to rupees.
    json["value"] = value;
    json["amountApplied"] = amountApplied.rupees();
    json["reason"] = feeRecordStr(reason);
    json["status"] = feeRecordStr(status);
    json["approvedBy"] = approvedBy ? feeRecordStr(*approvedBy) : Json(nullptr);
    return json;
}

Json FeeDashboardMetrics::toJson() const
{
    Json json = Json::object();
    // Offline metrics carry fixed zeros in place of the object's own totals, and leave out the
    // daily, monthly and defaulter figures. A reader must look at the offline flag before showing
    // the zeros as real results.
    if (offline) {
        json["feesAcademicYear"] = feeRecordStr(feesAcademicYear);
        json["offline"] = true;
        json["totalCollected"] = 0;
        json["totalPending"] = 0;
        return json;
    }
    json["todayCollection"] = todayCollection.rupees();
    json["monthlyCollection"] = monthlyCollection.rupees();
    json["totalPending"] = totalPending.rupees();
    json["totalCollected"] = totalCollected.rupees();
    json["defaultersCount"] = defaultersCount;
    if (totalOverpaid.isPositive()) {
        json["totalOverpaid"] = totalOverpaid.rupees();
    }
    if (!feesAcademicYear.isEmpty()) {
        json["feesAcademicYear"] = feeRecordStr(feesAcademicYear);
    }
    return json;
}

// Never refuses a field for being absent or of the wrong type: amounts and the count become zero,
// the flag false and the year empty. An empty map therefore reads the same as a school with
// nothing collected.
FeeDashboardMetrics FeeDashboardMetrics::fromJson(const Json &json)
{
    const auto amount = [&json](const char *key) {
        const auto it = json.find(key);
        return it != json.end() && it->is_number() ? Money::fromRupees(it->get<double>()) : Money();
    };
    FeeDashboardMetrics m;
    m.todayCollection = amount("todayCollection");
    m.monthlyCollection = amount("monthlyCollection");
    m.totalPending = amount("totalPending");
    m.totalCollected = amount("totalCollected");
    m.totalOverpaid = amount("totalOverpaid");
    const auto count = json.find("defaultersCount");
    // A fractional count loses its fraction, so 3.7 reads as 3.
    m.defaultersCount = count != json.end() && count->is_number() ? count->get<qint64>() : 0;
    const auto off = json.find("offline");
    m.offline = off != json.end() && off->is_boolean() && off->get<bool>();
    const auto year = json.find("feesAcademicYear");
    m.feesAcademicYear = year != json.end() && year->is_string() ? QString::fromStdString(year->get<std::string>()) : QString();
    return m;
}

} // namespace veltra::fees
