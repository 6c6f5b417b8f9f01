#pragma once

// What the campus modules' providers (inventory, transport) build their repositories and workflow services
// from.

#include "core/providers/provider_container.h"
#include "features/inventory/data/campus_list_store.h"
#include "features/inventory/domain/campus_workflow_support.h"

#include <qcoro/qcorotask.h>

#include <optional>

namespace veltra::campus {

// The cloud documents, and the local store, sync queue and cache once the local-first layer runs.
CampusListStore::Collaborators campusStoreCollaborators(providers::Ref &ref);

// The audit trail (none when it cannot start: logged under `logTag`), the campus notices and the signed-in
// user.
CampusSideEffects campusSideEffects(providers::Ref &ref, const char *logTag);

// The school the campus screens work in: the effective school, else the signed-in user's, when usable;
// none otherwise (a failure to read them is logged under `logTag`).
std::optional<QString> campusSchoolScope(providers::Ref &ref, const char *logTag);

// The answer of a write without a usable school ("No school selected").
QCoro::Task<Result<void>> campusRefused();

} // namespace veltra::campus
