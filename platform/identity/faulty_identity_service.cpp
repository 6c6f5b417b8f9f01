#include "veltra/platform/faulty_identity_service.h"

namespace veltra::platform {

FaultyIdentityService::FaultyIdentityService(std::shared_ptr<IdentityService> inner,
                                             std::shared_ptr<ServiceFaults> faults)
    : m_inner(std::move(inner))
    , m_faults(faults ? std::move(faults) : std::make_shared<ServiceFaults>(QStringLiteral("network-request-failed")))
{
}

QCoro::Task<PlatformResult<IdentityUser>> FaultyIdentityService::createUserWithEmailAndPassword(QString email,
                                                                                              QString password)
{
    if (auto fault = co_await m_faults->check()) {
        co_return std::unexpected(*fault);
    }
    auto result = co_await m_inner->createUserWithEmailAndPassword(email, password);
    co_return result;
}

QCoro::Task<PlatformResult<IdentityUser>> FaultyIdentityService::signInWithEmailAndPassword(QString email,
                                                                                          QString password)
{
    if (auto fault = co_await m_faults->check()) {
        co_return std::unexpected(*fault);
    }
    auto result = co_await m_inner->signInWithEmailAndPassword(email, password);
    co_return result;
}

QCoro::Task<PlatformResult<IdentityUser>> FaultyIdentityService::signInWithGoogle()
{
    if (auto fault = co_await m_faults->check()) {
        co_return std::unexpected(*fault);
    }
    auto result = co_await m_inner->signInWithGoogle();
    co_return result;
}

QCoro::Task<PlatformResult<void>> FaultyIdentityService::signOut()
{
    // Signing out is local: it works without the back end, as the hosted service's does.
    auto result = co_await m_inner->signOut();
    co_return result;
}

QCoro::Task<PlatformResult<QString>> FaultyIdentityService::getIdToken(bool forceRefresh)
{
    if (auto fault = co_await m_faults->check()) {
        co_return std::unexpected(*fault);
    }
    auto result = co_await m_inner->getIdToken(forceRefresh);
    co_return result;
}

QCoro::Task<PlatformResult<void>> FaultyIdentityService::sendPasswordResetEmail(QString email)
{
    if (auto fault = co_await m_faults->check()) {
        co_return std::unexpected(*fault);
    }
    auto result = co_await m_inner->sendPasswordResetEmail(email);
    co_return result;
}

QCoro::Task<PlatformResult<void>> FaultyIdentityService::updatePassword(QString newPassword)
{
    if (auto fault = co_await m_faults->check()) {
        co_return std::unexpected(*fault);
    }
    auto result = co_await m_inner->updatePassword(newPassword);
    co_return result;
}

QCoro::Task<PlatformResult<void>> FaultyIdentityService::deleteCurrentUser()
{
    if (auto fault = co_await m_faults->check()) {
        co_return std::unexpected(*fault);
    }
    auto result = co_await m_inner->deleteCurrentUser();
    co_return result;
}

QCoro::Task<PlatformResult<void>> FaultyIdentityService::undoGoogleSignIn(bool deleteCreatedAccount)
{
    if (auto fault = co_await m_faults->check()) {
        co_return std::unexpected(*fault);
    }
    auto result = co_await m_inner->undoGoogleSignIn(deleteCreatedAccount);
    co_return result;
}

QCoro::Task<PlatformResult<void>> FaultyIdentityService::setAccountDisabled(QString uid, bool disabled)
{
    if (auto fault = co_await m_faults->check()) {
        co_return std::unexpected(*fault);
    }
    auto result = co_await m_inner->setAccountDisabled(uid, disabled);
    co_return result;
}

QCoro::Task<PlatformResult<void>> FaultyIdentityService::setAccountPassword(QString uid, QString newPassword)
{
    if (auto fault = co_await m_faults->check()) {
        co_return std::unexpected(*fault);
    }
    auto result = co_await m_inner->setAccountPassword(uid, newPassword);
    co_return result;
}

QCoro::Task<PlatformResult<void>> FaultyIdentityService::deleteAccount(QString uid)
{
    if (auto fault = co_await m_faults->check()) {
        co_return std::unexpected(*fault);
    }
    auto result = co_await m_inner->deleteAccount(uid);
    co_return result;
}

std::shared_ptr<IdentityService> FaultyIdentityService::secondaryInstance(const QString &name)
{
    auto &instance = m_secondaries[name];
    if (!instance) {
        instance = std::make_shared<FaultyIdentityService>(m_inner->secondaryInstance(name), m_faults);
    }
    return instance;
}

} // namespace veltra::platform
