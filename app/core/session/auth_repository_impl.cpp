/*
 * Signs users in and out through the identity service and turns its accounts into users checked
 * against their stored profile, school and tenant. Each sign-in path refreshes the token, loads
 * the profile and validates it before returning a user; the Google path also undoes the sign-in
 * when no profile is found. State changes of the service go through a queue, so listeners get them
 * one at a time although each may wait for document reads. Errors of the service become failures
 * with text for the user, and those meaning that the account or session has ended keep types of
 * their own.
 */
#include "core/session/auth_repository_impl.h"

#include "core/session/detail/auth_profile_resolution.h"
#include "veltra/platform/identity.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QPointer>

#include <deque>

namespace veltra::auth {

using namespace detail;

namespace {

using platform::IdentityUser;
using platform::PlatformError;

void repositoryLog(const QString &line)
{
    qDebug().noquote() << line;
}

QString repositoryBoolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The part before the first "@": "office@school" gives "office". Text without an "@", or starting
// with one, is returned whole, so the result is empty only for empty input.
QString emailLocalPart(const QString &email)
{
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    return at <= 0 ? email : email.left(at);
}

// The codes that are a verdict on the account or its session. Other errors, such as a lost
// network, say nothing about the account and must not end a session.
bool isAccountGone(const PlatformError &error)
{
    return error.is("user-disabled") || error.is("user-not-found") || error.is("user-token-expired");
}

Failure accountGoneFailure(const PlatformError &error)
{
    if (error.is("user-disabled")) {
        return UserDisabledFailure();
    }
    // Any code other than the two named ones ends in the last text. That covers an expired token
    // and also whatever else the service gives as the reason for ending a session.
    return NotFoundFailure(error.is("user-not-found")
                               ? QStringLiteral("Account not found.")
                               : QStringLiteral("The sign-in session is no longer valid."));
}

// Delivers the mapped user of every identity state change, one after the other in arrival order.
struct AuthStateRelay
{
    Deps deps;
    AuthRepository::UserListener onUser;
    AuthRepository::ErrorListener onError;
    AuthRepository::SessionEndedListener onSessionEnded;
    // Changes not yet delivered, oldest first. The identity callback appends and drainRelay
    // removes.
    std::deque<platform::IdentityStateChange> pending;
    // True while a drainRelay runs. It keeps a second one from starting, which could overtake the
    // first during a document read and deliver events out of order.
    bool draining = false;
    // Set once by the returned subscription and never reset; drainRelay tests it again wherever
    // other code may have run in between.
    bool cancelled = false;
    platform::ServiceSubscription identitySubscription;
};

// Holds the relay by shared_ptr, so it outlives a cancelled subscription until the running read
// has finished. The task starts at once when called, so `draining` is set before the identity
// callback returns.
QCoro::Task<void> drainRelay(std::shared_ptr<AuthStateRelay> relay)
{
    relay->draining = true;
    while (!relay->cancelled && !relay->pending.empty()) {
        // Copied before the pop, because `next` refers into this copy and is still used after the
        // co_await, when the queue may have changed.
        const platform::IdentityStateChange change = relay->pending.front();
        relay->pending.pop_front();
        const std::optional<IdentityUser> &next = change.user;
        // The forced end is announced before the signed-out state that may follow from the same
        // change, so the listener knows the reason first.
        if (change.endedBy && relay->onSessionEnded) {
            relay->onSessionEnded(change.endedUid, accountGoneFailure(*change.endedBy));
            // The listener may have cancelled the subscription from inside the call; nothing more
            // may be delivered then.
            if (relay->cancelled) {
                break;
            }
        }
        // Stays empty when the change carries no account, and that empty value is what tells the
        // listener of a sign-out.
        std::optional<AppUser> user;
        if (next) {
            // A profile that cannot be read (no network) says nothing about the account: the event is
            // passed over rather than replacing the session with a placeholder user.
            user = co_await fullUserOrUnreadable(relay->deps, *next, true);
            if (!user) {
                repositoryLog(QStringLiteral("[Auth] identity event skipped: profile unreadable uid=") + next->uid);
                continue;
            }
        }
        // The subscription can be cancelled while the profile is being read, so this is tested
        // again after the wait.
        if (relay->cancelled) {
            break;
        }
        if (relay->onUser) {
            relay->onUser(user);
        }
    }
    // Nothing suspends between the last look at the queue and this reset, so a later change finds
    // the flag cleared and starts a new drain.
    relay->draining = false;
}

} // namespace

AuthRepositoryImpl::AuthRepositoryImpl(std::shared_ptr<platform::IdentityService> identity,
                                       std::shared_ptr<platform::DocumentStore> documents,
                                       QString googleWebClientId)
    : m_deps {std::move(identity), std::move(documents), std::move(googleWebClientId)}
{
}

// The placeholder for an account without a usable profile: built from the identity data alone,
// without school or tenant, and always unapproved.
AppUser AuthRepositoryImpl::minimalPendingUser(const IdentityUser &account)
{
    AppUser user;
    user.uid = account.uid;
    user.email = account.email;
    // The first word becomes the first name and the rest the last name: "First Middle Last" gives
    // "First" and "Middle Last". With an empty display name, or one that starts with a space, the
    // first word is empty and the local part of the email takes its place.
    const QStringList words = account.displayName.split(QLatin1Char(' '));
    user.firstName = words.value(0);
    if (user.firstName.isEmpty()) {
        user.firstName = emailLocalPart(account.email);
    }
    user.lastName = words.mid(1).join(QLatin1Char(' '));
    user.role = UserRole::schoolAdmin;
    if (!account.photoUrl.isEmpty()) {
        user.profileImageUrl = account.photoUrl;
    }
    user.approved = false;
    user.approvalStatus = QString::fromLatin1(approval_status::kPendingSchoolApproval);
    return user;
}

platform::ServiceSubscription AuthRepositoryImpl::listenAuthStateChanges(UserListener onUser,
                                                                         ErrorListener onError,
                                                                         SessionEndedListener onSessionEnded)
{
    auto relay = std::make_shared<AuthStateRelay>();
    relay->deps = m_deps;
    relay->onUser = std::move(onUser);
    relay->onError = std::move(onError);
    relay->onSessionEnded = std::move(onSessionEnded);
    // The relay owns the identity subscription, whose callback would in turn own the relay if it
    // captured it strongly; that cycle would keep both alive. The strong reference is held by the
    // subscription returned below.
    std::weak_ptr<AuthStateRelay> weak = relay;
    relay->identitySubscription
        = m_deps.identity->listenAuthStateChanges([weak](const platform::IdentityStateChange &change) {
              const auto relay = weak.lock();
              if (!relay || relay->cancelled) {
                  return;
              }
              relay->pending.push_back(change);
              // While a drain is running, queueing is enough: its loop picks the change up after
              // the current one.
              if (!relay->draining) {
                  drainRelay(relay);
              }
          });
    return platform::ServiceSubscription([relay] {
        // The flag is set first, so a drain waiting for a read stops when it resumes; clearing the
        // queue alone would not hold back the change it has already taken out.
        relay->cancelled = true;
        relay->pending.clear();
        relay->identitySubscription.cancel();
    });
}

QCoro::Task<Result<AppUser>> AuthRepositoryImpl::signInWithEmailAndPassword(QString email, QString password)
{
    // The copy lives in the coroutine's own frame, so the services stay reachable after each wait
    // even if the repository is destroyed meanwhile. The other coroutines of this class do the
    // same.
    const Deps deps = m_deps;
    QElapsedTimer stopwatch;
    stopwatch.start();
    // Only the email is trimmed; spaces in a password belong to it.
    const auto signedIn = co_await deps.identity->signInWithEmailAndPassword(email.trimmed(), password);
    if (!signedIn) {
        co_return fail(mapSignInError(signedIn.error()));
    }
    // The uid names the profile document, so an account without one cannot go on to the reads.
    if (signedIn->uid.isEmpty()) {
        co_return fail(UnknownFailure(QStringLiteral("Sign-in succeeded but no user was returned.")));
    }
    // Forces a fresh token before the profile is read. The result is not examined, so a failed
    // refresh alone does not end the sign-in.
    co_await deps.identity->getIdToken(true);
    const AppUser full = co_await fullUserFromIdentity(deps, *signedIn);
    // fullUserFromIdentity falls back to a pending user when the profile cannot be read. This
    // second validation has no such fallback: if its own read or mapping fails, the sign-in fails.
    auto user = co_await validateSession(deps, full);
    if (!user) {
        co_return fail(UnknownFailure(user.error().message()));
    }
    repositoryLog(QStringLiteral("[Auth] email login ") + QString::number(stopwatch.elapsed())
            + QStringLiteral("ms status=") + user->approvalStatus + QStringLiteral(" approved=")
            + repositoryBoolText(user->approved));
    co_return *user;
}

QCoro::Task<Result<AppUser>> AuthRepositoryImpl::signInWithGoogle()
{
    const Deps deps = m_deps;
    QElapsedTimer stopwatch;
    stopwatch.start();
    const auto signedIn = co_await deps.identity->signInWithGoogle();
    if (!signedIn) {
        const PlatformError &error = signedIn.error();
        if (error.is("account-exists-with-different-credential") || error.is("credential-already-in-use")) {
            // For these two codes the message may be the email itself. Without an "@" it is not
            // treated as one, and the general text below is used.
            const QString email
                = error.message.contains(QLatin1Char('@')) ? error.message.trimmed() : QString();
            if (!email.isEmpty()) {
                co_return fail(ServerFailure(
                    QStringLiteral("An account already exists for ") + email
                    + QStringLiteral(
                        " with email/password. Sign in with email and password first. Google will "
                        "link to that account when both use the same email.")));
            }
            co_return fail(ServerFailure(QStringLiteral(
                "An account already exists with a different sign-in method. Use email/password, then link "
                "Google from your profile.")));
        }
        // Closing or cancelling the Google window is reported as a cancellation. The web-context
        // code has no row in mapSignInError, so it has to be caught here.
        if (error.is("popup-closed-by-user") || error.is("cancelled-popup-request")
            || error.is("web-context-cancelled")) {
            co_return fail(ServerFailure(QStringLiteral("Google sign-in was cancelled.")));
        }
        co_return fail(mapSignInError(error));
    }
    if (signedIn->uid.isEmpty()) {
        co_return fail(ServerFailure(QStringLiteral("Google sign-in returned no user.")));
    }
    co_await deps.identity->getIdToken(true);
    const GoogleProfileLookup lookup = co_await resolveErpProfile(deps, *signedIn);
    if (!lookup.profile) {
        // Only an account that this very sign-in created is deleted, and never because a read failed; a
        // Google link that it added to an existing account is taken back. Then the service is signed out.
        const auto undone = co_await deps.identity->undoGoogleSignIn(!lookup.unreadable);
        // If the undo fails, a plain sign-out is still attempted, as the caller is told that the
        // sign-in failed and the service should not keep the account signed in.
        if (!undone) {
            repositoryLog(QStringLiteral("[Auth] google sign-in undo warn: ") + undone.error().toString());
            co_await deps.identity->signOut();
        }
        co_return fail(ServerFailure(
            QStringLiteral("No ERP account for this Google email. Complete School / Student / Teacher / "
                           "Staff / Parent signup "
                           "first. Google sign-in never creates dashboard access without approval.")));
    }
    // Reached only with a profile, so the link is never written for an account that is being
    // turned away. It does not depend on approval, which is checked next.
    co_await tryMarkGoogleLinked(deps, *signedIn);
    auto user = co_await validateSession(deps, *lookup.profile);
    if (!user) {
        co_return fail(UnknownFailure(user.error().message()));
    }
    repositoryLog(QStringLiteral("[Auth] google login ") + QString::number(stopwatch.elapsed())
            + QStringLiteral("ms status=") + user->approvalStatus + QStringLiteral(" webClient=")
            + deps.googleWebClientId);
    co_return *user;
}

QCoro::Task<Result<void>> AuthRepositoryImpl::sendPasswordResetEmail(QString email)
{
    const Deps deps = m_deps;
    const auto sent = co_await deps.identity->sendPasswordResetEmail(email.trimmed());
    if (!sent) {
        co_return fail(mapPasswordResetError(sent.error()));
    }
    co_return Result<void> {};
}

QCoro::Task<Result<void>> AuthRepositoryImpl::signOut()
{
    const Deps deps = m_deps;
    const auto done = co_await deps.identity->signOut();
    if (!done) {
        co_return fail(mapSignInError(done.error()));
    }
    co_return Result<void> {};
}

QCoro::Task<Result<std::optional<AppUser>>> AuthRepositoryImpl::getCurrentUser()
{
    const Deps deps = m_deps;
    const std::optional<IdentityUser> account = deps.identity->currentUser();
    if (!account) {
        co_return std::optional<AppUser> {};
    }
    // Asking for a fresh token makes the service check the account again; a cached one could hide
    // that it has since been disabled or deleted.
    const auto token = co_await deps.identity->getIdToken(true);
    // An unreachable identity service is no verdict; an account that the service reports disabled,
    // deleted or revoked is.
    if (!token && isAccountGone(token.error())) {
        co_return fail(accountGoneFailure(token.error()));
    }
    // Reached also when the token could not be refreshed for another reason, such as a lost
    // network. The profile read then decides whether a user can be returned.
    const AppUser full = co_await fullUserFromIdentity(deps, *account);
    auto user = co_await validateSession(deps, full);
    if (!user) {
        co_return fail(UnknownFailure(user.error().message()));
    }
    co_return std::optional<AppUser>(*user);
}

QCoro::Task<Result<void>> AuthRepositoryImpl::refreshIdToken()
{
    const Deps deps = m_deps;
    const auto token = co_await deps.identity->getIdToken(true);
    if (!token) {
        // The test for an ended account comes first because mapSignInError would turn
        // "user-not-found" into a general ServerFailure, and callers could no longer tell an ended
        // session from a passing error such as "network-request-failed".
        co_return fail(isAccountGone(token.error()) ? accountGoneFailure(token.error())
                                                    : mapSignInError(token.error()));
    }
    co_return Result<void> {};
}

std::optional<QString> AuthRepositoryImpl::currentIdentityUid() const
{
    const auto account = m_deps.identity->currentUser();
    return account ? std::optional<QString>(account->uid) : std::nullopt;
}

std::optional<QString> AuthRepositoryImpl::sessionBinding() const
{
    return m_deps.identity->sessionBinding();
}

// Turns an error code into a failure with text for the user. A disabled account is handled before
// the table, because it needs its own failure type and the rows all give a ServerFailure.
Failure AuthRepositoryImpl::mapSignInError(const PlatformError &error)
{
    struct Row
    {
        const char *code;
        const char *message;
    };
    static constexpr Row kRows[] = {
        {"user-not-found", "Account not found."},
        {"wrong-password", "Incorrect password."},
        {"invalid-credential", "Incorrect email or password."},
        {"invalid-email", "Invalid email address."},
        {"too-many-requests", "Too many attempts. Please try again later."},
        {"operation-not-allowed", "This sign-in method is not enabled. Contact support."},
        {"network-request-failed", "Network unavailable."},
        {"email-already-in-use", "An account already exists with this email address."},
        {"weak-password", "Password must contain at least 8 characters."},
        {"popup-closed-by-user", "Google sign-in was cancelled."},
        {"cancelled-popup-request", "Google sign-in was cancelled."},
    };
    if (error.is("user-disabled")) {
        return UserDisabledFailure();
    }
    for (const Row &row : kRows) {
        if (error.is(row.code)) {
            return ServerFailure(QString::fromUtf8(row.message));
        }
    }
    // A code without a row shows the service's own message; if that is empty or only spaces, the
    // general text is used.
    return ServerFailure(error.message.trimmed().isEmpty()
                             ? QStringLiteral("Sign-in failed. Please try again later.")
                             : error.message);
}

// Works like mapSignInError with texts for the reset. Here "user-disabled" is an ordinary row, so
// the result is a ServerFailure and not a UserDisabledFailure: a refused reset says nothing about
// a running session.
Failure AuthRepositoryImpl::mapPasswordResetError(const PlatformError &error)
{
    struct Row
    {
        const char *code;
        const char *message;
    };
    static constexpr Row kRows[] = {
        {"user-not-found", "Account not found."},
        {"invalid-email", "Invalid email address."},
        {"user-disabled", "This account has been disabled."},
        {"too-many-requests", "Too many attempts. Please try again later."},
        {"operation-not-allowed", "Password reset is not enabled. Contact support."},
        {"network-request-failed", "Network unavailable."},
        {"missing-email", "Email address is required."},
    };
    for (const Row &row : kRows) {
        if (error.is(row.code)) {
            return ServerFailure(QString::fromUtf8(row.message));
        }
    }
    return ServerFailure(error.message.trimmed().isEmpty()
                             ? QStringLiteral("Could not send reset email. Please try again later.")
                             : error.message);
}

} // namespace veltra::auth
