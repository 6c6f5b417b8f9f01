#pragma once

#include "features/staff/domain/staff.h"
#include "veltra/foundation/failure.h"

#include <QStringList>

#include <qcoro/qcorotask.h>

#include <vector>

// Every read and write of staff records. Each call answers a Failure or its value and never throws. A
// repository serves one school: without a school nothing is listed, created or changed, and reads and writes
// by id reach only that school's staff (another school's record is "Staff not found", as a missing one is).
namespace veltra::staff {

class StaffRepository
{
public:
    virtual ~StaffRepository() = default;

    // The matching staff, from `offset` on, at most `limit` of them.
    virtual QCoro::Task<Result<std::vector<Staff>>> getStaffs(StaffQueryParams params) = 0;
    virtual QCoro::Task<Result<Staff>> getStaffById(QString id) = 0;
    // The passed record with its final id.
    virtual QCoro::Task<Result<Staff>> createStaff(Staff staff) = 0;
    // Writes the fields the edit changed from the stored record (the whole form, weighed against it).
    virtual QCoro::Task<Result<Staff>> updateStaff(Staff staff) = 0;
    // An edit of the staff member as they were when the form opened (`opened`): only the fields the edit changed
    // are written, each checked against the stored record; a field another desk changed meanwhile refuses the save
    // with a message naming the other desk's value. Answers the record as stored.
    virtual QCoro::Task<Result<Staff>> updateStaffFrom(Staff opened, Staff edited) = 0;
    virtual QCoro::Task<Result<void>> restoreStaff(QString id) = 0;
    // One batch each: every id changes or none.
    virtual QCoro::Task<Result<void>> bulkArchive(QStringList ids) = 0;
    virtual QCoro::Task<Result<void>> bulkRestore(QStringList ids) = 0;
    virtual QCoro::Task<Result<void>> bulkDelete(QStringList ids) = 0;
};

inline const QString kStaffNotFound = QStringLiteral("Staff not found");
inline const QString kStaffNoSchool = QStringLiteral("No school selected — cannot load staff (schoolId required).");
inline const QString kStaffCreateNoSchool = QStringLiteral("No school selected — cannot create staff without schoolId.");
inline const QString kStaffChangeNoSchool = QStringLiteral("No school selected — cannot change staff without schoolId.");

} // namespace veltra::staff
