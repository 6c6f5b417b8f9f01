/*
 * Carries out the operator's side of the account store: making, listing, disabling and deleting
 * accounts, giving them new passwords, reading the open reset requests and checking id tokens. The
 * methods go through store(), which hands out the store given at construction or opens the SQLite
 * one on first use, and they pass its failures on as PlatformResult errors. Account records are
 * turned into IdentityAccount by accountOf before they leave. Disabling an account or changing its
 * password writes the account first and then removes its sessions, and verifyIdToken depends on
 * those sessions.
 */
#include "veltra/platform/identity_admin.h"

#include "identity_tokens.h"

#include "veltra/platform/account_store.h"

#include "veltra/foundation/clock.h"
#include "veltra/platform/backend_folders.h"
#include "veltra/platform/embedded_identity.h"

namespace veltra::platform {

namespace {

// The password hash itself does not leave this file: callers learn only whether there is one, and
// an empty passwordHash gives false.
IdentityAccount accountOf(const AccountRecord &record)
{
    return IdentityAccount {record.toUser(), !record.passwordHash.isEmpty(), record.createdAt, record.lastSignInAt};
}

std::unexpected<PlatformError> userNotFound()
{
    return platformError(QStringLiteral("user-not-found"),
                         QStringLiteral("There is no user record corresponding to this identifier."));
}

// The account `found` names; "user-not-found" when it names none, or the store's failure.
PlatformResult<AccountRecord> existingAccount(const PlatformResult<std::optional<AccountRecord>> &found)
{
    // Two layers are taken apart here: the outer result says whether the lookup worked, the inner
    // optional whether it found an account.
    if (!found) {
        return std::unexpected(found.error());
    }
    if (!found->has_value()) {
        return userNotFound();
    }
    return **found;
}

// The account of `uid` in the opened `accounts`; "user-not-found" when it has none, or the store's failure.
template<typename Opened> PlatformResult<AccountRecord> storedAccount(const PlatformResult<Opened> &accounts, const QString &uid)
{
    // Takes the result of store() unchecked, so a caller needs one check for both steps: when this
    // succeeds, the caller's `accounts` holds a store too.
    if (!accounts) {
        return std::unexpected(accounts.error());
    }
    return existingAccount((*accounts)->findByUid(uid));
}

// Each of the store's `records` as `shown` makes it, or the store's failure.
template<typename Record, typename Shown>
auto shownAll(const PlatformResult<std::vector<Record>> &records, Shown shown)
    -> PlatformResult<std::vector<decltype(shown(std::declval<const Record &>()))>>
{
    if (!records) {
        return std::unexpected(records.error());
    }
    // The element type is whatever `shown` returns, so accountOf gives a vector of
    // IdentityAccount. An empty list is a success without elements, not an error.
    std::vector<decltype(shown(std::declval<const Record &>()))> out;
    for (const Record &record : *records) {
        out.push_back(shown(record));
    }
    return out;
}

} // namespace

// The default database path is taken only when neither a path nor a store is given. With a store
// and an empty path the path stays empty, which does no harm because store() then opens nothing.
IdentityAdmin::IdentityAdmin(QString databasePath, PasswordHashing hashing, std::shared_ptr<AccountStore> accounts)
    : m_databasePath(databasePath.isEmpty() && !accounts ? BackendFolders::cloudDatabase() : std::move(databasePath))
    , m_hashing(hashing.clamped())
    , m_store(std::move(accounts))
{
}

IdentityAdmin::~IdentityAdmin() = default;

// Opens the database at the first call and keeps it in m_store for the later ones. A failed
// opening leaves m_store empty, so the next call tries again. The returned pointer is borrowed;
// m_store keeps the ownership.
PlatformResult<AccountStore *> IdentityAdmin::store()
{
    if (!m_store) {
        auto opened = openSqliteAccountStore(m_databasePath);
        if (!opened) {
            return std::unexpected(opened.error());
        }
        m_store = *opened;
    }
    return m_store.get();
}

PlatformResult<IdentityAccount> IdentityAdmin::createAccount(const QString &email, const QString &password,
                                                             const QString &displayName)
{
    // accountByEmail normalizes in the same way, so an account is found again however its address
    // was typed.
    const QString normalized = detail::normalizedEmail(email);
    if (!detail::isValidEmail(normalized)) {
        return platformError(QStringLiteral("invalid-email"), QStringLiteral("The email address is badly formatted."));
    }
    if (const auto weak = PasswordPolicy::check(password)) {
        return std::unexpected(*weak);
    }
    // The address and the password are checked before this, so a refused input neither opens the
    // database nor costs a hash.
    auto accounts = store();
    if (!accounts) {
        return std::unexpected(accounts.error());
    }
    const auto hash = detail::passwordHash(m_hashing, password);
    if (!hash) {
        return std::unexpected(hash.error());
    }
    AccountRecord record = detail::passwordAccount(normalized, *hash);
    record.displayName = displayName.trimmed();
    if (auto inserted = (*accounts)->insert(record); !inserted) {
        return std::unexpected(inserted.error());
    }
    (void)(*accounts)->recordPasswordSet(record.uid, false);
    // The operator gives the address themselves: the account needs no code.
    if (auto verified = (*accounts)->markEmailVerified(record.uid, record.email); !verified) {
        return std::unexpected(verified.error());
    }
    IdentityAccount made = accountOf(record);
    // The record was filled before the address was marked as verified, so the flag is set on the
    // returned copy instead of reading the account again.
    made.user.emailVerified = true;
    return made;
}

PlatformResult<std::vector<IdentityAccount>> IdentityAdmin::listAccounts()
{
    auto accounts = store();
    if (!accounts) {
        return std::unexpected(accounts.error());
    }
    return shownAll((*accounts)->allAccounts(), accountOf);
}

PlatformResult<IdentityAccount> IdentityAdmin::accountByEmail(const QString &email)
{
    auto accounts = store();
    if (!accounts) {
        return std::unexpected(accounts.error());
    }
    auto found = existingAccount((*accounts)->findByEmail(detail::normalizedEmail(email)));
    if (!found) {
        return std::unexpected(found.error());
    }
    return accountOf(*found);
}

PlatformResult<void> IdentityAdmin::setDisabled(const QString &uid, bool disabled)
{
    // `accounts` needs no check of its own: storedAccount passes its error on, so after the check
    // of `found` it holds a store.
    auto accounts = store();
    auto found = storedAccount(accounts, uid);
    if (!found) {
        return std::unexpected(found.error());
    }
    AccountRecord record = *found;
    record.disabled = disabled;
    if (auto updated = (*accounts)->update(record); !updated) {
        return updated;
    }
    // Only disabling ends the sessions. Enabling the account later does not bring them back, since
    // they were removed.
    if (disabled) {
        return (*accounts)->removeSessionsOf(uid);
    }
    return {};
}

PlatformResult<void> IdentityAdmin::setPassword(const QString &uid, const QString &password)
{
    if (const auto weak = PasswordPolicy::check(password)) {
        return std::unexpected(*weak);
    }
    auto accounts = store();
    auto found = storedAccount(accounts, uid);
    if (!found) {
        return std::unexpected(found.error());
    }
    // Hashing comes before any write, so a failed hash leaves the old password and the sessions as
    // they were.
    const auto hash = detail::passwordHash(m_hashing, password);
    if (!hash) {
        return std::unexpected(hash.error());
    }
    AccountRecord record = *found;
    detail::setPassword(record, *hash);
    if (auto updated = (*accounts)->update(record); !updated) {
        return updated;
    }
    (void)(*accounts)->recordPasswordSet(uid, false);
    (void)(*accounts)->closeResetRequests(uid, Clock::instance().nowMicros());
    // Comes after the update, so the sessions opened with the old password end only once the new
    // one is stored.
    return (*accounts)->removeSessionsOf(uid);
}

PlatformResult<void> IdentityAdmin::deleteAccount(const QString &uid)
{
    auto accounts = store();
    if (!accounts) {
        return std::unexpected(accounts.error());
    }
    // No lookup is made first, so what happens for an unknown uid is the store's answer, unlike in
    // setDisabled.
    return (*accounts)->remove(uid);
}

PlatformResult<std::vector<PasswordResetRequest>> IdentityAdmin::openResetRequests()
{
    auto accounts = store();
    if (!accounts) {
        return std::unexpected(accounts.error());
    }
    return shownAll((*accounts)->openResetRequests(), [](const ResetRequestRecord &r) {
        return PasswordResetRequest {r.id, r.email, r.uid, r.requestedAt};
    });
}

PlatformResult<QString> IdentityAdmin::verifyIdToken(const QString &idToken)
{
    auto accounts = store();
    if (!accounts) {
        return std::unexpected(accounts.error());
    }
    auto secret = (*accounts)->signingSecret();
    if (!secret) {
        return std::unexpected(secret.error());
    }
    // The clock counts microseconds and tokens count whole seconds: 1700000000500000 becomes
    // 1700000000.
    auto claims = detail::verifyIdToken(*secret, idToken, Clock::instance().nowMicros() / 1000000);
    if (!claims) {
        return std::unexpected(claims.error());
    }
    // The token is only as good as its session: signed out, revoked or expired sessions end it too.
    auto session = (*accounts)->findSessionByDigest(claims->sessionDigest);
    if (!session) {
        return std::unexpected(session.error());
    }
    // The session must exist and belong to the same account as the token; a session of another uid
    // is refused with the same error as a missing one.
    if (!session->has_value() || (*session)->uid != claims->uid) {
        return platformError(QStringLiteral("user-token-expired"),
                             QStringLiteral("the session of the id token has ended"));
    }
    return claims->uid;
}

} // namespace veltra::platform
