#pragma once

#include "veltra/foundation/json.h"
#include "veltra/foundation/money.h"

#include <QDateTime>
#include <QString>

#include <algorithm>
#include <optional>
#include <vector>

// The fee records of a school: the fee heads of a class for a year, a student's fee account for a year and
// one payment into it; the receipt and the concession that collection stores. Amounts are exact Money; the
// JSON forms carry rupee numbers written from paise, and any number read is rounded once to paise.
// Reading JSON fails with std::invalid_argument ("<field> is missing or not a <kind>") when a field is
// missing or of the wrong type.
namespace veltra::fees {

inline constexpr const char *kLedgerPending = "Pending";
inline constexpr const char *kLedgerPartial = "Partial Payment";
inline constexpr const char *kLedgerPaid = "Paid";

struct FeeStructure
{
    QString id;
    QString schoolId;
    QString academicYear;
    QString classId;
    Money admissionFee;
    Money tuitionFee;
    Money examinationFee;
    Money transportFee;
    Money libraryFee;
    Money computerFee;
    Money annualCharges;
    Money otherCharges;
    // When the fees fall due: late fees run from it. Optional ("dueDate", "yyyy-MM-dd"); none when not set.
    std::optional<QDate> dueDate;

    // The sum of the eight heads: what a ledger raised from the structure owes.
    Money total() const;

    Json toJson() const;
    static FeeStructure fromJson(const Json &json);
    bool operator==(const FeeStructure &) const = default;
};

struct FeeLedger
{
    QString id;
    QString schoolId;
    QString studentId;
    QString academicYear;
    QString feeStructureId;
    Money totalAmount;
    Money paidAmount;
    Money pendingAmount;
    Money discountApplied;
    Money fineApplied;
    QString status;
    // This ledger's own due date, else its structure's is meant. Optional ("dueDate", "yyyy-MM-dd").
    std::optional<QDate> dueDate;

    // What was paid beyond what is due (total less discount plus fine); zero when nothing was paid above it.
    Money overpaid() const
    {
        const Money beyond = paidAmount - (totalAmount - discountApplied + fineApplied);
        return beyond.isPositive() ? beyond : Money();
    }

    Json toJson() const;
    static FeeLedger fromJson(const Json &json);
    bool operator==(const FeeLedger &) const = default;
};

// One refund of a payment as the payment keeps it: taken back on its day.
struct FeePaymentRefund
{
    QString refundId;
    Money amount;
    QDateTime refundedAt;
    bool operator==(const FeePaymentRefund &) const = default;
};

struct FeePayment
{
    QString id;
    QString schoolId;
    QString ledgerId;
    QString studentId;
    Money amount;
    QString paymentMode;
    QDateTime paymentDate;
    QString receiptNumber;
    QString notes;
    // What refunds took back of it ("refundedAmount", 0 when absent), and each refund with its day
    // ("refunds": refund id -> {"amount", "refundedAt"}); both written only when there is a refund.
    Money refundedAmount;
    std::vector<FeePaymentRefund> refunds;
    // What of it went beyond what the ledger had due when it was collected, taken because the office
    // confirmed that figure (or because a gateway had taken it already) ("aboveDue", written only when some).
    Money aboveDue;
    // Not stored: the answer to a request sent again, which found this payment collected by its earlier try.
    bool answeredBefore = false;

    // What is left of it after its refunds.
    Money net() const { return amount - refundedAmount; }
    // What is still above what was due after its refunds: a refund gives back the overpayment first.
    Money aboveDueLeft() const { return std::max(aboveDue - refundedAmount, Money()); }
    // The refunds as stored ("refunds").
    static Json refundsMap(const std::vector<FeePaymentRefund> &refunds);
    static std::vector<FeePaymentRefund> refundsFrom(const Json &map);

    // paymentDate as local ISO-8601 text.
    Json toJson() const;
    // paymentDate as a cloud timestamp.
    Json toCloudJson() const;
    // paymentDate from ISO-8601 text or a cloud timestamp.
    static FeePayment fromJson(const Json &json);
    bool operator==(const FeePayment &) const = default;
};

// One issued receipt, stored under its number.
struct FeeReceiptRecord
{
    QString receiptNumber;
    QString paymentId;
    QString schoolId;
    QString studentId;
    QString ledgerId;
    Money amount;
    QString paymentMode;
    QDateTime issuedAt;
    QString status;
    std::optional<QDateTime> cancelledAt;
    std::optional<QString> cancelReason;

    Json toMap() const;
};

// One granted concession.
struct FeeConcessionRecord
{
    QString id;
    QString schoolId;
    QString studentId;
    QString ledgerId;
    QString kind;
    double value = 0;
    Money amountApplied;
    QString reason;
    QString status;
    std::optional<QString> approvedBy;

    Json toMap() const;
};

} // namespace veltra::fees
