/*
 * Builds sessions, proof of addresses, Google sign-in, throttling of attempts and the purge of
 * unclaimed accounts out of single-row calls, and supplies the token and digest helpers they
 * share. A session token leaves createSession in clear once, and rows are found by its SHA-256
 * digest afterwards. Claims, codes and sign-in gates each read and write inside one transaction; a
 * refusal that must not fail that transaction is carried out of it in a separate variable. Clock
 * times are in microseconds, while id tokens count in seconds.
 */
#include "veltra/platform/account_store.h"

#include "identity_tokens.h"

#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/platform/embedded_identity.h"
#include "veltra/platform/identity.h"
#include "veltra/platform/password_hashing.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>

#include <sodium.h>

#include <algorithm>

namespace veltra::platform {

namespace {

constexpr qint64 kAccountStoreMicros = 1000000;

// The URL alphabet without padding, which tokens and the three parts of an id token both need.
QByteArray base64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Either limit is enough to end a session. The first runs from the last use and the second from
// creation, so constant use cannot carry a session past its greatest age. A session exactly at a
// limit still holds.
bool sessionOutlived(qint64 now, qint64 lastUsedAt, qint64 createdAt)
{
    return now - lastUsedAt > EmbeddedIdentityService::kSessionIdleSeconds * kAccountStoreMicros
        || now - createdAt > EmbeddedIdentityService::kSessionMaxAgeSeconds * kAccountStoreMicros;
}

} // namespace

// The password hash and the Google subject are left behind, so neither leaves the store with the
// user.
IdentityUser AccountRecord::toUser() const
{
    return IdentityUser {uid, email, displayName, photoUrl, providerIds, disabled};
}

AccountStore::~AccountStore() = default;

// For callers outside a transaction. Methods already in one call removeAccountRows themselves.
PlatformResult<void> AccountStore::remove(const QString &uid)
{
    return transaction([&]() -> PlatformResult<void> { return removeAccountRows(uid); });
}

// The caller gets the only clear copy of the token, as just its digest is stored. The time of
// authentication is passed separately from the time of creation, so a new session can carry an
// earlier sign-in.
PlatformResult<QString> AccountStore::createSession(const QString &uid, qint64 authenticatedAt)
{
    const QString token = detail::randomToken();
    const qint64 now = Clock::instance().nowMicros();
    if (auto done = insertSession(detail::tokenDigest(token), uid, authenticatedAt, now); !done) {
        return std::unexpected(done.error());
    }
    return token;
}

PlatformResult<std::optional<SessionRecord>> AccountStore::findSession(const QString &token)
{
    return findSessionByDigest(detail::tokenDigest(token));
}

// Reading also cleans up: an outlived session is deleted and reported as absent, so callers need
// no test of age. If the deletion fails, they get that error and not the session.
PlatformResult<std::optional<SessionRecord>> AccountStore::findSessionByDigest(const QString &digest)
{
    auto session = sessionRow(digest);
    // An error and a missing row are both passed on unchanged.
    if (!session || !session->has_value()) {
        return session;
    }
    if (sessionOutlived(Clock::instance().nowMicros(), (*session)->lastUsedAt, (*session)->createdAt)) {
        if (auto removed = removeSessionRow(digest); !removed) {
            return std::unexpected(removed.error());
        }
        return std::optional<SessionRecord>();
    }
    return session;
}

PlatformResult<void> AccountStore::touchSession(const QString &token, qint64 at)
{
    return touchSessionRow(detail::tokenDigest(token), at);
}

PlatformResult<std::optional<SessionStanding>> AccountStore::sessionStanding(const QString &token)
{
    return sessionStandingByDigest(detail::tokenDigest(token));
}

// Judges a session without deleting it, unlike findSessionByDigest. A missing row is answered as a
// standing that is not accepted, so the optional returned here always has a value.
PlatformResult<std::optional<SessionStanding>> AccountStore::sessionStandingByDigest(const QString &digest)
{
    auto row = standingRow(digest);
    if (!row) {
        return std::unexpected(row.error());
    }
    SessionStanding standing;
    if (!row->has_value()) {
        standing.accepted = false;
        return std::optional(standing);
    }
    const StandingRow &r = **row;
    // Takes in the account's disabled flag as well as the session's age, so one row answers both
    // questions.
    standing.accepted = !r.disabled && !sessionOutlived(Clock::instance().nowMicros(), r.lastUsedAt, r.createdAt);
    // Scaled from microseconds to milliseconds: 5000000 becomes 5000.
    standing.passwordSetAt = r.passwordSetAt / 1000;
    standing.passwordSetByUser = r.passwordSetByUser;
    return std::optional(standing);
}

PlatformResult<void> AccountStore::removeSession(const QString &token)
{
    return removeSessionRow(detail::tokenDigest(token));
}

PlatformResult<void> AccountStore::removeSessionsOf(const QString &uid, const QString &keepToken)
{
    // An empty token must not be digested, because its digest would be an ordinary 64-character
    // text and no longer mean "keep none".
    return removeSessionRowsOf(uid, keepToken.isEmpty() ? QString() : detail::tokenDigest(keepToken));
}

// The mark belongs to one address, not to the account: after a change of address it no longer
// matches and the new one counts as unproved. An empty address is never verified.
PlatformResult<bool> AccountStore::emailVerified(const QString &uid, const QString &email)
{
    auto row = emailCheckRow(uid);
    if (!row) {
        return std::unexpected(row.error());
    }
    return row->has_value() && (*row)->verifiedAt > 0 && !email.isEmpty()
        && (*row)->email == detail::normalizedEmail(email);
}

// Tells whether an account holds its address without anyone having a claim to it, in which case
// sign-up or the purge may remove it. Callers delete on a true answer, so a lookup that fails must
// stay an error and not become either answer.
PlatformResult<bool> AccountStore::isUnclaimed(const AccountRecord &account, qint64 createdBefore)
{
    // Without a password or a Google subject, neither age nor profile protects the account; only a
    // verified address does.
    if (account.passwordHash.isEmpty() && account.googleSubject.isEmpty()) {
        // No one can sign in to it (a Google claim taken back): it holds the address for no one.
        auto verified = emailVerified(account.uid, account.email);
        if (!verified) {
            return std::unexpected(verified.error());
        }
        return !*verified;
    }
    // A young account gets time to prove its address. With createdBefore at 100, one created at
    // 100 is spared and one created at 99 is examined further.
    if (account.createdAt >= createdBefore) {
        // An account an office made never waits for a code of its own.
        auto confirmed = officeConfirmationRow(account.uid);
        if (!confirmed) {
            return std::unexpected(confirmed.error());
        }
        if (!confirmed->has_value()) {
            return false;
        }
    }
    auto verified = emailVerified(account.uid, account.email);
    if (!verified) {
        return std::unexpected(verified.error());
    }
    if (*verified) {
        return false;
    }
    auto profile = profileText(account.uid);
    if (!profile) {
        return std::unexpected(profile.error());
    }
    // A stored profile means that something hangs on the account, so it is kept even though its
    // address was never proved.
    return profile->isEmpty();
}

// Writes the mark with an empty code, so a pending code is given up. The time is at least 1
// because 0 stands for "not verified".
PlatformResult<void> AccountStore::markEmailVerified(const QString &uid, const QString &email)
{
    return putEmailCheckRow(
        EmailCheckRecord {uid, detail::normalizedEmail(email), {}, 0, std::max<qint64>(1, Clock::instance().nowMicros())});
}

// Finds or makes the account for a Google sign-in. A known subject wins over everything else; then
// the address decides between making a new account, linking to the existing one, replacing it or
// claiming it. The result names which of these happened, and undoGoogleClaim needs that to take it
// back.
PlatformResult<AccountStore::GoogleClaimResult> AccountStore::claimForGoogle(const QString &subject, const QString &email,
                                                                            bool emailVerified, const AccountRecord &fresh)
{
    const auto google = QString::fromLatin1(kGoogleProviderId);
    GoogleClaimResult result;
    // Starts as success. Refusals go in here while the transaction itself ends normally; an error
    // returned from the lambda means that the store failed.
    PlatformResult<void> verdict;
    auto done = transaction([&]() -> PlatformResult<void> {
        auto bySubject = findByGoogleSubject(subject);
        if (!bySubject) {
            return std::unexpected(bySubject.error());
        }
        // The address is not compared here, so the account is still found after the address on
        // either side has changed. A disabled account is returned too, with its flag in the
        // record.
        if (bySubject->has_value()) {
            result = GoogleClaimResult {**bySubject, GoogleClaim::none};
            return {};
        }
        const auto make = [&]() -> PlatformResult<void> {
            if (auto inserted = insertAccountRow(fresh); !inserted) {
                return inserted;
            }
            result = GoogleClaimResult {fresh, GoogleClaim::created};
            // The new account starts with its address proved only if Google vouched for it.
            if (emailVerified && !fresh.email.isEmpty()) {
                return markEmailVerified(fresh.uid, fresh.email);
            }
            return {};
        };
        // There is no address to match an existing account by, so a new one is made.
        if (email.isEmpty()) {
            return make();
        }
        auto byEmail = findByEmail(email);
        if (!byEmail) {
            return std::unexpected(byEmail.error());
        }
        if (!byEmail->has_value()) {
            return make();
        }
        AccountRecord account = **byEmail;
        // Two ways to a conflict: Google does not vouch for the address, or the account is already
        // tied to another subject. It must be another, since the search for this subject found
        // nothing.
        if (!emailVerified || !account.googleSubject.isEmpty()) {
            verdict = platformError(QStringLiteral("account-exists-with-different-credential"), email);
            return {};
        }
        if (account.disabled) {
            verdict = platformError(QStringLiteral("user-disabled"),
                                    QStringLiteral("The user account has been disabled by an administrator."));
            return {};
        }
        // The qualifier is needed, because the parameter of the same name hides the method here.
        auto proved = this->emailVerified(account.uid, account.email);
        if (!proved) {
            return std::unexpected(proved.error());
        }
        // Changes only the local copy; nothing is stored until one of the branches below updates
        // it.
        account.googleSubject = subject;
        if (!account.providerIds.contains(google)) {
            account.providerIds.append(google);
        }
        if (*proved) {
            // The account showed it receives the address: it is the same person's, and gains Google.
            result = GoogleClaimResult {account, GoogleClaim::linked};
            return update(account);
        }
        // The address was never proved by this account: whoever chose its password need not be its owner.
        auto profile = profileText(account.uid);
        if (!profile) {
            return std::unexpected(profile.error());
        }
        // The old rows must go before make() inserts the new account with the same address.
        if (profile->isEmpty()) {
            // Nothing hangs on it: it goes, as sign-up replaces an unclaimed account.
            if (auto removed = removeAccountRows(account.uid); !removed) {
                return removed;
            }
            return make();
        }
        // A profile hangs on it (an office made it): the owner of the address keeps it, and nobody else
        // keeps a way in.
        account.passwordHash.clear();
        // Replaces the list instead of adding to it, so the password provider goes together with
        // the hash cleared above.
        account.providerIds = QStringList {google};
        if (auto updated = update(account); !updated) {
            return updated;
        }
        // Sessions opened with the old password would otherwise outlive it.
        if (auto ended = removeSessionRowsOf(account.uid, QString()); !ended) {
            return ended;
        }
        result = GoogleClaimResult {account, GoogleClaim::claimed};
        return markEmailVerified(account.uid, account.email);
    });
    // A store failure is reported ahead of a refusal, since after a failure neither the verdict
    // nor the result can be relied on.
    if (!done) {
        return std::unexpected(done.error());
    }
    if (!verdict) {
        return std::unexpected(verdict.error());
    }
    return result;
}

// Takes back what claimForGoogle changed on an existing account. Nothing is undone when the
// account was already known by its subject or was newly created.
PlatformResult<void> AccountStore::undoGoogleClaim(const QString &uid, GoogleClaim claim)
{
    if (claim != GoogleClaim::linked && claim != GoogleClaim::claimed) {
        return {};
    }
    return transaction([&]() -> PlatformResult<void> {
        auto found = findByUid(uid);
        if (!found) {
            return std::unexpected(found.error());
        }
        if (!found->has_value()) {
            return {};
        }
        // A cleared password is not brought back. A claimed account therefore ends with no way in
        // and, once its mark is gone too, counts as unclaimed.
        AccountRecord unlinked = **found;
        unlinked.googleSubject.clear();
        unlinked.providerIds.removeAll(QString::fromLatin1(kGoogleProviderId));
        if (auto updated = update(unlinked); !updated) {
            return updated;
        }
        // A linked account had proved its address before Google came in, so its mark stays.
        if (claim != GoogleClaim::claimed) {
            return {};
        }
        // The mark this sign-in set goes with it.
        return putEmailCheckRow(EmailCheckRecord {uid, detail::normalizedEmail(unlinked.email), {}, 0, 0});
    });
}

// Stores the digest of the code, never the code itself. The time of verification is written as 0,
// so the address counts as unproved until takeEmailCode accepts the code.
PlatformResult<void> AccountStore::keepEmailCode(const QString &uid, const QString &email, const QString &code,
                                                 qint64 expiresAt)
{
    return putEmailCheckRow(
        EmailCheckRecord {uid, detail::normalizedEmail(email), detail::emailCodeDigest(uid, code), expiresAt, 0});
}

// Checks a code and, if it is right, turns it into the verified mark. Wrong codes are counted by
// address, so asking for a new code does not reset the count.
PlatformResult<void> AccountStore::takeEmailCode(const QString &uid, const QString &email, const QString &code,
                                                 qint64 now, int maxWrongCodes, qint64 windowMicros)
{
    static const QString kWrongCode = QStringLiteral("email-code");
    const QString address = detail::normalizedEmail(email);
    PlatformResult<void> verdict;
    auto done = transaction([&]() -> PlatformResult<void> {
        // Taken before the count is read, so that where the lock is real, parallel guesses cannot
        // all see the same low count.
        if (auto locked = lockSignInAttempts(address, address); !locked) {
            return locked;
        }
        auto wrong = attemptsSince(address, kWrongCode, now - windowMicros);
        if (!wrong) {
            return std::unexpected(wrong.error());
        }
        // Tested before the code is looked at, so at the limit even the right code is refused.
        // With a limit of 5, five wrong codes within the window block the sixth try.
        if (*wrong >= maxWrongCodes) {
            verdict = platformError(QStringLiteral("too-many-requests"),
                                    QStringLiteral("Too many wrong codes. Try again later."));
            return {};
        }
        auto row = emailCheckRow(uid);
        if (!row) {
            return std::unexpected(row.error());
        }
        // The address must match too, so a code sent to an earlier address cannot prove a new one.
        // An empty digest means that no code is pending.
        const bool right = row->has_value() && !(*row)->codeDigest.isEmpty() && (*row)->email == address
            && (*row)->codeDigest == detail::emailCodeDigest(uid, code);
        if (!right) {
            verdict = platformError(QStringLiteral("invalid-verification-code"),
                                    QStringLiteral("The verification code is not right."));
            // Ends the transaction as a success if the attempt is recorded, so the count is kept
            // even though the caller is refused through the verdict.
            return recordAttempt(address, kWrongCode, now);
        }
        // A right code that came too late is not counted as a wrong guess. One that expires
        // exactly now is already too late.
        if ((*row)->expiresAt <= now) {
            verdict = platformError(QStringLiteral("expired-verification-code"),
                                    QStringLiteral("The verification code has expired."));
            return {};
        }
        // Writing the mark also empties the digest, so the same code cannot be used twice.
        if (auto kept = putEmailCheckRow(EmailCheckRecord {uid, address, {}, 0, std::max<qint64>(1, now)}); !kept) {
            return kept;
        }
        return clearAttempts(address, kWrongCode);
    });
    if (!done) {
        return done;
    }
    return verdict;
}

// Locks nothing and reports success; with this version the gates have only their transaction to
// keep them apart.
PlatformResult<void> AccountStore::lockSignInAttempts(const QString &, const QString &)
{
    return {};
}

namespace {

// How long an origin waits after its last failure once past its free ones: 1 s, doubling, at most the window.
bool accountStoreBackingOff(qint64 failures, qint64 lastAt, int freeFailures, qint64 now, qint64 window)
{
    // The zero test matters when no failures are free: 0 is not less than 0, and an origin that
    // never failed would otherwise be made to wait.
    if (failures == 0 || failures < freeFailures) {
        return false;
    }
    // The cap on the exponent keeps the shift and the product within 64 bits.
    const qint64 steps = std::min<qint64>(failures - freeFailures, 30);
    // With 5 free failures, the fifth brings a wait of 1 s, the sixth 2 s and the eighth 8 s,
    // until the window is the smaller of the two.
    const qint64 wait = std::min<qint64>((qint64(1) << steps) * kAccountStoreMicros, window);
    return now - lastAt < wait;
}

} // namespace

namespace {

// The failures of one account from one origin are counted under a key of their own.
QString signInPairKey(const QString &installation, const QString &email)
{
    // The separator keeps different pairs apart: without it, "ab" with "c" and "a" with "bc" would
    // share one key.
    return installation + QLatin1Char('\x1f') + email;
}

// The failures of one account from every origin: their times, beside the count that a right password clears.
QString signInAccountKey(const QString &email)
{
    // These keys go through the same installation calls as plain origins, so a leading control
    // character of its own keeps each kind from mixing with the others.
    return QLatin1Char('\x1d') + email;
}

// The attempts of one kind from one origin (sign-ups, codes sent).
QString originAttemptKey(const QString &kind, const QString &origin)
{
    return QLatin1Char('\x1c') + kind + QLatin1Char('\x1f') + origin;
}

// The attempts of an origin (or a pair) still being checked are kept beside its failures, under this key.
QString signInFlightKey(const QString &key)
{
    // Put in front of a complete key, so it works alike for an origin, a pair and an account.
    return QLatin1Char('\x1e') + key;
}

// wait means "ask again once the running attempts are decided"; refuse means that the back-off has
// not run out.
enum class SignInVerdict { pass, wait, refuse };

// An origin inside its back-off is refused; one whose attempts in flight, were they all wrong, would reach
// its free failures lets them be decided first.
SignInVerdict signInVerdict(qint64 failures, qint64 lastFailureAt, qint64 inFlight, int freeFailures, qint64 now,
                            qint64 window)
{
    if (accountStoreBackingOff(failures, lastFailureAt, freeFailures, now, window)) {
        return SignInVerdict::refuse;
    }
    // With 5 free failures and 3 counted, one attempt in flight lets another in (4 is below 5),
    // but two make it wait. Past the free failures and after the back-off, attempts thus go one at
    // a time.
    if (inFlight > 0 && failures + inFlight >= freeFailures) {
        return SignInVerdict::wait;
    }
    return SignInVerdict::pass;
}

} // namespace

// Decides whether a password may be checked now, and if so notes the attempt as in flight. The
// account, its pair with the origin, and the origin itself must each pass. A caller that was
// allowed in has to hand the gate back to closeSignInAttempt.
PlatformResult<SignInGate> AccountStore::openSignInAttempt(const QString &email, const QString &installation,
                                                         qint64 now, const SignInLimits &limits)
{
    SignInGate gate;
    const QString pair = signInPairKey(installation, email);
    auto done = transaction([&]() -> PlatformResult<void> {
        if (auto locked = lockSignInAttempts(email, installation); !locked) {
            return locked;
        }
        const qint64 since = now - limits.windowMicros;
        // Has its own, separate horizon: an attempt that was never closed stops holding others up
        // after this time.
        const qint64 flightSince = now - limits.inFlightMicros;
        // This count is the one a right password clears. The rows under the account key, read
        // next, give only the time of the last failure, and are not cleared with it.
        auto failures = attemptsSince(email, QStringLiteral("sign-in"), since);
        if (!failures) {
            return std::unexpected(failures.error());
        }
        // An account past its failures (from anywhere) waits its back-off after its last failure, whatever the
        // origin: a new address gets no free attempt at it.
        const QString account = signInAccountKey(email);
        auto accountFailed = installationFailuresSince(account, since);
        if (!accountFailed) {
            return std::unexpected(accountFailed.error());
        }
        auto accountInFlight = installationFailuresSince(signInFlightKey(account), flightSince);
        if (!accountInFlight) {
            return std::unexpected(accountInFlight.error());
        }
        if (const SignInVerdict verdict = signInVerdict(*failures, accountFailed->lastAt, accountInFlight->count,
                                                        limits.maxEmailFailures, now, limits.windowMicros);
            verdict != SignInVerdict::pass) {
            // With allowed still false, waiting tells the caller which of the two it is: true for
            // wait, false for refuse. Nothing has been written at this point.
            gate.waiting = verdict == SignInVerdict::wait;
            return {};
        }
        // An account under attack from many origins gives none of them free failures.
        const int pairFree = *failures >= limits.maxEmailFailures ? 0 : limits.pairFreeFailures;
        const struct
        {
            QString key;
            int freeFailures;
        } origins[] = {{pair, pairFree}, {installation, limits.installationFreeFailures}};
        // The narrower key is asked first, and the first one that does not pass settles the gate.
        for (const auto &origin : origins) {
            auto failed = installationFailuresSince(origin.key, since);
            if (!failed) {
                return std::unexpected(failed.error());
            }
            auto inFlight = installationFailuresSince(signInFlightKey(origin.key), flightSince);
            if (!inFlight) {
                return std::unexpected(inFlight.error());
            }
            const SignInVerdict verdict = signInVerdict(failed->count, failed->lastAt, inFlight->count,
                                                        origin.freeFailures, now, limits.windowMicros);
            if (verdict != SignInVerdict::pass) {
                gate.waiting = verdict == SignInVerdict::wait;
                return {};
            }
        }
        const qint64 pruneBefore = now - qint64(24) * 3600 * kAccountStoreMicros;
        // Written only after all the checks, in the same transaction, so an attempt never counts
        // against itself and the next gate sees it.
        auto id = recordInstallationAttempt(signInFlightKey(installation), now, pruneBefore);
        if (!id) {
            return std::unexpected(id.error());
        }
        auto pairId = recordInstallationAttempt(signInFlightKey(pair), now, pruneBefore);
        if (!pairId) {
            return std::unexpected(pairId.error());
        }
        auto accountId = recordInstallationAttempt(signInFlightKey(account), now, pruneBefore);
        if (!accountId) {
            return std::unexpected(accountId.error());
        }
        // The ids let closeSignInAttempt remove exactly these three rows and leave other attempts
        // in flight alone.
        gate.allowed = true;
        gate.installationAttempt = *id;
        gate.pairAttempt = *pairId;
        gate.accountAttempt = *accountId;
        return {};
    });
    if (!done) {
        return std::unexpected(done.error());
    }
    return gate;
}

// Ends an attempt that openSignInAttempt let in: its rows leave the flight and, if the password
// was wrong, the failure is counted in the same transaction.
PlatformResult<void> AccountStore::closeSignInAttempt(const QString &email, const QString &installation,
                                                      const SignInGate &gate, SignInOutcome outcome, qint64 now)
{
    return transaction([&]() -> PlatformResult<void> {
        // Under the gate's lock: a gate never sees this attempt gone from the flight but not yet failed.
        if (auto locked = lockSignInAttempts(email, installation); !locked) {
            return locked;
        }
        if (auto removed = removeInstallationAttempt(gate.pairAttempt); !removed) {
            return removed;
        }
        if (auto removed = removeInstallationAttempt(gate.installationAttempt); !removed) {
            return removed;
        }
        // An id of 0 means that the gate carries no row for the account.
        if (gate.accountAttempt != 0) {
            if (auto removed = removeInstallationAttempt(gate.accountAttempt); !removed) {
                return removed;
            }
        }
        // No verdict on the password was reached, so it counts neither for nor against anyone.
        if (outcome == SignInOutcome::undecided) {
            return {};
        }
        // Clears only the count of the address. The failures of the origin and of the pair stay,
        // so knowing one right password does not wipe an origin's record.
        if (outcome == SignInOutcome::rightPassword) {
            return clearAttempts(email, QStringLiteral("sign-in"));
        }
        // A wrong password is noted four times: by address, origin, pair and account key, matching
        // the counts that the gate reads.
        if (auto recorded = recordAttempt(email, QStringLiteral("sign-in"), now); !recorded) {
            return recorded;
        }
        const qint64 pruneBefore = now - qint64(24) * 3600 * kAccountStoreMicros;
        if (auto recorded = recordInstallationAttempt(installation, now, pruneBefore); !recorded) {
            return std::unexpected(recorded.error());
        }
        auto recorded = recordInstallationAttempt(signInPairKey(installation, email), now, pruneBefore);
        if (!recorded) {
            return std::unexpected(recorded.error());
        }
        if (auto counted = recordInstallationAttempt(signInAccountKey(email), now, pruneBefore); !counted) {
            return std::unexpected(counted.error());
        }
        return {};
    });
}

// Throttles actions such as sign-ups, where each admitted attempt counts and not just failures.
// False means "too soon" and is not an error.
PlatformResult<bool> AccountStore::admitOriginAttempt(const QString &kind, const QString &origin, qint64 now,
                                                      int freeAttempts, qint64 windowMicros)
{
    const QString key = originAttemptKey(kind, origin);
    bool admitted = false;
    auto done = transaction([&]() -> PlatformResult<void> {
        if (auto locked = lockSignInAttempts(key, origin); !locked) {
            return locked;
        }
        auto earlier = installationFailuresSince(key, now - windowMicros);
        if (!earlier) {
            return std::unexpected(earlier.error());
        }
        // With 3 free attempts, the fourth must come at least 1 s after the third and the fifth 2
        // s after the fourth. A refused attempt is not recorded, so asking too early does not
        // lengthen the wait.
        if (accountStoreBackingOff(earlier->count, earlier->lastAt, freeAttempts, now, windowMicros)) {
            return {};
        }
        const qint64 pruneBefore = now - qint64(24) * 3600 * kAccountStoreMicros;
        if (auto counted = recordInstallationAttempt(key, now, pruneBefore); !counted) {
            return std::unexpected(counted.error());
        }
        admitted = true;
        return {};
    });
    if (!done) {
        return std::unexpected(done.error());
    }
    return admitted;
}

// Removes each account in a transaction of its own, not all in one. If a later one fails, the
// caller gets the error without a count, although the earlier removals have been made.
PlatformResult<int> AccountStore::removeUnclaimed(qint64 createdBefore, qint64 now)
{
    auto accounts = allAccounts();
    if (!accounts) {
        return std::unexpected(accounts.error());
    }
    int removed = 0;
    for (const AccountRecord &account : *accounts) {
        auto unclaimed = isUnclaimed(account, createdBefore);
        if (!unclaimed) {
            return std::unexpected(unclaimed.error());
        }
        if (!*unclaimed) {
            continue;
        }
        // A code sent lately still holds: its owner may be typing it.
        auto check = emailCheckRow(account.uid);
        if (!check) {
            return std::unexpected(check.error());
        }
        // A verified row or one without a code has an expiry of 0, so only a code that is really
        // pending spares the account.
        if (check->has_value() && (*check)->expiresAt > now) {
            continue;
        }
        if (auto gone = remove(account.uid); !gone) {
            return std::unexpected(gone.error());
        }
        ++removed;
    }
    return removed;
}

PlatformResult<QByteArray> AccountStore::signingSecret()
{
    QByteArray fresh(32, Qt::Uninitialized);
    randombytes_buf(fresh.data(), size_t(fresh.size()));
    // The first program to ask creates the secret; every later one reads the same.
    return keepSigningSecret(fresh);
}

// Refuses in place of returning an empty export, which could be taken for a store without
// accounts.
PlatformResult<AccountsExport> AccountStore::exportAll()
{
    return platformError(QStringLiteral("operation-not-allowed"),
                         QStringLiteral("This account store cannot export its accounts."));
}

} // namespace veltra::platform

