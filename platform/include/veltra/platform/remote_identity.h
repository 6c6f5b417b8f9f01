#pragma once

#include "veltra/foundation/json.h"
#include "veltra/platform/identity.h"

#include <QObject>

#include <map>
#include <memory>

namespace veltra::platform {

class GoogleSignIn;
class RemoteBackend;

// The identity service of a shared back-end server: accounts, passwords, sessions and id tokens live on
// the server; this machine keeps its session token (owner-only file, never a password) so that a restart
// signs in again without asking. A start without the server restores the stored session as it was
// (offline); the first token refresh that reaches the server checks it, and a disabled, deleted or ended
// account ends it then, with the reason.
class RemoteIdentityService : public IdentityService
{
public:
    // `sessionFile` empty: "identity/remote_session.json" in the application folder; `persist` false keeps
    // the session in memory only (secondary instances).
    RemoteIdentityService(std::shared_ptr<RemoteBackend> backend, QString sessionFile = {}, bool persist = true);
    ~RemoteIdentityService() override;

    std::optional<IdentityUser> currentUser() const override;
    ServiceSubscription listenAuthStateChanges(AuthStateChangeListener listener) override;
    std::optional<QString> sessionBinding() const override;
    QCoro::Task<PlatformResult<SessionStanding>> sessionStanding() override;

    QCoro::Task<PlatformResult<IdentityUser>> createUserWithEmailAndPassword(QString email, QString password) override;
    QCoro::Task<PlatformResult<IdentityUser>> signInWithEmailAndPassword(QString email, QString password) override;
    // The browser flow runs here (setGoogleSignIn); the server checks the id token it yields and signs the
    // account in. Without a configured flow: "operation-not-allowed".
    QCoro::Task<PlatformResult<IdentityUser>> signInWithGoogle() override;
    QCoro::Task<PlatformResult<void>> signOut() override;
    QCoro::Task<PlatformResult<QString>> getIdToken(bool forceRefresh = false) override;
    QCoro::Task<PlatformResult<void>> sendPasswordResetEmail(QString email) override;
    QCoro::Task<PlatformResult<void>> sendEmailVerification() override;
    // A right code also refreshes the id token, so that the server's next answer counts it.
    QCoro::Task<PlatformResult<void>> verifyEmail(QString code) override;
    QCoro::Task<PlatformResult<QStringList>> signupDeciders() override;
    QCoro::Task<PlatformResult<void>> updatePassword(QString newPassword) override;
    QCoro::Task<PlatformResult<void>> deleteCurrentUser() override;
    QCoro::Task<PlatformResult<void>> undoGoogleSignIn(bool deleteCreatedAccount) override;
    QCoro::Task<PlatformResult<void>> setAccountDisabled(QString uid, bool disabled) override;
    QCoro::Task<PlatformResult<void>> deleteAccount(QString uid) override;
    QCoro::Task<PlatformResult<std::map<QString, QString>>> provedEmails(QStringList uids) override;
    QCoro::Task<PlatformResult<QString>> createSchoolAccount(QString email, QString password, QString schoolId,
                                                             QString uid) override;
    QCoro::Task<PlatformResult<std::optional<QString>>> provedAccount(QString email) override;
    std::shared_ptr<IdentityService> secondaryInstance(const QString &name) override;

    void setGoogleSignIn(std::shared_ptr<GoogleSignIn> google) { m_google = std::move(google); }

private:
    struct Session
    {
        IdentityUser user;
        QString token;
        QString idToken;
        qint64 idTokenExpiresAtMs = 0;
        // What the server said this session's Google sign-in did ("created", "linked", "none").
        QString googleEffect;
    };

    QCoro::Task<PlatformResult<IdentityUser>> startSession(QString call, QString email, QString password);
    PlatformResult<IdentityUser> adoptSession(const Json &reply);
    QCoro::Task<PlatformResult<void>> sessionCall(QString call, Json body);
    // A call whose answer names an account ("uid"); empty when it names none.
    QCoro::Task<PlatformResult<QString>> uidCall(QString call, Json request);
    void endSession(std::optional<PlatformError> refusedBy = std::nullopt);
    void restore();
    void persist();
    void emitState(std::optional<PlatformError> refusedBy = std::nullopt, QString endedUid = {});
    QString sessionFilePath() const;

    std::shared_ptr<RemoteBackend> m_backend;
    QString m_sessionFile;
    bool m_persist = true;
    std::optional<Session> m_session;
    std::map<int, std::shared_ptr<AuthStateChangeListener>> m_listeners;
    int m_nextListener = 1;
    std::map<QString, std::shared_ptr<RemoteIdentityService>> m_secondaries;
    QObject m_context;
    std::shared_ptr<GoogleSignIn> m_google;
};

} // namespace veltra::platform
