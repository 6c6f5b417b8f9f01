#pragma once

#include "features/people/data/school_record_collection.h"
#include "features/staff/domain/staff_repository.h"

#include <chrono>
#include <memory>

namespace veltra::staff {

// The staff of the cloud collection "staff" of one school, read and written directly (no local copy). A
// list loads the school's documents in one query (within the query time limit) and filters and pages them in
// memory; documents that do not read as a staff record are skipped with a console line. Writes by id run in a
// transaction that first checks that the document is the school's; bulk writes are one transaction, all or
// nothing.
class StaffRepositoryImpl : public StaffRepository
{
public:
    StaffRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents, QString schoolId,
                        std::chrono::milliseconds queryLimit = std::chrono::seconds(20));

    QCoro::Task<Result<std::vector<Staff>>> getStaffs(StaffQueryParams params) override;
    QCoro::Task<Result<Staff>> getStaffById(QString id) override;
    QCoro::Task<Result<Staff>> createStaff(Staff staff) override;
    QCoro::Task<Result<Staff>> updateStaff(Staff staff) override;
    QCoro::Task<Result<Staff>> updateStaffFrom(Staff opened, Staff edited) override;
    QCoro::Task<Result<void>> restoreStaff(QString id) override;
    QCoro::Task<Result<void>> bulkArchive(QStringList ids) override;
    QCoro::Task<Result<void>> bulkRestore(QStringList ids) override;
    QCoro::Task<Result<void>> bulkDelete(QStringList ids) override;

    const QString &schoolId() const { return m_records.schoolId(); }

    // A document's data as a staff: "id" = the document id, cloud time stamps of the four dates turned
    // into ISO text, then the strict reader (which throws for a malformed document).
    static Staff staffFromDocument(const QString &id, const Json &data);

private:
    // The document of a staff as written: the JSON form without "id", dates as cloud time stamps, the
    // school's "schoolId" and "tenantId".
    QCoro::Task<Json> documentOf(Staff staff);
    QCoro::Task<Result<Staff>> writeChange(std::optional<Staff> opened, Staff edited);

    people::SchoolRecordCollection m_records;
};

} // namespace veltra::staff
