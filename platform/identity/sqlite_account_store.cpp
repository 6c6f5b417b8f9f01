// The accounts of the embedded back end in its SQLite file, beside its document tables.
#include "veltra/platform/account_store.h"

#include "sqlite_connection.h"

#include "veltra/foundation/clock.h"
#include "veltra/platform/identity.h"

namespace veltra::platform {

namespace {

// The order is a contract: recordOf reads these columns by position and insertAccountRow binds its
// values in the same sequence. A column added or moved here has to be added or moved in both.
const QString kColumns = QStringLiteral(
    "uid, email, password_hash, display_name, photo_url, provider_ids, google_subject, disabled, created_at, "
    "last_sign_in_at");

// Run by open() on each start, so every statement carries IF NOT EXISTS and leaves existing data
// alone. For the same reason a column added to one of these texts does not reach a table that
// already exists in a file.
const QStringList kAccountStoreSchema {
    QStringLiteral("CREATE TABLE IF NOT EXISTS identity_accounts ("
                   "uid TEXT PRIMARY KEY, email TEXT UNIQUE, password_hash BLOB, "
                   "display_name TEXT NOT NULL DEFAULT '', photo_url TEXT NOT NULL DEFAULT '', "
                   "provider_ids TEXT NOT NULL DEFAULT '', google_subject TEXT UNIQUE, "
                   "disabled INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL, "
                   "last_sign_in_at INTEGER NOT NULL DEFAULT 0)"),
    QStringLiteral("CREATE TABLE IF NOT EXISTS identity_sessions ("
                   "token_digest TEXT PRIMARY KEY, uid TEXT NOT NULL, authenticated_at INTEGER NOT NULL, "
                   "created_at INTEGER NOT NULL, last_used_at INTEGER NOT NULL)"),
    QStringLiteral("CREATE INDEX IF NOT EXISTS identity_sessions_uid ON identity_sessions(uid)"),
    // When each account's password was last set, and whether by the account itself (a password change).
    QStringLiteral("CREATE TABLE IF NOT EXISTS identity_password_sets ("
                   "uid TEXT PRIMARY KEY, set_at INTEGER NOT NULL, by_user INTEGER NOT NULL)"),
    QStringLiteral("CREATE TABLE IF NOT EXISTS identity_attempts ("
                   "email TEXT NOT NULL, kind TEXT NOT NULL, at INTEGER NOT NULL)"),
    QStringLiteral("CREATE INDEX IF NOT EXISTS identity_attempts_key ON identity_attempts(email, kind, at)"),
    QStringLiteral("CREATE TABLE IF NOT EXISTS identity_reset_requests ("
                   "id INTEGER PRIMARY KEY AUTOINCREMENT, email TEXT NOT NULL, uid TEXT NOT NULL, "
                   "requested_at INTEGER NOT NULL, handled_at INTEGER)"),
    QStringLiteral("CREATE TABLE IF NOT EXISTS identity_signing_keys ("
                   "name TEXT PRIMARY KEY, secret BLOB NOT NULL, created_at INTEGER NOT NULL)"),
    // The one-time code last sent to each account's e-mail (its digest), and when the address was verified.
    QStringLiteral("CREATE TABLE IF NOT EXISTS identity_email_checks ("
                   "uid TEXT PRIMARY KEY, email TEXT NOT NULL, code_digest TEXT NOT NULL DEFAULT '', "
                   "expires_at INTEGER NOT NULL DEFAULT 0, verified_at INTEGER NOT NULL DEFAULT 0)"),
    // The office's word for the address of an account it made, for the links of that school only.
    QStringLiteral("CREATE TABLE IF NOT EXISTS identity_office_confirmations ("
                   "uid TEXT PRIMARY KEY, email TEXT NOT NULL, school_id TEXT NOT NULL, confirmed_at INTEGER NOT NULL)"),
    QStringLiteral("CREATE TABLE IF NOT EXISTS identity_installation_attempts ("
                   "id INTEGER PRIMARY KEY AUTOINCREMENT, installation TEXT NOT NULL, at INTEGER NOT NULL)"),
    QStringLiteral("CREATE INDEX IF NOT EXISTS identity_installation_attempts_key "
                   "ON identity_installation_attempts(installation, at)"),
};

using Row = detail::SqliteConnection::Row;

// Expects a row selected with kColumns. SQL NULL turns into an empty string or byte array here, so
// a NULL password_hash or google_subject reads back as the empty value it was written from.
AccountRecord recordOf(const Row &row)
{
    AccountRecord a;
    a.uid = row.at(0).toString();
    a.email = row.at(1).toString();
    a.passwordHash = row.at(2).toByteArray();
    a.displayName = row.at(3).toString();
    a.photoUrl = row.at(4).toString();
    // The list is stored as one comma-joined text, so "a,b" becomes two entries and an id must not
    // contain a comma itself. Skipping empty parts makes the column's default '' an empty list and
    // not a list with one empty id.
    a.providerIds = row.at(5).toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
    a.googleSubject = row.at(6).toString();
    a.disabled = row.at(7).toLongLong() != 0;
    a.createdAt = row.at(8).toLongLong();
    a.lastSignInAt = row.at(9).toLongLong();
    return a;
}

// For google_subject, which is UNIQUE: SQLite lets many rows hold NULL there but only one hold ''.
// Without this the second account with no Google subject could not be stored.
QVariant textOrNull(const QString &text)
{
    return text.isEmpty() ? QVariant() : QVariant(text);
}

// An account without a password gets NULL in password_hash; recordOf turns it back into an empty
// hash.
QVariant hashOrNull(const QByteArray &hash)
{
    return hash.isEmpty() ? QVariant() : QVariant(hash);
}

// Maps each store operation to SQL on the single connection m_db. The methods named for rows do
// one plain step and judge nothing: they do not check disabled flags, ages or limits. Steps that
// must succeed or fail together have to be run inside transaction().
class SqliteAccountStore final : public AccountStore
{
public:
    // Must succeed before any other method is called, since it both opens the file and creates the
    // tables the queries name.
    PlatformResult<void> open(const QString &databasePath) { return m_db.open(databasePath, kAccountStoreSchema); }

