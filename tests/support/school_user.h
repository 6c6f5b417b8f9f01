#pragma once

// A signed-in account of a school as the screens' tests make one.
#include "core/session/app_user.h"

#include <optional>

namespace veltra::test {

// The account `uid` of `role` at `school`, its e-mail "<uid>@school.in" and its first name its uid.
inline auth::AppUser schoolUser(const QString &uid, auth::UserRole role, std::optional<QString> school, bool approved)
{
    auth::AppUser user;
    user.uid = uid;
    user.email = uid + "@school.in";
    user.firstName = uid;
    user.role = role;
    user.schoolId = std::move(school);
    user.approved = approved;
    return user;
}

// The approved account `uid` of `role` at `school`, with nothing more known of it.
inline auth::AppUser approvedUser(const QString &uid, auth::UserRole role, std::optional<QString> school)
{
    auth::AppUser user;
    user.uid = uid;
    user.role = role;
    user.schoolId = std::move(school);
    user.approved = true;
    return user;
}

} // namespace veltra::test
