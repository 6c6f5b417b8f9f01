#pragma once

#include "features/fees/domain/fee_collection_engine.h"
#include "features/fees/domain/fee_repository.h"

#include <QDateTime>

#include <functional>
#include <memory>

namespace veltra::platform {
class DocumentStore;
}
namespace veltra::enterprise {
class AuditLogger;
}
namespace veltra::accounting {
class LedgerPosting;
}

namespace veltra::fees {

class HybridFeeRepository;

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
    };

    explicit FeeCollectionService(Collaborators collaborators);

    // `requestId`: the id of this collection request (a new one when empty), kept as the payment's id.
    QCoro::Task<Result<FeePayment>> collectPayment(FeeLedger ledger, Money amount, QString paymentMode, QString notes,
                                                   QString requestId = {});
    QCoro::Task<Result<FeeConcessionRecord>> requestConcession(FeeLedger ledger, double percent, QString reason);
    // The fine charged now: the late fee for the due date less what was already charged for it.
    QCoro::Task<Result<Money>> applyLateFee(QDateTime dueDate, FeeLedger ledger);
    QCoro::Task<Result<void>> sendDueReminder(FeeLedger ledger);

    // "fee_receipts/<school>_<receipt number>".
    static QString receiptDocumentPath(const QString &schoolId, const QString &receiptNumber);
    // "<school>_<yyyyMMdd>".
    static QString sequenceDocumentId(const QString &schoolId, const QDate &day);

    static constexpr const char *kConcessionTooLarge = "Concession exceeds the amount due";

private:
    std::optional<Failure> refused(const QString &schoolId, bool manage) const;
    QCoro::Task<> audit(QString action, QString details);
    // In-app notifications to the parent accounts linked to the student.
    QCoro::Task<> notifyParents(QString schoolId, QString studentId, QString title, QString message);

    Collaborators m_c;
    FeeCollectionEngine m_engine;
};

} // namespace veltra::fees