    // The column has SQLite's default collation, so the match is exact to the letter: "Ann" does
    // not find "ann". Callers need to pass the same spelling that was stored.
    PlatformResult<std::optional<AccountRecord>> findByEmail(const QString &email) override
    {
        return findOne(QStringLiteral("email"), email);
    }
    PlatformResult<std::optional<AccountRecord>> findByUid(const QString &uid) override
    {
        return findOne(QStringLiteral("uid"), uid);
    }
    PlatformResult<std::optional<AccountRecord>> findByGoogleSubject(const QString &subject) override
    {
        return findOne(QStringLiteral("google_subject"), subject);
    }

    PlatformResult<std::vector<AccountRecord>> allAccounts() override
    {
        auto rows = m_db.query(QStringLiteral("SELECT %1 FROM identity_accounts ORDER BY email").arg(kColumns));
        if (!rows) {
            return std::unexpected(rows.error());
        }
        std::vector<AccountRecord> out;
        for (const auto &row : *rows) {
            out.push_back(recordOf(row));
        }
        return out;
    }

    // The look-up and the insert share one transaction, so no other writer can take the address
    // between them. The look-up exists to give a taken address its own error code; the UNIQUE
    // constraint alone would only surface as a database error.
    PlatformResult<void> insert(const AccountRecord &a) override
    {
        return m_db.transaction([&]() -> PlatformResult<void> {
            auto existing = findByEmail(a.email);
            if (!existing) {
                return std::unexpected(existing.error());
            }
            if (existing->has_value()) {
                return platformError(QStringLiteral("email-already-in-use"),
                                     QStringLiteral("The email address is already in use by another account."));
            }
            return insertAccountRow(a);
        });
    }

    // Does no look-up of its own: a uid, email or Google subject already in the table fails on its
    // constraint and comes back as the error of execute(). Use insert() where a taken address
    // needs its own error code.
    PlatformResult<void> insertAccountRow(const AccountRecord &a) override
    {
        return m_db.execute(
            QStringLiteral("INSERT INTO identity_accounts (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)").arg(kColumns),
            {a.uid, a.email, hashOrNull(a.passwordHash), a.displayName, a.photoUrl, a.providerIds.join(QLatin1Char(',')),
             textOrNull(a.googleSubject), a.disabled, a.createdAt, a.lastSignInAt});
    }

