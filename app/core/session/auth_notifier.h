#pragma once

#include "core/providers/state_notifier_provider.h"
#include "core/session/local_auth_session_store.h"
#include "core/session/auth_repository.h"
#include "core/session/auth_state.h"
#include "core/session/auth_environment.h"
#include "veltra/platform/service_subscription.h"

#include <QTimer>

#include <memory>
#include <optional>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::auth {

// Who is signed in: restores a session at start (stored on this machine first, then the identity service),
// follows the identity service's events, signs users in with the role, school and suspension checks, signs
// them out, and keeps the stored session so that the next start works offline.
class AuthNotifier : public providers::StateNotifier<AuthState>
{
public:
    AuthNotifier(std::shared_ptr<AuthRepository> repository,
                 std::shared_ptr<platform::DocumentStore> documents,
                 std::unique_ptr<LocalAuthSessionStore> store, AuthEnvironment environment);
    ~AuthNotifier() override;

    // Subscribes to the identity service's events, schedules the start-up restore and starts the periodic
    // token refresh.
    void start();
    // Asks the back end about the signed-in account now (also done every refresh interval and on a return to
    // the foreground): a disabled, deleted or revoked account ends the session and its stored record; an
    // offline-restored session tries its upgrade.
    QCoro::Task<void> refreshSession();

    // Nothing on success, else the message to show.
    QCoro::Task<std::optional<QString>> signIn(QString email, QString password,
                                               std::optional<LoginRole> expectedLoginRole = std::nullopt,
                                               bool rememberMe = true,
                                               std::optional<QString> schoolCodeOrTenantId = std::nullopt);
    // The same checks as signIn apply: the role when the form names one, the school scope when a code is
    // given, and the tenant suspension always.
    QCoro::Task<std::optional<QString>>
    signInWithGoogle(std::optional<LoginRole> expectedLoginRole = std::nullopt,
                     std::optional<QString> schoolCodeOrTenantId = std::nullopt);
    QCoro::Task<void> signOut();

    std::optional<AppUser> currentUser() const { return state().user(); }
    AuthSessionSource sessionSource() const { return m_sessionSource; }
    // Why the last session ended without the user signing out (its password changed, the session ended
    // elsewhere, the account disabled or removed), in words for the sign-in screen; nothing after a sign-out
    // of one's own or once someone is signed in again.
    std::optional<QString> signedOutNotice() const { return m_signedOutNotice; }
    bool restoreCompleted() const { return m_restoreCompleted; }

    // Limits of the start-up restore and its steps.
    static constexpr int kRestoreLimitMs = 5000;
    static constexpr int kRestoreLookupLimitMs = 3000;
    static constexpr int kUpgradeLimitMs = 5000;
    static constexpr int kPersistReadLimitMs = 2000;
    static constexpr int kRememberMeSignOutLimitMs = 3000;

private:
    enum class PersistMode {
        // The user chose to be remembered (sign-in with remember-me, Google sign-in).
        explicitChoice,
        // A refresh of the stored session (identity events, upgrades): never overrides "remember_me" false.
        background,
    };

    void onCloudUser(const std::optional<AppUser> &user);
    void onCloudError();
    void setAuthState(AuthState next, AuthSessionSource source);
    QCoro::Task<void> restoreSession();
    QCoro::Task<void> restoreSessionBody();
    QCoro::Task<void> tryUpgradeToCloudSession();
    // The stored session when it may restore: valid, and made in the identity service's sign-in session that
    // still lives for that account. A record of an ended session is cleared.
    std::optional<LocalAuthSession> boundStoredSession(const std::optional<LocalAuthSession> &session);
    void applyLocalSessionOrUnauth();
    QCoro::Task<void> completeRestoreFallback();
    QCoro::Task<std::optional<QString>> finishSignIn(Result<AppUser> result,
                                                     std::optional<LoginRole> expected,
                                                     std::optional<QString> code,
                                                     std::optional<bool> rememberMe);
    QCoro::Task<std::optional<QString>> refusal(AppUser user, std::optional<LoginRole> expected,
                                                QString code);
    QCoro::Task<void> refuse(QString uid);
    // Whether the account signed in with a temporary password that has expired.
    QCoro::Task<bool> temporaryPasswordExpired(QString uid);
    QCoro::Task<bool> userMatchesTenantScope(QString uid, QString code);
    QCoro::Task<bool> isTenantSuspended(QString schoolId);
    QCoro::Task<bool> isOnline();
    QCoro::Task<Result<void>> persistLocalSession(AppUser user, std::optional<QString> schoolCodeHint,
                                                  PersistMode mode);
    void endSessionForGoneAccount(const QString &uid, const Failure &failure);

    QTimer m_refreshTimer;
    bool m_refreshing = false;
    std::shared_ptr<AuthRepository> m_repository;
    std::shared_ptr<platform::DocumentStore> m_documents;
    std::unique_ptr<LocalAuthSessionStore> m_store;
    AuthEnvironment m_environment;
    platform::ServiceSubscription m_subscription;
    AuthSessionSource m_sessionSource = AuthSessionSource::restoring;
    // The account whose records the local store was last asked to hold.
    std::optional<QString> m_storeAccount;
    bool m_signOutRequested = false;
    std::optional<QString> m_signedOutNotice;
    bool m_restoreCompleted = false;
    // Sign-ins under way: identity events they cause are left to the sign-in to decide.
    int m_signInsInProgress = 0;
    // Bumped whenever a stored session is withdrawn (sign-out, refused sign-in, remember-me off): a save
    // that started before is dropped.
    quint64 m_persistGeneration = 0;
    // Bumped whenever the session shown ends or another account's begins: a check on the back end that started
    // before is about a session that is gone, and its verdict ends nothing.
    quint64 m_sessionNumber = 0;
};

} // namespace veltra::auth
