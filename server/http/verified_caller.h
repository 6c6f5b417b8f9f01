#pragma once

#include "veltra/platform/identity.h"

namespace veltra::platform {
class AccountStore;
}

namespace veltra::server {

// The caller of one request as the server knows it from the id token it verified: the identity the access
// rules bind to. Nothing the client says about itself beyond the signed token is taken; role, school and
// approval come from the caller's "users" document, read on the server. It signs nobody in or out.
class VerifiedCaller : public platform::IdentityService
{
public:
    // `user` none: a request without a token (the rules see a caller who is not signed in). `standing`: what
    // the account store says of the token's session (when its password was set, and by whom), so that the
    // rules let a temporary password lapse here as on a desktop; none when it could not be read.
    explicit VerifiedCaller(std::optional<platform::IdentityUser> user,
                            std::optional<platform::SessionStanding> standing = std::nullopt);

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
    std::optional<platform::SessionStanding> m_standing;
};

// The standing of the session an id token (already verified) names through its "sid" claim; none when the
// token names none or the store cannot answer.
std::optional<platform::SessionStanding> standingOfIdToken(platform::AccountStore &accounts, const QByteArray &token);

} // namespace veltra::server