    // Writes every column except uid and created_at, so pass a complete record, normally one just
    // read from the store; a field left at its default overwrites the stored value. A uid that
    // matches no row changes nothing, and that is not reported as an error here.
    PlatformResult<void> update(const AccountRecord &a) override
    {
        return m_db.execute(QStringLiteral("UPDATE identity_accounts SET email = ?, password_hash = ?, "
                                           "display_name = ?, photo_url = ?, provider_ids = ?, google_subject = ?, "
                                           "disabled = ?, last_sign_in_at = ? WHERE uid = ?"),
                            {a.email, hashOrNull(a.passwordHash), a.displayName, a.photoUrl,
                             a.providerIds.join(QLatin1Char(',')), textOrNull(a.googleSubject), a.disabled,
                             a.lastSignInAt, a.uid});
    }

    // uid is the primary key, so REPLACE keeps just the latest setting for each account.
    // standingRow reads this time and flag back for every session of the account.
    PlatformResult<void> recordPasswordSet(const QString &uid, bool byUser) override
    {
        return m_db.execute(QStringLiteral("INSERT OR REPLACE INTO identity_password_sets (uid, set_at, by_user) "
                                           "VALUES (?, ?, ?)"),
                            {uid, Clock::instance().nowMicros(), byUser ? 1 : 0});
    }

    // The bound is strict: with since = 100, attempts at 100, 150 and 180 count as 2.
    PlatformResult<qint64> attemptsSince(const QString &email, const QString &kind, qint64 since) override
    {
        auto rows = m_db.query(
            QStringLiteral("SELECT COUNT(*) FROM identity_attempts WHERE email = ? AND kind = ? AND at > ?"),
            {email, kind, since});
        if (!rows) {
            return std::unexpected(rows.error());
        }
        // COUNT(*) without GROUP BY yields exactly one row even when nothing matches, so front()
        // has a row to read.
        return rows->front().front().toLongLong();
    }

    // Prunes before inserting, for all addresses and kinds and not just this one, which keeps the
    // table from growing without end. It follows that attemptsSince cannot see further back than a
    // day before the latest recorded attempt.
    PlatformResult<void> recordAttempt(const QString &email, const QString &kind, qint64 at) override
    {
        // Times are in microseconds: 24 * 3600 * 1000000 is 86,400,000,000, one day. That does not
        // fit in 32 bits, so the qint64 on the first factor has to stay. An attempt exactly one
        // day old is kept.
        if (auto pruned = m_db.execute(QStringLiteral("DELETE FROM identity_attempts WHERE at < ?"),
                                       {at - qint64(24) * 3600 * 1000000});
            !pruned) {
            return pruned;
        }
        return m_db.execute(QStringLiteral("INSERT INTO identity_attempts (email, kind, at) VALUES (?, ?, ?)"),
                            {email, kind, at});
    }

    // Clears one kind only; attempts of other kinds for the same address go on counting.
    PlatformResult<void> clearAttempts(const QString &email, const QString &kind) override
    {
        return m_db.execute(QStringLiteral("DELETE FROM identity_attempts WHERE email = ? AND kind = ?"),
                            {email, kind});
    }

    // handled_at is left out and so starts as NULL, which is what marks a request as open. Nothing
    // stops an account from having several open requests at once.
    PlatformResult<void> addResetRequest(const QString &email, const QString &uid, qint64 at) override
    {
        return m_db.execute(
            QStringLiteral("INSERT INTO identity_reset_requests (email, uid, requested_at) VALUES (?, ?, ?)"),
            {email, uid, at});
    }

