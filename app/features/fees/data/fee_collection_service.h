#pragma once

#include "features/fees/domain/fee_collection_engine.h"
#include "features/fees/domain/fee_repository.h"
#include "veltra/platform/platform_error.h"

#include <QDateTime>

#include <functional>
#include <memory>

namespace veltra::platform {
class DocumentStore;
class Transaction;
struct WriteOperation;
}
namespace veltra::enterprise {
class AuditLogger;
}
namespace veltra::accounting {
class LedgerPosting;
}

namespace veltra::fees {

class HybridFeeRepository;

// Work on another record inside a collection's or a reversal's store transaction. `read` runs after that
// transaction's own reads (an error ends the transaction with nothing written; a "failed-precondition"
// error's message is the failure the caller sees); `write` after its own writes. Both may run several times.
struct AlongsideWrite
{
    std::function<QCoro::Task<platform::PlatformResult<void>>(platform::Transaction &)> read;
    std::function<void(platform::Transaction &)> write;
};

// Money handed back before the payment reached its ledger (an earlier program refunded desk payments on their
// transaction alone): recorded as a refund of the new fee payment in the collection's own store transaction,
// so the ledger takes only what the school kept while the receipt, the refund note, the journal and every
// figure show both.
struct CarriedRefund
{
    QString refundId;
    Money amount;
    QString reason;
};

// The office's word on a collection above what the ledger has due. `due`: the live figure it was shown and
// confirmed ("Only ₹22,000.00 is due for this student; ... Collect ₹25,000.00 anyway?"); the collection is taken
// only while the ledger still has that figure due. `taken`: the money was taken already (a gateway captured it),
// so it is collected and what went beyond the due figure is recorded with it.
struct DueConfirmation
{
    std::optional<Money> due;
    bool taken = false;
};

// What a collection of `amount` meets on the ledger as the back end holds it now.
struct FeeDueCheck
{
    // Due now (total less discount plus fine less paid, never below 0), and the amount asked about.
    Money due;
    Money amount;
    // The amount goes beyond what is due: the office is asked (`question`) before it is taken.
    bool above = false;
    // Collected into the ledger since the desk read it (another desk's payments), and when the newest was.
    Money collectedSince;
    std::optional<QDateTime> collectedAt;
    // "Only ₹22,000.00 is due for this student; another desk collected ₹3,000.00 at 12:41. Collect ₹25,000.00
    // anyway?"
    QString question;
};

// What a reversal of a collected payment did.
struct FeeReversal
{
    QString refundId;
    QString paymentId;
    Money amount;
    // False when no fee payment of that id was collected: nothing was reversed.
    bool reversed = false;
    // The whole payment went back: its receipt is cancelled. Otherwise a numbered refund note
    // ("RFN-" yyyyMMdd "-" sequence) records the part.
    bool receiptCancelled = false;
    QString refundNoteNumber;
    std::optional<FeeLedger> ledger;
    // The payment with the refund on it.
    std::optional<FeePayment> payment;
};

// The fee desk's operations end to end. A collection is one cloud transaction: the day's receipt
// sequence, the payment, the receipt and the ledger re-read and updated by the engine's rule, all written
// or none; the payment's id is the request id, so a retry of the same request answers the first payment.
// After it: the local rows as clean copies, one posting to the general ledger, the audit entry and an
// in-app notification to the student's parents. Concessions and late fees re-read the ledger in their
// own transactions. Every operation answers a failure value; nothing throws.
//
// Collecting needs feesCollect, the rest feesManage, in the ledger's school; nobody signed in is refused.
class FeeCollectionService
{
public:
    struct Collaborators
    {
        std::shared_ptr<platform::DocumentStore> documents;
        // Optional: the local copy that follows each change.
        std::shared_ptr<HybridFeeRepository> local;
        // Optional.
        std::shared_ptr<enterprise::AuditLogger> audit;
        // Optional: nothing is posted without it.
        std::shared_ptr<accounting::LedgerPosting> ledger;
        FeeActorResolver actor;
        // Optional: the last known connection state; a collection offline fails before anything is written.
        std::function<bool()> online;
        // Optional: told after a change of a school's fee records (a collection, a reversal, a concession, a
        // late fee), once the local copy has followed and the school's cached figures are dropped.
        std::function<void(QString schoolId)> changed;
    };

    explicit FeeCollectionService(Collaborators collaborators);

