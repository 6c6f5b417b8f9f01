/*
 * Puts a switchable layer of faults in front of another identity service. Apart from signOut, each
 * account operation is wrapped in a callable and given to the shared ServiceFaults guard, whose
 * task goes straight back to the caller. The inner service does the real work and its results keep
 * their types, so callers can't tell the wrapper from what it wraps. Secondary instances are
 * wrapped with the same faults object, so one fault state governs the whole family.
 */
#include "veltra/platform/faulty_identity_service.h"

namespace veltra::platform {

// The inner service must not be null, because the methods dereference it without a check. The
// faults object may be null: a private one is then built with the code network-request-failed, so
// m_faults can be used unconditionally. Pass an existing object to control the faults from
// outside.
FaultyIdentityService::FaultyIdentityService(std::shared_ptr<IdentityService> inner,
                                             std::shared_ptr<ServiceFaults> faults)
    : m_inner(std::move(inner))
    , m_faults(faults ? std::move(faults) : std::make_shared<ServiceFaults>(QStringLiteral("network-request-failed")))
{
}

QCoro::Task<PlatformResult<IdentityUser>> FaultyIdentityService::createUserWithEmailAndPassword(QString email,
                                                                                              QString password)
{
    // The guard gets a callable and not a started task, so the inner call begins only when the
    // guard invokes it. This method is no coroutine and its parameters die on return; the [=]
    // capture keeps copies of them. The this pointer is captured raw, so the service must outlive
    // the callable.
    return m_faults->guard([=, this] { return m_inner->createUserWithEmailAndPassword(email, password); });
}

QCoro::Task<PlatformResult<IdentityUser>> FaultyIdentityService::signInWithEmailAndPassword(QString email,
                                                                                          QString password)
{
    return m_faults->guard([=, this] { return m_inner->signInWithEmailAndPassword(email, password); });
}

QCoro::Task<PlatformResult<IdentityUser>> FaultyIdentityService::signInWithGoogle()
{
    return m_faults->guard([=, this] { return m_inner->signInWithGoogle(); });
}

QCoro::Task<PlatformResult<void>> FaultyIdentityService::signOut()
{
    // Signing out is local: it works without the back end, as the hosted service's does.
    auto result = co_await m_inner->signOut();
    co_return result;
}

QCoro::Task<PlatformResult<QString>> FaultyIdentityService::getIdToken(bool forceRefresh)
{
    return m_faults->guard([=, this] { return m_inner->getIdToken(forceRefresh); });
}

QCoro::Task<PlatformResult<void>> FaultyIdentityService::sendPasswordResetEmail(QString email)
{
    return m_faults->guard([=, this] { return m_inner->sendPasswordResetEmail(email); });
}

QCoro::Task<PlatformResult<void>> FaultyIdentityService::sendEmailVerification()
{
    return m_faults->guard([=, this] { return m_inner->sendEmailVerification(); });
}

QCoro::Task<PlatformResult<void>> FaultyIdentityService::verifyEmail(QString code)
{
    return m_faults->guard([=, this] { return m_inner->verifyEmail(code); });
}

QCoro::Task<PlatformResult<QStringList>> FaultyIdentityService::signupDeciders()
{
    return m_faults->guard([=, this] { return m_inner->signupDeciders(); });
}

QCoro::Task<PlatformResult<void>> FaultyIdentityService::updatePassword(QString newPassword)
{
    return m_faults->guard([=, this] { return m_inner->updatePassword(newPassword); });
}

QCoro::Task<PlatformResult<void>> FaultyIdentityService::deleteCurrentUser()
{
    return m_faults->guard([=, this] { return m_inner->deleteCurrentUser(); });
}

QCoro::Task<PlatformResult<void>> FaultyIdentityService::undoGoogleSignIn(bool deleteCreatedAccount)
{
    return m_faults->guard([=, this] { return m_inner->undoGoogleSignIn(deleteCreatedAccount); });
}

QCoro::Task<PlatformResult<std::map<QString, QString>>> FaultyIdentityService::provedEmails(QStringList uids)
{
    return m_faults->guard([=, this] { return m_inner->provedEmails(uids); });
}

QCoro::Task<PlatformResult<std::optional<QString>>> FaultyIdentityService::provedAccount(QString email)
{
    return m_faults->guard([=, this] { return m_inner->provedAccount(email); });
}

QCoro::Task<PlatformResult<QString>> FaultyIdentityService::createSchoolAccount(QString email, QString password,
                                                                               QString schoolId, QString uid)
{
    return m_faults->guard([=, this] { return m_inner->createSchoolAccount(email, password, schoolId, uid); });
}

QCoro::Task<PlatformResult<void>> FaultyIdentityService::setAccountDisabled(QString uid, bool disabled)
{
    return m_faults->guard([=, this] { return m_inner->setAccountDisabled(uid, disabled); });
}

QCoro::Task<PlatformResult<void>> FaultyIdentityService::setAccountPassword(QString uid, QString newPassword)
{
    return m_faults->guard([=, this] { return m_inner->setAccountPassword(uid, newPassword); });
}

QCoro::Task<PlatformResult<void>> FaultyIdentityService::deleteAccount(QString uid)
{
    return m_faults->guard([=, this] { return m_inner->deleteAccount(uid); });
}

std::shared_ptr<IdentityService> FaultyIdentityService::secondaryInstance(const QString &name)
{
    // Indexing inserts an empty pointer for a new name, which the branch below fills. Later calls
    // with that name get the same wrapper, kept alive by this map. Passing m_faults on, not a copy
    // of its state, makes a fault apply to primary and secondaries alike.
    auto &instance = m_secondaries[name];
    if (!instance) {
        instance = std::make_shared<FaultyIdentityService>(m_inner->secondaryInstance(name), m_faults);
    }
    return instance;
}

} // namespace veltra::platform