    // Ordered by the growing id, so the oldest request comes first.
    PlatformResult<std::vector<ResetRequestRecord>> openResetRequests() override
    {
        auto rows = m_db.query(QStringLiteral("SELECT id, email, uid, requested_at FROM identity_reset_requests "
                                              "WHERE handled_at IS NULL ORDER BY id"));
        if (!rows) {
            return std::unexpected(rows.error());
        }
        std::vector<ResetRequestRecord> out;
        for (const auto &row : *rows) {
            out.push_back(ResetRequestRecord {row.at(0).toLongLong(), row.at(1).toString(), row.at(2).toString(),
                                              row.at(3).toLongLong()});
        }
        return out;
    }

    // Closes all open requests of the account together. The IS NULL condition protects requests
    // closed earlier, whose handled_at would otherwise be overwritten with the new time.
    PlatformResult<void> closeResetRequests(const QString &uid, qint64 at) override
    {
        return m_db.execute(
            QStringLiteral("UPDATE identity_reset_requests SET handled_at = ? WHERE uid = ? AND handled_at IS NULL"),
            {at, uid});
    }

    PlatformResult<AccountsExport> exportAll() override;

protected:
    PlatformResult<void> transaction(const std::function<PlatformResult<void>()> &work) override
    {
        // BEGIN IMMEDIATE: the transactions of every program on the file exclude each other.
        return m_db.transaction(work);
    }

    // A new session counts as used at the moment it is created, so now fills both created_at and
    // last_used_at. authenticatedAt is separate because the sign-in behind a session may be older
    // than the session row.
    PlatformResult<void> insertSession(const QString &digest, const QString &uid, qint64 authenticatedAt,
                                       qint64 now) override
    {
        return m_db.execute(QStringLiteral("INSERT INTO identity_sessions (token_digest, uid, authenticated_at, "
                                           "created_at, last_used_at) VALUES (?, ?, ?, ?, ?)"),
                            {digest, uid, authenticatedAt, now, now});
    }

    // Returns the row as stored, whether or not the account still exists or is disabled;
    // standingRow is the query that brings the account in.
    PlatformResult<std::optional<SessionRecord>> sessionRow(const QString &digest) override
    {
        return firstRow<SessionRecord>(QStringLiteral("SELECT uid, authenticated_at, created_at, last_used_at FROM "
                                                      "identity_sessions WHERE token_digest = ?"),
                                       {digest}, [](const Row &row) {
                                           return SessionRecord {row.at(0).toString(), row.at(1).toLongLong(),
                                                                 row.at(2).toLongLong(), row.at(3).toLongLong()};
                                       });
    }

    // The inner join means a session whose account row is gone yields nullopt, just like an
    // unknown digest. The left join keeps accounts that have no password record: one created at
    // 1000 then reports 1000 and false, while a record set at 5000 by the user reports 5000 and
    // true.
    PlatformResult<std::optional<StandingRow>> standingRow(const QString &digest) override
    {
        // One look-up by the session's key, joined with its account and the account's password record.
        return firstRow<StandingRow>(QStringLiteral("SELECT a.disabled, COALESCE(p.set_at, a.created_at), "
                                                    "COALESCE(p.by_user, 0), s.last_used_at, s.created_at "
                                                    "FROM identity_sessions s JOIN identity_accounts a ON a.uid = s.uid "
                                                    "LEFT JOIN identity_password_sets p ON p.uid = s.uid "
                                                    "WHERE s.token_digest = ?"),
                                     {digest}, [](const Row &row) {
                                         // Filled by position, and here last_used_at comes before
                                         // created_at, the reverse of the order in sessionRow.
                                         // Both are plain integers, so swapping them would still
                                         // compile.
                                         return StandingRow {row.at(0).toLongLong() != 0, row.at(1).toLongLong(),
                                                             row.at(2).toLongLong() != 0, row.at(3).toLongLong(),
                                                             row.at(4).toLongLong()};
                                     });
    }

    // A digest with no row updates nothing, so touching a session that was just removed does not
    // bring it back.
    PlatformResult<void> touchSessionRow(const QString &digest, qint64 at) override
    {
        return m_db.execute(QStringLiteral("UPDATE identity_sessions SET last_used_at = ? WHERE token_digest = ?"),
                            {at, digest});
    }

