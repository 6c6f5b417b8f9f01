#pragma once

#include "features/fees/domain/fee_collection_engine.h"
#include "features/fees/domain/fee_repository.h"
#include "veltra/platform/platform_error.h"

#include <memory>

namespace veltra::platform {
class DocumentStore;
class Transaction;
}
namespace veltra::accounting {
class LedgerPosting;
}

namespace veltra::fees {

// Fee records over the cloud documents "fee_structures", "fee_ledgers" and "fee_payments". Lists read every
// matching document. A payment is applied to its ledger by the engine's rule inside the transaction that
// stores it, so a ledger has one writer of its paid and pending amounts.
//
// With an actor resolver, reads need a user of the school, writes of structures and ledgers feesManage
// and payments feesCollect; without one (tools, the collection service's own reads) nobody is checked.
class FeeRepositoryImpl : public FeeRepository
{
public:
    struct Collaborators
    {
        std::shared_ptr<platform::DocumentStore> documents;
        // Optional: nothing is posted without it.
        std::shared_ptr<accounting::LedgerPosting> ledger;
        FeeActorResolver actor;
    };

    explicit FeeRepositoryImpl(Collaborators collaborators);

    QCoro::Task<Result<std::vector<FeeStructure>>> getFeeStructures(QString schoolId, QString academicYear) override;
    QCoro::Task<Result<std::vector<FeeLedger>>> getStudentLedgers(QString schoolId, QString academicYear) override;
    QCoro::Task<Result<std::optional<FeeLedger>>> getLedgerForStudent(QString schoolId, QString studentId,
                                                                    QString academicYear) override;
    QCoro::Task<Result<void>> saveFeeLedger(FeeLedger ledger) override;
    QCoro::Task<Result<std::vector<FeePayment>>> getPayments(QString schoolId, QString ledgerId) override;
    QCoro::Task<Result<void>> recordPayment(FeePayment payment) override;
    QCoro::Task<Result<FeeDashboardMetrics>> getDashboardMetrics(QString schoolId, QString academicYear) override;
    QCoro::Task<Result<void>> saveFeeStructure(FeeStructure structure) override;
    QCoro::Task<Result<void>> saveFeeStructureFrom(std::optional<FeeStructure> opened, FeeStructure edited) override;
    // The change of saveFeeStructureFrom written to the back end: the structure as stored after it.
    QCoro::Task<Result<FeeStructure>> writeFeeStructureChange(FeeStructure opened, FeeStructure edited);
    QCoro::Task<Result<int>> raiseLedgers(FeeStructure structure) override;

    // The ledgers raised by raiseLedgers, for the caller's local copy (the last run's).
    const std::vector<FeeLedger> &lastRaised() const { return m_lastRaised; }

    // Inside a transaction: reads the ledger and the payment's document; when the payment is new, writes
    // it and the ledger with the payment applied. Answers the ledger as it stands afterwards (nothing when
    // it does not exist) and whether the payment was new.
    struct Applied
    {
        std::optional<FeeLedger> ledger;
        bool fresh = false;
    };
    static QCoro::Task<platform::PlatformResult<Applied>> applyInTransaction(platform::Transaction &transaction,
                                                                              FeePayment payment);

    // The fields of a write to a fee structure, ledger or payment, stamped with the back end's time of the commit
    // as their "updatedAt": every desk's download and live follow find the school's changed records by it.
    static Json stampedForSync(Json fields);

    // recordPayment, answering the ledger as it stands afterwards.
    QCoro::Task<Result<Applied>> recordPaymentApplied(FeePayment payment);

    static QString ledgerIdFor(const QString &schoolId, const QString &academicYear, const QString &studentId);

    // Why the user may not read (0), collect (1) or manage (2) the school's fees; nothing when allowed.
    std::optional<Failure> refused(const QString &schoolId, int need) const;
    // Whether the user reads only the family's own records (a student or parent): the access rules decide
    // what such a user sees, so nothing is answered from the machine's local copies or cached figures,
    // which may hold other families' records.
    bool ownOnly() const;

private:

    Collaborators m_c;
    std::vector<FeeLedger> m_lastRaised;
};

} // namespace veltra::fees
