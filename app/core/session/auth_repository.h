#pragma once

#include "veltra/foundation/failure.h"
#include "core/session/app_user.h"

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
    // The identity service ended the session of `uid` because the back end refused it: a
    // UserDisabledFailure or a NotFoundFailure.
    using SessionEndedListener = std::function<void(const QString &uid, const Failure &)>;

    virtual ~AuthRepository() = default;

    // For every sign-in state change of the identity service, in order: nothing (signed out) or the
    // validated user. A sign-out that the back end forced is announced to `onSessionEnded` first.
    virtual platform::ServiceSubscription listenAuthStateChanges(UserListener onUser, ErrorListener onError,
                                                                 SessionEndedListener onSessionEnded = {})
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
    // The binding digest of the identity service's current session, if any.
    virtual std::optional<QString> sessionBinding() const = 0;
    // Asks the identity service for a fresh token of the current account. A UserDisabledFailure or a
    // NotFoundFailure when the back end refused the session (the identity service has then ended it).
    virtual QCoro::Task<Result<void>> refreshIdToken() = 0;
};

} // namespace veltra::auth
