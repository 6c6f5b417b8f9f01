#pragma once

#include "core/providers/provider.h"

#include <memory>
#include <optional>

namespace veltra::auth {
class AuthState;
}

namespace veltra::students {

class StudentLifecycleRepository;
struct LifecycleActor;

// The actor of lifecycle events: the signed-in user's role name (such as "schoolAdmin"), the effective
// school ("" when none) and user id; nothing when nobody is signed in.
std::optional<LifecycleActor> resolveLifecycleActor(const auth::AuthState &state,
                                                    const std::optional<QString> &effectiveSchoolId);

extern const providers::Provider<std::shared_ptr<StudentLifecycleRepository>> studentLifecycleRepositoryProvider;

} // namespace veltra::students
