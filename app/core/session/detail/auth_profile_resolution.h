#pragma once

// Shared by the parts of AuthRepositoryImpl (auth_repository_impl.cpp, auth_profile_resolution.cpp).

#include "core/session/auth_repository_impl.h"
#include "core/session/app_user.h"

#include <qcoro/qcorotask.h>

#include <optional>

namespace veltra::platform {
struct IdentityUser;
}

namespace veltra::auth::detail {

using Deps = AuthRepositoryImpl::Deps;

// The ERP profile of a Google account; never creates one, never adopts one of another uid. `profile` is
// set when found; `unreadable` when a read failed, which says nothing about whether a profile exists.
struct GoogleProfileLookup
{
    std::optional<AppUser> profile;
    bool unreadable = false;
};

// Reads the user's profile and answers the session it allows: refused, pending or the user as approved.
QCoro::Task<Result<AppUser>> validateSession(Deps deps, AppUser user);
// The profile of an identity account; a minimal pending user when none is stored. When `unreadable`, a
// profile that cannot be read answers nothing instead.
QCoro::Task<std::optional<AppUser>> fullUserOrUnreadable(Deps deps, platform::IdentityUser account, bool unreadable);
QCoro::Task<AppUser> fullUserFromIdentity(Deps deps, platform::IdentityUser account);
QCoro::Task<GoogleProfileLookup> resolveErpProfile(Deps deps, platform::IdentityUser account);
// Marks the profile of an account signed in with Google as linked to Google.
QCoro::Task<void> tryMarkGoogleLinked(Deps deps, platform::IdentityUser account);

} // namespace veltra::auth::detail
