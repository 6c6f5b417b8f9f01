#pragma once

#include "core/services/hybrid/offline_first_records.h"
#include "features/attendance/domain/attendance_repository.h"

#include <memory>
#include <optional>

namespace veltra::platform {
class DocumentStore;
struct DocumentSnapshot;
} // namespace veltra::platform

namespace veltra::attendance {

// Attendance in the cloud collection "attendance" (document id = record id; "date", "createdAt" and
// "updatedAt" as cloud time stamps).
class AttendanceRepositoryImpl : public AttendanceRepository
{
public:
    AttendanceRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents, hybrid::RecordWriteGuard guard);

    QCoro::Task<Result<std::vector<AttendanceRecord>>> getRecords(AttendanceQueryParams params) override;
    QCoro::Task<Result<AttendanceRecord>> saveRecord(AttendanceRecord record) override;
    QCoro::Task<Result<AttendanceRecord>> saveRecordFrom(std::optional<AttendanceRecord> shown,
                                                         AttendanceRecord record) override;
    // The record a mark was made from, in `record`'s form: the shown record, or with no mark shown the record
    // itself without its mark (status and notes), so that only the mark counts as changed.
    static Json shownMark(const std::optional<AttendanceRecord> &shown, const AttendanceRecord &record,
                          Json (*form)(const AttendanceRecord &));

    // The cloud's record of that person for the record's day, if any.
    QCoro::Task<Result<std::optional<AttendanceRecord>>> findDayRecord(AttendanceRecord record);

    // The document of a record: its JSON without "id", the date-times as cloud time stamps.
    static Json cloudDocument(const AttendanceRecord &record);
    // A document as a record (its id the document id, time stamps read as local time).
    static AttendanceRecord fromDocument(const platform::DocumentSnapshot &document);

private:
    // A mark of the person's day: `shown` (the screen's copy) weighs it; none: the save replaces the day's mark,
    // weighed against the stored record. Either way it goes held to the version read.
    QCoro::Task<Result<AttendanceRecord>> writeMark(std::optional<std::optional<AttendanceRecord>> shown,
                                                    AttendanceRecord record);

    std::shared_ptr<platform::DocumentStore> m_documents;
    hybrid::RecordWriteGuard m_guard;
};

} // namespace veltra::attendance
