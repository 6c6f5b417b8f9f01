#pragma once

#include "veltra/platform/platform_error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace veltra::platform {

struct IdentityUser;
struct SessionStanding;

// One identity account as a back end stores it.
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
// Nothing locks an account out: failures slow down the origin they come from (an installation, or the peer
// address the server sees), per account and overall. Only checked wrong passwords are failures; an attempt
// whose password is still being checked is "in flight".
struct SignInLimits
{
    // Failed sign-ins of one account (from anywhere) within the window after which no origin gets free
    // failures against it.
    int maxEmailFailures = 5;
    qint64 windowMicros = 15LL * 60 * 1000000;
    // Failed sign-ins of one origin (any account) that pass freely; after them every attempt from it waits
    // 1, 2, 4, ... seconds (at most the window) after its last failure.
    int installationFreeFailures = 10;
    // The same for one account from one origin.
    int pairFreeFailures = 3;
    // An attempt not decided within this long (its program ended) no longer counts as in flight.
    qint64 inFlightMicros = 30LL * 1000000;
};

struct SignInGate
{
    // The password may be checked now.
    bool allowed = false;
    // Not yet: attempts of the same origin in flight could use up its free failures; ask again once they
    // are decided.
    bool waiting = false;
    // The rows that mark this attempt in flight for the origin, and for the account from that origin.
    qint64 installationAttempt = 0;
    qint64 pairAttempt = 0;
    // The row that marks it in flight for the account (from any origin).
    qint64 accountAttempt = 0;
};

struct ResetRequestRecord
{
    qint64 id = 0;
    QString email;
    QString uid;
    qint64 requestedAt = 0;
};

// The e-mail check of one account: the digest of the code last sent, until when it holds, and when the
// address was verified (0: not yet). A code is used once: its digest is cleared when it is taken.
struct EmailCheckRecord
{
    QString uid;
    QString email;
    QString codeDigest;
    qint64 expiresAt = 0;
    qint64 verifiedAt = 0;
};

// The office's word for the address of an account it made: it counts for the links of that school only, and
// only while the account's profile is that school's. It is never the account's own proof of the address (a
// code): sign-up, and every school but this one, still ask for that.
struct OfficeConfirmationRecord
{
    QString uid;
    QString email;
    QString schoolId;
    qint64 confirmedAt = 0;
};

// What a store keeps, but its attempt counters: for moving the accounts of one store into another.
struct AccountsExport
{
    struct Session
    {
        QString tokenDigest;
        SessionRecord record;
    };
    struct PasswordSet
    {
        QString uid;
        qint64 setAt = 0;
        bool byUser = false;
    };
    struct ResetRequest
    {
        ResetRequestRecord record;
        std::optional<qint64> handledAt;
    };
    std::vector<AccountRecord> accounts;
    std::vector<Session> sessions;
    std::vector<PasswordSet> passwordSets;
    std::vector<ResetRequest> resetRequests;
    QByteArray signingSecret; // empty when none was made yet
};

// The identity tables of a back end and the operations on them, whatever keeps them: the embedded back
// end's SQLite file or the shared server's PostgreSQL database. Times are microseconds since the epoch.
// Session and reset tokens are stored only as their SHA-256 digests. The rules (session expiry, sign-in
// limits, who may administer which account) are decided here once; a store gives the statements.
class AccountStore
{
public:
    virtual ~AccountStore();

    virtual PlatformResult<std::optional<AccountRecord>> findByEmail(const QString &email) = 0;
    virtual PlatformResult<std::optional<AccountRecord>> findByUid(const QString &uid) = 0;
    virtual PlatformResult<std::optional<AccountRecord>> findByGoogleSubject(const QString &subject) = 0;
    virtual PlatformResult<std::vector<AccountRecord>> allAccounts() = 0;
    // Fails with "email-already-in-use" when another account has the e-mail.
    virtual PlatformResult<void> insert(const AccountRecord &account) = 0;
    virtual PlatformResult<void> update(const AccountRecord &account) = 0;
    // The account goes with its sessions, reset requests and password history.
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
    // The same, by the session's digest (the "sid" of the id tokens).
    PlatformResult<std::optional<SessionStanding>> sessionStandingByDigest(const QString &digest);
    // Notes that the account's password was set now, by the account itself (`byUser`) or by someone else.
    virtual PlatformResult<void> recordPasswordSet(const QString &uid, bool byUser) = 0;
    PlatformResult<void> removeSession(const QString &token);
    // Removes every session of the account except the one of `keepToken` (none kept when empty).
    PlatformResult<void> removeSessionsOf(const QString &uid, const QString &keepToken = {});

