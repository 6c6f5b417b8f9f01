#include "features/admissions/presentation/admission_providers.h"

#include "features/admissions/data/admission_repository_impl.h"
#include "core/session/auth_providers.h"
#include "core/cloud/cloud_instance_providers.h"

namespace veltra::admissions {

using providers::Ref;
using providers::valueOrThrow;

namespace {

QCoro::Task<std::vector<Admission>> admissionsWriteAndReload(std::shared_ptr<AdmissionRepository> repository,
                                                             Admission admission, bool create)
{
    Result<void> written;
    if (create) {
        written = co_await repository->createAdmission(std::move(admission));
    } else {
        written = co_await repository->updateAdmission(std::move(admission));
    }
    if (!written) {
        throw providers::FailureError(written.error());
    }
    co_return valueOrThrow(co_await repository->getAdmissions());
}

} // namespace

const providers::Provider<std::shared_ptr<AdmissionRepository>> admissionRepositoryProvider {
    "admissionRepositoryProvider", [](Ref &ref) -> std::shared_ptr<AdmissionRepository> {
        QString school;
        const auto state = ref.watch(auth::authProvider);
        if (const auth::AppUser *user = state.userOrNull(); user && user->schoolId) {
            school = *user->schoolId;
        }
        return std::make_shared<AdmissionRepositoryImpl>(ref.watch(saas::firebaseFirestoreInstanceProvider), school);
    }};

QCoro::Task<std::vector<Admission>> AdmissionsNotifier::build(Ref ref)
{
    const auto repository = ref.watch(admissionRepositoryProvider);
    co_return valueOrThrow(co_await repository->getAdmissions());
}

QCoro::Task<void> AdmissionsNotifier::create(Admission admission)
{
    const auto repository = ref().read(admissionRepositoryProvider);
    co_await guard(admissionsWriteAndReload(repository, std::move(admission), true));
}

QCoro::Task<void> AdmissionsNotifier::updateAdmission(Admission admission)
{
    const auto repository = ref().read(admissionRepositoryProvider);
    co_await guard(admissionsWriteAndReload(repository, std::move(admission), false));
}

const providers::AsyncNotifierProvider<AdmissionsNotifier, std::vector<Admission>> admissionsProvider {
    "admissionsProvider", [](Ref &) { return std::make_unique<AdmissionsNotifier>(); }};

} // namespace veltra::admissions
