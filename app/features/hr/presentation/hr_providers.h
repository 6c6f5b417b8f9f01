#pragma once

#include "core/providers/provider.h"
#include "features/hr/domain/hr_repository.h"

#include <memory>
#include <optional>

namespace veltra::auth {
class AuthState;
}
namespace veltra::platform {
class FileStorage;
}

namespace veltra::hr {

// The acting user of the HR area: id, role value name ("hrManager"), the effective school (else the user's
// own school, else empty) and the role's permissions; none when nobody is signed in.
std::optional<HrActorContext> resolveHrActor(const auth::AuthState &state, const std::optional<QString> &effectiveSchoolId);

// The file storage HR documents are uploaded to: the back end's files, checked by the access rules for the
// signed-in user.
extern const providers::Provider<std::shared_ptr<platform::FileStorage>> hrFileStorageProvider;

// The HR repository of the signed-in user; rebuilt when the user, the school or the audit logger changes.
extern const providers::Provider<std::shared_ptr<HrRepository>> hrRepositoryProvider;

} // namespace veltra::hr
