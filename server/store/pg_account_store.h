#pragma once

#include "veltra/platform/account_store.h"

#include <memory>

namespace veltra::server {

class PgConnection;

// What an import of another store's accounts did.
struct AccountsImported
{
    int accounts = 0;
    // Accounts left out because the database already has their uid or e-mail.
    int skipped = 0;
};

// The shared server's accounts and sessions, in the same PostgreSQL database as its documents (so every
// server process on it sees one set of accounts, sessions, sign-in counters and the one token-signing
// secret). One connection, used from the thread that opened the store. Every statement that ends sessions
// of an account (sign-out, revocation, disabling, deletion) notifies the channel kAccountsChannel with the
// account's uid when it commits, so that every server process re-checks that account's live connections.
class PgAccountStore final : public platform::AccountStore
{
public:
    static constexpr const char *kAccountsChannel = "veltra_accounts";

    // Connects and creates the identity tables when missing.
    static platform::PlatformResult<std::shared_ptr<PgAccountStore>> open(const QString &conninfo);
    ~PgAccountStore() override;

    platform::PlatformResult<std::optional<platform::AccountRecord>> findByEmail(const QString &email) override;
    platform::PlatformResult<std::optional<platform::AccountRecord>> findByUid(const QString &uid) override;
    platform::PlatformResult<std::optional<platform::AccountRecord>> findByGoogleSubject(const QString &subject) override;
    platform::PlatformResult<std::vector<platform::AccountRecord>> allAccounts() override;
    platform::PlatformResult<void> insert(const platform::AccountRecord &account) override;
    platform::PlatformResult<void> update(const platform::AccountRecord &account) override;
    platform::PlatformResult<void> recordPasswordSet(const QString &uid, bool byUser) override;
    platform::PlatformResult<qint64> attemptsSince(const QString &email, const QString &kind, qint64 since) override;
    platform::PlatformResult<void> recordAttempt(const QString &email, const QString &kind, qint64 at) override;
    platform::PlatformResult<void> clearAttempts(const QString &email, const QString &kind) override;
    platform::PlatformResult<void> addResetRequest(const QString &email, const QString &uid, qint64 at) override;
    platform::PlatformResult<std::vector<platform::ResetRequestRecord>> openResetRequests() override;
    platform::PlatformResult<void> closeResetRequests(const QString &uid, qint64 at) override;

    // Takes another store's accounts in one transaction; an account whose uid or e-mail is here already is
    // left out with its sessions. The signing secret is taken only when none is kept yet.
    platform::PlatformResult<AccountsImported> importAll(const platform::AccountsExport &accounts);
    // Removes every account, session, counter and request (tests).
    platform::PlatformResult<void> clearAll();

protected:
    platform::PlatformResult<void> transaction(const std::function<platform::PlatformResult<void>()> &work) override;
    platform::PlatformResult<void> lockSignInAttempts(const QString &email, const QString &installation) override;
    platform::PlatformResult<void> insertSession(const QString &digest, const QString &uid, qint64 authenticatedAt,
                                                 qint64 now) override;
    platform::PlatformResult<std::optional<platform::SessionRecord>> sessionRow(const QString &digest) override;
    platform::PlatformResult<std::optional<StandingRow>> standingRow(const QString &digest) override;
    platform::PlatformResult<void> touchSessionRow(const QString &digest, qint64 at) override;
    platform::PlatformResult<void> removeSessionRow(const QString &digest) override;
    platform::PlatformResult<void> removeSessionRowsOf(const QString &uid, const QString &keepDigest) override;
    platform::PlatformResult<InstallationFailures> installationFailuresSince(const QString &installation,
                                                                             qint64 since) override;
    platform::PlatformResult<qint64> recordInstallationAttempt(const QString &installation, qint64 at,
                                                               qint64 pruneBefore) override;
    platform::PlatformResult<void> removeInstallationAttempt(qint64 id) override;
    platform::PlatformResult<void> setDisabledRow(const QString &uid, bool disabled) override;
    platform::PlatformResult<void> removeAccountRows(const QString &uid) override;
    platform::PlatformResult<std::optional<platform::EmailCheckRecord>> emailCheckRow(const QString &uid) override;
    platform::PlatformResult<void> putEmailCheckRow(const platform::EmailCheckRecord &record) override;
    platform::PlatformResult<std::optional<platform::OfficeConfirmationRecord>> officeConfirmationRow(const QString &uid) override;
    platform::PlatformResult<void> putOfficeConfirmationRow(const platform::OfficeConfirmationRecord &record) override;
    platform::PlatformResult<QString> profileText(const QString &uid) override;
    platform::PlatformResult<QByteArray> keepSigningSecret(const QByteArray &candidate) override;

private:
    explicit PgAccountStore(std::unique_ptr<PgConnection> db);
    PgConnection &db();
    platform::PlatformResult<std::optional<platform::AccountRecord>> findOne(const char *sql, const QString &value);

    std::unique_ptr<PgConnection> m_db;
    bool m_inTransaction = false;
    bool m_profilesKept = false;
    // The token-signing secret never changes once made: read once.
    QByteArray m_secret;
};

} // namespace veltra::server

namespace veltra::server {

// Moves the accounts of an earlier server version's SQLite accounts file into the database, once: when the
// file exists, its accounts, sessions (so signed-in desktops stay signed in), password records, reset
// requests and token-signing secret are imported, and the file is renamed to "<file>.imported" (kept as a
// backup, never read again). Server processes starting together import one after the other. None when
// there was no file.
platform::PlatformResult<std::optional<AccountsImported>> importAccountsFile(const QString &conninfo,
                                                                             const QString &path);

} // namespace veltra::server
