#pragma once

#include "veltra/foundation/failure.h"
#include "features/auth/domain/app_user.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace veltra::platform {
class ServiceSubscription;
}

namespace veltra::auth {

// The signed-in user as the identity service and the "users" documents describe it. Every result is a
// value or a Failure; nothing is thrown to callers.
class AuthRepository
{
public:
    using UserListener = std::function<void(const std::optional<AppUser> &)>;
    using ErrorListener = std::function<void(const Failure &)>;

    virtual ~AuthRepository() = default;

    // For every sign-in state change of the identity service, in order: nothing (signed out) or the
    // validated user.
    virtual platform::ServiceSubscription listenAuthStateChanges(UserListener onUser, ErrorListener onError)
        = 0;

    virtual QCoro::Task<Result<AppUser>> signInWithEmailAndPassword(QString email, QString password) = 0;
    virtual QCoro::Task<Result<AppUser>> signInWithGoogle() = 0;
    virtual QCoro::Task<Result<void>> sendPasswordResetEmail(QString email) = 0;
    virtual QCoro::Task<Result<void>> signOut() = 0;
    // The validated user of the identity service's current account, or nothing when none is signed in.
    // A UserDisabledFailure, or a NotFoundFailure, when the identity service reports the account disabled,
    // deleted or its session revoked.
    virtual QCoro::Task<Result<std::optional<AppUser>>> getCurrentUser() = 0;
    // The uid of the identity service's signed-in account, if any.
    virtual std::optional<QString> currentIdentityUid() const = 0;
    // Asks the identity service for a fresh token of the current account.
    virtual QCoro::Task<Result<void>> refreshIdToken() = 0;
};

} // namespace veltra::auth
