/*
 * Connects attendance to the signed-in session: it chooses the repository that reads and writes go
 * through, and keeps one live list of records per query. A list is built again when the session,
 * the effective school, the repository or the synchronised attendance table changes. A save goes
 * out under the signed-in user's school and then invalidates the list, so the new marks come from
 * a fresh read and not from the save's answer.
 */
#include "features/attendance/presentation/attendance_providers.h"

#include "core/sync/synced_table_provider.h"

#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "features/attendance/data/attendance_repository_impl.h"
#include "features/attendance/data/hybrid_attendance_repository.h"
#include "core/session/auth_providers.h"
#include "core/cloud/cloud_instance_providers.h"

namespace veltra::attendance {

using providers::Ref;
using providers::valueOrThrow;

namespace {

// The school of a save or a read: the effective school, else the user's own; empty when neither.
QString attendanceSchoolOf(const std::optional<QString> &effective, const auth::AppUser &user)
{
    // An effective school made of blanks counts as none and falls through to the user's own
    // school.
    if (effective && !effective->trimmed().isEmpty()) {
        return effective->trimmed();
    }
    return user.schoolId.value_or(QString()).trimmed();
}

} // namespace

const providers::Provider<hybrid::HybridOfflineBootstrap *> attendanceOfflineBootstrapProvider {
    "attendanceOfflineBootstrapProvider", [](Ref &) { return &hybrid::HybridOfflineBootstrap::instance(); }};

const providers::Provider<std::shared_ptr<AttendanceRepository>> attendanceRepositoryProvider =
    providers::Provider<std::shared_ptr<AttendanceRepository>>::autoDispose(
        "attendanceRepositoryProvider", [](Ref &ref) -> std::shared_ptr<AttendanceRepository> {
            // Only the answer of this moment is captured. Watching the session rebuilds the
            // repository, and with it the guard, on a sign-in or sign-out.
            const bool signedIn = ref.watch(auth::authProvider).userOrNull() != nullptr;
            hybrid::RecordWriteGuard guard {[signedIn] { return signedIn; }};
            auto cloud = std::make_shared<AttendanceRepositoryImpl>(ref.watch(saas::firebaseFirestoreInstanceProvider), guard);
            hybrid::HybridOfflineBootstrap *bootstrap = ref.watch(attendanceOfflineBootstrapProvider);
            // This test runs when the provider is built: a layer that starts later is picked up at
            // the next build.
            if (!bootstrap || !bootstrap->isInitialized()) {
                return cloud;
            }
            return std::make_shared<HybridAttendanceRepository>(
                cloud, hybrid::OfflineFirstServices::fromBootstrap(*bootstrap), guard);
        });

QCoro::Task<std::vector<AttendanceRecord>> AttendanceList::build(Ref ref)
{
    // Read again when a synchronisation run brings attendance into the local table: an open register shows the
    // marks another desk made meanwhile.
    ref.watch(sync::syncedTableProvider(database::LocalEntityType::attendance));
    const auto repository = ref.watch(attendanceRepositoryProvider);
    const auto state = ref.watch(auth::authProvider);
    const auto effective = ref.watch(auth::effectiveSchoolIdProvider);
    const auth::AppUser *user = state.userOrNull();
    if (!user) {
        co_return std::vector<AttendanceRecord> {};
    }
    AttendanceQueryParams params = m_params;
    QString school = params.schoolId.value_or(QString()).trimmed();
    if (school.isEmpty()) {
        school = attendanceSchoolOf(effective, *user);
    }
    if (school.isEmpty() && user->role != auth::UserRole::superAdmin) {
        co_return std::vector<AttendanceRecord> {};
    }
    // No school at this point means a super administrator; the query then names none instead of an
    // empty one.
    params.schoolId = school.isEmpty() ? std::nullopt : std::optional<QString>(school);
    co_return valueOrThrow(co_await repository->getRecords(params));
}

QCoro::Task<void> AttendanceList::saveRecord(AttendanceRecord record)
{
    return saveMark(std::nullopt, std::move(record));
}

QCoro::Task<void> AttendanceList::saveRecord(std::optional<AttendanceRecord> shown, AttendanceRecord record)
{
    return saveMark(std::optional<std::optional<AttendanceRecord>>(std::move(shown)), std::move(record));
}

// The outer optional tells whether the caller said what was on show, the inner one whether that
// was a mark. Empty outside goes to saveRecord; filled outside with nothing inside goes to
// saveRecordFrom as "no mark was shown".
QCoro::Task<void> AttendanceList::saveMark(std::optional<std::optional<AttendanceRecord>> shown, AttendanceRecord record)
{
    const Ref &r = ref();
    const auto state = r.read(auth::authProvider);
    const auth::AppUser *user = state.userOrNull();
    if (!user) {
        throw std::runtime_error("Not authenticated");
    }
    const QString school = attendanceSchoolOf(r.read(auth::effectiveSchoolIdProvider), *user);
    // The session's school replaces whatever the record carries; without one the record keeps its
    // own.
    if (!school.isEmpty()) {
        record.schoolId = school;
    }
    const auto repository = r.read(attendanceRepositoryProvider);
    // The notifier can be disposed of while the save is under way, so it is reached through a
    // guarded pointer afterwards.
    QPointer<AttendanceList> self(this);
    auto write = shown ? repository->saveRecordFrom(std::move(*shown), std::move(record))
                       : repository->saveRecord(std::move(record));
    valueOrThrow(co_await std::move(write));
    if (self && self->mounted()) {
        self->ref().invalidateSelf();
    }
}

const providers::ProviderFamily<providers::AsyncNotifierProvider<AttendanceList, std::vector<AttendanceRecord>>,
                                AttendanceQueryParams>
    attendanceListProvider
    = providers::AsyncNotifierProvider<AttendanceList, std::vector<AttendanceRecord>>::autoDisposeFamily<
        AttendanceQueryParams>("attendanceListProvider",
                               [](Ref &, AttendanceQueryParams params) { return std::make_unique<AttendanceList>(std::move(params)); });

} // namespace veltra::attendance