    // `requestId`: the id of this collection request (a new one when empty), kept as the payment's id.
    // `alongside` runs in the same store transaction, also when the request was collected before. `carried`:
    // a refund made before the collection, less than `amount`, recorded with it. The receipt takes the day's
    // next number that no receipt of the school holds, and is only ever created, never written over another.
    // The collection is held to the ledger as the back end holds it, in its own store transaction: what goes
    // beyond the pending figure there is refused (`kAboveDue`) unless `confirmation` names that very figure, or
    // says the money was taken already; what went beyond is kept on the payment (`aboveDue`).
    QCoro::Task<Result<FeePayment>> collectPayment(FeeLedger ledger, Money amount, QString paymentMode, QString notes,
                                                   QString requestId = {}, AlongsideWrite alongside = {},
                                                   std::optional<CarriedRefund> carried = std::nullopt,
                                                   DueConfirmation confirmation = {});
    // What collecting `amount` into the ledger would meet now: its due figure, and the payments collected into
    // it at or after `since` (when the desk read the ledger). Only reads. Needs feesCollect.
    QCoro::Task<Result<FeeDueCheck>> checkDue(FeeLedger ledger, Money amount, QDateTime since);
    // The question a desk asks before it takes more than is due.
    static QString dueQuestion(const FeeDueCheck &check);
    // A collection refused because it goes beyond what is due and the office did not confirm the figure due now.
    static constexpr const char *kAboveDue = "More than is due for this student";
    static bool aboveDue(const Failure &failure) { return failure.message().startsWith(QLatin1String(kAboveDue)); }
    // Takes back `amount` of the collected payment `paymentId`, once per `refundId`, in one store
    // transaction with `alongside`: the ledger's paid amount and status, the payment's refunded figure, the
    // receipt cancelled when nothing of the payment is left or else a numbered refund note, and the record
    // "fee_refunds/<refundId>". After it, one reversing journal entry. No fee payment of that id: only
    // `alongside` runs. Needs feesManage.
    QCoro::Task<Result<FeeReversal>> reversePayment(QString schoolId, QString paymentId, Money amount,
                                                    QString refundId, QString reason, AlongsideWrite alongside = {});
    // Undoes the reversal `refundId` once, when the gateway failed the refund after it was taken back: in one
    // store transaction with `alongside`, the ledger's paid amount and status and the payment's refunded
    // figure go back, a receipt it cancelled is issued again, and "fee_refunds/<refundId>" is marked
    // "failed" with `reason`. After it, the fee entry is posted again for the amount. Answers whether it
    // undid anything (no reversal of that id, or one undone before: only `alongside` runs). Needs feesManage.
    QCoro::Task<Result<bool>> restoreReversal(QString schoolId, QString refundId, QString reason,
                                              AlongsideWrite alongside = {});
    // Posts the journal entries the school's refunds still owe ("fee_refunds" whose "journal" is "owed": the
    // reversal; "restoreOwed": the fee entry again after a failed refund), each marked posted once it is in
    // the journal; what fails stays owed for the next run. Reversals and collections run it after their own
    // posting. Answers how many were posted.
    QCoro::Task<int> postOwedJournals(QString schoolId);
    QCoro::Task<Result<FeeConcessionRecord>> requestConcession(FeeLedger ledger, double percent, QString reason);
    // The fine charged now: the late fee for the due date less what was already charged for it. The due date
    // is kept on the ledger.
    QCoro::Task<Result<Money>> applyLateFee(QDateTime dueDate, FeeLedger ledger);
    // The due date a ledger's late fees run from: its own, else its structure's; none when neither has one.
    QCoro::Task<Result<std::optional<QDate>>> dueDateOf(FeeLedger ledger);
    QCoro::Task<Result<void>> sendDueReminder(FeeLedger ledger);

    // In-app notifications to the parent accounts linked to the student; answers how many were written.
    QCoro::Task<int> notifyParents(QString schoolId, QString studentId, QString title, QString message);

    // "fee_receipts/<school>_<receipt number>".
    static QString receiptDocumentPath(const QString &schoolId, const QString &receiptNumber);
    // The write of a receipt document that only creates it: the commit fails ("failed-precondition") when a
    // document of that path exists, so a receipt never replaces another.
    static platform::WriteOperation receiptCreation(const QString &path, Json receipt);
    // Whether a failed commit was refused because a receipt of its number exists.
    static bool receiptTaken(const platform::PlatformError &error);
    static constexpr const char *kReceiptTaken = "A receipt of this number exists already";
    // A refund marks only the receipt of its own payment: one whose number holds another payment's receipt is
    // refused and nothing is taken back.
    static constexpr const char *kReceiptOfAnother = "The payment's receipt number holds another payment's receipt: nothing was taken back";
    // "<school>_<yyyyMMdd>".
    static QString sequenceDocumentId(const QString &schoolId, const QDate &day);
    // "RFN-" yyyyMMdd "-" and the day's refund-note sequence with at least four digits.
    static QString refundNoteNumber(const QDate &day, qint64 sequence);

    static constexpr const char *kConcessionTooLarge = "Concession exceeds the amount due";

private:
    std::optional<Failure> refused(const QString &schoolId, bool manage) const;
    // `summary`: what the school's overview shows of it, in the office's words.
    QCoro::Task<> audit(QString action, QString details, QString summary = {});
    // Marks a refund's owed posting done ("owed" -> "posted", "restoreOwed" -> "restorePosted"); a reversal
    // posted after its refund was undone leaves the undoing owed.
    QCoro::Task<> markPosted(QString refundId, bool restore);
    // Posts one owed refund record; answers whether it went through.
    QCoro::Task<bool> postOwed(QString schoolId, QString refundId, Json record, bool restore);
    // The school's cached figures dropped, then `changed` told.
    QCoro::Task<> changedRecords(QString schoolId);

    Collaborators m_c;
    FeeCollectionEngine m_engine;
};

} // namespace veltra::fees
