/*
 * Works out what a portal may show of the signed-in person: a parent's linked children, one
 * person's attendance, the day's own attendance and her own payslips. The linked ids are looked up
 * by the signed-in user's uid and the children are loaded from those ids, so a change of account
 * flows from authProvider through both. The two free functions are plain filters over lists the
 * caller has already read, and keep no state.
 */
#include "features/portals/presentation/portal_providers.h"

#include "features/attendance/data/own_attendance.h"
#include "features/attendance/presentation/attendance_providers.h"
#include "core/session/auth_providers.h"
#include "features/hr/domain/hr_models.h"
#include "features/hr/domain/payroll_models.h"
#include "features/portals/data/portal_data.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/students/presentation/student_providers.h"

#include "veltra/foundation/clock.h"

#include <QSet>

namespace veltra::portals {

using providers::Ref;

const providers::FutureProvider<QStringList> parentLinkedStudentIdsProvider
    = providers::FutureProvider<QStringList>::autoDispose(
        "parentLinkedStudentIdsProvider", [](Ref ref) -> QCoro::Task<QStringList> {
            const auth::AuthState state = ref.watch(auth::authProvider);
            const auto store = ref.watch(saas::firebaseFirestoreInstanceProvider);
            const auto user = state.user();
            if (!user) {
                co_return QStringList {};
            }
            co_return providers::valueOrThrow(co_await loadParentLinkedStudentIds(store, user->uid));
        });

const providers::FutureProvider<std::vector<students::Student>> parentLinkedStudentsProvider
    = providers::FutureProvider<std::vector<students::Student>>::autoDispose(
        "parentLinkedStudentsProvider", [](Ref ref) -> QCoro::Task<std::vector<students::Student>> {
            // The state itself isn't used; the watch makes the children depend on the sign-in as
            // well as on the ids.
            ref.watch(auth::authProvider);
            auto pendingIds = ref.watch(parentLinkedStudentIdsProvider.future());
            const QStringList ids = co_await pendingIds;
            std::vector<students::Student> children;
            for (const QString &id : ids) {
                try {
                    auto pending = ref.watch(students::studentDetailProvider(id).future());
                    // The records are awaited one after another, so the children keep the order of
                    // the ids. With ids a, b, c and a failed load for b, the result is a, c.
                    children.push_back(co_await pending);
                } catch (const std::exception &) {
                    // A linked id without a readable record is skipped.
                }
            }
            co_return children;
        });

const providers::ProviderFamily<providers::FutureProvider<std::vector<attendance::AttendanceRecord>>,
                                attendance::AttendanceQueryParams>
    portalAttendanceProvider
    = providers::FutureProvider<std::vector<attendance::AttendanceRecord>>::autoDisposeFamily<
        attendance::AttendanceQueryParams>(
        "portalAttendanceProvider",
        [](Ref ref, attendance::AttendanceQueryParams params) -> QCoro::Task<std::vector<attendance::AttendanceRecord>> {
            const auto repository = ref.watch(attendance::attendanceRepositoryProvider);
            const auto school = ref.watch(auth::effectiveSchoolIdProvider);
            // A school named by the caller stands; the effective one only fills an unset one.
            if (!params.schoolId && school) {
                params.schoolId = school;
            }
            // An unset and a blank target are treated alike: no person is named, so the repository
            // isn't asked and the list is empty.
            const QString target = params.targetId.value_or(QString());
            if (target.isEmpty()) {
                co_return std::vector<attendance::AttendanceRecord> {};
            }
            auto records = providers::valueOrThrow(co_await repository->getRecords(params));
            // Id and type must both match, so a record with the asked id but another target type
            // is dropped.
            std::erase_if(records, [&](const attendance::AttendanceRecord &r) {
                return r.targetId != target || r.targetType != params.targetType;
            });
            co_return records;
        });

const providers::FutureProvider<std::vector<attendance::AttendanceRecord>> ownAttendanceTodayProvider
    = providers::FutureProvider<std::vector<attendance::AttendanceRecord>>::autoDispose(
        "ownAttendanceTodayProvider", [](Ref ref) -> QCoro::Task<std::vector<attendance::AttendanceRecord>> {
            const auth::AuthState state = ref.watch(auth::authProvider);
            const auto repository = ref.watch(attendance::attendanceRepositoryProvider);
            const auto store = ref.watch(saas::firebaseFirestoreInstanceProvider);
            const auto school = ref.watch(auth::effectiveSchoolIdProvider);
            const auto user = state.user();
            if (!user || user->uid.isEmpty()) {
                co_return std::vector<attendance::AttendanceRecord> {};
            }
            // Both teaching roles count as teacher; other roles are passed on as not one.
            const bool teacher = user->role == auth::UserRole::teacher || user->role == auth::UserRole::classTeacher;
            co_return providers::valueOrThrow(co_await attendance::ownAttendanceRecords(
                repository, store, school.value_or(QString()), user->uid, teacher, Clock::instance().now().date()));
        });

// The match is exact and case-sensitive, and an empty id is refused even if the list holds one.
bool parentMayViewChild(const QStringList &linkedIds, const QString &childId)
{
    return !childId.isEmpty() && linkedIds.contains(childId);
}

// For uid u1, with record e7 linked to u1 and e8 linked to someone else, the set is {u1, e7}:
// payslips of e7 and u1 are kept in their given order and those of e8 dropped. An empty uid leaves
// the set empty, so nothing is returned.
std::vector<hr::Payslip> ownPayslips(const std::vector<hr::Payslip> &payslips,
                                     const std::vector<hr::HrEmployee> &employees, const QString &uid)
{
    QSet<QString> mine;
    if (!uid.isEmpty()) {
        mine.insert(uid);
    }
    for (const auto &employee : employees) {
        // Without the test for an empty uid, a record whose userId is set but blank would match
        // when nobody is signed in.
        if (employee.userId && *employee.userId == uid && !uid.isEmpty()) {
            mine.insert(employee.id);
        }
    }
    std::vector<hr::Payslip> own;
    for (const auto &payslip : payslips) {
        if (mine.contains(payslip.employeeId)) {
            own.push_back(payslip);
        }
    }
    return own;
}

} // namespace veltra::portals
