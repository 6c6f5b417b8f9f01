#pragma once

#include "features/hr/domain/hr_repository.h"
#include "features/hr/domain/salary_repository.h"

#include <chrono>
#include <memory>
#include <optional>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::hr {

class PayrollRepository;
struct Payslip;

// The stored records of "salary_records" (nothing in the system writes them any more). A document that does
// not read strictly fails the whole call.
class SalaryRepositoryImpl : public SalaryRepository
{
public:
    explicit SalaryRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents);

    QCoro::Task<Result<std::vector<SalaryRecord>>> getSalaryHistory(QString schoolId, QString employeeId) override;
    QCoro::Task<Result<std::vector<SalaryRecord>>> getSalaryReports(QString schoolId, int month, int year) override;

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
};

struct SalaryAdapterCollaborators
{
    std::shared_ptr<platform::DocumentStore> documents;
    // Its live payslip query is the fallback when the direct payslip read fails.
    std::shared_ptr<PayrollRepository> payroll;
    // Who looks (the school is the user's own); nobody signed in sees nothing.
    HrActorResolver actor;
    // How long the fallback waits for the live query's first list.
    std::chrono::milliseconds fallbackLimit {8000};
};

// The salary view over the HR payroll: every payslip of the school that is not void, as a salary record,
// plus the stored records of employees and months without a payslip; newest month first.
//
// The school's month is shown only to holders of salaryView in that school; a history to them and to the
// employee it belongs to (the HR employee whose userId is the signed-in user). Anybody else gets an empty
// list.
class SalaryRepositoryHrAdapter : public SalaryRepository
{
public:
    explicit SalaryRepositoryHrAdapter(SalaryAdapterCollaborators collaborators);

    QCoro::Task<Result<std::vector<SalaryRecord>>> getSalaryHistory(QString schoolId, QString employeeId) override;
    QCoro::Task<Result<std::vector<SalaryRecord>>> getSalaryReports(QString schoolId, int month, int year) override;

    // Payslip records first; a stored record only for an employee and month without one; by year and month,
    // newest first (same month: the order given).
    static std::vector<SalaryRecord> merge(std::vector<SalaryRecord> fromPayslips, std::vector<SalaryRecord> stored);

private:
    QCoro::Task<Result<bool>> mayView(QString schoolId, QString employeeId);
    QCoro::Task<Result<std::vector<Payslip>>> loadPayslips(QString schoolId, QString employeeId,
                                                           std::optional<int> month, std::optional<int> year);

    SalaryAdapterCollaborators m_c;
    std::shared_ptr<SalaryRepositoryImpl> m_stored;
};

} // namespace veltra::hr
