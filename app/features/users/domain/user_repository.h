#pragma once

#include "features/users/domain/managed_user.h"
#include "veltra/foundation/failure.h"

#include <qcoro/qcorotask.h>

#include <vector>

namespace veltra::users {

// A new account and the one-time password it was given. The password is shown to the administrator once
// and kept nowhere else.
struct CreatedUser
{
    ManagedUser user;
    QString oneTimePassword;
    // Why a teacher's or staff member's account could not be linked to the school's record of that person
    // (the account is made all the same); empty when it was linked or had nothing to link.
    QString linkProblem;
};

// The accounts of the school in scope. Every operation answers a Failure or its result; "User not found."
// (UnknownFailure) names an id that is not an account of the school.
class UserRepository
{
public:
    virtual ~UserRepository() = default;

    // The page of the filter out of the school's accounts, newest first.
    virtual QCoro::Task<Result<std::vector<ManagedUser>>> getUsers(UserQueryParams filter) = 0;
    // Deleted accounts are found too.
    virtual QCoro::Task<Result<ManagedUser>> getUserById(QString id) = 0;
    // Creates the sign-in account with a one-time password that must be changed at the first sign-in, and
    // its profile in the school; the given id is not used.
    virtual QCoro::Task<Result<CreatedUser>> createUser(ManagedUser user) = 0;
    // Writes what the form changed since it opened the account (`opened`) among the names, the role and the
    // active state (which enables or disables the sign-in account): a field changed elsewhere since is kept, the
    // same field changed on both refuses the save with the other value. Without `opened`, the edit is weighed
    // against the stored account. The e-mail of an existing account does not change.
    virtual QCoro::Task<Result<ManagedUser>> updateUserFrom(std::optional<ManagedUser> opened, ManagedUser edited) = 0;
    QCoro::Task<Result<ManagedUser>> updateUser(ManagedUser user) { return updateUserFrom(std::nullopt, std::move(user)); }
    // Disables the sign-in account and marks the profile deleted.
    virtual QCoro::Task<Result<void>> deleteUser(QString id) = 0;
};

} // namespace veltra::users
