#include "http/verified_caller.h"

#include "veltra/platform/account_store.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace veltra::server {

using namespace veltra::platform;

namespace {
std::unexpected<PlatformError> notHere()
{
    return platformError(QStringLiteral("operation-not-allowed"),
                         QStringLiteral("The caller of a request cannot do this"));
}
} // namespace

VerifiedCaller::VerifiedCaller(std::optional<IdentityUser> user, std::optional<SessionStanding> standing)
    : m_user(std::move(user))
    , m_standing(std::move(standing))
{
}

std::optional<SessionStanding> standingOfIdToken(AccountStore &accounts, const QByteArray &token)
{
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() != 3) {
        return std::nullopt;
    }
    const auto claims = QJsonDocument::fromJson(QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding)).object();
    const QString digest = claims.value(QStringLiteral("sid")).toString();
    if (digest.isEmpty()) {
        return std::nullopt;
    }
    auto standing = accounts.sessionStandingByDigest(digest);
    if (!standing || !standing->has_value()) {
        return std::nullopt;
    }
    return **standing;
}

ServiceSubscription VerifiedCaller::listenAuthStateChanges(AuthStateChangeListener)
{
    // The caller of a request never changes while it runs.
    return ServiceSubscription([] {});
}

QCoro::Task<PlatformResult<SessionStanding>> VerifiedCaller::sessionStanding()
{
    SessionStanding standing = m_standing.value_or(SessionStanding {});
    standing.accepted = m_user.has_value() && standing.accepted;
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