namespace veltra::platform::detail {

// An empty hash is how hashing reports failure. It has to stop here, because elsewhere an empty
// hash means that the account has no password.
PlatformResult<QByteArray> passwordHash(const PasswordHashing &hashing, const QString &password)
{
    QByteArray hash = hashing.hash(password);
    if (hash.isEmpty()) {
        return platformError(QStringLiteral("internal-error"), QStringLiteral("The password could not be hashed."));
    }
    return hash;
}

// Only fills in a record and stores nothing. The address is taken as it comes, so the caller
// normalises it first. The time of creation is the one isUnclaimed later measures the age by.
AccountRecord passwordAccount(const QString &email, const QByteArray &hash)
{
    AccountRecord account;
    account.uid = IdGenerator::instance().cloudId();
    account.email = email;
    account.passwordHash = hash;
    account.providerIds = QStringList {QString::fromLatin1(kPasswordProviderId)};
    account.createdAt = Clock::instance().nowMicros();
    return account;
}

// Changes the record in memory only; the caller still has to update the row. The test keeps the
// provider from being listed twice after a second change of password.
void setPassword(AccountRecord &account, const QByteArray &hash)
{
    account.passwordHash = hash;
    if (!account.providerIds.contains(QString::fromLatin1(kPasswordProviderId))) {
        account.providerIds.append(QString::fromLatin1(kPasswordProviderId));
    }
}

// Used both when an address is stored and when it is compared; skipping it on one side would make
// equal addresses look different.
QString normalizedEmail(const QString &email)
{
    return email.trimmed().toLower();
}

bool isValidEmail(const QString &email)
{
    static const QRegularExpression pattern(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$"));
    return pattern.match(email).hasMatch();
}

// Needs no salt, since the tokens are 32 random bytes, and must not have one: rows are found by
// computing the same digest again.
QString tokenDigest(const QString &token)
{
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The prefix gives the same token a different digest from tokenDigest, so this value cannot be
// used to look up a session row.
QString sessionBindingDigest(const QString &token)
{
    return QString::fromLatin1(
        QCryptographicHash::hash("veltra-session-binding\n" + token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// 32 random bytes become 43 characters without padding. If libsodium cannot start, the program
// ends, as a predictable token would be worse. Calling sodium_init again is harmless.
QString randomToken()
{
    QByteArray bytes(32, Qt::Uninitialized);
    if (sodium_init() < 0) {
        qFatal("libsodium could not be initialised");
    }
    randombytes_buf(bytes.data(), size_t(bytes.size()));
    return QString::fromLatin1(base64Url(bytes));
}
QString randomDigits(int count)
{
    if (sodium_init() < 0) {
        qFatal("libsodium could not be initialised");
    }
    QString digits;
    for (int i = 0; i < count; ++i) {
        // randombytes_uniform gives each digit the same chance, which a remainder of a random byte
        // would not. The result is text, so leading zeros are kept.
        digits.append(QChar(u'0' + char16_t(randombytes_uniform(10))));
    }
    return digits;
}

// The uid is part of the digest, so the same digits sent to two accounts are stored differently
// and a code works only for its own. Trimming the code forgives blanks picked up when it is
// pasted.
QString emailCodeDigest(const QString &uid, const QString &code)
{
    return QString::fromLatin1(
        QCryptographicHash::hash("veltra-email-code\n" + uid.toUtf8() + '\n' + code.trimmed().toUtf8(),
                                 QCryptographicHash::Sha256)
            .toHex());
}

// Builds a JWT of the form header.payload.signature, signed with HMAC-SHA256. The three times are
// in seconds, as the standard asks, so clock values in microseconds must be divided before the
// call.
QString signIdToken(const QByteArray &secret, const QString &uid, const QString &email, qint64 issuedAtSeconds,
                    qint64 expiresAtSeconds, qint64 authTimeSeconds, const QString &sessionDigest)
{
    const QByteArray header = base64Url(R"({"alg":"HS256","typ":"JWT"})");
    QJsonObject claims;
    claims.insert(QStringLiteral("iss"), QString::fromLatin1(EmbeddedIdentityService::kIdTokenIssuer));
    // Ties the token to one session; verifyIdToken refuses a token without it.
    claims.insert(QStringLiteral("sid"), sessionDigest);
    claims.insert(QStringLiteral("sub"), uid);
    claims.insert(QStringLiteral("email"), email);
    claims.insert(QStringLiteral("iat"), issuedAtSeconds);
    claims.insert(QStringLiteral("exp"), expiresAtSeconds);
    claims.insert(QStringLiteral("auth_time"), authTimeSeconds);
    const QByteArray payload = base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    // The signature covers the encoded text and not the JSON, so a verifier can check the received
    // bytes without rebuilding them.
    const QByteArray signingInput = header + '.' + payload;
    const QByteArray signature =
        QMessageAuthenticationCode::hash(signingInput, secret, QCryptographicHash::Sha256);
    return QString::fromLatin1(signingInput + '.' + base64Url(signature));
}

// Tests the shape, then the signature, and only then reads the claims, so nothing in the payload
// is acted on before it is known to be signed with this secret. Whether the session still stands
// is not looked up here.
PlatformResult<IdTokenClaims> verifyIdToken(const QByteArray &secret, const QString &token, qint64 nowSeconds)
{
    const QList<QByteArray> parts = token.toLatin1().split('.');
    if (parts.size() != 3) {
        return platformError(QStringLiteral("invalid-id-token"), QStringLiteral("malformed id token"));
    }
    // Computed with the one fixed algorithm; what the header names as its algorithm is never read
    // and so cannot change the check.
    const QByteArray expected =
        base64Url(QMessageAuthenticationCode::hash(parts[0] + '.' + parts[1], secret, QCryptographicHash::Sha256));
    // The sizes are compared first because sodium_memcmp reads the same number of bytes from both
    // sides. It takes the same time wherever the texts differ, so timing does not show how much of
    // a guess was right.
    if (expected.size() != parts[2].size()
        || sodium_memcmp(expected.constData(), parts[2].constData(), size_t(expected.size())) != 0) {
        return platformError(QStringLiteral("invalid-id-token"), QStringLiteral("bad id token signature"));
    }
    // A payload that is not a JSON object becomes an empty object here, and the issuer test then
    // refuses it.
    const auto claims =
        QJsonDocument::fromJson(QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding)).object();
    if (claims.value(QStringLiteral("iss")).toString() != QLatin1String(EmbeddedIdentityService::kIdTokenIssuer)) {
        return platformError(QStringLiteral("invalid-id-token"), QStringLiteral("the id token has another issuer"));
    }
    // JSON numbers are read as doubles, which hold whole seconds exactly. A missing expiry reads
    // as 0 and so has expired, as has a token whose expiry is exactly now.
    if (qint64(claims.value(QStringLiteral("exp")).toDouble()) <= nowSeconds) {
        return platformError(QStringLiteral("id-token-expired"), QStringLiteral("the id token has expired"));
    }
    const QString uid = claims.value(QStringLiteral("sub")).toString();
    const QString session = claims.value(QStringLiteral("sid")).toString();
    if (uid.isEmpty() || session.isEmpty()) {
        return platformError(QStringLiteral("invalid-id-token"), QStringLiteral("id token without subject or session"));
    }
    return IdTokenClaims {uid, session};
}

} // namespace veltra::platform::detail
