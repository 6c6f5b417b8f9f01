#pragma once

#include "sqlite_connection.h"

#include "veltra/platform/identity.h"

#include <QByteArray>

#include <optional>
#include <vector>

namespace veltra::platform::detail {

// One identity account as the back end stores it.
struct AccountRecord
{
    QString uid;
    QString email;
    QByteArray passwordHash; // empty for accounts without a password (Google only)
    QString displayName;
    QString photoUrl;
    QStringList providerIds;
    QString googleSubject;
    bool disabled = false;
    qint64 createdAt = 0;
    qint64 lastSignInAt = 0;

    IdentityUser toUser() const;
};

struct SessionRecord
{
    QString uid;
    qint64 authenticatedAt = 0;
    qint64 createdAt = 0;
    qint64 lastUsedAt = 0;
};

// The limits that a sign-in attempt passes before its password is checked.
struct SignInLimits
{
    int maxEmailFailures = 5;
    qint64 windowMicros = 15LL * 60 * 1000000;
    int installationFreeFailures = 10;
};

struct SignInGate
{
    bool allowed = false;
    // The row that counts this attempt against the installation (removed again when it succeeds).
    qint64 installationAttempt = 0;
};

struct ResetRequestRecord
{
    qint64 id = 0;
    QString email;
    QString uid;
    qint64 requestedAt = 0;
};

// The identity tables of the shared back-end database and the operations on them. Times are microseconds
// since the epoch. Session and reset tokens are stored only as their SHA-256 digests.
class AccountStore
{
public:
    PlatformResult<void> open(const QString &databasePath);
    bool isOpen() const { return m_db.isOpen(); }

    PlatformResult<std::optional<AccountRecord>> findByEmail(const QString &email);
    PlatformResult<std::optional<AccountRecord>> findByUid(const QString &uid);
    PlatformResult<std::optional<AccountRecord>> findByGoogleSubject(const QString &subject);
    PlatformResult<std::vector<AccountRecord>> allAccounts();
    // Fails with "email-already-in-use" when another account has the e-mail.
    PlatformResult<void> insert(const AccountRecord &account);
    PlatformResult<void> update(const AccountRecord &account);
    PlatformResult<void> remove(const QString &uid);

    // A new session of the account; answers the session token (the stored digest never leaves here).
    PlatformResult<QString> createSession(const QString &uid, qint64 authenticatedAt);
    // The live session of the token. A session idle longer than the idle limit or older than the age limit
    // is removed here and reads as none.
    PlatformResult<std::optional<SessionRecord>> findSession(const QString &token);
    // The same, by the token's digest (the "sid" of the id tokens).
    PlatformResult<std::optional<SessionRecord>> findSessionByDigest(const QString &digest);
    PlatformResult<void> touchSession(const QString &token, qint64 at);
    // The session of that token as the access checks see it; `accepted` false when it is gone.
    PlatformResult<std::optional<SessionStanding>> sessionStanding(const QString &token);
    // Notes that the account's password was set now, by the account itself (`byUser`) or by someone else.
    PlatformResult<void> recordPasswordSet(const QString &uid, bool byUser);
    PlatformResult<void> removeSession(const QString &token);
    // Removes every session of the account except the one of `keepToken` (none kept when empty).
    PlatformResult<void> removeSessionsOf(const QString &uid, const QString &keepToken = {});

    // In one transaction: refuses when the e-mail has reached its failures within the window, or the
    // installation is inside its back-off; otherwise records the attempt as a failure of both.
    PlatformResult<SignInGate> openSignInAttempt(const QString &email, const QString &installation, qint64 now,
                                                 const SignInLimits &limits);
    // A right password: the e-mail's failures are forgiven and the attempt no longer counts against the
    // installation.
    PlatformResult<void> closeSucceededSignIn(const QString &email, qint64 installationAttempt);

    PlatformResult<qint64> attemptsSince(const QString &email, const QString &kind, qint64 since);
    PlatformResult<void> recordAttempt(const QString &email, const QString &kind, qint64 at);
    PlatformResult<void> clearAttempts(const QString &email, const QString &kind);

    PlatformResult<void> addResetRequest(const QString &email, const QString &uid, qint64 at);
    PlatformResult<std::vector<ResetRequestRecord>> openResetRequests();
    PlatformResult<void> closeResetRequests(const QString &uid, qint64 at);

    // An administrator's change of another account's disabled flag, decided here on the caller's live
    // session (`sessionToken`) and the "users" profiles that the document tables of the same database keep
    // for both accounts, in one transaction. Disabling removes the account's sessions. Refusals:
    // "user-token-expired" (no live session), "user-disabled" (the caller's account),
    // "permission-denied", "user-not-found" (no account has `targetUid`).
    PlatformResult<void> administerDisabled(const QString &sessionToken, const QString &targetUid, bool disabled);
    // The operator's deletion of another account, decided the same way: only a caller whose profile makes
    // them the operator (role "superadmin") may, never on their own account. The account goes with its
    // sessions, reset requests and password history.
    PlatformResult<void> administerDeletion(const QString &sessionToken, const QString &targetUid);
    // The operator's setting of another account's password hash, decided as the deletion is. The account's
    // sessions end; the change counts as set by someone else.
    PlatformResult<void> administerPassword(const QString &sessionToken, const QString &targetUid,
                                            const QByteArray &passwordHash);

    // The secret that signs id tokens, created on first use and shared through the database.
    PlatformResult<QByteArray> signingSecret();

    SqliteConnection &connection() { return m_db; }

private:
    // The operator check of administerDeletion and administerPassword, inside the caller's transaction.
    PlatformResult<void> checkOperatorOver(const QString &sessionToken, const QString &targetUid,
                                           const QString &ownAccountRefusal);
    // The account's rows, inside the caller's transaction.
    PlatformResult<void> removeRows(const QString &uid);

    SqliteConnection m_db;
};

QString normalizedEmail(const QString &email);
bool isValidEmail(const QString &email);
QString tokenDigest(const QString &token);
// The digest that binds a record to the session of the token; unlike tokenDigest it is not a key of any
// table, so reading the database does not give it.
QString sessionBindingDigest(const QString &token);
// 32 random bytes, base64url without padding.
QString randomToken();

// Id tokens: "<header>.<claims>.<signature>", base64url parts, HMAC-SHA-256 over the first two. "sid" names
// the session (the digest of its token).
QString signIdToken(const QByteArray &secret, const QString &uid, const QString &email, qint64 issuedAtSeconds,
                    qint64 expiresAtSeconds, qint64 authTimeSeconds, const QString &sessionDigest);

struct IdTokenClaims
{
    QString uid;
    QString sessionDigest;
};
// The claims of a token that is well formed, correctly signed, issued by this back end and not expired at
// `nowSeconds`.
PlatformResult<IdTokenClaims> verifyIdToken(const QByteArray &secret, const QString &token, qint64 nowSeconds);

} // namespace veltra::platform::detail
