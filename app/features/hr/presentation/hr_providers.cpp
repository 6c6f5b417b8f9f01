/*
 * Supplies the HR screens with their repository, acting user and live lists through providers that
 * are re-evaluated when the session they watch changes. Most list providers follow one path: watch
 * the signed-in user, the school and a repository, give one empty list when nobody is signed in,
 * and otherwise ask for a stream. The permission checks decide whether that stream covers the
 * whole school, the records linked to the user's uid, or nothing. Payslips need an extra step for
 * ordinary users, because they hang on employee ids: the user's employee records are streamed
 * first and the payslips of each are merged.
 */
#include "features/hr/presentation/hr_providers.h"

#include "core/session/role_names.h"
#include "core/enterprise/audit_logger.h"
#include "core/enterprise/audit_logger_providers.h"
#include "core/session/auth_providers.h"
#include "features/hr/data/hr_local_cache.h"
#include "features/hr/data/hr_repository_impl.h"
#include "features/hr/presentation/payroll_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "veltra/foundation/clock.h"
#include "veltra/platform/authorized_services.h"
#include "veltra/platform/file_storage.h"
#include "veltra/platform/remote_file_storage.h"

#include <QLocale>
#include <QDebug>


namespace veltra::hr {

using providers::Ref;
using providers::StreamSubscription;

namespace {

// The payslips of `employees` in one period, merged in employee order; emits once every employee's
// stream has delivered, and again on each later change.
struct HrOwnPayslipsState
{
    // One subscription for each employee of the latest list. Clearing the vector lets go of the
    // streams of the former list.
    std::vector<StreamSubscription> subscriptions;
    // Slot i belongs to employee i of the latest list. nullopt means that the stream has not
    // delivered yet, while an empty vector means that it has and the employee has no payslips.
    std::vector<std::optional<std::vector<Payslip>>> parts;
};

// Nests two levels of streams: the employee list outside, one payslip stream per employee inside.
// With two employees, one slip for the first and two for the second, the first delivery emits
// nothing and the second emits three slips, the first employee's leading whichever stream came
// first. An error at either level goes straight to onError.
HrListStream<Payslip> hrProvidersOwnPayslips(std::shared_ptr<HrRepository> hr,
                                             std::shared_ptr<PayrollRepository> payroll, QString schoolId,
                                             QString userId, HrPeriod period)
{
    return HrListStream<Payslip>([=](HrListStream<Payslip>::DataHandler onData,
                                     HrListStream<Payslip>::ErrorHandler onError) {
        auto state = std::make_shared<HrOwnPayslipsState>();
        // The callbacks are kept by subscriptions that the state itself owns, so a strong capture
        // would make a cycle and the state would never be freed. Both lambdas capture with [=], so
        // naming `state` in the outer one or `current` in the inner one would bring that cycle
        // back.
        std::weak_ptr<HrOwnPayslipsState> weak = state;
        auto employees = hr->watchEmployees(schoolId, userId).listen(
            [=](const std::vector<HrEmployee> &list) {
                auto current = weak.lock();
                if (!current) {
                    return;
                }
                // The old subscriptions go before the slots are reset. Their callbacks carry an
                // index into the former list and would otherwise put one employee's payslips into
                // another's slot.
                current->subscriptions.clear();
                current->parts.assign(list.size(), std::nullopt);
                // With no employees there is no payslip stream to trigger an emission, so the
                // empty result has to be sent here or the listener would keep waiting.
                if (list.empty()) {
                    onData({});
                    return;
                }
                for (size_t i = 0; i < list.size(); ++i) {
                    // The slots are already sized at this point, so a stream that delivers while
                    // it is being subscribed finds its place. The slots still unset hold back a
                    // partial result.
                    current->subscriptions.push_back(
                        payroll->watchPayslips(period.month, schoolId, period.year, list[i].id)
                            .listen(
                                [=](const std::vector<Payslip> &slips) {
                                    auto live = weak.lock();
                                    // The lock fails once the listener has cancelled and the state
                                    // is gone. The bounds check keeps an index from a longer,
                                    // earlier list from writing past the end.
                                    if (!live || i >= live->parts.size()) {
                                        return;
                                    }
                                    live->parts[i] = slips;
                                    std::vector<Payslip> merged;
                                    for (const auto &part : live->parts) {
                                        // One missing part ends the whole pass without emitting,
                                        // so the listener does not see a list that lacks some
                                        // employee's payslips.
                                        if (!part) {
                                            return;
                                        }
                                        merged.insert(merged.end(), part->begin(), part->end());
                                    }
                                    onData(merged);
                                },
                                onError));
                }
            },
            onError);
        // The shared holder lets the cancel lambda be copied while there is still a single
        // employee subscription behind it.
        auto holder = std::make_shared<StreamSubscription>(std::move(employees));
        // This lambda holds the lasting strong reference to the state; the callbacks have weak
        // ones. Cancelling stops the employee stream first, so that no new list can subscribe
        // again, then drops the payslip streams and at last the state.
        return StreamSubscription([state, holder]() mutable {
            holder->cancel();
            state->subscriptions.clear();
            state.reset();
        });
    });
}

// A list stream for the user: none signed in gives one empty list.
template<typename T> HrListStream<T> hrProvidersEmpty()
{
    return HrListStream<T>::value({});
}

} // namespace

// Both inputs are passed in rather than watched here, so the caller decides what triggers a new
// actor. hrRepositoryProvider does this by watching the two providers it reads them from.
std::optional<HrActorContext> resolveHrActor(const auth::AuthState &state, const std::optional<QString> &effectiveSchoolId)
{
    const auth::AppUser *user = state.userOrNull();
    if (!user) {
        return std::nullopt;
    }
    HrActorContext actor;
    actor.uid = user->uid;
    // simplified() trims the ends and turns inner runs of white space into one space, so "Head
    // Teacher " becomes "Head Teacher".
    actor.name = user->fullName().simplified();
    actor.role = auth::userRoleEnumName(user->role);
    // The user's own school is taken when no effective school is set, and an empty string when
    // neither exists. Trimming comes last and so applies to whichever was chosen.
    actor.schoolId = effectiveSchoolId.value_or(user->schoolId.value_or(QString())).trimmed();
    // A super administrator gets every value of the permission list, without asking the user's own
    // permissions().
    if (user->role == auth::UserRole::superAdmin) {
        for (const auth::AppPermission permission : auth::AppPermissionX::values()) {
            actor.permissions.insert(permission);
        }
    } else {
        actor.permissions = user->permissions();
    }
    return actor;
}

// Watching the access control, rather than reading it once, replaces the wrapper when that control
// changes.
const providers::Provider<std::shared_ptr<platform::FileStorage>> hrFileStorageProvider {
    "hrFileStorageProvider", [](Ref &ref) -> std::shared_ptr<platform::FileStorage> {
        return std::make_shared<platform::AuthorizedFileStorage>(platform::backendFileStorage(),
                                                                 ref.watch(saas::cloudAccessControlProvider));
    }};

// Every collaborator that comes from a provider is watched, so a change in one of them builds a
// new repository. Code that keeps the old pointer goes on using the old actor.
const providers::Provider<std::shared_ptr<HrRepository>> hrRepositoryProvider {
    "hrRepositoryProvider", [](Ref &ref) -> std::shared_ptr<HrRepository> {
        HrRepositoryCollaborators c;
        c.documents = ref.watch(saas::firebaseFirestoreInstanceProvider);
        c.storage = ref.watch(hrFileStorageProvider);
        c.cache = sharedHrLocalCache();
        // A logger provider that throws must not take the repository down with it: the failure is
        // logged and auditLogger stays as it was default-made.
        try {
            c.auditLogger = ref.watch(enterprise::auditLoggerProvider);
        } catch (const std::exception &error) {
            qWarning().noquote() << QStringLiteral("[HrRepository] no audit logger: ") + QString::fromUtf8(error.what());
        }
        const auto actor = resolveHrActor(ref.watch(auth::authProvider), ref.watch(auth::effectiveSchoolIdProvider));
        // The function returns the actor resolved in this build, not a fresh lookup. It stays in
        // step with the session because a change of user or school rebuilds the repository.
        c.actor = [actor] { return actor; };
        return std::make_shared<HrRepositoryImpl>(std::move(c));
    }};

// The user is copied into the result while the local `state` is still alive, so watchers hold a
// value and not a pointer into the session.
const providers::Provider<std::optional<auth::AppUser>> hrCurrentUserProvider {
    "hrCurrentUserProvider", [](Ref &ref) -> std::optional<auth::AppUser> {
        const auth::AuthState state = ref.watch(auth::authProvider);
        if (const auth::AppUser *user = state.userOrNull()) {
            return *user;
        }
        return std::nullopt;
    }};

// Both sources are watched before the choice, so a change in either re-evaluates it. Effective
// "s2" with own "s1" gives "s2"; an empty effective school gives "s1".
const providers::Provider<QString> hrSchoolIdProvider {"hrSchoolIdProvider", [](Ref &ref) -> QString {
                                                           const auto user = ref.watch(hrCurrentUserProvider);
                                                           const auto effective = ref.watch(auth::effectiveSchoolIdProvider);
                                                           if (effective && !effective->isEmpty()) {
                                                               return *effective;
                                                           }
                                                           return user ? user->schoolId.value_or(QString()) : QString();
                                                       }};

// Any one of the three permissions is enough. It governs both the salary structures and the choice
// between all payslips and the user's own.
bool hrSeesSchoolSalaries(const auth::AppUser &user)
{
    return user.hasPermission(auth::AppPermission::salaryView) || user.hasPermission(auth::AppPermission::salaryManage)
        || user.hasPermission(auth::AppPermission::payrollManage);
}

// Who works with the school's HR records sees all of them: administrators and holders of hrManage; the
// leave list also goes to whoever approves leave. Everyone else sees the records linked to their uid.
bool hrSeesSchoolPeople(const auth::AppUser &user)
{
    return user.hasAdminAccess() || user.hasPermission(auth::AppPermission::hrManage);
}

// Built on hrSeesSchoolPeople, so whoever sees all employees also sees all leave. The reverse does
// not hold: leaveApprove alone widens the leave list but not employees or reviews.
bool hrSeesSchoolLeave(const auth::AppUser &user)
{
    return hrSeesSchoolPeople(user) || user.hasPermission(auth::AppPermission::leaveApprove);
}

// The three watches come before the sign-in check, so the provider depends on all of them even
// while it gives the empty list. A change of permissions arrives through the user and swaps the
// narrow stream for the wide one, or back.
const providers::StreamProvider<std::vector<HrEmployee>> hrEmployeesProvider =
    providers::StreamProvider<std::vector<HrEmployee>>::autoDispose("hrEmployeesProvider", [](Ref &ref) {
        const auto user = ref.watch(hrCurrentUserProvider);
        const QString school = ref.watch(hrSchoolIdProvider);
        const auto repository = ref.watch(hrRepositoryProvider);
        if (!user) {
            return hrProvidersEmpty<HrEmployee>();
        }
        return hrSeesSchoolPeople(*user) ? repository->watchEmployees(school) : repository->watchEmployees(school, user->uid);
    });

// Differs from the employee list in the check it uses: holders of leaveApprove also get the
// school's stream.
const providers::StreamProvider<std::vector<LeaveRequest>> hrLeavesProvider =
    providers::StreamProvider<std::vector<LeaveRequest>>::autoDispose("hrLeavesProvider", [](Ref &ref) {
        const auto user = ref.watch(hrCurrentUserProvider);
        const QString school = ref.watch(hrSchoolIdProvider);
        const auto repository = ref.watch(hrRepositoryProvider);
        if (!user) {
            return hrProvidersEmpty<LeaveRequest>();
        }
        return hrSeesSchoolLeave(*user) ? repository->watchLeaves(school) : repository->watchLeaves(school, user->uid);
    });

// Departments are not narrowed by permission: any signed-in user gets the school's list. The
// designations below work alike.
const providers::StreamProvider<std::vector<HrDepartment>> hrDepartmentsProvider =
    providers::StreamProvider<std::vector<HrDepartment>>::autoDispose("hrDepartmentsProvider", [](Ref &ref) {
        const auto user = ref.watch(hrCurrentUserProvider);
        const QString school = ref.watch(hrSchoolIdProvider);
        const auto repository = ref.watch(hrRepositoryProvider);
        return user ? repository->watchDepartments(school) : hrProvidersEmpty<HrDepartment>();
    });

const providers::StreamProvider<std::vector<HrDesignation>> hrDesignationsProvider =
    providers::StreamProvider<std::vector<HrDesignation>>::autoDispose("hrDesignationsProvider", [](Ref &ref) {
        const auto user = ref.watch(hrCurrentUserProvider);
        const QString school = ref.watch(hrSchoolIdProvider);
        const auto repository = ref.watch(hrRepositoryProvider);
        return user ? repository->watchDesignations(school) : hrProvidersEmpty<HrDesignation>();
    });

// Derived from hrDepartmentsProvider, so it follows each delivery. While that has no value the
// loop runs over an empty list.
const providers::Provider<std::vector<HrDepartment>> hrActiveDepartmentsProvider =
    providers::Provider<std::vector<HrDepartment>>::autoDispose("hrActiveDepartmentsProvider", [](Ref &ref) {
        std::vector<HrDepartment> active;
        for (const auto &department : ref.watch(hrDepartmentsProvider).valueOr({})) {
            if (department.active) {
                active.push_back(department);
            }
        }
        return active;
    });

const providers::Provider<std::vector<HrDesignation>> hrActiveDesignationsProvider =
    providers::Provider<std::vector<HrDesignation>>::autoDispose("hrActiveDesignationsProvider", [](Ref &ref) {
        std::vector<HrDesignation> active;
        for (const auto &designation : ref.watch(hrDesignationsProvider).valueOr({})) {
            if (designation.active) {
                active.push_back(designation);
            }
        }
        return active;
    });

// Watches nothing, so no session change re-evaluates it.
const providers::Provider<std::vector<EmploymentType>> hrEmploymentTypesProvider {
    "hrEmploymentTypesProvider", [](Ref &) { return EmploymentTypeX::values(); }};

const providers::StreamProvider<std::vector<HrDocument>> hrDocumentsProvider =
    providers::StreamProvider<std::vector<HrDocument>>::autoDispose("hrDocumentsProvider", [](Ref &ref) {
        const auto user = ref.watch(hrCurrentUserProvider);
        const QString school = ref.watch(hrSchoolIdProvider);
        const auto repository = ref.watch(hrRepositoryProvider);
        // A blank school is treated like no user. The trimming serves this test alone; the
        // repository receives the id as it stands.
        if (!user || school.trimmed().isEmpty()) {
            return hrProvidersEmpty<HrDocument>();
        }
        // An empty list first; a failed source reads as an empty list.
        auto source = repository->watchDocuments(school);
        return HrListStream<HrDocument>([source](HrListStream<HrDocument>::DataHandler onData,
                                                 HrListStream<HrDocument>::ErrorHandler) {
            // The empty list must be sent before listening. A source that delivers at once would
            // otherwise have its documents replaced by the empty list.
            onData({});
            return source.listen(onData, [onData](const providers::AsyncError &) { onData({}); });
        });
    });

const providers::StreamProvider<std::vector<PerformanceReview>> hrReviewsProvider =
    providers::StreamProvider<std::vector<PerformanceReview>>::autoDispose("hrReviewsProvider", [](Ref &ref) {
        const auto user = ref.watch(hrCurrentUserProvider);
        const QString school = ref.watch(hrSchoolIdProvider);
        const auto repository = ref.watch(hrRepositoryProvider);
        if (!user) {
            return hrProvidersEmpty<PerformanceReview>();
        }
        return hrSeesSchoolPeople(*user) ? repository->watchReviews(school) : repository->watchReviews(school, user->uid);
    });

const providers::StreamProvider<std::vector<CrmLead>> hrLeadsProvider =
    providers::StreamProvider<std::vector<CrmLead>>::autoDispose("hrLeadsProvider", [](Ref &ref) {
        const auto user = ref.watch(hrCurrentUserProvider);
        const QString school = ref.watch(hrSchoolIdProvider);
        const auto repository = ref.watch(hrRepositoryProvider);
        return user ? repository->watchLeads(school) : hrProvidersEmpty<CrmLead>();
    });

// All watches happen before the first co_await, while the evaluation is still running. A failed
// result leaves the coroutine as an exception, so it stays distinct from nullopt, which stands for
// nobody signed in.
const providers::FutureProvider<std::optional<HrAnalytics>> hrAnalyticsProvider =
    providers::FutureProvider<std::optional<HrAnalytics>>::autoDispose(
        "hrAnalyticsProvider", [](Ref &ref) -> QCoro::Task<std::optional<HrAnalytics>> {
            const auto user = ref.watch(hrCurrentUserProvider);
            const QString school = ref.watch(hrSchoolIdProvider);
            const auto repository = ref.watch(hrRepositoryProvider);
            if (!user) {
                co_return std::nullopt;
            }
            co_return providers::valueOrThrow(co_await repository->analytics(school));
        });

// Unlike hrEmployeesProvider, a user without the permission gets nothing here, not even the record
// linked to their uid.
const providers::StreamProvider<std::vector<HrEmployee>> hrPayrollEmployeesProvider =
    providers::StreamProvider<std::vector<HrEmployee>>::autoDispose("hrPayrollEmployeesProvider", [](Ref &ref) {
        const auto user = ref.watch(hrCurrentUserProvider);
        const QString school = ref.watch(hrSchoolIdProvider);
        const auto repository = ref.watch(hrRepositoryProvider);
        if (!user || !user->hasPermission(auth::AppPermission::payrollManage)) {
            return hrProvidersEmpty<HrEmployee>();
        }
        return repository->watchEmployees(school);
    });

HrPeriod HrPeriod::current()
{
    // Month and year come from a single reading of the clock. Two readings around midnight on 31
    // December could pair December with the new year.
    const QDate today = Clock::instance().now().date();
    return HrPeriod {today.month(), today.year()};
}

QString HrPeriod::toString() const
{
    return payrollPeriodName(month, year);
}

QString HrPeriod::name() const
{
    return payrollPeriodName(month, year);
}

// There is no narrowed variant here: a user without a salary permission gets the empty list and
// not their own structure.
const providers::StreamProvider<std::vector<SalaryStructure>> hrSalaryStructuresProvider =
    providers::StreamProvider<std::vector<SalaryStructure>>::autoDispose("hrSalaryStructuresProvider", [](Ref &ref) {
        const auto user = ref.watch(hrCurrentUserProvider);
        const QString school = ref.watch(hrSchoolIdProvider);
        const auto repository = ref.watch(payrollRepositoryProvider);
        if (!user || !hrSeesSchoolSalaries(*user)) {
            return hrProvidersEmpty<SalaryStructure>();
        }
        return repository->watchSalaryStructures(school);
    });

namespace {

// The payslips of a period as the user may see them.
HrListStream<Payslip> hrProvidersPayslips(Ref &ref, const HrPeriod &period)
{
    // The watches go through the caller's ref, so the provider that called this is the one
    // re-evaluated. All four come before the branches, which keeps its dependencies the same for
    // every kind of user.
    const auto user = ref.watch(hrCurrentUserProvider);
    const QString school = ref.watch(hrSchoolIdProvider);
    const auto payroll = ref.watch(payrollRepositoryProvider);
    const auto hr = ref.watch(hrRepositoryProvider);
    if (!user) {
        return hrProvidersEmpty<Payslip>();
    }
    if (hrSeesSchoolSalaries(*user)) {
        return payroll->watchPayslips(period.month, school, period.year);
    }
    // The payslips of the employee records linked to the user; the user's own id is no employee id.
    return hrProvidersOwnPayslips(hr, payroll, school, user->uid, period);
}

} // namespace

// Each period has its own provider, so two watchers of {3, 2026} share one stream while {4, 2026}
// opens another.
const providers::ProviderFamily<providers::StreamProvider<std::vector<Payslip>>, HrPeriod> hrPeriodPayslipsProvider =
    providers::StreamProvider<std::vector<Payslip>>::autoDisposeFamily<HrPeriod>(
        "hrPeriodPayslipsProvider", [](Ref &ref, const HrPeriod &period) { return hrProvidersPayslips(ref, period); });

// The clock is not a dependency: passing from March to April does not by itself move the list. A
// later re-evaluation reads the clock again.
const providers::StreamProvider<std::vector<Payslip>> hrPayslipsProvider =
    providers::StreamProvider<std::vector<Payslip>>::autoDispose(
        "hrPayslipsProvider", [](Ref &ref) { return hrProvidersPayslips(ref, HrPeriod::current()); });

} // namespace veltra::hr
