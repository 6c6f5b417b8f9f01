#pragma once

#include "veltra/platform/platform_error.h"
#include "veltra/platform/service_subscription.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace veltra::platform {

// The signed-in account as the identity service describes it.
struct IdentityUser
{
    QString uid;
    QString email;
    QString displayName;
    QString photoUrl;
    // "password" for e-mail accounts, "google.com" for Google sign-in.
    QStringList providerIds;
    bool disabled = false;
    // The account has shown that it receives mail at `email` (a one-time code, Google's word, or an account
    // the operator made).
    bool emailVerified = false;

    bool operator==(const IdentityUser &) const = default;
};

inline constexpr const char *kPasswordProviderId = "password";
inline constexpr const char *kGoogleProviderId = "google.com";

// What the back end says of an instance's session when asked: whether it still accepts it (not revoked or
// expired, the account neither disabled nor deleted), and when and by whom the account's password was last
// set (milliseconds since the epoch; 0 when the service does not know).
struct SessionStanding
{
    bool accepted = true;
    qint64 passwordSetAt = 0;
    // The account set it itself (a password change), rather than an administrator or the account's creation.
    bool passwordSetByUser = false;
};

// One change of an instance's signed-in state. When the back end refused the session that just ended (the
// account disabled or deleted, the session revoked or expired), `endedBy` says why ("user-disabled",
// "user-not-found", "user-token-expired") and `endedUid` names the account; a sign-out asked for carries
// neither.
struct IdentityStateChange
{
    std::optional<IdentityUser> user;
    std::optional<PlatformError> endedBy;
    QString endedUid;
};

// The identity service of one instance: accounts by e-mail and password, the signed-in account of this
// instance, its state stream and id token. Errors carry the identity codes: "user-not-found",
// "wrong-password", "invalid-credential", "invalid-email", "missing-email", "user-disabled",
// "too-many-requests", "email-already-in-use", "weak-password", "invalid-password", "requires-recent-login",
// "user-token-expired", "operation-not-allowed", "network-request-failed", "web-context-cancelled",
// "account-exists-with-different-credential".
class IdentityService
{
public:
    using AuthStateListener = std::function<void(const std::optional<IdentityUser> &)>;
    using AuthStateChangeListener = std::function<void(const IdentityStateChange &)>;

    virtual ~IdentityService() = default;

    // The signed-in account of this instance, or none.
    virtual std::optional<IdentityUser> currentUser() const = 0;
    // Calls the listener with the current state on the next turn of the event loop, then after every sign-in,
    // sign-out and change of the signed-in account, on the thread of the service. Whenever the service
    // learns that the back end no longer accepts its session (at any token refresh, whoever asked for it),
    // it ends that session and the change says why.
    virtual ServiceSubscription listenAuthStateChanges(AuthStateChangeListener listener) = 0;
    // The same stream, the signed-in account only.
    ServiceSubscription listenAuthState(AuthStateListener listener)
    {
        return listenAuthStateChanges(
            [listener = std::move(listener)](const IdentityStateChange &change) { listener(change.user); });
    }

    // A digest that names this instance's current session without revealing its token, or none when
    // signed out. A record that stores it can later be checked against the session it was made in.
    virtual std::optional<QString> sessionBinding() const = 0;

    // Asks the back end about the signed-in session (one look-up of the session and its account). Signed out:
    // not accepted. A service without such a look-up answers accepted, nothing known of the password.
    virtual QCoro::Task<PlatformResult<SessionStanding>> sessionStanding();

    // Creates an account and signs it in on this instance.
    virtual QCoro::Task<PlatformResult<IdentityUser>> createUserWithEmailAndPassword(QString email,
                                                                                     QString password) = 0;
    virtual QCoro::Task<PlatformResult<IdentityUser>> signInWithEmailAndPassword(QString email,
                                                                                 QString password) = 0;
    // OAuth 2.0 authorization code with PKCE through the system browser; "operation-not-allowed" when no
    // client id is configured. Google's word for its address links only an account that proved it; an account
    // holding the address unproved is replaced (without a profile) or becomes Google's alone, its password and
    // its other sessions gone.
    virtual QCoro::Task<PlatformResult<IdentityUser>> signInWithGoogle() = 0;
    virtual QCoro::Task<PlatformResult<void>> signOut() = 0;

    // A signed token naming the signed-in account and its session, valid for one hour. A forced refresh
    // checks the account against the back end again (deleted, disabled, session revoked or expired) and
    // issues a new token; a back end that does not answer gives "network-request-failed" and keeps the
    // session.
    virtual QCoro::Task<PlatformResult<QString>> getIdToken(bool forceRefresh = false) = 0;

