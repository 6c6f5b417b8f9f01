#pragma once

#include "features/accounting/domain/ledger_posting.h"
#include "veltra/foundation/async_utils.h"

#include <functional>
#include <map>
#include <memory>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::accounting {

class AccountingLocalCache;
class AccountingRepositoryImpl;

// The one entry through which other modules post to the general ledger. Each call builds a repository
// over the cloud documents and, when the local store is up, the local copy and write queue, with no user
// checks and no audit. A write the cloud refuses is kept locally and queued; without a local store it is a
// failure and printed as skipped. Prints "GL ... skipped: <reason>" for a refusal and "GL ... error:
// <error>" for an error.
class AccountingPostingService : public LedgerPosting
{
public:
    struct Collaborators
    {
        std::function<std::shared_ptr<platform::DocumentStore>()> documents;
        // None while the local store is not up.
        std::function<std::shared_ptr<AccountingLocalCache>()> localCache;
    };

    explicit AccountingPostingService(Collaborators collaborators);

    // The shared service over the default app's documents and the hybrid bootstrap's local store.
    static AccountingPostingService &instance();

    QCoro::Task<bool> postFeePayment(QString schoolId, QString paymentId, Money amount, QString paymentMode,
                                 QString narration) override;
    QCoro::Task<bool> reverseFeePayment(QString schoolId, QString refundId, Money amount, QString paymentMode,
                                    QString narration) override;
    QCoro::Task<> postPayroll(QString schoolId, QString runId, int month, int year, Money netTotal) override;
    QCoro::Task<> postLibraryFine(QString schoolId, QString sourceId, Money amount, QString narration) override;
    QCoro::Task<> reversePayroll(QString schoolId, QString runId) override;

private:
    std::shared_ptr<AccountingRepositoryImpl> repository() const;

    Collaborators m_c;
    // Payroll postings under way, by school and run.
    std::map<QString, std::shared_ptr<SingleFlight<bool>>> m_payrollFlights;
};

} // namespace veltra::accounting
