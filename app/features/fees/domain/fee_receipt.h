#pragma once

#include "veltra/foundation/money.h"

#include <QString>

#include <utility>

namespace veltra::fees {

// What a receipt shows, on screen and on paper: one value both forms are made from.
struct FeeReceiptData
{
    QString receiptNumber;
    QString schoolName;
    QString studentName;
    QString admissionNumber;
    QString className;
    // "yyyy-MM-dd".
    QString date;
    QString paymentMode;
    // The instalment the payment is for, when the caller knows it; empty or "-" when not.
    QString installment;
    QString collectedBy;
    Money amount;
    // What refunds took back of the payment: "REFUNDED" for a part, "CANCELLED" when all of it went back;
    // empty while the receipt stands. The amount taken back and the day of the last refund ("yyyy-MM-dd").
    QString refundStatus;
    Money refundedAmount;
    QString refundedOn;
    // A refund note rather than a receipt: `receiptNumber` is the note's ("RFN-..."), `amount` what it gave
    // back, `date` its day, and `refundedReceipt` the receipt it takes back from.
    bool refundNote = false;
    QString refundedReceipt;
    // A refund note's reason ("Reason:"); its `collectedBy` is who refunded ("Refunded By:").
    QString refundReason;
    // What of the payment went beyond what the fee had due when it was taken (the office confirmed it).
    Money aboveDue;
    // The note the office wrote on the payment ("Note:"), never shown as its instalment.
    QString note;

    // The line that says what the payment is for: the payment's note when it has one, else its instalment when
    // known; none (an empty label) otherwise.
    std::pair<QString, QString> forLine() const
    {
        if (!note.trimmed().isEmpty()) {
            return {QStringLiteral("Note:"), note.trimmed()};
        }
        if (!installment.trimmed().isEmpty() && installment.trimmed() != QLatin1String("-")) {
            return {QStringLiteral("Installment:"), installment.trimmed()};
        }
        return {};
    }

    // "Fee_Receipt_<number>.pdf", or "Refund_Note_<number>.pdf".
    QString documentName() const
    {
        return (refundNote ? QStringLiteral("Refund_Note_") : QStringLiteral("Fee_Receipt_")) + receiptNumber
            + QStringLiteral(".pdf");
    }
    // The receipt's day as the office writes it ("05/03/2025"); a date that is not "yyyy-MM-dd" as it is.
    QString shownDate() const;
    // "REFUNDED ₹500.00 on 05/03/2025" (or "CANCELLED ..."); empty while the receipt stands.
    QString refundLine() const;
    // "Above what was due: ₹3,000.00 (overpaid)"; empty when the payment was within what was due.
    QString aboveDueLine() const;
    bool operator==(const FeeReceiptData &) const = default;
};

} // namespace veltra::fees
