#pragma once

#include "veltra/platform/identity.h"
#include "veltra/platform/password_hashing.h"

#include <QObject>

#include <functional>
#include <map>
#include <memory>

namespace veltra::platform {

class GoogleSignIn;
struct GoogleCredential;

class AccountStore;
struct AccountRecord;
class DocumentStore;

// One message of the identity service to an account's address.
struct IdentityMail
{
    QString to;
    QString subject;
    QString body;
};
// Delivers one message through the program's mail channel; an error when it did not go.
using IdentityMailer = std::function<QCoro::Task<PlatformResult<void>>(IdentityMail mail)>;

struct EmbeddedIdentityOptions
{
    // Empty: BackendFolders::cloudDatabase().
    QString databasePath;
    // The accounts to work over; none: the SQLite accounts of `databasePath`. A back end that gives its own
    // keeps the "users" profiles itself: ending a forced password change on the profile is then its part.
    std::shared_ptr<AccountStore> accounts;
    // The file that keeps the signed-in session of this machine across restarts (owner-only permissions;
    // it holds a session token, never a password). Empty: "identity/session.json" in the application
    // folder. Ignored when `persistSession` is false.
    QString sessionFile;
    bool persistSession = true;
    PasswordHashing hashing = PasswordHashing::standard();
    // Names this installation of the program for the limit on failed sign-ins. Empty: an id kept in
    // "identity/installation.id" in the application folder, created on first use.
    QString installationId;
    // Sign-ups and verification codes sent are counted per installation (on the server: per peer) with a
    // growing delay past the free ones. Off where no one but the machine's own users reach the back end.
    bool limitSignUps = false;
    // The browser flow behind signInWithGoogle; none means Google sign-in is not enabled.
    std::shared_ptr<GoogleSignIn> google;
    // Sends the e-mail verification codes. None: the platform's own mail setting when `platformMail` is set
    // and one is present (platformMailSetting, read for each message), else each message is written as a
    // file (owner-only) into `outboxFolder`, the local mail folder of this back end, which only its
    // operator reads. A message that could not be sent is logged without its text and answered as
    // "verification-code-not-sent"; the code stays the one that holds.
    IdentityMailer mailer;
    bool platformMail = false;
    // Empty: outboxFolderOf(databasePath).
    QString outboxFolder;
    // Where the "users" profiles are read for signupDeciders (unchecked; never leaves the platform). None:
    // the documents of the embedded back end at `databasePath`.
    std::shared_ptr<DocumentStore> profiles;
};

// The identity service over the accounts of the embedded back end. Each instance has its own signed-in
// session; instances over the same database share the accounts.
class EmbeddedIdentityService : public IdentityService
{
public:
    // Nothing locks an account out. Failed sign-ins (checked wrong passwords) are counted per account, per
    // origin (this installation, or on the server the peer address) and per account from one origin. An
    // origin's first kPairFreeFailures failures at one account pass freely; after them each attempt from
    // there at that account waits 1, 2, 4, ... seconds (at most the window) after the last failure, else
    // "too-many-requests" (also with the right password). An account with kMaxFailedSignIns failures within
    // the window (from anywhere) gives no origin free failures. An origin's first kInstallationFreeFailures
    // failures (any account) pass freely, then it waits the same way. Attempts whose password is still being
    // checked are not failures: when, all wrong, they would use up the origin's free failures, a new attempt
    // waits (up to kInFlightWaitMs) for them to be decided, so right passwords at once all pass and wrong
    // ones at once cannot pass the limit together. An unknown e-mail is answered as a wrong password.
    static constexpr int kMaxFailedSignIns = 5;
    static constexpr int kPairFreeFailures = 3;
    static constexpr qint64 kThrottleWindowSeconds = 15 * 60;
    static constexpr int kInstallationFreeFailures = 10;
    static constexpr qint64 kInFlightWaitMs = 20000;
    // Password-reset requests of one e-mail per hour.
    static constexpr int kMaxResetRequestsPerHour = 5;
    // How old a sign-in may be for a password change or an account deletion.
    static constexpr qint64 kRecentLoginSeconds = 5 * 60;
    static constexpr qint64 kIdTokenLifetimeSeconds = 3600;
    static constexpr int kMinPasswordLength = PasswordPolicy::kMinLength;
    // A session unused for this long, or this old, is over: the next token refresh ends it.
    static constexpr qint64 kSessionIdleSeconds = 30LL * 24 * 3600;
    static constexpr qint64 kSessionMaxAgeSeconds = 90LL * 24 * 3600;
    // E-mail verification: a code of kEmailCodeDigits digits holds kEmailCodeLifetimeSeconds; at most
    // kMaxEmailCodesPerHour codes go to one address per hour, and after kMaxWrongEmailCodes wrong codes
    // within the throttle window the address gets "too-many-requests" until the window has passed.
    static constexpr int kEmailCodeDigits = 6;
    static constexpr qint64 kEmailCodeLifetimeSeconds = 15 * 60;
    static constexpr int kMaxEmailCodesPerHour = 5;
    static constexpr int kMaxWrongEmailCodes = 5;
    // Sign-ups and codes sent from one origin (this installation, or on the server the peer address), where
    // the options limit them: the first so many within the hour go at once; after them each waits 1, 2, 4, ... seconds after the last,
    // else "too-many-requests".
    static constexpr int kFreeSignUpsPerOrigin = 5;
    static constexpr int kFreeEmailCodesPerOrigin = 10;
    static constexpr qint64 kOriginWindowSeconds = 3600;
    // The "iss" of the id tokens this back end signs.
    static constexpr const char *kIdTokenIssuer = "veltra-identity";