    // Records a password-reset request for the account; the back-end console shows open requests to the
    // operator, who sets a new password.
    virtual QCoro::Task<PlatformResult<void>> sendPasswordResetEmail(QString email) = 0;
    // Sends a one-time code to the signed-in account's e-mail; entering it with verifyEmail marks the address
    // verified. Already verified: nothing is sent. Errors: "no-current-user", "too-many-requests"; a service
    // without the operation answers "operation-not-allowed".
    virtual QCoro::Task<PlatformResult<void>> sendEmailVerification();
    // Checks the code last sent to the signed-in account's e-mail; a right one marks the address verified
    // (the account as currentUser() gives it changes) and cannot be used again. Errors: "no-current-user",
    // "invalid-verification-code", "expired-verification-code" (send a new one), "too-many-requests".
    virtual QCoro::Task<PlatformResult<void>> verifyEmail(QString code);
    // The accounts that decide the signed-in applicant's sign-up (the administrators of the school it applied
    // to, or the operator's accounts for a school owner), by uid only: the applicant never reads their
    // profiles. None for an account that is not a pending applicant with a verified e-mail.
    virtual QCoro::Task<PlatformResult<QStringList>> signupDeciders();

    // Changes the signed-in account's password; needs a sign-in within the last five minutes.
    virtual QCoro::Task<PlatformResult<void>> updatePassword(QString newPassword) = 0;
    // Deletes the signed-in account and signs it out; needs a recent sign-in.
    virtual QCoro::Task<PlatformResult<void>> deleteCurrentUser() = 0;
    // Takes back the Google sign-in that just happened on this instance and signs out: the Google link it
    // added to an existing account is removed (with the verified mark it set on an account that had not
    // proved its address), and the account it created is deleted when `deleteCreatedAccount` is set. No
    // other account is ever deleted.
    virtual QCoro::Task<PlatformResult<void>> undoGoogleSignIn(bool deleteCreatedAccount) = 0;

    // Disables (or enables again) another account on behalf of the signed-in administrator. The back end
    // decides on this instance's live session and the "users" profiles of both accounts: the operator may
    // change any account but their own; an approved school administrator only accounts of their own school
    // whose profile does not make them the operator. Disabling ends the account's sessions everywhere.
    // Errors: "no-current-user", "permission-denied", "user-not-found"; a service without the operation
    // answers "operation-not-allowed".
    virtual QCoro::Task<PlatformResult<void>> setAccountDisabled(QString uid, bool disabled);

    // The addresses the identity holds as proved for these accounts (lower-cased, by uid), for the links of
    // the school each account's profile names: an account's e-mail once it has verified it with its code, or
    // once the office of that school made the account (createSchoolAccount) while its profile is still that
    // school's. The back end decides on this instance's live session and the "users" profiles, as
    // setAccountDisabled does: the operator learns any account's, an approved school administrator those of
    // their own school's accounts, everyone their own. Accounts left out are unknown, not the caller's to
    // learn, or without a proved address. At most kProvedEmailsPageSize uids a call ("invalid-argument"
    // past it). Errors: "no-current-user", "user-token-expired"; a service without the operation answers
    // "operation-not-allowed".
    virtual QCoro::Task<PlatformResult<std::map<QString, QString>>> provedEmails(QStringList uids);
    static constexpr int kProvedEmailsPageSize = 500;
    // An account the signed-in administrator makes for `schoolId` (the operator for any school; an approved
    // school administrator for their own) under `uid`, whose "users" profile naming that school the office has
    // written just before: the back end makes the account only beside it ("failed-precondition" without it),
    // so that no purge or sign-up finds the account without its profile. Answers the uid. No one is signed in
    // with it. The office's word for the address it typed counts for that school's links only (provedEmails),
    // never as the account's verified address: sign-up anywhere still asks for the code sent to it. An address
    // held by an account that never proved it and has no profile is taken over. The caller is decided before
    // the password is hashed. Errors: "permission-denied", "email-already-in-use", "invalid-email",
    // "weak-password"; a service without the operation answers "operation-not-allowed".
    virtual QCoro::Task<PlatformResult<QString>> createSchoolAccount(QString email, QString password, QString schoolId,
                                                                     QString uid);
    // The uid of the account whose identity holds `email` as proved (as provedEmails answers it), for the
    // signed-in operator only; none when no account holds it, or holds it unproved. Never a profile's e-mail.
    // Errors: "no-current-user", "permission-denied"; a service without the operation answers
    // "operation-not-allowed".
    virtual QCoro::Task<PlatformResult<std::optional<QString>>> provedAccount(QString email);

    // Deletes another account on behalf of the signed-in operator. The back end decides on this instance's
    // live session and the caller's "users" profile: only the operator may, and never their own account.
    // The account's sessions end everywhere. Errors: "no-current-user", "permission-denied",
    // "user-not-found"; a service without the operation answers "operation-not-allowed".
    virtual QCoro::Task<PlatformResult<void>> deleteAccount(QString uid);

    // Sets another account's password on behalf of the signed-in operator, decided as deleteAccount is:
    // only the operator may, never on their own account. The new password must pass the password policy;
    // the account's sessions end everywhere. Errors as deleteAccount, plus the policy's "weak-password".
    virtual QCoro::Task<PlatformResult<void>> setAccountPassword(QString uid, QString newPassword);

    // A named instance over the same accounts with its own session, kept in memory only: managing other
    // accounts through it never changes the signed-in account of this instance. The same name gives the
    // same instance for the whole run.
    virtual std::shared_ptr<IdentityService> secondaryInstance(const QString &name) = 0;
};

} // namespace veltra::platform