    PlatformResult<void> removeSessionRow(const QString &digest) override
    {
        return m_db.execute(QStringLiteral("DELETE FROM identity_sessions WHERE token_digest = ?"), {digest});
    }

    // Ends the account's sessions except the one with keepDigest: with sessions A, B and C and B
    // kept, A and C are deleted.
    PlatformResult<void> removeSessionRowsOf(const QString &uid, const QString &keepDigest) override
    {
        return m_db.execute(QStringLiteral("DELETE FROM identity_sessions WHERE uid = ? AND token_digest <> ?"),
                            {uid, keepDigest});
    }

    // Returns the count and the time of the latest attempt after since: for attempts at 100, 150
    // and 180 and since = 100 that is 2 and 180. With no match MAX(at) is NULL, which toLongLong()
    // turns into 0.
    PlatformResult<InstallationFailures> installationFailuresSince(const QString &installation, qint64 since) override
    {
        auto recent = m_db.query(QStringLiteral("SELECT COUNT(*), MAX(at) FROM identity_installation_attempts "
                                                "WHERE installation = ? AND at > ?"),
                                 {installation, since});
        if (!recent) {
            return std::unexpected(recent.error());
        }
        return InstallationFailures {recent->front().at(0).toLongLong(), recent->front().at(1).toLongLong()};
    }

    // Drops old attempts of every installation, adds the new one and returns its id, which
    // removeInstallationAttempt takes to withdraw exactly this attempt. The caller chooses the
    // cut-off, so pruneBefore must not be later than the start of the window it counts over.
    PlatformResult<qint64> recordInstallationAttempt(const QString &installation, qint64 at,
                                                     qint64 pruneBefore) override
    {
        if (auto pruned = m_db.execute(QStringLiteral("DELETE FROM identity_installation_attempts WHERE at < ?"),
                                       {pruneBefore});
            !pruned) {
            return std::unexpected(pruned.error());
        }
        if (auto inserted = m_db.execute(
                QStringLiteral("INSERT INTO identity_installation_attempts (installation, at) VALUES (?, ?)"),
                {installation, at});
            !inserted) {
            return std::unexpected(inserted.error());
        }
        // SQLite keeps this value per connection, so it has to be read on m_db right after the
        // insert, before any other insert runs there. The id column is an INTEGER PRIMARY KEY and
        // therefore is the rowid.
        auto row = m_db.query(QStringLiteral("SELECT last_insert_rowid()"));
        if (!row) {
            return std::unexpected(row.error());
        }
        return row->front().front().toLongLong();
    }

    // Deletes by id because several attempts may share the same installation and time. An id
    // already pruned matches nothing, and AUTOINCREMENT ensures it is not given to a later
    // attempt.
    PlatformResult<void> removeInstallationAttempt(qint64 id) override
    {
        return m_db.execute(QStringLiteral("DELETE FROM identity_installation_attempts WHERE id = ?"), {id});
    }

    // The account's sessions stay in place. They still notice the change, because standingRow
    // reads the flag from the account row at each look-up.
    PlatformResult<void> setDisabledRow(const QString &uid, bool disabled) override
    {
        return m_db.execute(QStringLiteral("UPDATE identity_accounts SET disabled = ? WHERE uid = ?"),
                            {disabled, uid});
    }

    // Starts no transaction itself and stops at the first error, so run it inside transaction() if
    // a failure halfway must undo the deletes already made. Attempts are not touched, as they are
    // kept by address or installation and not by uid. A new table with a uid column belongs in
    // this list.
    PlatformResult<void> removeAccountRows(const QString &uid) override
    {
        for (const char *table : {"identity_sessions", "identity_reset_requests", "identity_password_sets",
                                  "identity_email_checks", "identity_office_confirmations", "identity_accounts"}) {
            // A table name cannot be a bound parameter, so it is put into the text; it comes only
            // from the fixed list above. The uid is bound.
            if (auto done = m_db.execute(QStringLiteral("DELETE FROM %1 WHERE uid = ?").arg(QLatin1String(table)),
                                         {uid});
                !done) {
                return done;
            }
        }
        return {};
    }

