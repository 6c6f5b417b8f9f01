/*
 * Manages accounts through two sessions: creating an account and changing a password with the old
 * one use a secondary instance, while deleting, setting a password and looking up a proved address
 * go through the operator's own. All but the change with the old password wait within a time
 * limit, which gives a nested result: the outer layer tells whether the limit held, the inner one
 * is the service's answer. Creation shares a flag with its helper, so that an account arriving
 * after the limit is taken back. Calls that use the secondary session sign it out, so they must
 * not overlap.
 */
#include "features/saas/data/secondary_auth_service.h"

#include "veltra/foundation/async_utils.h"
#include "veltra/platform/identity.h"

#include <QDebug>

#include <algorithm>

namespace veltra::saas {

namespace {

std::unexpected<platform::PlatformError> secondaryTimeout(const QString &message)
{
    return platform::platformError(QStringLiteral("timeout"), message);
}

// Signs the secondary session out within the limit; answers whether it is signed out.
QCoro::Task<bool> secondarySignOut(std::shared_ptr<platform::IdentityService> secondary,
                                   std::chrono::milliseconds limit)
{
    // With nobody signed in there is nothing to end, so no call is made and no time is spent.
    if (!secondary->currentUser()) {
        co_return true;
    }
    auto done = co_await withTimeLimit<platform::PlatformResult<void>>(secondary->signOut(), limit,
                                                                       QStringLiteral("SecondaryAuth"));
    // The outer layer is empty when the limit ran out and the inner one when the service refused;
    // both count as not signed out.
    co_return done.has_value() && done->has_value();
}

// Creates the account; when it lands after its caller gave up on it (`gaveUp`), the account is deleted again
// through the operator's own session, so no account is left that nothing names.
QCoro::Task<platform::PlatformResult<platform::IdentityUser>>
secondaryCreateOrTakeBack(std::shared_ptr<platform::IdentityService> secondary,
                          std::shared_ptr<platform::IdentityService> operatorIdentity, QString email, QString password,
                          std::shared_ptr<bool> gaveUp, std::shared_ptr<int> removed, std::chrono::milliseconds signOut)
{
    auto made = co_await secondary->createUserWithEmailAndPassword(email, password);
    // The flag is read only after the creation has answered. It is shared because the waiting
    // caller may have returned by then, and its locals with it.
    if (*gaveUp && made && !made->uid.isEmpty()) {
        // The outcome of the sign-out that follows is dropped, since the deletion goes through the
        // operator's session and does not depend on it.
        const QString uid = made->uid;
        (void)co_await secondarySignOut(secondary, signOut);
        const auto gone = co_await operatorIdentity->deleteAccount(uid);
        if (gone) {
            // Counted through a shared pointer, as this can happen after the service object is
            // gone.
            ++*removed;
            qInfo().noquote() << QStringLiteral("[SecondaryAuth] removed an account created after its time limit: ") + uid;
        } else {
            qWarning().noquote() << QStringLiteral("[SecondaryAuth] an account created after its time limit stays: ") + uid
                    + QStringLiteral(" (") + gone.error().code + QLatin1Char(')');
        }
    }
    co_return made;
}

} // namespace

SecondaryAuthService::SecondaryAuthService(std::shared_ptr<platform::IdentityService> identity, TimeLimits limits)
    : m_identity(std::move(identity))
    , m_limits(limits)
{
}

std::shared_ptr<platform::IdentityService> SecondaryAuthService::instance() const
{
    return m_identity->secondaryInstance(QString::fromLatin1(kInstanceName));
}

// For example, 1500 ms leaves a remainder of 500 and gives "1.5s", while 5000 ms leaves none and
// gives "5s".
QString SecondaryAuthService::limitText(std::chrono::milliseconds limit)
{
    const qint64 ms = limit.count();
    if (ms % 1000 == 0) {
        return QString::number(ms / 1000) + QLatin1Char('s');
    }
    return QString::number(double(ms) / 1000.0) + QLatin1Char('s');
}

QCoro::Task<platform::PlatformResult<QString>> SecondaryAuthService::createUser(QString email, QString password,
                                                                               std::chrono::milliseconds within)
{
    // What the coroutine needs is copied before its first suspension, so it does not reach for the
    // members later on.
    const TimeLimits limits = m_limits;
    const auto secondary = instance();
    const auto operatorIdentity = m_identity;
    const auto removed = m_lateRemoved;
    const QString trimmed = email.trimmed();
    // With `within` at 5 s, a limit of 20 s becomes 5 s; at 30 s it stays 20 s, and zero leaves it
    // alone. The cap holds for each step by itself, so signing out and creating may together take
    // twice `within`.
    const auto cap = [within](std::chrono::milliseconds limit) {
        return within.count() > 0 ? std::min(limit, within) : limit;
    };
    // A session left from an earlier call has to end first. If it does not, the call stops here,
    // before any account exists.
    if (!co_await secondarySignOut(secondary, cap(limits.signOut))) {
        co_return secondaryTimeout(QStringLiteral("signOut timed out after ") + limitText(cap(limits.signOut)));
    }
    auto gaveUp = std::make_shared<bool>(false);
    auto created = co_await withTimeLimit<platform::PlatformResult<platform::IdentityUser>>(
        secondaryCreateOrTakeBack(secondary, operatorIdentity, trimmed, password, gaveUp, removed, limits.finalSignOut),
        cap(limits.create), QStringLiteral("SecondaryAuth"));
    platform::PlatformResult<QString> answer;
    // An empty outer result means the limit ran out, not that the creation was refused. The flag
    // is raised before the next co_await, so a creation that lands from here on sees it and is
    // taken back.
    if (!created) {
        *gaveUp = true;
        answer = secondaryTimeout(QStringLiteral("createUserWithEmailAndPassword timed out after ")
                                  + limitText(cap(limits.create)) + QStringLiteral(" for ") + trimmed);
    } else if (!*created) {
        answer = std::unexpected(created->error());
    } else if ((*created)->uid.isEmpty()) {
        // Without a uid the account could not be named by any record or later call, so it is
        // answered as an error.
        answer = platform::platformError(QStringLiteral("null-user"), QStringLiteral("Auth user created but UID missing"));
    } else {
        answer = (*created)->uid;
    }
    // Whatever happened, the secondary session is left signed out.
    (void)co_await secondarySignOut(secondary, limits.finalSignOut);
    co_return answer;
}

// A "timeout" says that no answer came in time, not that the account still exists.
QCoro::Task<platform::PlatformResult<void>> SecondaryAuthService::deleteUser(QString uid)
{
    const auto identity = m_identity;
    const TimeLimits limits = m_limits;
    auto removed = co_await withTimeLimit<platform::PlatformResult<void>>(identity->deleteAccount(uid), limits.remove,
                                                                          QStringLiteral("SecondaryAuth"));
    if (!removed) {
        co_return secondaryTimeout(QStringLiteral("deleteAccount timed out after ") + limitText(limits.remove));
    }
    co_return *removed;
}

// As with a deletion, "timeout" leaves open whether the new password has been taken over.
QCoro::Task<platform::PlatformResult<void>> SecondaryAuthService::setUserPassword(QString uid, QString newPassword)
{
    const auto identity = m_identity;
    const TimeLimits limits = m_limits;
    auto changed = co_await withTimeLimit<platform::PlatformResult<void>>(
        identity->setAccountPassword(uid, newPassword), limits.remove, QStringLiteral("SecondaryAuth"));
    if (!changed) {
        co_return secondaryTimeout(QStringLiteral("setAccountPassword timed out after ") + limitText(limits.remove));
    }
    co_return *changed;
}

// Three outcomes to keep apart: an error, success without a uid (nobody proved the address) and
// success with one. The address is passed on as given, so the caller trims it and settles its
// case.
QCoro::Task<platform::PlatformResult<std::optional<QString>>> SecondaryAuthService::provedAccount(QString email)
{
    const auto identity = m_identity;
    const TimeLimits limits = m_limits;
    auto found = co_await withTimeLimit<platform::PlatformResult<std::optional<QString>>>(
        identity->provedAccount(email), limits.remove, QStringLiteral("SecondaryAuth"));
    if (!found) {
        co_return secondaryTimeout(QStringLiteral("provedAccount timed out after ") + limitText(limits.remove));
    }
    co_return *found;
}

// Answers the first failure of signing in or changing the password. The sign-out runs on both
// paths and its outcome is dropped, so it cannot hide that answer. No time limit applies here.
QCoro::Task<platform::PlatformResult<void>> SecondaryAuthService::updatePassword(QString email,
                                                                                 QString currentPassword,
                                                                                 QString newPassword)
{
    const auto secondary = instance();
    platform::PlatformResult<void> answer;
    auto signedIn = co_await secondary->signInWithEmailAndPassword(email.trimmed(), currentPassword);
    if (!signedIn) {
        answer = std::unexpected(signedIn.error());
    } else {
        answer = co_await secondary->updatePassword(newPassword);
    }
    (void)co_await secondary->signOut();
    co_return answer;
}

} // namespace veltra::saas
