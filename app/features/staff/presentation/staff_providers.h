#pragma once

#include "core/providers/future_provider.h"
#include "core/providers/provider.h"
#include "core/presentation/records/record_selection.h"
#include "core/providers/state_notifier_provider.h"
#include "features/staff/domain/staff.h"
#include "features/staff/domain/staff_repository.h"

#include <memory>
#include <vector>

namespace veltra::staff {

// The school of the staff screens: the effective school, else the signed-in user's school, else "".
extern const providers::Provider<QString> staffSchoolIdProvider;
// The cloud repository of that school; rebuilt when the user or the effective school changes.
extern const providers::Provider<std::shared_ptr<StaffRepository>> staffRepositoryProvider;

// Whether the signed-in user files staff documents: a super administrator or any user with administrative
// access; everybody else sees the document rows restricted.
extern const providers::Provider<bool> staffDocumentUploadAllowedProvider;

using StaffQueryParamsNotifier = presentation::RecordQueryNotifier<StaffQueryParams>;
// The current list query; the default lists every staff member who is not archived.
extern const providers::StateNotifierProvider<StaffQueryParamsNotifier, StaffQueryParams> staffQueryParamsProvider;

// The staff of the current query; a Failure is the error.
extern const providers::FutureProvider<std::vector<Staff>> staffListProvider;

// The ids ticked in the staff lists.
using SelectedStaffsNotifier = presentation::SelectedIdsNotifier;
extern const presentation::SelectionProvider selectedStaffsProvider;

} // namespace veltra::staff
