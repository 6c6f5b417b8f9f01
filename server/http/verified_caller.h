#pragma once

#include "veltra/platform/identity.h"

namespace veltra::server {

// The caller of one request as the server knows it from the id token it verified: the identity the access
// rules bind to. Nothing the client says about itself beyond the signed token is taken; role, school and
// approval come from the caller's "users" document, read on the server. It signs nobody in or out.
class VerifiedCaller : public platform::IdentityService
{
public:
    // `user` none: a request without a token (the rules see a caller who is not signed in).
    explicit VerifiedCaller(std::optional<platform::IdentityUser> user);

    std::optional<platform::IdentityUser> currentUser() const override { return m_user; }
    platform::ServiceSubscription listenAuthStateChanges(AuthStateChangeListener listener) override;
    std::optional<QString> sessionBinding() const override { return std::nullopt; }
    // The token was checked against its live session just now.
    QCoro::Task<platform::PlatformResult<platform::SessionStanding>> sessionStanding() override;

    QCoro::Task<platform::PlatformResult<platform::IdentityUser>> createUserWithEmailAndPassword(QString, QString) override;
    QCoro::Task<platform::PlatformResult<platform::IdentityUser>> signInWithEmailAndPassword(QString, QString) override;
    QCoro::Task<platform::PlatformResult<platform::IdentityUser>> signInWithGoogle() override;
    QCoro::Task<platform::PlatformResult<void>> signOut() override;
    QCoro::Task<platform::PlatformResult<QString>> getIdToken(bool forceRefresh = false) override;
    QCoro::Task<platform::PlatformResult<void>> sendPasswordResetEmail(QString) override;
    QCoro::Task<platform::PlatformResult<void>> updatePassword(QString) override;
    QCoro::Task<platform::PlatformResult<void>> deleteCurrentUser() override;
    QCoro::Task<platform::PlatformResult<void>> undoGoogleSignIn(bool) override;
    std::shared_ptr<platform::IdentityService> secondaryInstance(const QString &) override { return nullptr; }

private:
    std::optional<platform::IdentityUser> m_user;
};

} // namespace veltra::server
