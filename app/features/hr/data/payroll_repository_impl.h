#pragma once

#include "features/hr/domain/hr_repository.h"
#include "features/hr/domain/payroll_repository.h"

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
// run or void at a time, across programs; a holder that never let go loses it after 15 minutes.
class PayrollRepositoryImpl : public PayrollRepository
{
public:
    explicit PayrollRepositoryImpl(PayrollRepositoryCollaborators collaborators);

    HrListStream<Payslip> watchPayslips(std::optional<int> month, QString schoolId, std::optional<int> year,
                                        QString employeeId = {}) override;
    QCoro::Task<Result<std::vector<SalaryStructure>>> salaryStructures(QString schoolId) override;
    HrListStream<SalaryStructure> watchSalaryStructures(QString schoolId) override;
    QCoro::Task<Result<QString>> saveSalaryStructure(SalaryStructure structure) override;
    QCoro::Task<Result<int>> workingDaysInMonth(int month, QString schoolId, int year) override;
    QCoro::Task<Result<std::map<QString, EmployeeAttendanceSummary>>> loadAttendanceSummaries(
        std::vector<HrEmployee> employees, int month, QString schoolId, int year) override;
    QCoro::Task<Result<PayrollRunResult>> processPayroll(std::vector<HrEmployee> employees, int month,
                                                         QString schoolId,
                                                         std::map<QString, SalaryStructure> structures,
                                                         int year, PayrollProgressHandler onProgress = {}) override;
    QCoro::Task<Result<int>> voidPayrollPeriod(int month, QString schoolId, int year) override;

    // Payslips per write batch.
    static constexpr int kBatchSize = 400;

private:
    Result<HrActorContext> actorFor(const QString &schoolId, std::optional<auth::AppPermission> permission) const;
    QCoro::Task<Result<PayrollRunResult>> runPayroll(std::vector<HrEmployee> employees, int month, QString runId, QString schoolId,
                                                     std::map<QString, SalaryStructure> structures, int year,
                                                     PayrollProgressHandler onProgress);
    QCoro::Task<Result<int>> voidLocked(int month, QString schoolId, int year);
    // The period's payslips that are not void, as (document id, run id).
    QCoro::Task<Result<std::vector<std::pair<QString, QString>>>> livePayslips(int month, QString schoolId, int year);
    // Marks the documents void, in batches.
    QCoro::Task<Result<void>> markVoid(std::vector<QString> ids);
    void reverseRuns(const QString &schoolId, const std::vector<std::pair<QString, QString>> &voided);
    QCoro::Task<Result<void>> lockPeriod(QString lockId, QString holder, QString schoolId);
    QCoro::Task<> unlockPeriod(QString lockId, QString holder);
    QCoro::Task<> audit(QString action, QString details);

    PayrollRepositoryCollaborators m_c;
};

} // namespace veltra::hr
