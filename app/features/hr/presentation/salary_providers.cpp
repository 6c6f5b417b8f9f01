#include "features/hr/presentation/salary_providers.h"

#include "core/providers/async_value.h"
#include "core/session/auth_providers.h"
#include "features/hr/data/payroll_repository_impl.h"
#include "features/hr/data/salary_repository_impl.h"
#include "features/hr/presentation/hr_providers.h"
#include "core/cloud/cloud_instance_providers.h"

namespace veltra::hr {

namespace {

// The school of the signed-in user's own record, or empty.
QString salaryOwnSchool(const auth::AuthState &state)
{
    const auth::AppUser *user = state.userOrNull();
    return user ? user->schoolId.value_or(QString()).trimmed() : QString();
}

} // namespace

const providers::Provider<std::shared_ptr<SalaryRepository>> salaryRepositoryProvider {
    "salaryRepositoryProvider", [](providers::Ref &ref) -> std::shared_ptr<SalaryRepository> {
        const auto documents = ref.watch(saas::firebaseFirestoreInstanceProvider);
        // The user's own school, not a previewed one.
        const auto actor = resolveHrActor(ref.watch(auth::authProvider), std::nullopt);
        const HrActorResolver resolver = [actor] { return actor; };
        PayrollRepositoryCollaborators payroll;
        payroll.documents = documents;
        payroll.actor = resolver;
        SalaryAdapterCollaborators c;
        c.documents = documents;
        c.payroll = std::make_shared<PayrollRepositoryImpl>(std::move(payroll));
        c.actor = resolver;
        return std::make_shared<SalaryRepositoryHrAdapter>(std::move(c));
    }};

const providers::ProviderFamily<providers::FutureProvider<std::vector<SalaryRecord>>, QString> salaryHistoryProvider
    = providers::FutureProvider<std::vector<SalaryRecord>>::autoDisposeFamily<QString>(
        "salaryHistoryProvider", [](providers::Ref ref, QString employeeId) -> QCoro::Task<std::vector<SalaryRecord>> {
            const QString schoolId = salaryOwnSchool(ref.watch(auth::authProvider));
            const auto repository = ref.watch(salaryRepositoryProvider);
            if (schoolId.isEmpty()) {
                co_return std::vector<SalaryRecord> {};
            }
            co_return providers::valueOrThrow(co_await repository->getSalaryHistory(schoolId, employeeId));
        });

const providers::ProviderFamily<providers::FutureProvider<std::vector<SalaryRecord>>, std::pair<int, int>>
    salaryReportsProvider = providers::FutureProvider<std::vector<SalaryRecord>>::autoDisposeFamily<std::pair<int, int>>(
        "salaryReportsProvider",
        [](providers::Ref ref, std::pair<int, int> period) -> QCoro::Task<std::vector<SalaryRecord>> {
            const QString schoolId = salaryOwnSchool(ref.watch(auth::authProvider));
            const auto repository = ref.watch(salaryRepositoryProvider);
            if (schoolId.isEmpty()) {
                co_return std::vector<SalaryRecord> {};
            }
            co_return providers::valueOrThrow(co_await repository->getSalaryReports(schoolId, period.first, period.second));
        });

} // namespace veltra::hr
