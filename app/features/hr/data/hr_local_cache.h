#pragma once

#include "features/hr/domain/hr_models.h"
#include "features/hr/domain/leave_models.h"
#include "features/hr/domain/payroll_models.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

namespace veltra::database {
class LocalDatabase;
}
namespace veltra::sync {
class SyncQueueStore;
}

// The local copy of what the HR repository wrote to the cloud, for the reports that read the local tables:
// one row per employee, leave request, payslip, document, designation and department, keyed by the cloud
// document id, with the record's map as payload and `dirty` false (the cloud holds the record already).
// Employee and leave changes are also noted in the write queue ("hr:<type>:<operation>:<id>"), where the
// sync manager completes them without a write. Errors of the store or the queue reach the caller.
namespace veltra::hr {

class HrLocalCache
{
public:
    // Without a queue nothing is queued.
    HrLocalCache(std::shared_ptr<database::LocalDatabase> db, std::shared_ptr<sync::SyncQueueStore> queue);

    QCoro::Task<> putEmployee(HrEmployee employee, QString id);
    QCoro::Task<> putLeave(LeaveRequest request, QString id);
    QCoro::Task<> putPayslip(Payslip payslip, QString id);
    // Every payslip of a run under its own id, in one write of the table.
    QCoro::Task<> putPayslips(std::vector<Payslip> payslips);
    // Marks the local rows of these payslips "void" (row and payload), in one write; ids without a local
    // row are left alone.
    QCoro::Task<> voidPayslips(std::vector<QString> ids);
    QCoro::Task<> putDocument(HrDocument document, QString id);
    QCoro::Task<> putDesignation(HrDesignation designation, QString id);
    QCoro::Task<> putDepartment(HrDepartment department, QString id);
    // One queue item at priority 4 with the idempotency key "hr:" + type + ":" + operation + ":" + id.
    QCoro::Task<> enqueueMutation(QString entityId, QString entityType, QString operation, Json payload,
                                  QString schoolId);

    // The rows as written (for tests and the reports' expectations).
    static Json employeeRow(const HrEmployee &employee, const QString &id);
    static Json leaveRow(const LeaveRequest &request, const QString &id);
    static Json payslipRow(const Payslip &payslip, const QString &id);
    static Json documentRow(const HrDocument &document, const QString &id);
    static Json designationRow(const HrDesignation &designation, const QString &id);
    static Json departmentRow(const HrDepartment &department, const QString &id);

private:
    std::shared_ptr<database::LocalDatabase> m_db;
    std::shared_ptr<sync::SyncQueueStore> m_queue;
};

} // namespace veltra::hr
