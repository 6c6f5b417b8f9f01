#pragma once

#include "features/hr/domain/hr_repository.h"
#include "features/hr/domain/payroll_repository.h"
#include "veltra/foundation/json.h"

#include <memory>
#include <optional>

namespace veltra::platform {
class DocumentStore;
}
namespace veltra::enterprise {
class AuditLogger;
}
namespace veltra::accounting {
class LedgerPosting;
}

namespace veltra::hr {

class HrLocalCache;

struct PayrollRepositoryCollaborators
{
    std::shared_ptr<platform::DocumentStore> documents;
    // The school's holidays come from the HR repository.
    std::shared_ptr<HrRepository> hr;
    // Optional: audit entries are written only with both a logger and an actor.
    std::shared_ptr<enterprise::AuditLogger> auditLogger;
    // Optional: without it nothing is posted to the general ledger.
    std::shared_ptr<accounting::LedgerPosting> ledger;
    // Without a resolver nobody is signed in: every call is refused.
    HrActorResolver actor;
    // Optional: a run writes its payslips here in one write, and voiding marks them "void" here too.
    std::shared_ptr<HrLocalCache> cache;
};

// Payroll over the cloud document database. A period ("hr_payroll_locks/<school>_<yyyyMM>") is held by one
// run or void at a time, across programs; the holder holds it again for 15 minutes after every batch, and
// a holder that stops renewing loses it 15 minutes later. The lock document also carries the running
// run's journal (its step, run id and earlier runs), so that a run stopped part-way (a crash, a lost
// connection) is undone, or finished once its payslips are all in place, by the next run or void of the
// period.
class PayrollRepositoryImpl : public PayrollRepository
{
public:
    explicit PayrollRepositoryImpl(PayrollRepositoryCollaborators collaborators);

    HrListStream<Payslip> watchPayslips(std::optional<int> month, QString schoolId, std::optional<int> year,
                                        QString employeeId = {}) override;
    QCoro::Task<Result<std::vector<SalaryStructure>>> salaryStructures(QString schoolId) override;
    HrListStream<SalaryStructure> watchSalaryStructures(QString schoolId) override;
    QCoro::Task<Result<QString>> saveSalaryStructure(SalaryStructure structure) override;
    QCoro::Task<Result<QString>> saveSalaryStructureFrom(std::optional<SalaryStructure> opened,
                                                         SalaryStructure edited) override;
    QCoro::Task<Result<int>> workingDaysInMonth(int month, QString schoolId, int year) override;
    QCoro::Task<Result<std::map<QString, EmployeeAttendanceSummary>>> loadAttendanceSummaries(
        std::vector<HrEmployee> employees, int month, QString schoolId, int year) override;
    QCoro::Task<Result<PayrollRunResult>> processPayroll(std::vector<HrEmployee> employees, int month,
                                                         QString schoolId,
                                                         std::map<QString, SalaryStructure> structures,
                                                         int year, PayrollProgressHandler onProgress = {}) override;
    QCoro::Task<Result<int>> voidPayrollPeriod(int month, QString schoolId, int year) override;

    // Payslips per write batch.
    static constexpr int kBatchSize = 100;

private:
    // The period's lock document and who holds it (a run id, or "VOID-" and the time for a void).
    struct PayrollHold
    {
        QString path;
        QString holder;
    };

    Result<HrActorContext> actorFor(const QString &schoolId, std::optional<auth::AppPermission> permission) const;
    // The school's holidays for a payroll period, once the period and the caller are checked.
    QCoro::Task<Result<QSet<QString>>> periodHolidays(int month, QString schoolId, int year);
    QCoro::Task<Result<PayrollRunResult>> runPayroll(std::vector<HrEmployee> employees, int month, PayrollHold hold,
                                                     QString schoolId, std::map<QString, SalaryStructure> structures,
                                                     int year, PayrollProgressHandler onProgress,
                                                     std::shared_ptr<bool> journalOpen);
    // The run document, the audit entry and the ledger: reversal of the earlier runs, posting of this one.
    QCoro::Task<> finishRun(QString schoolId, int month, int year, PayrollRunResult result, Money netTotal,
                            std::vector<QString> earlierRuns);
    // Finishes or undoes the run whose journal the lock document held when it was taken.
    QCoro::Task<Result<void>> recoverRun(PayrollHold hold, QString schoolId, Json journal,
                                         std::shared_ptr<bool> journalOpen);
    // Brings back the payslips that run `hold.holder` voided and voids the run's own.
    QCoro::Task<Result<void>> undoRun(PayrollHold hold, QString schoolId, int month, int year);
    QCoro::Task<Result<int>> voidLocked(int month, QString schoolId, int year, PayrollHold hold);
    // The period's payslips that are not void, as (document id, run id).
    QCoro::Task<Result<std::vector<std::pair<QString, QString>>>> livePayslips(int month, QString schoolId, int year);
    // Marks the documents void (by `voidedBy` when given), in batches, renewing the hold between them.
    QCoro::Task<Result<void>> markVoid(std::vector<QString> ids, QString voidedBy, std::optional<PayrollHold> hold);
    void reverseRuns(const QString &schoolId, const std::vector<QString> &runIds);
    // Takes the period; `journal` receives the journal of a run that stopped part-way (null when none).
    QCoro::Task<Result<void>> lockPeriod(PayrollHold hold, QString schoolId, std::shared_ptr<Json> journal);
    // Writes journal fields (null removes one) and holds the lock for `holdSeconds` more.
    QCoro::Task<Result<void>> writeJournal(PayrollHold hold, Json fields, qint64 holdSeconds = 15 * 60);
    // Lets the period go; with `keepJournal` the journal stays for the next holder to finish.
    QCoro::Task<> releasePeriod(PayrollHold hold, bool keepJournal);
    QCoro::Task<> audit(QString action, QString details);

    PayrollRepositoryCollaborators m_c;
};

} // namespace veltra::hr