    // In one transaction: refuses when the origin (`installation`: an installation id or a peer address) is
    // inside its back-off, overall or for this e-mail, or when the account itself is past its failures
    // (from any origin, a new one included) and inside its back-off; answers `waiting` while the attempts of that origin in
    // flight, were they all wrong, would use up its free failures; otherwise marks the attempt in flight.
    // Attempts in flight are never failures themselves, so right passwords at once all pass, while wrong
    // ones cannot pass the free failures together.
    PlatformResult<SignInGate> openSignInAttempt(const QString &email, const QString &installation, qint64 now,
                                                 const SignInLimits &limits);
    // The outcome of an allowed attempt: it is no longer in flight; a wrong password is a failure of the
    // e-mail, the origin and the pair at `now`; a right one forgives the e-mail's failures; an undecided one
    // (the check could not be made) changes nothing else.
    enum class SignInOutcome { rightPassword, wrongPassword, undecided };
    PlatformResult<void> closeSignInAttempt(const QString &email, const QString &installation, const SignInGate &gate,
                                            SignInOutcome outcome, qint64 now);

    // In one transaction: whether one more attempt of that kind (a sign-up, a code sent) may go from the
    // origin now. `freeAttempts` within the window go at once; after them each waits 1, 2, 4, ... seconds (at
    // most the window) after the origin's last one. An attempt that goes is counted; a refused one is not.
    PlatformResult<bool> admitOriginAttempt(const QString &kind, const QString &origin, qint64 now, int freeAttempts,
                                            qint64 windowMicros);
    // Removes the accounts that never proved their address: unclaimed (isUnclaimed) when made before
    // `createdBefore`, and without a code that still holds at `now`. Answers how many went.
    PlatformResult<int> removeUnclaimed(qint64 createdBefore, qint64 now);

    virtual PlatformResult<qint64> attemptsSince(const QString &email, const QString &kind, qint64 since) = 0;
    // Records the attempt; entries older than a day no longer count for any limit and go.
    virtual PlatformResult<void> recordAttempt(const QString &email, const QString &kind, qint64 at) = 0;
    virtual PlatformResult<void> clearAttempts(const QString &email, const QString &kind) = 0;

    // Whether the account has verified `email` (a verification of an earlier address does not count).
    PlatformResult<bool> emailVerified(const QString &uid, const QString &email);
    // Whether the account holds its e-mail without having shown that it receives it: not verified, made
    // before `createdBefore` (microseconds) or by an office, and without a "users" profile in the same
    // database (an office that removed the profile of an account it made leaves the address to its owner); or
    // not verified and without any way in (no password, no Google subject), whatever its profile.
    PlatformResult<bool> isUnclaimed(const AccountRecord &account, qint64 createdBefore);
    // The address the account holds as proved for the links of the school its "users" profile names
    // (lower-cased): its e-mail once verified with a code (or by the operator's console, or Google), or once
    // the office of that same school confirmed it when it made the account. None otherwise.
    PlatformResult<std::optional<QString>> provedEmail(const QString &uid);
    // For an account an office made, whose address an earlier release marked verified on the office's word
    // (no code was ever sent): the mark becomes the office's confirmation for `schoolId`. Answers whether it
    // changed anything.
    PlatformResult<bool> keepOfficeWordOnly(const QString &uid, const QString &schoolId);
    // Marks the address verified without a code (accounts the operator makes, Google's verified e-mail).
    PlatformResult<void> markEmailVerified(const QString &uid, const QString &email);

