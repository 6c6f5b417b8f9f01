#pragma once

#include "veltra/platform/platform_error.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

namespace veltra::platform {
class IdentityService;
}

namespace veltra::saas {

// How long SecondaryAuthService waits for each step.
struct SecondaryAuthTimeLimits
{
    std::chrono::milliseconds signOut {20000};
    std::chrono::milliseconds create {20000};
    std::chrono::milliseconds finalSignOut {5000};
    std::chrono::milliseconds remove {20000};
};

// Manages other people's accounts for the operator (a new school's administrator and principal) without
// touching the operator's own session: accounts are made on a named secondary instance of the identity
// service, which is always left signed out again. Calls share that one session: run them one after the
// other.
class SecondaryAuthService
{
public:
    // The name of the secondary instance (the one user management uses too).
    static constexpr const char *kInstanceName = "VeltraTenantProvisioner";

    using TimeLimits = SecondaryAuthTimeLimits;

    // `identity`: the program's identity service, signed in as the operator.
    explicit SecondaryAuthService(std::shared_ptr<platform::IdentityService> identity, TimeLimits limits = {});
    virtual ~SecondaryAuthService() = default;
    SecondaryAuthService(const SecondaryAuthService &) = delete;
    SecondaryAuthService &operator=(const SecondaryAuthService &) = delete;

    // Creates the account (the e-mail trimmed) and answers its uid. Identity errors come back unchanged;
    // a call that outlasts its limit (its own, or `within` when that is shorter and not zero) answers
    // "timeout" ("createUserWithEmailAndPassword timed out after 20s for <e-mail>"); an account without an
    // id "null-user". The secondary session ends signed out. An account whose creation lands after its
    // caller gave up on it is deleted again at once through the operator's session (lateAccountsRemoved
    // counts them): the caller went on without it.
    virtual QCoro::Task<platform::PlatformResult<QString>> createUser(QString email, QString password,
                                                                      std::chrono::milliseconds within = {});
    // Deletes another account through the operator's own session (the back end allows only the operator);
    // no password is needed.
    virtual QCoro::Task<platform::PlatformResult<void>> deleteUser(QString uid);
    // Sets another account's password through the operator's own session, without knowing the old one; the
    // account's sessions end. A call that outlasts its limit answers "timeout".
    virtual QCoro::Task<platform::PlatformResult<void>> setUserPassword(QString uid, QString newPassword);
    // The account whose identity proved `email`, through the operator's own session (never a profile's
    // e-mail); none when no account has proved it. A call that outlasts its limit answers "timeout".
    virtual QCoro::Task<platform::PlatformResult<std::optional<QString>>> provedAccount(QString email);
    // Changes an account's password by signing in as it on the secondary instance, then signs out.
    virtual QCoro::Task<platform::PlatformResult<void>> updatePassword(QString email, QString currentPassword,
                                                                       QString newPassword);

    // The secondary instance (made on first use, then the same for the whole run).
    std::shared_ptr<platform::IdentityService> instance() const;

    // "20s" for whole seconds, else the seconds with their fraction ("0.05s").
    static QString limitText(std::chrono::milliseconds limit);

    // Accounts created after their caller had given up on them, and deleted again.
    int lateAccountsRemoved() const { return *m_lateRemoved; }

private:
    std::shared_ptr<platform::IdentityService> m_identity;
    TimeLimits m_limits;
    std::shared_ptr<int> m_lateRemoved = std::make_shared<int>(0);
};

} // namespace veltra::saas
