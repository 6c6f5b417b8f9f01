#pragma once

#include "features/hr/domain/hr_repository.h"
#include "features/hr/domain/payroll_models.h"
#include "veltra/foundation/failure.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <vector>

// Salary structures, the month's attendance figures and the monthly payroll run of a school.
//
// Every call acts for the signed-in user in the user's own school: an empty school id, another school's id
// or a missing permission is refused with a "permission-denied: ..." text and nothing is written.
// Structures and runs need payrollManage; reading structures needs salaryView or payrollManage.
namespace veltra::hr {

inline const QString kPayrollInvalidMonth = QStringLiteral("Invalid payroll month");
inline const QString kPayrollInvalidYear = QStringLiteral("Invalid payroll year");
inline const QString kPayrollNoEligible = QStringLiteral("No active/probation employees to pay");
inline const QString kPayrollPeriodBusy = QStringLiteral("A payroll run for this period is already in progress");

// How far a run has got: `done` of the `total` eligible employees handled (paid or skipped). Reported when
// the attendance is being read (0 done), after each batch of payslips is written, when the earlier
// payslips are being voided, and once at the end.
struct PayrollProgress
{
    enum class Stage { readingAttendance, writingPayslips, voidingEarlier, finished };

    Stage stage = Stage::readingAttendance;
    int done = 0;
    int total = 0;

    bool operator==(const PayrollProgress &) const = default;
};

using PayrollProgressHandler = std::function<void(const PayrollProgress &)>;

class PayrollRepository
{
public:
    virtual ~PayrollRepository() = default;

    // The school's payslips (of one employee, month and year when given), void ones included, all of them;
    // needs salaryView or payrollManage.
    virtual HrListStream<Payslip> watchPayslips(std::optional<int> month, QString schoolId, std::optional<int> year,
                                                QString employeeId = {}) = 0;
    // The school's salary structures, every one of them.
    virtual QCoro::Task<Result<std::vector<SalaryStructure>>> salaryStructures(QString schoolId) = 0;
    // The same, live: a new list after every change; needs salaryView or payrollManage.
    virtual HrListStream<SalaryStructure> watchSalaryStructures(QString schoolId) = 0;
    // Writes the structure (its school is the caller's) with a merge; answers the document id. The structure's
    // employee must be an employee of that school; a stored structure of another school is not overwritten.
    virtual QCoro::Task<Result<QString>> saveSalaryStructure(SalaryStructure structure) = 0;
    // The structure saved from the copy the screen showed (`opened`; none: saved as saveSalaryStructure): only the
    // amounts it changed are written, each checked against the stored structure in the same transaction; an amount
    // another desk changed meanwhile refuses the save with the other desk's value.
    virtual QCoro::Task<Result<QString>> saveSalaryStructureFrom(std::optional<SalaryStructure> opened,
                                                                 SalaryStructure edited) = 0;

    // Weekdays of the month that are not school holidays, at least 1; a failed holiday read is a failure.
    virtual QCoro::Task<Result<int>> workingDaysInMonth(int month, QString schoolId, int year) = 0;
    // One summary for every given employee from every non-student mark and approved leave of the month; a
    // failed read is a failure, never a partial count.
    virtual QCoro::Task<Result<std::map<QString, EmployeeAttendanceSummary>>> loadAttendanceSummaries(
        std::vector<HrEmployee> employees, int month, QString schoolId, int year) = 0;

    // Pays the active and probationary employees of `employees` (all of them employees of the school, or
    // the run is refused) from `structures` (keyed by employee id). The new payslips are written first;
    // only then are the period's earlier payslips voided and their runs' ledger postings reversed. A run
    // either completes or leaves nothing in force: on an error it brings back the earlier payslips it voided
    // and voids what it wrote, and the ledger is told nothing. A run stopped part-way (the program ended) is
    // undone by the next run or void of the period. Runs and voids of one period never overlap. The
    // payslips are computed on a worker thread. `onProgress` hears how far the run has got.
    virtual QCoro::Task<Result<PayrollRunResult>> processPayroll(std::vector<HrEmployee> employees, int month,
                                                                 QString schoolId,
                                                                 std::map<QString, SalaryStructure> structures,
                                                                 int year, PayrollProgressHandler onProgress = {}) = 0;
    // Voids every payslip of the period that is not void yet and reverses each voided run's posting;
    // answers the number voided.
    virtual QCoro::Task<Result<int>> voidPayrollPeriod(int month, QString schoolId, int year) = 0;
};

} // namespace veltra::hr