    // What a Google sign-in did to the accounts of its address.
    enum class GoogleClaim {
        none,    // the account of that Google subject signed in
        created, // a new account (in place of one that never proved the address and has no profile)
        linked,  // an account that had proved the address gained Google
        claimed, // an account with a profile that never proved the address became Google's: its password and
                 // sessions went, and the address is marked verified
    };
    struct GoogleClaimResult
    {
        AccountRecord account;
        GoogleClaim claim = GoogleClaim::none;
    };
    // In one transaction, the account a Google credential signs in to: the account of `subject`; else, with
    // Google's word for `email` (`emailVerified`), the account holding that address, by the rule of
    // GoogleClaim; else `fresh` (its uid and times kept) is made. An address held by an account of another
    // Google subject, or one Google does not vouch for, is "account-exists-with-different-credential" (the
    // message is the address); a disabled account is "user-disabled", changed in nothing.
    PlatformResult<GoogleClaimResult> claimForGoogle(const QString &subject, const QString &email, bool emailVerified,
                                                     const AccountRecord &fresh);
    // Takes back what a linking or claiming Google sign-in added: the subject, Google as a provider and, for
    // a claim, the verified mark it set. An account left with no way in holds its address for no one
    // (isUnclaimed).
    PlatformResult<void> undoGoogleClaim(const QString &uid, GoogleClaim claim);
    // Keeps the digest of a newly sent code in place of any earlier one; the code itself is never stored.
    PlatformResult<void> keepEmailCode(const QString &uid, const QString &email, const QString &code,
                                       qint64 expiresAt);
    // In one transaction: refuses with "too-many-requests" after `maxWrongCodes` wrong codes of the e-mail
    // within `windowMicros` (a new code does not reset them); a code that is not the one last sent for this
    // account and e-mail, or was used already, is "invalid-verification-code" and counts as wrong; a right
    // one past its expiry is "expired-verification-code". A right code in time marks the address verified
    // and is used up.
    PlatformResult<void> takeEmailCode(const QString &uid, const QString &email, const QString &code, qint64 now,
                                       int maxWrongCodes, qint64 windowMicros);

    virtual PlatformResult<void> addResetRequest(const QString &email, const QString &uid, qint64 at) = 0;
    virtual PlatformResult<std::vector<ResetRequestRecord>> openResetRequests() = 0;
    virtual PlatformResult<void> closeResetRequests(const QString &uid, qint64 at) = 0;

    // An administrator's change of another account's disabled flag, decided here on the caller's live
    // session (`sessionToken`) and the "users" profiles that the document tables of the same database keep
    // for both accounts, in one transaction. Disabling removes the account's sessions. Refusals:
    // "user-token-expired" (no live session), "user-disabled" (the caller's account),
    // "permission-denied", "user-not-found" (no account has `targetUid`).
    PlatformResult<void> administerDisabled(const QString &sessionToken, const QString &targetUid, bool disabled);
    // The proved addresses of these accounts that the caller behind `sessionToken` may learn (see
    // IdentityService::provedEmails), decided on its live session and the "users" profiles.
    PlatformResult<std::map<QString, QString>> administeredProvedEmails(const QString &sessionToken,
                                                                         const QStringList &uids);
    // The account whose proved address (provedEmail) is `email`, for the operator behind `sessionToken` only.
    PlatformResult<std::optional<QString>> administeredProvedAccount(const QString &sessionToken, const QString &email);
    // An administrator making an account for a school in one transaction: the caller behind `sessionToken`
    // must be the operator or an approved, active administrator of `schoolId`; the account's "users" profile
    // (under `account.uid`, written by the office just before) must be there and name that school, so that the
    // account is never without it ("failed-precondition" otherwise); an address held by an unclaimed account
    // (isUnclaimed at `unclaimedBefore`) is taken over, any other held address is "email-already-in-use". The
    // account is stored with the office's confirmation of its address for that school (never its verified
    // mark). `account.uid` and `account.createdAt` are kept as given.
    PlatformResult<void> administerAccountCreation(const QString &sessionToken, const AccountRecord &account,
                                                   const QString &schoolId, qint64 unclaimedBefore);
    // The caller checks of administerAccountCreation and administerPassword alone, answered before the
    // password is hashed: a caller who may not make the change costs no hash. The change itself decides again.
    PlatformResult<void> checkAccountCreation(const QString &sessionToken, const QString &schoolId);
    PlatformResult<void> checkPasswordAdministration(const QString &sessionToken, const QString &targetUid);
    // The operator's deletion of another account, decided the same way: only a caller whose profile makes
    // them the operator (role "superadmin") may, never on their own account.
    PlatformResult<void> administerDeletion(const QString &sessionToken, const QString &targetUid);
    // The operator's setting of another account's password hash, decided as the deletion is. The account's
    // sessions end; the change counts as set by someone else.
    PlatformResult<void> administerPassword(const QString &sessionToken, const QString &targetUid,
                                            const QByteArray &passwordHash);

    // The secret that signs id tokens, created on first use and shared through the database.
    PlatformResult<QByteArray> signingSecret();

