#pragma once

#include "core/session/auth_repository.h"

#include <memory>

namespace veltra::platform {
class DocumentStore;
class IdentityService;
struct IdentityUser;
struct PlatformError;
} // namespace veltra::platform

namespace veltra::auth {

// The only code that talks to the identity service for the signed-in user and turns an identity account
// into an AppUser, validated against its "users" document, its school and its tenant.
class AuthRepositoryImpl : public AuthRepository
{
public:
    // `googleWebClientId` is only named in the diagnostic line of a Google sign-in.
    AuthRepositoryImpl(std::shared_ptr<platform::IdentityService> identity,
                       std::shared_ptr<platform::DocumentStore> documents, QString googleWebClientId = {});

    platform::ServiceSubscription listenAuthStateChanges(UserListener onUser, ErrorListener onError,
                                                         SessionEndedListener onSessionEnded = {}) override;
    QCoro::Task<Result<AppUser>> signInWithEmailAndPassword(QString email, QString password) override;
    QCoro::Task<Result<AppUser>> signInWithGoogle() override;
    QCoro::Task<Result<void>> sendPasswordResetEmail(QString email) override;
    QCoro::Task<Result<void>> signOut() override;
    QCoro::Task<Result<std::optional<AppUser>>> getCurrentUser() override;
    QCoro::Task<Result<void>> refreshIdToken() override;
    std::optional<QString> currentIdentityUid() const override;
    std::optional<QString> sessionBinding() const override;

    // The failure of a sign-in error of the identity service.
    static Failure mapSignInError(const platform::PlatformError &error);
    // The failure of a password-reset error of the identity service.
    static Failure mapPasswordResetError(const platform::PlatformError &error);
    // A user for an identity account without a usable profile: a pending school administrator.
    static AppUser minimalPendingUser(const platform::IdentityUser &account);

    struct Deps
    {
        std::shared_ptr<platform::IdentityService> identity;
        std::shared_ptr<platform::DocumentStore> documents;
        QString googleWebClientId;
    };

private:
    Deps m_deps;
};

} // namespace veltra::auth
