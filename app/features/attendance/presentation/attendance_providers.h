#pragma once

#include "core/providers/async_notifier_provider.h"
#include "core/providers/provider.h"
#include "features/attendance/domain/attendance_repository.h"

#include <memory>
#include <vector>

namespace veltra::hybrid {
class HybridOfflineBootstrap;
}

namespace veltra::attendance {

// The local-first layer the repository runs on (the process-wide one unless overridden).
extern const providers::Provider<hybrid::HybridOfflineBootstrap *> attendanceOfflineBootstrapProvider;
// The local-first repository once the local-first layer runs, else the cloud repository alone.
extern const providers::Provider<std::shared_ptr<AttendanceRepository>> attendanceRepositoryProvider;

// The records of one query. Without a signed-in user the list is empty; the school is the query's own,
// else the effective school, else the user's; without one only the super administrator reads (every
// school's records), anyone else gets an empty list.
class AttendanceList : public providers::AsyncNotifier<std::vector<AttendanceRecord>>
{
public:
    explicit AttendanceList(AttendanceQueryParams params)
        : m_params(std::move(params))
    {
    }

    QCoro::Task<std::vector<AttendanceRecord>> build(providers::Ref ref) override;
    // Saves in the signed-in user's school; throws "Not authenticated" signed out and the Failure of a
    // refused save; on success the list is read again.
    QCoro::Task<void> saveRecord(AttendanceRecord record);
    // A mark made where `shown` was shown for the person and day (none: no mark): saveRecordFrom.
    QCoro::Task<void> saveRecord(std::optional<AttendanceRecord> shown, AttendanceRecord record);

private:
    QCoro::Task<void> saveMark(std::optional<std::optional<AttendanceRecord>> shown, AttendanceRecord record);

    AttendanceQueryParams m_params;
};

extern const providers::ProviderFamily<
    providers::AsyncNotifierProvider<AttendanceList, std::vector<AttendanceRecord>>, AttendanceQueryParams>
    attendanceListProvider;

} // namespace veltra::attendance