    // Everything but the attempt counters ("operation-not-allowed" where a store cannot give it).
    virtual PlatformResult<AccountsExport> exportAll();

protected:
    // The statements of `work` in one transaction, rolled back when it fails. Not nested.
    virtual PlatformResult<void> transaction(const std::function<PlatformResult<void>()> &work) = 0;
    // Inside a transaction: waits for other sign-in attempts of the e-mail or the installation to finish
    // (a store whose transactions exclude each other has nothing to do).
    virtual PlatformResult<void> lockSignInAttempts(const QString &email, const QString &installation);

    struct StandingRow
    {
        bool disabled = false;
        qint64 passwordSetAt = 0; // microseconds; the account's creation when never set
        bool passwordSetByUser = false;
        qint64 lastUsedAt = 0;
        qint64 createdAt = 0;
    };
    struct InstallationFailures
    {
        qint64 count = 0;
        qint64 lastAt = 0;
    };

    virtual PlatformResult<void> insertSession(const QString &digest, const QString &uid, qint64 authenticatedAt,
                                               qint64 now) = 0;
    virtual PlatformResult<std::optional<SessionRecord>> sessionRow(const QString &digest) = 0;
    // The session joined with its account and the account's password record; none when the session is gone.
    virtual PlatformResult<std::optional<StandingRow>> standingRow(const QString &digest) = 0;
    virtual PlatformResult<void> touchSessionRow(const QString &digest, qint64 at) = 0;
    virtual PlatformResult<void> removeSessionRow(const QString &digest) = 0;
    // Every session of the account but the one of `keepDigest` (none kept when empty).
    virtual PlatformResult<void> removeSessionRowsOf(const QString &uid, const QString &keepDigest) = 0;
    virtual PlatformResult<InstallationFailures> installationFailuresSince(const QString &installation,
                                                                           qint64 since) = 0;
    // Records the attempt (rows before `pruneBefore` go) and answers its row id.
    virtual PlatformResult<qint64> recordInstallationAttempt(const QString &installation, qint64 at,
                                                             qint64 pruneBefore) = 0;
    virtual PlatformResult<void> removeInstallationAttempt(qint64 id) = 0;
    virtual PlatformResult<void> setDisabledRow(const QString &uid, bool disabled) = 0;
    // insert(), inside the caller's transaction (the address is known to be free there).
    virtual PlatformResult<void> insertAccountRow(const AccountRecord &account) { return insert(account); }
    // The account's rows, inside the caller's transaction.
    virtual PlatformResult<void> removeAccountRows(const QString &uid) = 0;
    virtual PlatformResult<std::optional<EmailCheckRecord>> emailCheckRow(const QString &uid) = 0;
    // Inserts or replaces the account's row.
    virtual PlatformResult<void> putEmailCheckRow(const EmailCheckRecord &record) = 0;
    virtual PlatformResult<std::optional<OfficeConfirmationRecord>> officeConfirmationRow(const QString &uid) = 0;
    // Inserts or replaces the account's row.
    virtual PlatformResult<void> putOfficeConfirmationRow(const OfficeConfirmationRecord &record) = 0;
    // The stored JSON text of the account's "users" profile in the same database; empty when there is none.
    virtual PlatformResult<QString> profileText(const QString &uid) = 0;
    // Keeps `candidate` as the token-signing secret unless one is kept already; answers the kept one.
    virtual PlatformResult<QByteArray> keepSigningSecret(const QByteArray &candidate) = 0;

private:
    // The caller's live, enabled account behind `sessionToken`, inside the caller's transaction.
    PlatformResult<QString> administeringCaller(const QString &sessionToken);
    // That account's uid and the stored text of its profile (empty when it has none).
    struct AdministeringCaller
    {
        QString uid;
        QString profile;
    };
    PlatformResult<AdministeringCaller> administeringCallerWithProfile(const QString &sessionToken);
    // The operator check of administerDeletion and administerPassword, inside the caller's transaction.
    PlatformResult<void> checkOperatorOver(const QString &sessionToken, const QString &targetUid,
                                           const QString &ownAccountRefusal);
    PlatformResult<void> checkTargetExists(const QString &targetUid);
    // The administration check of administerDisabled and administerDeletion (`deletion`), inside the caller's
    // transaction: the caller may administer the target's account, and the account exists.
    PlatformResult<void> checkAdministration(const QString &sessionToken, const QString &targetUid, bool deletion);
};

// The accounts of the embedded back end in its SQLite file (created with its folder when missing).
PlatformResult<std::shared_ptr<AccountStore>> openSqliteAccountStore(const QString &databasePath);

} // namespace veltra::platform