    explicit EmbeddedIdentityService(EmbeddedIdentityOptions options = {});
    ~EmbeddedIdentityService() override;

    std::optional<IdentityUser> currentUser() const override;
    ServiceSubscription listenAuthStateChanges(AuthStateChangeListener listener) override;
    std::optional<QString> sessionBinding() const override;

    // An address held by an account that never verified it, older than a code's lifetime and without a
    // profile, is free again: that account is deleted and the new one made.
    QCoro::Task<PlatformResult<IdentityUser>> createUserWithEmailAndPassword(QString email,
                                                                             QString password) override;
    QCoro::Task<PlatformResult<IdentityUser>> signInWithEmailAndPassword(QString email, QString password) override;
    QCoro::Task<PlatformResult<IdentityUser>> signInWithGoogle() override;
    QCoro::Task<PlatformResult<void>> signOut() override;
    QCoro::Task<PlatformResult<QString>> getIdToken(bool forceRefresh = false) override;
    QCoro::Task<PlatformResult<void>> sendPasswordResetEmail(QString email) override;
    QCoro::Task<PlatformResult<void>> sendEmailVerification() override;
    QCoro::Task<PlatformResult<void>> verifyEmail(QString code) override;
    QCoro::Task<PlatformResult<QStringList>> signupDeciders() override;
    QCoro::Task<PlatformResult<void>> updatePassword(QString newPassword) override;
    QCoro::Task<PlatformResult<void>> deleteCurrentUser() override;
    QCoro::Task<PlatformResult<void>> undoGoogleSignIn(bool deleteCreatedAccount) override;
    QCoro::Task<PlatformResult<void>> setAccountDisabled(QString uid, bool disabled) override;
    QCoro::Task<PlatformResult<void>> deleteAccount(QString uid) override;
    QCoro::Task<PlatformResult<void>> setAccountPassword(QString uid, QString newPassword) override;
    QCoro::Task<PlatformResult<std::map<QString, QString>>> provedEmails(QStringList uids) override;
    QCoro::Task<PlatformResult<QString>> createSchoolAccount(QString email, QString password, QString schoolId,
                                                             QString uid) override;
    QCoro::Task<PlatformResult<std::optional<QString>>> provedAccount(QString email) override;
    QCoro::Task<PlatformResult<SessionStanding>> sessionStanding() override;
    std::shared_ptr<IdentityService> secondaryInstance(const QString &name) override;

    // The deciders of the applicant whose "users" profile `documents` keep under `uid` (see signupDeciders):
    // the administrators of the school of a profile waiting for its school, the operator's accounts for a
    // school owner waiting for the operator; none for any other profile.
    static QCoro::Task<PlatformResult<QStringList>> decidersOf(std::shared_ptr<DocumentStore> documents, QString uid);
    // The message that carries a verification code.
    static IdentityMail verificationMail(const QString &email, const QString &code);
    // The local mail folder of the back end whose database is at that path: "outbox" beside it, where the
    // operator's console finds the codes ("pending-codes") when no mail channel is configured.
    static QString outboxFolderOf(const QString &databasePath);

    // Signs in with a credential that a Google browser flow returned: the account of that Google subject;
    // else, with Google's word for the e-mail, the account holding it as AccountStore::claimForGoogle decides
    // (linked when it proved the address; replaced, or claimed without its password and other sessions, when
    // it never did); else a new account. An account of that e-mail that Google cannot vouch for fails with
    // "account-exists-with-different-credential", whose message is the e-mail.
    PlatformResult<IdentityUser> signInWithGoogleCredential(const GoogleCredential &credential);

private:
    // What the Google sign-in of a session did to the accounts.
    enum class GoogleEffect { none, createdAccount, linkedAccount, claimedAccount };
    struct Session
    {
        IdentityUser user;
        QString token;
        qint64 authenticatedAt = 0;
        QString idToken;
        qint64 idTokenExpiresAt = 0;
        GoogleEffect googleEffect = GoogleEffect::none;
    };

    PlatformResult<AccountStore *> store();
    // The account as this service describes it, with its verified address.
    IdentityUser userOf(const AccountRecord &account);
    QCoro::Task<PlatformResult<void>> deliver(IdentityMail mail);
    // The documents of this back end (the "users" profiles, the platform's mail setting), unchecked.
    PlatformResult<std::shared_ptr<DocumentStore>> documents();
    void restorePersistedSession();
    PlatformResult<IdentityUser> startSession(AccountRecord account, qint64 authenticatedAt,
                                              GoogleEffect googleEffect = GoogleEffect::none);
    // Ends the session; `refusedBy` when the back end no longer accepts it.
    void endSession(std::optional<PlatformError> refusedBy = std::nullopt);
    void persistSession();
    void emitState(std::optional<PlatformError> refusedBy = std::nullopt, QString endedUid = {});
    QString installationId();
    PlatformResult<void> checkRecentLogin() const;
    QString sessionFilePath() const;

    EmbeddedIdentityOptions m_options;
    std::shared_ptr<AccountStore> m_store;
    std::optional<Session> m_session;
    std::map<int, std::shared_ptr<AuthStateChangeListener>> m_listeners;
    int m_nextListener = 1;
    std::map<QString, std::shared_ptr<EmbeddedIdentityService>> m_secondaries;
    QObject m_context;
};

} // namespace veltra::platform
