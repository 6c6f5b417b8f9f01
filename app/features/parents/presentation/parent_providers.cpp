/*
 * Wires the parent feature together as a chain of providers. The school id feeds the repository,
 * and the repository together with the current query feeds the list; because each step watches the
 * one before it, a change at the top flows down to the list. The selection stands apart from that
 * chain.
 */
#include "features/parents/presentation/parent_providers.h"

#include "features/parents/data/parent_repository_impl.h"
#include "features/people/presentation/record_access.h"
#include "core/cloud/cloud_instance_providers.h"

namespace veltra::parents {

using providers::Ref;
using providers::valueOrThrow;

const providers::Provider<QString> parentSchoolIdProvider {"parentSchoolIdProvider", [](Ref &ref) {
    return people::recordSchoolId(ref, people::RecordSchool::own, "ParentProviders");
}};

const providers::Provider<std::shared_ptr<ParentRepository>> parentRepositoryProvider {
    "parentRepositoryProvider", [](Ref &ref) -> std::shared_ptr<ParentRepository> {
        // Both inputs are watched, not just read, so a new Firestore instance or school id yields
        // a new repository instead of one bound to the old school.
        return std::make_shared<ParentRepositoryImpl>(ref.watch(saas::firebaseFirestoreInstanceProvider),
                                                      ref.watch(parentSchoolIdProvider));
    }};

const providers::Provider<bool> parentDocumentUploadAllowedProvider {"parentDocumentUploadAllowedProvider",
                                                                     people::recordDocumentUploadAllowed};

const providers::StateNotifierProvider<ParentQueryParamsNotifier, ParentQueryParams> parentQueryParamsProvider {
    "parentQueryParamsProvider", [](Ref &) { return std::make_unique<ParentQueryParamsNotifier>(); }};

const providers::FutureProvider<std::vector<Parent>> parentListProvider {
    "parentListProvider", [](Ref ref) -> QCoro::Task<std::vector<Parent>> {
        // Query and repository are both watched before the coroutine first suspends, so a change
        // to either one runs the list again.
        const auto params = ref.watch(parentQueryParamsProvider);
        const auto repository = ref.watch(parentRepositoryProvider);
        co_return valueOrThrow(co_await repository->getParents(params));
    }};

const presentation::SelectionProvider selectedParentsProvider {
    "selectedParentsProvider", [](Ref &) { return std::make_unique<presentation::SelectedIdsNotifier>(); }};

} // namespace veltra::parents
