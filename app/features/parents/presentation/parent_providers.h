#pragma once

#include "core/providers/future_provider.h"
#include "core/providers/provider.h"
#include "core/presentation/records/record_selection.h"
#include "core/providers/state_notifier_provider.h"
#include "features/parents/domain/parent.h"
#include "features/parents/domain/parent_repository.h"

#include <memory>
#include <vector>

namespace veltra::parents {

// The school of the parent screens: the signed-in user's own school (a previewing super administrator's
// school is not used), else "".
extern const providers::Provider<QString> parentSchoolIdProvider;
// The cloud repository of that school; rebuilt when the user changes.
extern const providers::Provider<std::shared_ptr<ParentRepository>> parentRepositoryProvider;

// Whether the signed-in user files parent documents: a super administrator or any user with administrative
// access; everybody else sees the document rows restricted.
extern const providers::Provider<bool> parentDocumentUploadAllowedProvider;

using ParentQueryParamsNotifier = presentation::RecordQueryNotifier<ParentQueryParams>;
// The current list query; the default lists every parent that is not archived.
extern const providers::StateNotifierProvider<ParentQueryParamsNotifier, ParentQueryParams> parentQueryParamsProvider;

// The parents of the current query; a Failure is the error.
extern const providers::FutureProvider<std::vector<Parent>> parentListProvider;

// The ids ticked in the parent lists.
using SelectedParentsNotifier = presentation::SelectedIdsNotifier;
extern const presentation::SelectionProvider selectedParentsProvider;

} // namespace veltra::parents
