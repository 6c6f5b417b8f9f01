#pragma once

#include "core/providers/future_provider.h"
#include "core/providers/provider.h"
#include "core/providers/stream_provider.h"
#include "core/session/app_user.h"
#include "features/hr/domain/hr_repository.h"
#include "features/hr/presentation/payroll_providers.h"
#include "features/hr/domain/payroll_models.h"
#include "features/hr/presentation/payroll_providers.h"

#include <memory>
#include <optional>
#include <vector>

namespace veltra::auth {
class AuthState;
}
namespace veltra::platform {
class FileStorage;
} // namespace veltra::platform

namespace veltra::hr {

// The acting user of the HR area: id, role value name ("hrManager"), the effective school (else the user's
// own school, else empty) and the role's permissions; none when nobody is signed in.
std::optional<HrActorContext> resolveHrActor(const auth::AuthState &state, const std::optional<QString> &effectiveSchoolId);

// The file storage HR documents are uploaded to: the back end's files, checked by the access rules for the
// signed-in user.
extern const providers::Provider<std::shared_ptr<platform::FileStorage>> hrFileStorageProvider;

// The HR repository of the signed-in user; rebuilt when the user, the school or the audit logger changes.
extern const providers::Provider<std::shared_ptr<HrRepository>> hrRepositoryProvider;

// ---- the lookups every HR list shares ----

// The signed-in user; none while signed out or starting.
extern const providers::Provider<std::optional<auth::AppUser>> hrCurrentUserProvider;
// The school of the HR screens: the effective school, else the user's school; empty when neither.
extern const providers::Provider<QString> hrSchoolIdProvider;

// Whether the user sees the school's salary data (structures, every payslip, the register and bank file):
// salaryView, salaryManage or payrollManage. Everyone else sees only their own payslips.
bool hrSeesSchoolSalaries(const auth::AppUser &user);
// Whether the user sees the school's employees and reviews: administrative access or hrManage.
bool hrSeesSchoolPeople(const auth::AppUser &user);
// Whether the user sees the school's leave requests: as above, or leaveApprove.
bool hrSeesSchoolLeave(const auth::AppUser &user);

// ---- lists (the school's for those who work with them, as above; otherwise the user's own records) ----

extern const providers::StreamProvider<std::vector<HrEmployee>> hrEmployeesProvider;
extern const providers::StreamProvider<std::vector<LeaveRequest>> hrLeavesProvider;
extern const providers::StreamProvider<std::vector<HrDepartment>> hrDepartmentsProvider;
extern const providers::StreamProvider<std::vector<HrDesignation>> hrDesignationsProvider;
// The active departments and designations in stored order; empty while loading or failed.
extern const providers::Provider<std::vector<HrDepartment>> hrActiveDepartmentsProvider;
extern const providers::Provider<std::vector<HrDesignation>> hrActiveDesignationsProvider;
// Every employment type in declaration order.
extern const providers::Provider<std::vector<EmploymentType>> hrEmploymentTypesProvider;
// The school's documents; an empty list first, and in place of an error.
extern const providers::StreamProvider<std::vector<HrDocument>> hrDocumentsProvider;
extern const providers::StreamProvider<std::vector<PerformanceReview>> hrReviewsProvider;
extern const providers::StreamProvider<std::vector<CrmLead>> hrLeadsProvider;
// The headline figures of the school; none when nobody is signed in. Released when unwatched.
extern const providers::FutureProvider<std::optional<HrAnalytics>> hrAnalyticsProvider;

// The school's whole employee list for users who run payroll (payrollManage), whatever their administrative
// access; one empty list for everyone else.
extern const providers::StreamProvider<std::vector<HrEmployee>> hrPayrollEmployeesProvider;

// ---- salary data ----

// A payroll month.
struct HrPeriod
{
    int month = 1;
    int year = 2000;

    // The month and year of the local clock now.
    static HrPeriod current();
    bool operator==(const HrPeriod &) const = default;
    auto operator<=>(const HrPeriod &) const = default;
    QString toString() const;
    // "March 2026".
    QString name() const;
};

// The salary structures of the school for holders of the salary permissions; one empty list for everyone
// else; live.
extern const providers::StreamProvider<std::vector<SalaryStructure>> hrSalaryStructuresProvider;
// The payslips of one period: the school's for holders of the salary permissions, else those of the
// employee records linked to the user (`userId`).
extern const providers::ProviderFamily<providers::StreamProvider<std::vector<Payslip>>, HrPeriod>
    hrPeriodPayslipsProvider;
// The payslips of the month in which the provider was first evaluated (see hrPeriodPayslipsProvider).
extern const providers::StreamProvider<std::vector<Payslip>> hrPayslipsProvider;

} // namespace veltra::hr
