/*
 * Keeps accounts, sessions, password records, attempt counters, reset requests, e-mail checks,
 * office confirmations and the token-signing secret in PostgreSQL tables reached over one
 * connection. open() makes the tables under an advisory lock and hands out the store; after that a
 * method binds its values as text parameters, runs its SQL through db(), and turns the rows into
 * records or passes the database error up. transaction() groups several of these calls, and while
 * it runs db() leaves the connection as it is. Session removal also notifies a channel, which
 * PostgreSQL delivers at commit. The store remembers two things between calls, the signing secret
 * and whether the document table exists.
 */
#include "store/pg_account_store.h"

#include "store/pg_connection.h"
#include "veltra/foundation/clock.h"

#include <set>
#include <string>

namespace veltra::server {

using namespace veltra::platform;

namespace {

// IF NOT EXISTS leaves a table that is already there untouched, so a column added to this text
// does not reach an existing database without an ALTER TABLE. No table refers to another by a
// foreign key, so rows that belong to an account must be deleted by hand, as removeAccountRows
// does. A reset request is open while its handled_at is NULL.
const char *const kAccountSchema = R"sql(
CREATE TABLE IF NOT EXISTS identity_accounts (
    uid text PRIMARY KEY,
    email text UNIQUE,
    password_hash bytea,
    display_name text NOT NULL DEFAULT '',
    photo_url text NOT NULL DEFAULT '',
    provider_ids text NOT NULL DEFAULT '',
    google_subject text UNIQUE,
    disabled boolean NOT NULL DEFAULT false,
    created_at bigint NOT NULL,
    last_sign_in_at bigint NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS identity_sessions (
    token_digest text PRIMARY KEY,
    uid text NOT NULL,
    authenticated_at bigint NOT NULL,
    created_at bigint NOT NULL,
    last_used_at bigint NOT NULL
);
CREATE INDEX IF NOT EXISTS identity_sessions_uid ON identity_sessions (uid);
CREATE TABLE IF NOT EXISTS identity_password_sets (
    uid text PRIMARY KEY,
    set_at bigint NOT NULL,
    by_user boolean NOT NULL
);
CREATE TABLE IF NOT EXISTS identity_attempts (
    email text NOT NULL,
    kind text NOT NULL,
    at bigint NOT NULL
);
CREATE INDEX IF NOT EXISTS identity_attempts_key ON identity_attempts (email, kind, at);
CREATE INDEX IF NOT EXISTS identity_attempts_at ON identity_attempts (at);
CREATE TABLE IF NOT EXISTS identity_reset_requests (
    id bigserial PRIMARY KEY,
    email text NOT NULL,
    uid text NOT NULL,
    requested_at bigint NOT NULL,
    handled_at bigint
);
CREATE TABLE IF NOT EXISTS identity_signing_keys (
    name text PRIMARY KEY,
    secret bytea NOT NULL,
    created_at bigint NOT NULL
);
CREATE TABLE IF NOT EXISTS identity_email_checks (
    uid text PRIMARY KEY,
    email text NOT NULL,
    code_digest text NOT NULL DEFAULT '',
    expires_at bigint NOT NULL DEFAULT 0,
    verified_at bigint NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS identity_office_confirmations (
    uid text PRIMARY KEY,
    email text NOT NULL,
    school_id text NOT NULL,
    confirmed_at bigint NOT NULL
);
CREATE TABLE IF NOT EXISTS identity_installation_attempts (
    id bigserial PRIMARY KEY,
    installation text NOT NULL,
    at bigint NOT NULL
);
CREATE INDEX IF NOT EXISTS identity_installation_attempts_key ON identity_installation_attempts (installation, at);
)sql";

// Serialises the schema set-up of server processes that start together (the documents use 742300101).
const char *const kAccountSchemaLock = "SELECT pg_advisory_lock(742300102)";
// The lock belongs to the database session, not to a transaction, so it has to be released on the
// connection that took it.
const char *const kAccountSchemaUnlock = "SELECT pg_advisory_unlock(742300102)";
// The classes of the two-key advisory locks that serialise sign-in attempts per e-mail and per installation.
const char *const kEmailAttemptLock = "742300103";
// Both classes are text because they are spliced into the SQL, and they must stay distinct: with
// one class, an e-mail and an installation with the same hash would block each other.
const char *const kInstallationAttemptLock = "742300104";

// The order is a contract with accountRecordOf, which reads columns 0 to 9 by position. It is a
// macro so that the compiler can join it to the neighbouring string literals. A NULL e-mail or
// Google subject is read as an empty string, while a NULL password hash stays NULL and is handled
// by accountHex.
#define VELTRA_ACCOUNT_COLUMNS                                                                                         \
    "uid, COALESCE(email, ''), encode(password_hash, 'hex'), display_name, photo_url, provider_ids, "                \
    "COALESCE(google_subject, ''), disabled, created_at, last_sign_in_at"

using AccountParam = std::optional<std::string>;

// An empty string is sent as an empty string, not as NULL; accountTextOrNull is for columns where
// the difference matters.
AccountParam accountText(const QString &value)
{
    return value.toStdString();
}

// Used for google_subject, which is UNIQUE: PostgreSQL lets many rows hold NULL there, but a
// second empty string would conflict with the first.
AccountParam accountTextOrNull(const QString &value)
{
    return value.isEmpty() ? AccountParam() : accountText(value);
}

// Sent as decimal text, which the server converts to the type of the column or expression the
// placeholder stands in.
AccountParam accountNumber(qint64 value)
{
    return std::to_string(value);
}

AccountParam accountBool(bool value)
{
    return std::string(value ? "true" : "false");
}

// bytea in PostgreSQL's hex input form.
AccountParam accountBytes(const QByteArray &value)
{
    // The bytes 0A FF become the text \x0aff.
    return "\\x" + value.toHex().toStdString();
}

// Stores an account without a password as NULL, which accountHex reads back as an empty array.
AccountParam accountBytesOrNull(const QByteArray &value)
{
    return value.isEmpty() ? AccountParam() : accountBytes(value);
}

// PostgreSQL writes a boolean as t or f in text results, although it accepts the longer true and
// false that accountBool sends.
bool accountTrue(const PgRows &rows, int row, int column)
{
    return rows.text(row, column) == "t";
}

// Undoes the encode(..., 'hex') of the queries, so the selected column must be encoded that way
// and not be raw bytea.
QByteArray accountHex(const PgRows &rows, int row, int column)
{
    if (rows.isNull(row, column)) {
        return {};
    }
    const auto hex = rows.text(row, column);
    return QByteArray::fromHex(QByteArray(hex.data(), qsizetype(hex.size())));
}

// The rows must come from a query that selects VELTRA_ACCOUNT_COLUMNS, since the columns are read
// by position.
AccountRecord accountRecordOf(const PgRows &rows, int row)
{
    AccountRecord a;
    a.uid = rows.string(row, 0);
    a.email = rows.string(row, 1);
    a.passwordHash = accountHex(rows, row, 2);
    a.displayName = rows.string(row, 3);
    a.photoUrl = rows.string(row, 4);
    // The list is stored joined by commas: "a,b" gives two entries. Skipping empty parts makes an
    // empty column an empty list instead of a list with one empty entry. An id must not contain a
    // comma, or it would come back as two.
    a.providerIds = rows.string(row, 5).split(QLatin1Char(','), Qt::SkipEmptyParts);
    a.googleSubject = rows.string(row, 6);
    a.disabled = accountTrue(rows, row, 7);
    a.createdAt = rows.int64(row, 8);
    a.lastSignInAt = rows.int64(row, 9);
    return a;
}

// Gives the values in the order of $1 to $10 in kInsertAccount; insert and importAll both rely on
// that, so the two must change together.
std::vector<AccountParam> accountParamsOf(const AccountRecord &a)
{
    return {accountText(a.uid),
            accountText(a.email),
            accountBytesOrNull(a.passwordHash),
            accountText(a.displayName),
            accountText(a.photoUrl),
            accountText(a.providerIds.join(QLatin1Char(','))),
            accountTextOrNull(a.googleSubject),
            accountBool(a.disabled),
            accountNumber(a.createdAt),
            accountNumber(a.lastSignInAt)};
}

// ON CONFLICT names no column, so a clash on uid, e-mail or Google subject alike inserts nothing
// and raises no error, which keeps a surrounding transaction usable. RETURNING tells the cases
// apart: one row means inserted, no row means something was taken.
const char *const kInsertAccount =
    "INSERT INTO identity_accounts (uid, email, password_hash, display_name, photo_url, provider_ids, "
    "google_subject, disabled, created_at, last_sign_in_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) "
    "ON CONFLICT DO NOTHING RETURNING uid";

// The record `read` makes of a query's first row; none when the query found no row.
template<typename Record, typename Read>
PlatformResult<std::optional<Record>> firstAccountRow(const PlatformResult<PgRows> &rows, Read read)
{
    if (!rows) {
        return std::unexpected(rows.error());
    }
    // Finding nothing is a success with an empty optional, so callers can tell it from a failed
    // query.
    if (rows->rows() == 0) {
        return std::optional<Record>();
    }
    return std::optional<Record>(read(*rows));
}

// Drops the rows of a statement whose success is all that matters. An UPDATE or DELETE that
// matched nothing counts as success too.
PlatformResult<void> accountDone(const PlatformResult<PgRows> &rows)
{
    if (!rows) {
        return std::unexpected(rows.error());
    }
    return {};
}

} // namespace

PgAccountStore::PgAccountStore(std::unique_ptr<PgConnection> db)
    : m_db(std::move(db))
{
}

// Defined here because the header only forward-declares PgConnection, and the unique_ptr needs the
// complete type to delete it.
PgAccountStore::~PgAccountStore() = default;

// A failure at any step returns the error and no store, and the half-made store closes with its
// shared_ptr.
PlatformResult<std::shared_ptr<PgAccountStore>> PgAccountStore::open(const QString &conninfo)
{
    auto connection = PgConnection::open(conninfo);
    if (!connection) {
        return std::unexpected(connection.error());
    }
    // std::make_shared cannot reach the private constructor, hence the plain new.
    std::shared_ptr<PgAccountStore> store(new PgAccountStore(std::move(*connection)));
    // Concurrent CREATE TABLE IF NOT EXISTS statements can still collide in PostgreSQL, so
    // processes take turns.
    if (auto locked = store->m_db->runUnbounded(kAccountSchemaLock); !locked) {
        return std::unexpected(locked.error());
    }
    // The result is kept and looked at only after the unlock, so the lock is given back when the
    // set-up fails as well.
    auto created = store->m_db->runUnbounded(kAccountSchema);
    (void)store->m_db->run(kAccountSchemaUnlock);
    if (!created) {
        return std::unexpected(created.error());
    }
    return store;
}

// Ordinary statements reach the connection through here. Reconnecting inside a transaction would
// run the remaining statements on a new session, outside the BEGIN and without its locks; left
// alone, they fail and the work is given up.
PgConnection &PgAccountStore::db()
{
    // A broken connection is re-established between transactions, never inside one.
    if (!m_inTransaction && !m_db->isAlive()) {
        m_db->reset();
    }
    return *m_db;
}

// Runs work between BEGIN and COMMIT, and rolls back when it returns an error. Calls must not be
// nested, because PostgreSQL has no inner transactions and the inner COMMIT would end the outer
// one. Work has to return the error of a failed statement: PostgreSQL answers COMMIT on a failed
// transaction with a rollback, not with an error.
PlatformResult<void> PgAccountStore::transaction(const std::function<PlatformResult<void>()> &work)
{
    if (auto begun = db().run("BEGIN"); !begun) {
        return begun;
    }
    // Set only after BEGIN has succeeded, because the db() call for BEGIN is the last chance to
    // replace a broken connection.
    m_inTransaction = true;
    auto result = work();
    m_inTransaction = false;
    if (!result) {
        (void)m_db->run("ROLLBACK");
        return result;
    }
    // COMMIT and ROLLBACK go to m_db directly: the flag is already down, and db() might otherwise
    // reset the connection before they run.
    if (auto committed = m_db->run("COMMIT"); !committed) {
        (void)m_db->run("ROLLBACK");
        return committed;
    }
    return {};
}

// Must be called inside transaction(): these locks last until the transaction ends, and outside
// one they would be gone as soon as their statement finished. Holding them lets a caller count the
// attempts and record a new one without another process doing the same in between. Two e-mails
// whose hashtext values are equal merely wait for each other.
PlatformResult<void> PgAccountStore::lockSignInAttempts(const QString &email, const QString &installation)
{
    // Always the e-mail first, then the installation: two attempts never wait for each other in a circle.
    const std::string emailLock = std::string("SELECT pg_advisory_xact_lock(") + kEmailAttemptLock + ", hashtext($1))";
    if (auto locked = db().exec(emailLock.c_str(), {accountText(email)}); !locked) {
        return std::unexpected(locked.error());
    }
    const std::string installationLock =
        std::string("SELECT pg_advisory_xact_lock(") + kInstallationAttemptLock + ", hashtext($1))";
    return accountDone(db().exec(installationLock.c_str(), {accountText(installation)}));
}

// The SQL must select VELTRA_ACCOUNT_COLUMNS and take exactly one text parameter. The three
// callers search by a unique column, so the first row is the only one.
PlatformResult<std::optional<AccountRecord>> PgAccountStore::findOne(const char *sql, const QString &value)
{
    return firstAccountRow<AccountRecord>(db().exec(sql, {accountText(value)}),
                                          [](const PgRows &rows) { return accountRecordOf(rows, 0); });
}

PlatformResult<std::optional<AccountRecord>> PgAccountStore::findByEmail(const QString &email)
{
    return findOne("SELECT " VELTRA_ACCOUNT_COLUMNS " FROM identity_accounts WHERE email = $1", email);
}

PlatformResult<std::optional<AccountRecord>> PgAccountStore::findByUid(const QString &uid)
{
    return findOne("SELECT " VELTRA_ACCOUNT_COLUMNS " FROM identity_accounts WHERE uid = $1", uid);
}

PlatformResult<std::optional<AccountRecord>> PgAccountStore::findByGoogleSubject(const QString &subject)
{
    return findOne("SELECT " VELTRA_ACCOUNT_COLUMNS " FROM identity_accounts WHERE google_subject = $1", subject);
}

PlatformResult<std::vector<AccountRecord>> PgAccountStore::allAccounts()
{
    // The C collation sorts by byte value, so the order does not depend on the locale of the
    // database: "Z" comes before "a".
    auto rows = db().exec("SELECT " VELTRA_ACCOUNT_COLUMNS " FROM identity_accounts ORDER BY email COLLATE \"C\"");
    if (!rows) {
        return std::unexpected(rows.error());
    }
    std::vector<AccountRecord> out;
    for (int i = 0; i < rows->rows(); ++i) {
        out.push_back(accountRecordOf(*rows, i));
    }
    return out;
}

PlatformResult<void> PgAccountStore::insert(const AccountRecord &a)
{
    // The unique e-mail decides between two server processes that create one e-mail at once.
    auto rows = db().exec(kInsertAccount, accountParamsOf(a));
    if (!rows) {
        return std::unexpected(rows.error());
    }
    if (rows->rows() == 1) {
        return {};
    }
    // The insert does not say which unique column clashed, so the e-mail is looked up to choose
    // the error. If no account has it, or the look-up itself fails, the general error below is
    // returned.
    auto existing = findByEmail(a.email);
    if (existing && existing->has_value()) {
        return platformError(QStringLiteral("email-already-in-use"),
                             QStringLiteral("The email address is already in use by another account."));
    }
    return platformError(QStringLiteral("aborted"), QStringLiteral("The account could not be created: its id or "
                                                                   "Google sign-in is taken"));
}

// Writes the whole record except created_at, so the caller should start from a record it has read.
// An unknown uid changes nothing and still succeeds. A clash on e-mail or Google subject comes
// back as the plain database error, unlike in insert. The placeholders are numbered differently
// from the insert, so accountParamsOf does not fit here.
PlatformResult<void> PgAccountStore::update(const AccountRecord &a)
{
    return accountDone(db().exec("UPDATE identity_accounts SET email = $2, password_hash = $3, display_name = $4, "
                          "photo_url = $5, provider_ids = $6, google_subject = $7, disabled = $8, "
                          "last_sign_in_at = $9 WHERE uid = $1",
                          {accountText(a.uid), accountText(a.email), accountBytesOrNull(a.passwordHash), accountText(a.displayName),
                           accountText(a.photoUrl), accountText(a.providerIds.join(QLatin1Char(','))), accountTextOrNull(a.googleSubject),
                           accountBool(a.disabled), accountNumber(a.lastSignInAt)}));
}

// Keeps one row per account, the latest; standingRow reads its time and by_user flag.
PlatformResult<void> PgAccountStore::recordPasswordSet(const QString &uid, bool byUser)
{
    return accountDone(db().exec("INSERT INTO identity_password_sets (uid, set_at, by_user) VALUES ($1, $2, $3) "
                          "ON CONFLICT (uid) DO UPDATE SET set_at = EXCLUDED.set_at, by_user = EXCLUDED.by_user",
                          {accountText(uid), accountNumber(Clock::instance().nowMicros()), accountBool(byUser)}));
}

// The bound is exclusive: with attempts at 1000 and 1001, since = 1000 counts one.
PlatformResult<qint64> PgAccountStore::attemptsSince(const QString &email, const QString &kind, qint64 since)
{
    auto rows = db().exec("SELECT COUNT(*) FROM identity_attempts WHERE email = $1 AND kind = $2 AND at > $3",
                          {accountText(email), accountText(kind), accountNumber(since)});
    if (!rows) {
        return std::unexpected(rows.error());
    }
    return rows->int64(0, 0);
}

PlatformResult<void> PgAccountStore::recordAttempt(const QString &email, const QString &kind, qint64 at)
{
    // Each new attempt first clears those of all e-mails and kinds that are more than 24 hours
    // older, 86,400,000,000 microseconds, so attemptsSince cannot look back further than that. The
    // qint64 factor keeps the product from overflowing an int.
    if (auto pruned = db().exec("DELETE FROM identity_attempts WHERE at < $1", {accountNumber(at - qint64(24) * 3600 * 1000000)});
        !pruned) {
        return std::unexpected(pruned.error());
    }
    return accountDone(db().exec("INSERT INTO identity_attempts (email, kind, at) VALUES ($1, $2, $3)",
                          {accountText(email), accountText(kind), accountNumber(at)}));
}

// Attempts of another kind for the same e-mail stay counted.
PlatformResult<void> PgAccountStore::clearAttempts(const QString &email, const QString &kind)
{
    return accountDone(db().exec("DELETE FROM identity_attempts WHERE email = $1 AND kind = $2", {accountText(email), accountText(kind)}));
}

// Repeated requests are not merged: each adds an open row, and closeResetRequests later closes
// them together.
PlatformResult<void> PgAccountStore::addResetRequest(const QString &email, const QString &uid, qint64 at)
{
    return accountDone(db().exec("INSERT INTO identity_reset_requests (email, uid, requested_at) VALUES ($1, $2, $3)",
                          {accountText(email), accountText(uid), accountNumber(at)}));
}

PlatformResult<std::vector<ResetRequestRecord>> PgAccountStore::openResetRequests()
{
    auto rows = db().exec("SELECT id, email, uid, requested_at FROM identity_reset_requests "
                          "WHERE handled_at IS NULL ORDER BY id");
    if (!rows) {
        return std::unexpected(rows.error());
    }
    std::vector<ResetRequestRecord> out;
    for (int i = 0; i < rows->rows(); ++i) {
        out.push_back(ResetRequestRecord {rows->int64(i, 0), rows->string(i, 1), rows->string(i, 2), rows->int64(i, 3)});
    }
    return out;
}

// Closes all open requests of the account at once. The NULL test keeps the time of requests
// handled earlier, so a second call changes nothing.
PlatformResult<void> PgAccountStore::closeResetRequests(const QString &uid, qint64 at)
{
    return accountDone(db().exec("UPDATE identity_reset_requests SET handled_at = $1 WHERE uid = $2 AND handled_at IS NULL",
                          {accountNumber(at), accountText(uid)}));
}

PlatformResult<void> PgAccountStore::insertSession(const QString &digest, const QString &uid, qint64 authenticatedAt,
                                                   qint64 now)
{
    // $4 is used twice, so a new session counts as last used at the moment it was created. A
    // digest that is already stored violates the primary key and comes back as an error.
    return accountDone(db().exec("INSERT INTO identity_sessions (token_digest, uid, authenticated_at, created_at, "
                          "last_used_at) VALUES ($1, $2, $3, $4, $4)",
                          {accountText(digest), accountText(uid), accountNumber(authenticatedAt), accountNumber(now)}));
}

PlatformResult<std::optional<SessionRecord>> PgAccountStore::sessionRow(const QString &digest)
{
    return firstAccountRow<SessionRecord>(
        db().exec("SELECT uid, authenticated_at, created_at, last_used_at FROM identity_sessions "
                  "WHERE token_digest = $1",
                  {accountText(digest)}),
        [](const PgRows &rows) {
            return SessionRecord {rows.string(0, 0), rows.int64(0, 1), rows.int64(0, 2), rows.int64(0, 3)};
        });
}

// Gathers in one query what is needed to judge a session. The inner join gives no row when the
// account is gone, even if the session row remains. The left join keeps accounts without a
// password record: one created at 500 gives 500 and false, and after a password set by the user at
// 900 it gives 900 and true.
PlatformResult<std::optional<AccountStore::StandingRow>> PgAccountStore::standingRow(const QString &digest)
{
    return firstAccountRow<StandingRow>(
        db().exec("SELECT a.disabled, COALESCE(p.set_at, a.created_at), COALESCE(p.by_user, false), "
                  "s.last_used_at, s.created_at FROM identity_sessions s "
                  "JOIN identity_accounts a ON a.uid = s.uid "
                  "LEFT JOIN identity_password_sets p ON p.uid = s.uid WHERE s.token_digest = $1",
                  {accountText(digest)}),
        [](const PgRows &rows) {
            // The query returns last_used_at before created_at, the reverse of sessionRow, so the
            // positions here must follow its column list.
            return StandingRow {accountTrue(rows, 0, 0), rows.int64(0, 1), accountTrue(rows, 0, 2), rows.int64(0, 3),
                                rows.int64(0, 4)};
        });
}

PlatformResult<void> PgAccountStore::touchSessionRow(const QString &digest, qint64 at)
{
    return accountDone(db().exec("UPDATE identity_sessions SET last_used_at = $1 WHERE token_digest = $2",
                          {accountNumber(at), accountText(digest)}));
}

// Deletes and notifies in one statement, because the uid is known only from the deleted row. An
// unknown digest deletes nothing and therefore sends nothing. The channel is written out in the
// SQL and must stay equal to kAccountsChannel.
PlatformResult<void> PgAccountStore::removeSessionRow(const QString &digest)
{
    return accountDone(db().exec("WITH gone AS (DELETE FROM identity_sessions WHERE token_digest = $1 RETURNING uid) "
                          "SELECT pg_notify('veltra_accounts', uid) FROM gone",
                          {accountText(digest)}));
}

// Ends the account's sessions except the one with keepDigest.
PlatformResult<void> PgAccountStore::removeSessionRowsOf(const QString &uid, const QString &keepDigest)
{
    if (auto removed = db().exec("DELETE FROM identity_sessions WHERE uid = $1 AND token_digest <> $2",
                                 {accountText(uid), accountText(keepDigest)});
        !removed) {
        return std::unexpected(removed.error());
    }
    // Sent after the delete, so a listener that re-checks finds the sessions gone even when the
    // two statements commit separately. It is sent even if no row was deleted.
    return accountDone(db().exec("SELECT pg_notify('veltra_accounts', $1)", {accountText(uid)}));
}

PlatformResult<AccountStore::InstallationFailures> PgAccountStore::installationFailuresSince(const QString &installation,
                                                                                            qint64 since)
{
    // An aggregate without GROUP BY returns one row even when nothing matches, so reading row 0 is
    // valid; MAX is NULL then and becomes 0. Attempts at 10 and 20 with since = 10 give a count of
    // 1 and a latest time of 20.
    auto rows = db().exec("SELECT COUNT(*), COALESCE(MAX(at), 0) FROM identity_installation_attempts "
                          "WHERE installation = $1 AND at > $2",
                          {accountText(installation), accountNumber(since)});
    if (!rows) {
        return std::unexpected(rows.error());
    }
    return InstallationFailures {rows->int64(0, 0), rows->int64(0, 1)};
}

// Returns the new row's id so that removeInstallationAttempt can take back exactly this attempt.
// The pruning covers all installations, so pruneBefore must not be later than the start of any
// period still to be counted.
PlatformResult<qint64> PgAccountStore::recordInstallationAttempt(const QString &installation, qint64 at,
                                                                 qint64 pruneBefore)
{
    if (auto pruned = db().exec("DELETE FROM identity_installation_attempts WHERE at < $1", {accountNumber(pruneBefore)});
        !pruned) {
        return std::unexpected(pruned.error());
    }
    auto rows = db().exec("INSERT INTO identity_installation_attempts (installation, at) VALUES ($1, $2) RETURNING id",
                          {accountText(installation), accountNumber(at)});
    if (!rows) {
        return std::unexpected(rows.error());
    }
    return rows->int64(0, 0);
}

PlatformResult<void> PgAccountStore::removeInstallationAttempt(qint64 id)
{
    return accountDone(db().exec("DELETE FROM identity_installation_attempts WHERE id = $1", {accountNumber(id)}));
}

// Changes the flag alone; session rows stay, and standingRow reports the new value for them from
// then on.
PlatformResult<void> PgAccountStore::setDisabledRow(const QString &uid, bool disabled)
{
    return accountDone(db().exec("UPDATE identity_accounts SET disabled = $1 WHERE uid = $2", {accountBool(disabled), accountText(uid)}));
}

// Stops at the first error, so it needs a surrounding transaction to be all or nothing. The
// account row goes after the rows that depend on it, and the notification comes last. Every
// statement in the list must use $1 exactly as the one text parameter. Rows in identity_attempts
// are keyed by e-mail and are not removed here.
PlatformResult<void> PgAccountStore::removeAccountRows(const QString &uid)
{
    for (const char *sql : {"DELETE FROM identity_sessions WHERE uid = $1",
                            "DELETE FROM identity_reset_requests WHERE uid = $1",
                            "DELETE FROM identity_password_sets WHERE uid = $1",
                            "DELETE FROM identity_email_checks WHERE uid = $1",
                            "DELETE FROM identity_office_confirmations WHERE uid = $1",
                            "DELETE FROM identity_accounts WHERE uid = $1", "SELECT pg_notify('veltra_accounts', $1)"}) {
        if (auto removed = db().exec(sql, {accountText(uid)}); !removed) {
            return std::unexpected(removed.error());
        }
    }
    return {};
}

PlatformResult<std::optional<EmailCheckRecord>> PgAccountStore::emailCheckRow(const QString &uid)
{
    return firstAccountRow<EmailCheckRecord>(
        db().exec("SELECT email, code_digest, expires_at, verified_at FROM identity_email_checks WHERE uid = $1",
                  {accountText(uid)}),
        [&uid](const PgRows &rows) {
            // The uid comes from the argument, as the query does not select it. Capturing it by
            // reference is sound because firstAccountRow calls the lambda before returning.
            return EmailCheckRecord {uid, rows.string(0, 0), rows.string(0, 1), rows.int64(0, 2), rows.int64(0, 3)};
        });
}

// Replaces the whole row of the uid, code and verification time included, so a value that should
// survive must be carried over in the record.
PlatformResult<void> PgAccountStore::putEmailCheckRow(const EmailCheckRecord &r)
{
    return accountDone(db().exec("INSERT INTO identity_email_checks (uid, email, code_digest, expires_at, verified_at) "
                                 "VALUES ($1, $2, $3, $4, $5) ON CONFLICT (uid) DO UPDATE SET email = EXCLUDED.email, "
                                 "code_digest = EXCLUDED.code_digest, expires_at = EXCLUDED.expires_at, "
                                 "verified_at = EXCLUDED.verified_at",
                                 {accountText(r.uid), accountText(r.email), accountText(r.codeDigest),
                                  accountNumber(r.expiresAt), accountNumber(r.verifiedAt)}));
}

PlatformResult<std::optional<OfficeConfirmationRecord>> PgAccountStore::officeConfirmationRow(const QString &uid)
{
    return firstAccountRow<OfficeConfirmationRecord>(
        db().exec("SELECT email, school_id, confirmed_at FROM identity_office_confirmations WHERE uid = $1",
                  {accountText(uid)}),
        [&uid](const PgRows &rows) {
            return OfficeConfirmationRecord {uid, rows.string(0, 0), rows.string(0, 1), rows.int64(0, 2)};
        });
}

// Keeps one confirmation per account; a new one overwrites the e-mail, school and time of the
// last.
PlatformResult<void> PgAccountStore::putOfficeConfirmationRow(const OfficeConfirmationRecord &r)
{
    return accountDone(db().exec("INSERT INTO identity_office_confirmations (uid, email, school_id, confirmed_at) "
                                 "VALUES ($1, $2, $3, $4) ON CONFLICT (uid) DO UPDATE SET email = EXCLUDED.email, "
                                 "school_id = EXCLUDED.school_id, confirmed_at = EXCLUDED.confirmed_at",
                                 {accountText(r.uid), accountText(r.email), accountText(r.schoolId),
                                  accountNumber(r.confirmedAt)}));
}

// Returns the stored document body, or an empty string both when the table does not exist and when
// the user has no document.
PlatformResult<QString> PgAccountStore::profileText(const QString &uid)
{
    if (!m_profilesKept) {
        // A database whose document table was never made keeps no profiles.
        auto table = db().exec("SELECT to_regclass('cloud_documents') IS NOT NULL");
        if (!table) {
            return std::unexpected(table.error());
        }
        if (!accountTrue(*table, 0, 0)) {
            return QString();
        }
        // Only a found table is remembered; while it is missing each call looks again, so a table
        // made later is noticed.
        m_profilesKept = true;
    }
    auto rows = db().exec("SELECT body FROM cloud_documents WHERE collection = 'users' AND id = $1", {accountText(uid)});
    if (!rows) {
        return std::unexpected(rows.error());
    }
    return rows->rows() == 0 ? QString() : rows->string(0, 0);
}

// Returns the one secret all processes share, storing the candidate only if there is none yet.
// With an empty table the insert yields the candidate, and the second SELECT adds nothing because
// it reads the snapshot from before the insert. With a stored secret the insert yields nothing and
// the second SELECT returns the stored one, so the caller must use the result and not its
// candidate.
PlatformResult<QByteArray> PgAccountStore::keepSigningSecret(const QByteArray &candidate)
{
    if (!m_secret.isEmpty()) {
        return m_secret;
    }
    auto rows = db().exec("WITH made AS (INSERT INTO identity_signing_keys (name, secret, created_at) "
                          "VALUES ('id-token', $1, $2) ON CONFLICT (name) DO NOTHING RETURNING secret) "
                          "SELECT encode(secret, 'hex') FROM made UNION ALL "
                          "SELECT encode(secret, 'hex') FROM identity_signing_keys WHERE name = 'id-token'",
                          {accountBytes(candidate), accountNumber(Clock::instance().nowMicros())});
    if (rows && rows->rows() == 0) {
        // Another process made the secret after this statement's snapshot was taken: it is there now.
        rows = db().exec("SELECT encode(secret, 'hex') FROM identity_signing_keys WHERE name = 'id-token'");
    }
    if (!rows) {
        return std::unexpected(rows.error());
    }
    if (rows->rows() == 0) {
        return platformError(QStringLiteral("unavailable"), QStringLiteral("no token signing key"));
    }
    // Kept for the life of the store, so later calls need no query; importAll and clearAll empty
    // it.
    m_secret = accountHex(*rows, 0, 0);
    return m_secret;
}

// Accounts go first, because the later loops copy only rows of accounts inserted in this run. If
// the uid u1 is new and the e-mail of u2 is taken, the counts are 1 and 1, and u2's sessions,
// password record and requests are passed over. An error anywhere rolls the whole import back.
PlatformResult<AccountsImported> PgAccountStore::importAll(const AccountsExport &from)
{
    AccountsImported counts;
    auto imported = transaction([&]() -> PlatformResult<void> {
        counts = {};
        // An account that was already in the database is deliberately not in this set, so imported
        // sessions cannot sign anyone in to it.
        std::set<QString> taken;
        for (const AccountRecord &account : from.accounts) {
            auto rows = db().exec(kInsertAccount, accountParamsOf(account));
            if (!rows) {
                return std::unexpected(rows.error());
            }
            if (rows->rows() == 1) {
                taken.insert(account.uid);
                ++counts.accounts;
            } else {
                ++counts.skipped;
            }
        }
        for (const auto &session : from.sessions) {
            if (!taken.count(session.record.uid)) {
                continue;
            }
            auto rows = db().exec("INSERT INTO identity_sessions (token_digest, uid, authenticated_at, created_at, "
                                  "last_used_at) VALUES ($1, $2, $3, $4, $5) ON CONFLICT DO NOTHING",
                                  {accountText(session.tokenDigest), accountText(session.record.uid),
                                   accountNumber(session.record.authenticatedAt), accountNumber(session.record.createdAt),
                                   accountNumber(session.record.lastUsedAt)});
            if (!rows) {
                return std::unexpected(rows.error());
            }
        }
        for (const auto &set : from.passwordSets) {
            if (!taken.count(set.uid)) {
                continue;
            }
            auto rows = db().exec("INSERT INTO identity_password_sets (uid, set_at, by_user) VALUES ($1, $2, $3) "
                                  "ON CONFLICT DO NOTHING",
                                  {accountText(set.uid), accountNumber(set.setAt), accountBool(set.byUser)});
            if (!rows) {
                return std::unexpected(rows.error());
            }
        }
        for (const auto &request : from.resetRequests) {
            if (!taken.count(request.record.uid)) {
                continue;
            }
            // The id is left to the database, so requests get new ids in the order of the export.
            // A request without a handled time is stored with NULL and stays open.
            auto rows = db().exec("INSERT INTO identity_reset_requests (email, uid, requested_at, handled_at) "
                                  "VALUES ($1, $2, $3, $4)",
                                  {accountText(request.record.email), accountText(request.record.uid),
                                   accountNumber(request.record.requestedAt),
                                   request.handledAt ? accountNumber(*request.handledAt) : AccountParam()});
            if (!rows) {
                return std::unexpected(rows.error());
            }
        }
        // A secret already in the database wins, since tokens signed with it may be in use.
        if (!from.signingSecret.isEmpty()) {
            auto rows = db().exec("INSERT INTO identity_signing_keys (name, secret, created_at) "
                                  "VALUES ('id-token', $1, $2) ON CONFLICT (name) DO NOTHING",
                                  {accountBytes(from.signingSecret), accountNumber(Clock::instance().nowMicros())});
            if (!rows) {
                return std::unexpected(rows.error());
            }
        }
        return {};
    });
    if (!imported) {
        return std::unexpected(imported.error());
    }
    // The table may now hold the imported secret, so the next keepSigningSecret reads it again.
    m_secret.clear();
    return counts;
}

// The signing key table is not in the list, so the stored secret survives and is read again on
// next use. TRUNCATE without RESTART IDENTITY lets the ids of requests and installation attempts
// go on counting.
PlatformResult<void> PgAccountStore::clearAll()
{
    m_secret.clear();
    return db().run("TRUNCATE identity_accounts, identity_sessions, identity_password_sets, identity_attempts, "
                    "identity_reset_requests, identity_installation_attempts, identity_email_checks, "
                    "identity_office_confirmations");
}

} // namespace veltra::server
