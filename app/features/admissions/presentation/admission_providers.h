#pragma once

#include "core/providers/async_notifier_provider.h"
#include "core/providers/provider.h"
#include "features/admissions/domain/admission.h"
#include "features/admissions/domain/admission_repository.h"

#include <memory>
#include <vector>

namespace veltra::admissions {

// The admission repository of the signed-in user's own school ("" when signed out, so every call is
// refused with "No school selected").
extern const providers::Provider<std::shared_ptr<AdmissionRepository>> admissionRepositoryProvider;

// The school's admissions; `create` and `updateAdmission` write, then reload the list (an error becomes
// the error state).
class AdmissionsNotifier : public providers::AsyncNotifier<std::vector<Admission>>
{
public:
    QCoro::Task<std::vector<Admission>> build(providers::Ref ref) override;
    QCoro::Task<void> create(Admission admission);
    QCoro::Task<void> updateAdmission(Admission admission);
};
extern const providers::AsyncNotifierProvider<AdmissionsNotifier, std::vector<Admission>> admissionsProvider;

} // namespace veltra::admissions
