#pragma once

#include "veltra/foundation/json.h"
#include "veltra/foundation/timestamp.h"

#include <QString>

namespace veltra::auth {

// A temporary password: one that an administrator (or the back-end console) issued and that its account
// must replace at its first sign-in. It is good for a limited time from its issue, recorded in the "users"
// profile as "temporaryPasswordIssuedAt"; the back end ends the forced change when the password changes.
struct TemporaryPassword
{
    // The profile field that records when the temporary password was issued.
    static constexpr const char *kIssuedAtField = "temporaryPasswordIssuedAt";

    // Whether the profile still asks for its temporary password to be changed and that password is older
    // than `validDays` at `now`. A profile without a recorded issue time never expires here.
    static bool hasExpired(const Json &profile, const Timestamp &now, int validDays);

    // The sign-in screen's refusal of an expired temporary password.
    static QString expiredMessage();
};

} // namespace veltra::auth
