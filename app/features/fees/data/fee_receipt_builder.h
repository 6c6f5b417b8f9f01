#pragma once

#include "features/fees/domain/fee_receipt.h"
#include "features/fees/domain/fee_records.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::fees {

// Makes a payment's receipt from the school's records: the school's name, the student's name, admission
// number and class, and the collector's name, with the payment date as "yyyy-MM-dd". A record that cannot be
// read leaves its values empty (a school without a name prints none).
class FeeReceiptBuilder
{
public:
    explicit FeeReceiptBuilder(std::shared_ptr<platform::DocumentStore> documents);

    // The receipt with what refunds took back of the payment (its stored receipt and payment read again).
    QCoro::Task<FeeReceiptData> build(FeePayment payment, QString collectedBy);
    // The refund notes of the payment's part refunds, newest first; none when it has none.
    QCoro::Task<std::vector<FeeReceiptData>> refundNotes(FeePayment payment, QString collectedBy);

    // What the journal entry of the payment says: "Fee receipt <number> — <student's name>" (the name, the
    // number, or both left out when they are not known; "Fee payment" when neither is).
    static QString narration(const QString &receiptNumber, const QString &studentName);
    // The narration with the student's name read from the student's record.
    QCoro::Task<QString> narrationOf(FeePayment payment);
    // What the journal entry of a refund says: "Refund of fee receipt <number> — <student's name>" (the same
    // leaving-out as above; "Refund of a fee payment" when neither is known).
    static QString refundNarration(const QString &receiptNumber, const QString &studentName);
    QCoro::Task<QString> refundNarrationOf(FeePayment payment);

private:
    QCoro::Task<QString> studentName(QString studentId);

    std::shared_ptr<platform::DocumentStore> m_documents;
};

} // namespace veltra::fees
