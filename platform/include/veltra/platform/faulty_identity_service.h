/*
 * Lets the calls of an identity service be made to fail while callers keep using the
 * IdentityService interface. Reading the current user or the session binding and registering a
 * listener go straight to the inner service, so a configured fault does not change what they
 * answer. The fault settings sit behind a shared pointer, which lets secondary instances follow
 * the same settings as the service that made them.
 */
#pragma once

#include "veltra/platform/identity.h"
#include "veltra/platform/service_faults.h"

#include <map>

namespace veltra::platform {

// An identity service with injected faults in front of another; unreachable answers
// "network-request-failed". The signed-in state and its stream pass through untouched.
class FaultyIdentityService : public IdentityService
{
public:
    explicit FaultyIdentityService(std::shared_ptr<IdentityService> inner,
                                   std::shared_ptr<ServiceFaults> faults = {});

    // The reference leads to the shared settings, so a change made through it reaches each holder
    // of the same object. The pointer is dereferenced unchecked and must not be null.
    ServiceFaults &faults() { return *m_faults; }

    std::optional<IdentityUser> currentUser() const override { return m_inner->currentUser(); }
    ServiceSubscription listenAuthStateChanges(AuthStateChangeListener listener) override
    {
        // The listener is registered with the inner service, so it hears that service's real state
        // changes, and the subscription returned is the inner one.
        return m_inner->listenAuthStateChanges(std::move(listener));
    }
    std::optional<QString> sessionBinding() const override { return m_inner->sessionBinding(); }
    QCoro::Task<PlatformResult<IdentityUser>> createUserWithEmailAndPassword(QString email,
                                                                             QString password) override;
    QCoro::Task<PlatformResult<IdentityUser>> signInWithEmailAndPassword(QString email, QString password) override;
    QCoro::Task<PlatformResult<IdentityUser>> signInWithGoogle() override;
    QCoro::Task<PlatformResult<void>> signOut() override;
    // The default must stay equal to the one in IdentityService: a call without the argument takes
    // it from the static type, so differing values would make the same call behave in two ways.
    QCoro::Task<PlatformResult<QString>> getIdToken(bool forceRefresh = false) override;
    QCoro::Task<PlatformResult<void>> sendPasswordResetEmail(QString email) override;
    QCoro::Task<PlatformResult<void>> sendEmailVerification() override;
    QCoro::Task<PlatformResult<void>> verifyEmail(QString code) override;
    QCoro::Task<PlatformResult<QStringList>> signupDeciders() override;
    QCoro::Task<PlatformResult<void>> updatePassword(QString newPassword) override;
    QCoro::Task<PlatformResult<void>> deleteCurrentUser() override;
    QCoro::Task<PlatformResult<void>> undoGoogleSignIn(bool deleteCreatedAccount) override;
    QCoro::Task<PlatformResult<void>> setAccountDisabled(QString uid, bool disabled) override;
    QCoro::Task<PlatformResult<void>> deleteAccount(QString uid) override;
    QCoro::Task<PlatformResult<void>> setAccountPassword(QString uid, QString newPassword) override;
    QCoro::Task<PlatformResult<std::map<QString, QString>>> provedEmails(QStringList uids) override;
    QCoro::Task<PlatformResult<QString>> createSchoolAccount(QString email, QString password, QString schoolId,
                                                             QString uid) override;
    QCoro::Task<PlatformResult<std::optional<QString>>> provedAccount(QString email) override;
    // The secondary instance of the inner service, behind the same faults.
    std::shared_ptr<IdentityService> secondaryInstance(const QString &name) override;

private:
    std::shared_ptr<IdentityService> m_inner;
    std::shared_ptr<ServiceFaults> m_faults;
    // Keyed by instance name: the interface promises the same instance for the same name for the
    // whole run, which a new wrapper on each request would break.
    std::map<QString, std::shared_ptr<IdentityService>> m_secondaries;
};

} // namespace veltra::platform
