#pragma once

#include "core/services/hybrid/offline_first_records.h"
#include "features/attendance/domain/attendance_repository.h"

#include <memory>

namespace veltra::attendance {

class AttendanceRepositoryImpl;

// Local-first attendance: reads answer from the cache entry of the same query or the local table and
// refresh from the cloud; saves go to the local table and the write queue, and reach the cloud when the
// queue is uploaded. One record per person and day: a save reuses the id of the record already stored for
// that school, target type, person and day (locally, else in the cloud while online).
class HybridAttendanceRepository : public AttendanceRepository,
                                   public std::enable_shared_from_this<HybridAttendanceRepository>
{
public:
    HybridAttendanceRepository(std::shared_ptr<AttendanceRepositoryImpl> cloud, hybrid::OfflineFirstServices services,
                               hybrid::RecordWriteGuard guard);
    ~HybridAttendanceRepository() override;

    QCoro::Task<Result<std::vector<AttendanceRecord>>> getRecords(AttendanceQueryParams params) override;
    QCoro::Task<Result<AttendanceRecord>> saveRecord(AttendanceRecord record) override;
    QCoro::Task<Result<AttendanceRecord>> saveRecordFrom(std::optional<AttendanceRecord> shown,
                                                         AttendanceRecord record) override;

    // The local answer alone: the cache entry filled for this query, else every matching local row.
    QCoro::Task<Result<std::vector<AttendanceRecord>>> localRecords(AttendanceQueryParams params);
    // The cloud's answer, kept as clean rows and as the cache entry of the query.
    QCoro::Task<Result<std::vector<AttendanceRecord>>> refreshFromCloud(AttendanceQueryParams params);

    // The local row of a record.
    static Json localRow(const AttendanceRecord &record, bool dirty);

private:
    // A mark; with `shown` (what the screen showed, none: no mark) it goes as what it changed since.
    QCoro::Task<Result<AttendanceRecord>> writeMark(std::optional<std::optional<AttendanceRecord>> shown,
                                                    AttendanceRecord record);
    // Stores a row of the person's day (and queues what `write` holds), keeping the day's index current.
    QCoro::Task<> writeDay(hybrid::OfflineFirstRecords::Write write, AttendanceRecord record);
    struct DayIndex;
    QCoro::Task<> storeCloudList(AttendanceQueryParams params, std::vector<AttendanceRecord> records);
    // The stored record of the record's person and day: its row id and creation time.
    QCoro::Task<std::optional<std::pair<QString, std::optional<QDateTime>>>> storedDayRecord(AttendanceRecord record);

    std::shared_ptr<AttendanceRepositoryImpl> m_cloud;
    hybrid::OfflineFirstRecords m_records;
    hybrid::RecordWriteGuard m_guard;
    std::unique_ptr<DayIndex> m_days;
};

} // namespace veltra::attendance
