#include "http/verified_caller.h"

namespace veltra::server {

using namespace veltra::platform;

namespace {
std::unexpected<PlatformError> notHere()
{
    return platformError(QStringLiteral("operation-not-allowed"),
                         QStringLiteral("The caller of a request cannot do this"));
}
} // namespace

VerifiedCaller::VerifiedCaller(std::optional<IdentityUser> user)
    : m_user(std::move(user))
{
}

ServiceSubscription VerifiedCaller::listenAuthStateChanges(AuthStateChangeListener)
{
    // The caller of a request never changes while it runs.
    return ServiceSubscription([] {});
}

QCoro::Task<PlatformResult<SessionStanding>> VerifiedCaller::sessionStanding()
{
    SessionStanding standing;
    standing.accepted = m_user.has_value();
    co_return standing;
}

QCoro::Task<PlatformResult<IdentityUser>> VerifiedCaller::createUserWithEmailAndPassword(QString, QString)
{
    co_return notHere();
}

QCoro::Task<PlatformResult<IdentityUser>> VerifiedCaller::signInWithEmailAndPassword(QString, QString)
{
    co_return notHere();
}

QCoro::Task<PlatformResult<IdentityUser>> VerifiedCaller::signInWithGoogle()
{
    co_return notHere();
}

QCoro::Task<PlatformResult<void>> VerifiedCaller::signOut()
{
    co_return notHere();
}

QCoro::Task<PlatformResult<QString>> VerifiedCaller::getIdToken(bool)
{
    co_return notHere();
}

QCoro::Task<PlatformResult<void>> VerifiedCaller::sendPasswordResetEmail(QString)
{
    co_return notHere();
}

QCoro::Task<PlatformResult<void>> VerifiedCaller::updatePassword(QString)
{
    co_return notHere();
}

QCoro::Task<PlatformResult<void>> VerifiedCaller::deleteCurrentUser()
{
    co_return notHere();
}

QCoro::Task<PlatformResult<void>> VerifiedCaller::undoGoogleSignIn(bool)
{
    co_return notHere();
}

} // namespace veltra::server
