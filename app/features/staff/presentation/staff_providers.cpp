/*
 * Wires the staff providers into a chain: the school id feeds the repository, and the repository
 * and the query parameters feed the list. The dependencies are taken with watch, so a change of
 * the school or the query carries through to the list.
 */
#include "features/staff/presentation/staff_providers.h"

#include "features/people/presentation/record_access.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/staff/data/staff_repository_impl.h"

namespace veltra::staff {

using providers::Ref;
using providers::valueOrThrow;

const providers::Provider<QString> staffSchoolIdProvider {"staffSchoolIdProvider", [](Ref &ref) {
    return people::recordSchoolId(ref, people::RecordSchool::effective, "StaffProviders");
}};

const providers::Provider<std::shared_ptr<StaffRepository>> staffRepositoryProvider {
    "staffRepositoryProvider", [](Ref &ref) -> std::shared_ptr<StaffRepository> {
        return std::make_shared<StaffRepositoryImpl>(ref.watch(saas::firebaseFirestoreInstanceProvider),
                                                     ref.watch(staffSchoolIdProvider));
    }};

const providers::Provider<bool> staffDocumentUploadAllowedProvider {"staffDocumentUploadAllowedProvider",
                                                                    people::recordDocumentUploadAllowed};

const providers::StateNotifierProvider<StaffQueryParamsNotifier, StaffQueryParams> staffQueryParamsProvider {
    "staffQueryParamsProvider", [](Ref &) { return std::make_unique<StaffQueryParamsNotifier>(); }};

// The Ref is taken by value, unlike in the other providers here, so the coroutine keeps its own
// copy while it is suspended.
const providers::FutureProvider<std::vector<Staff>> staffListProvider {
    "staffListProvider", [](Ref ref) -> QCoro::Task<std::vector<Staff>> {
        // The value is not used; watching it makes the list depend directly on the school. The
        // watches all stand before the co_await, so the dependencies are registered before the
        // coroutine can suspend.
        ref.watch(staffSchoolIdProvider);
        const auto params = ref.watch(staffQueryParamsProvider);
        const auto repository = ref.watch(staffRepositoryProvider);
        co_return valueOrThrow(co_await repository->getStaffs(params));
    }};

const presentation::SelectionProvider selectedStaffsProvider {
    "selectedStaffsProvider", [](Ref &) { return std::make_unique<presentation::SelectedIdsNotifier>(); }};

} // namespace veltra::staff
