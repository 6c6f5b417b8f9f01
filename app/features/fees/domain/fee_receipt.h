#pragma once

#include "veltra/foundation/money.h"

#include <QString>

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
    QString installment;
    QString collectedBy;
    Money amount;

    // "Fee_Receipt_<number>.pdf".
    QString documentName() const { return QStringLiteral("Fee_Receipt_") + receiptNumber + QStringLiteral(".pdf"); }
    bool operator==(const FeeReceiptData &) const = default;
};

} // namespace veltra::fees