    // The query leaves out uid since the caller already has it. Capturing it by reference works
    // because firstRow calls the reader before it returns.
    PlatformResult<std::optional<EmailCheckRecord>> emailCheckRow(const QString &uid) override
    {
        return firstRow<EmailCheckRecord>(QStringLiteral("SELECT email, code_digest, expires_at, verified_at FROM "
                                                         "identity_email_checks WHERE uid = ?"),
                                          {uid}, [&uid](const Row &row) {
                                              return EmailCheckRecord {uid, row.at(0).toString(), row.at(1).toString(),
                                                                       row.at(2).toLongLong(), row.at(3).toLongLong()};
                                          });
    }

    // Replaces the whole row, not single fields. To store a new code and keep an earlier
    // verification, the caller must carry the old verifiedAt over in the record.
    PlatformResult<void> putEmailCheckRow(const EmailCheckRecord &r) override
    {
        return m_db.execute(QStringLiteral("INSERT OR REPLACE INTO identity_email_checks (uid, email, code_digest, "
                                           "expires_at, verified_at) VALUES (?, ?, ?, ?, ?)"),
                            {r.uid, r.email, r.codeDigest, r.expiresAt, r.verifiedAt});
    }

    PlatformResult<std::optional<OfficeConfirmationRecord>> officeConfirmationRow(const QString &uid) override
    {
        return firstRow<OfficeConfirmationRecord>(
            QStringLiteral("SELECT email, school_id, confirmed_at FROM identity_office_confirmations WHERE uid = ?"),
            {uid}, [&uid](const Row &row) {
                return OfficeConfirmationRecord {uid, row.at(0).toString(), row.at(1).toString(),
                                                 row.at(2).toLongLong()};
            });
    }

    // One confirmation is kept per account, so confirming for a second school replaces the first
    // school's row.
    PlatformResult<void> putOfficeConfirmationRow(const OfficeConfirmationRecord &r) override
    {
        return m_db.execute(QStringLiteral("INSERT OR REPLACE INTO identity_office_confirmations (uid, email, school_id, "
                                           "confirmed_at) VALUES (?, ?, ?, ?)"),
                            {r.uid, r.email, r.schoolId, r.confirmedAt});
    }

    // Reads a table that kAccountStoreSchema does not create. An empty string stands for a missing
    // table as well as for a missing document, so callers cannot tell the two apart; other
    // database errors are passed on.
    PlatformResult<QString> profileText(const QString &uid) override
    {
        auto rows = m_db.query(QStringLiteral("SELECT data FROM cloud_documents WHERE collection = 'users' AND id = ?"),
                               {uid});
        if (!rows) {
            // A back end whose document tables were never created keeps no profiles.
            if (rows.error().message.contains(QLatin1String("no such table"))) {
                return QString();
            }
            return std::unexpected(rows.error());
        }
        return rows->empty() ? QString() : rows->front().at(0).toString();
    }

    // The first secret stored wins. If one program stores K1 and another then offers K2, the
    // second insert is ignored and both get K1 back. Callers must use the returned value and not
    // their candidate, or tokens signed by one program would not verify in the other.
    PlatformResult<QByteArray> keepSigningSecret(const QByteArray &candidate) override
    {
        const QString name = QStringLiteral("id-token");
        if (auto done = m_db.execute(QStringLiteral("INSERT OR IGNORE INTO identity_signing_keys (name, secret, "
                                                    "created_at) VALUES (?, ?, ?)"),
                                     {name, candidate, Clock::instance().nowMicros()});
            !done) {
            return std::unexpected(done.error());
        }
        auto rows = m_db.query(QStringLiteral("SELECT secret FROM identity_signing_keys WHERE name = ?"), {name});
        if (!rows) {
            return std::unexpected(rows.error());
        }
        // OR IGNORE also skips a row that breaks NOT NULL without reporting it, so a successful
        // insert does not prove that a key is there.
        if (rows->empty()) {
            return platformError(QStringLiteral("unavailable"), QStringLiteral("no token signing key"));
        }
        return rows->front().front().toByteArray();
    }

private:
    // The column name goes into the SQL text, so it must be one of the fixed names passed by the
    // finders above; only the value is bound. All three columns are unique, so at most one row
    // matches.
    PlatformResult<std::optional<AccountRecord>> findOne(const QString &column, const QString &value)
    {
        return firstRow<AccountRecord>(
            QStringLiteral("SELECT %1 FROM identity_accounts WHERE %2 = ?").arg(kColumns, column), {value}, &recordOf);
    }

