#pragma once

// The calendars' screens and providers as a member of school s1 sees them.
#include "core/cloud/cloud_instance_providers.h"
#include "core/providers/provider_container.h"
#include "core/session/app_user.h"
#include "features/structure/presentation/structure_providers.h"

#include <memory>
#include <optional>
#include <vector>

namespace veltra::test {

// The overrides of a signed-in member of s1 (`uid` in `role`) whose reads and writes go through `store`.
inline std::vector<providers::Override> calendarMemberOverrides(std::shared_ptr<platform::DocumentStore> store,
                                                                const QString &uid, auth::UserRole role)
{
    auto user = std::make_shared<auth::AppUser>();
    user->uid = uid;
    user->role = role;
    user->schoolId = QStringLiteral("s1");
    std::vector<providers::Override> overrides;
    overrides.push_back(saas::firebaseFirestoreInstanceProvider.overrideWithValue(std::move(store)));
    overrides.push_back(
        structure::structureSchoolIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("s1"))));
    overrides.push_back(
        structure::structureSignedInUserProvider.overrideWithValue(std::shared_ptr<const auth::AppUser>(user)));
    return overrides;
}

} // namespace veltra::test
