#pragma once

#include "veltra/platform/identity.h"
#include "veltra/platform/password_hashing.h"

#include <memory>
#include <optional>
#include <vector>

namespace veltra::platform {

class AccountStore;

// An account as the operator's console sees it.
struct IdentityAccount
{
    IdentityUser user;
    bool hasPassword = false;
    qint64 createdAtMicros = 0;
    qint64 lastSignInAtMicros = 0;
};

struct PasswordResetRequest
{
    qint64 id = 0;
    QString email;
    QString uid;
    qint64 requestedAtMicros = 0;
};

// The rule of account administration, on the callers' and targets' "users" profiles (their stored JSON text,
// empty when missing): none when the caller may disable (or, `deleting`, delete) the target's account, else
// the "permission-denied" refusal. The operator may change any account but their own and alone deletes; an
// approved school administrator changes only accounts of their own school that do not make them the
// operator. A back end that keeps the profiles elsewhere (the shared server) decides with it too.
std::optional<PlatformError> accountAdministrationRefusal(const QString &callerUid, const QString &callerProfile,
                                                          const QString &targetUid, const QString &targetProfile,
                                                          bool deleting);

// The back end's own management of accounts, for the operator's console and tests: no sign-in involved.
// Disabling an account or setting its password ends its sessions on every machine.
class IdentityAdmin
{
public:
    // `databasePath` empty: BackendFolders::cloudDatabase(). With `accounts`, works over those instead (the
    // shared server's accounts in PostgreSQL).
    explicit IdentityAdmin(QString databasePath = {}, PasswordHashing hashing = PasswordHashing::standard(),
                           std::shared_ptr<AccountStore> accounts = nullptr);
    ~IdentityAdmin();

    // The account's e-mail counts as verified (the operator gives it). Errors as the identity service's:
    // "invalid-email", "weak-password", "invalid-password",
    // "email-already-in-use". Passwords follow the PasswordPolicy, also in setPassword.
    PlatformResult<IdentityAccount> createAccount(const QString &email, const QString &password,
                                                  const QString &displayName = {});
    PlatformResult<std::vector<IdentityAccount>> listAccounts();
    // "user-not-found" when no account has the e-mail.
    PlatformResult<IdentityAccount> accountByEmail(const QString &email);
    PlatformResult<void> setDisabled(const QString &uid, bool disabled);
    PlatformResult<void> setPassword(const QString &uid, const QString &password);
    PlatformResult<void> deleteAccount(const QString &uid);
    PlatformResult<std::vector<PasswordResetRequest>> openResetRequests();
    // The uid named by an id token that this back end signed (its issuer), that has not expired, and whose
    // session is still live (not signed out, revoked or expired).
    PlatformResult<QString> verifyIdToken(const QString &idToken);

private:
    PlatformResult<AccountStore *> store();

    QString m_databasePath;
    PasswordHashing m_hashing;
    std::shared_ptr<AccountStore> m_store;
};

} // namespace veltra::platform