    // The record of the query's first row; none when it finds no row.
    template<typename Record, typename Read>
    PlatformResult<std::optional<Record>> firstRow(const QString &sql, const QVariantList &params, Read read)
    {
        auto rows = m_db.query(sql, params);
        if (!rows) {
            return std::unexpected(rows.error());
        }
        if (rows->empty()) {
            return std::optional<Record>();
        }
        return std::optional<Record>(read(rows->front()));
    }

    detail::SqliteConnection m_db;
};

// Collects accounts, sessions, password records, reset requests and the signing secret through
// separate queries. The first failing query ends it with that error, so a partly filled export is
// not returned. Attempts, e-mail checks and office confirmations are not included.
PlatformResult<AccountsExport> SqliteAccountStore::exportAll()
{
    AccountsExport out;
    auto accounts = allAccounts();
    if (!accounts) {
        return std::unexpected(accounts.error());
    }
    out.accounts = std::move(*accounts);
    auto sessions = m_db.query(QStringLiteral("SELECT token_digest, uid, authenticated_at, created_at, last_used_at "
                                              "FROM identity_sessions"));
    if (!sessions) {
        return std::unexpected(sessions.error());
    }
    // SessionRecord has no place for the digest, so each entry pairs the two. The columns are
    // therefore shifted by one compared with sessionRow.
    for (const auto &row : *sessions) {
        out.sessions.push_back({row.at(0).toString(),
                                SessionRecord {row.at(1).toString(), row.at(2).toLongLong(), row.at(3).toLongLong(),
                                               row.at(4).toLongLong()}});
    }
    auto sets = m_db.query(QStringLiteral("SELECT uid, set_at, by_user FROM identity_password_sets"));
    if (!sets) {
        return std::unexpected(sets.error());
    }
    for (const auto &row : *sets) {
        out.passwordSets.push_back({row.at(0).toString(), row.at(1).toLongLong(), row.at(2).toLongLong() != 0});
    }
    // Takes handled requests too, unlike openResetRequests.
    auto requests = m_db.query(
        QStringLiteral("SELECT id, email, uid, requested_at, handled_at FROM identity_reset_requests ORDER BY id"));
    if (!requests) {
        return std::unexpected(requests.error());
    }
    for (const auto &row : *requests) {
        AccountsExport::ResetRequest request;
        request.record = ResetRequestRecord {row.at(0).toLongLong(), row.at(1).toString(), row.at(2).toString(),
                                             row.at(3).toLongLong()};
        // Without the NULL test an open request would convert to 0 and look as if it had been
        // handled at time zero.
        if (!row.at(4).isNull()) {
            request.handledAt = row.at(4).toLongLong();
        }
        out.resetRequests.push_back(std::move(request));
    }
    // The name must stay the same as the one keepSigningSecret writes. Having no row is not an
    // error: the key only comes into being with the first keepSigningSecret call, and until then
    // signingSecret keeps its default.
    auto secret = m_db.query(QStringLiteral("SELECT secret FROM identity_signing_keys WHERE name = 'id-token'"));
    if (!secret) {
        return std::unexpected(secret.error());
    }
    if (!secret->empty()) {
        out.signingSecret = secret->front().front().toByteArray();
    }
    return out;
}

} // namespace

// The only way to get a store from outside, as the class is local to this file. The store is
// handed out only after open() has succeeded; on failure it is destroyed here and the caller gets
// the error.
PlatformResult<std::shared_ptr<AccountStore>> openSqliteAccountStore(const QString &databasePath)
{
    auto store = std::make_shared<SqliteAccountStore>();
    if (auto opened = store->open(databasePath); !opened) {
        return std::unexpected(opened.error());
    }
    return std::shared_ptr<AccountStore>(std::move(store));
}

} // namespace veltra::platform
