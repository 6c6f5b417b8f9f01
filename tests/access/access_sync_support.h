#pragma once

#include "../sync/sync_engine_fixture.h"

#include "veltra/platform/access_control.h"

#include <chrono>
#include <memory>

namespace veltra::test {

// Gives the stack a sync manager that follows the school signed in on `access`, as the application's does,
// and puts it online.
inline void followSignedInSchool(SyncStack &stack, const std::shared_ptr<platform::AccessControl> &access)
{
    sync::SyncManager::Collaborators collaborators {
        stack.db, stack.connectivity, stack.queue, std::make_shared<sync::ConflictResolver>(sync::ConflictStrategyRegistry {}),
        stack.observability, stack.checkpoints, std::make_shared<sync::DeviceIdentity>(stack.db, stack.preferences),
        std::make_shared<sync::BackgroundSyncScheduler>(std::chrono::seconds(300)), stack.cloud, stack.preferences};
    collaborators.signedInSchool = [control = access] { return control->signedInSchoolNow(); };
    stack.manager = std::make_shared<sync::SyncManager>(std::move(collaborators));
    stack.setOnline(true);
}

} // namespace veltra::test
