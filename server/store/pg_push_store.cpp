/*
 * Keeps push devices, their topic subscriptions and an inbox of waiting payloads in PostgreSQL. A
 * token is bound to one uid, subscribing ties it to a topic, sending copies the payload into the
 * inbox of each chosen subscriber, and taking the inbox removes and returns what waits. Changes
 * made of several statements run through inTransaction on the store's one connection. Subscribing,
 * unsubscribing, deleting and taking match token and uid together in their SQL, so they leave a
 * token held by another uid alone.
 */
#include "store/pg_push_store.h"

#include "store/pg_connection.h"

#include <QRegularExpression>

#include <algorithm>

namespace veltra::server {

using namespace veltra::platform;

namespace {

// A session lock, held across statements until it is unlocked or the session ends. It makes
// processes that start together create the schema in turn, because concurrent CREATE ... IF NOT
// EXISTS statements can still collide. The unlock must name the same number.
const char *const kPushSchemaLock = "SELECT pg_advisory_lock(742300102)";
const char *const kPushSchemaUnlock = "SELECT pg_advisory_unlock(742300102)";
// The primary key on push_devices gives a token one owner at a time. No foreign keys tie the
// tables together, so the code that removes or rebinds a device must clear its subscriptions and
// inbox itself. `seq` gives the order in which an inbox is handed over.
const char *const kPushSchema = R"(
CREATE TABLE IF NOT EXISTS push_devices (token TEXT PRIMARY KEY, uid TEXT NOT NULL, bound_at BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS push_subscriptions (token TEXT NOT NULL, topic TEXT NOT NULL, PRIMARY KEY (token, topic));
CREATE INDEX IF NOT EXISTS push_subscriptions_topic ON push_subscriptions (topic);
CREATE TABLE IF NOT EXISTS push_inbox (seq BIGSERIAL PRIMARY KEY, token TEXT NOT NULL, payload TEXT NOT NULL,
                                       sent_at BIGINT NOT NULL);
CREATE INDEX IF NOT EXISTS push_inbox_token ON push_inbox (token, seq);
CREATE INDEX IF NOT EXISTS push_inbox_sent ON push_inbox (sent_at);
)";

std::string pushUtf8(const QString &text)
{
    return text.toStdString();
}

} // namespace

PgPushStore::PgPushStore(std::unique_ptr<PgConnection> db)
    : m_db(std::move(db))
{
}

PgPushStore::~PgPushStore() = default;

PlatformResult<std::shared_ptr<PgPushStore>> PgPushStore::open(const QString &conninfo)
{
    auto db = PgConnection::open(conninfo);
    if (!db) {
        return std::unexpected(db.error());
    }
    if (auto locked = (*db)->runUnbounded(kPushSchemaLock); !locked) {
        return std::unexpected(locked.error());
    }
    auto created = (*db)->runUnbounded(kPushSchema);
    (void)(*db)->run(kPushSchemaUnlock);
    // Checked only after the unlock, so a failed creation does not skip releasing the lock.
    if (!created) {
        return std::unexpected(created.error());
    }
    return std::shared_ptr<PgPushStore>(new PgPushStore(std::move(*db)));
}

bool PgPushStore::isValidToken(const QString &token)
{
    // Asks for 16 to 128 characters, so a token of 15 fails. The pattern is compiled once and
    // reused.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{16,128}$"));
    return pattern.match(token).hasMatch();
}

// Commits when `work` succeeds, otherwise rolls back and returns its error. Must not be nested:
// PostgreSQL would only warn at the inner BEGIN, and the inner COMMIT would end the outer
// transaction.
PlatformResult<void> PgPushStore::inTransaction(const std::function<PlatformResult<void>()> &work)
{
    // Reconnecting is done only here, before BEGIN; a new session in the middle of `work` would
    // have lost the transaction.
    if (!m_db->isAlive()) {
        m_db->reset();
    }
    if (auto begun = m_db->run("BEGIN"); !begun) {
        return begun;
    }
    auto done = work();
    if (!done) {
        (void)m_db->run("ROLLBACK");
        return done;
    }
    return m_db->run("COMMIT");
}

PlatformResult<void> PgPushStore::bindToken(const QString &token, const QString &uid)
{
    return inTransaction([&]() -> PlatformResult<void> {
        // Inserting first gives a new token a row that the next statement can lock; for a known
        // token it changes nothing. Times are microseconds since the epoch, so 1.5 seconds is
        // stored as 1500000.
        auto inserted = m_db->exec("INSERT INTO push_devices (token, uid, bound_at) "
                                   "VALUES ($1, $2, (extract(epoch from now()) * 1000000)::bigint) "
                                   "ON CONFLICT (token) DO NOTHING",
                                   {pushUtf8(token), pushUtf8(uid)});
        if (!inserted) {
            return std::unexpected(inserted.error());
        }
        // FOR UPDATE holds the row until the commit, so two accounts binding one token take turns
        // and the later one sees the earlier one's uid.
        auto owner = m_db->exec("SELECT uid FROM push_devices WHERE token = $1 FOR UPDATE", {pushUtf8(token)});
        if (!owner) {
            return std::unexpected(owner.error());
        }
        // Binding again for the same uid leaves bound_at as it was.
        if (owner->rows() == 0 || owner->string(0, 0) == uid) {
            return {};
        }
        // Another account's token: what it subscribed to and what waits for it are not for this one.
        for (const char *sql : {"DELETE FROM push_subscriptions WHERE token = $1", "DELETE FROM push_inbox WHERE token = $1"}) {
            if (auto dropped = m_db->exec(sql, {pushUtf8(token)}); !dropped) {
                return std::unexpected(dropped.error());
            }
        }
        // In the same transaction as the deletions, so no other session sees the new owner with
        // the former one's subscriptions or inbox.
        auto taken = m_db->exec("UPDATE push_devices SET uid = $2, bound_at = (extract(epoch from now()) * 1000000)::bigint "
                                "WHERE token = $1",
                                {pushUtf8(token), pushUtf8(uid)});
        return taken ? PlatformResult<void> {} : std::unexpected(taken.error());
    });
}

PlatformResult<void> PgPushStore::subscribe(const QString &token, const QString &uid, const QString &topic)
{
    if (auto bound = bindToken(token, uid); !bound) {
        return bound;
    }
    // bindToken has already committed, and another uid may have taken the token since. Selecting
    // from push_devices checks the owner again: if it changed, no row is added and the call still
    // succeeds. Subscribing twice also leaves one row.
    auto added = m_db->exec("INSERT INTO push_subscriptions (token, topic) SELECT $1, $3 FROM push_devices "
                            "WHERE token = $1 AND uid = $2 ON CONFLICT DO NOTHING",
                            {pushUtf8(token), pushUtf8(uid), pushUtf8(topic)});
    return added ? PlatformResult<void> {} : std::unexpected(added.error());
}

PlatformResult<void> PgPushStore::unsubscribe(const QString &token, const QString &uid, const QString &topic)
{
    // Removing nothing, because the topic was not subscribed or the token is another uid's, counts
    // as success.
    auto removed = m_db->exec("DELETE FROM push_subscriptions s USING push_devices d WHERE s.token = $1 "
                              "AND s.topic = $3 AND d.token = s.token AND d.uid = $2",
                              {pushUtf8(token), pushUtf8(uid), pushUtf8(topic)});
    return removed ? PlatformResult<void> {} : std::unexpected(removed.error());
}

PlatformResult<void> PgPushStore::deleteToken(const QString &token, const QString &uid)
{
    return inTransaction([&]() -> PlatformResult<void> {
        // This deletion is also the ownership check: RETURNING yields a row only if the token
        // belonged to this uid, and without one the other tables stay untouched.
        auto owned = m_db->exec("DELETE FROM push_devices WHERE token = $1 AND uid = $2 RETURNING token",
                                {pushUtf8(token), pushUtf8(uid)});
        if (!owned) {
            return std::unexpected(owned.error());
        }
        if (owned->rows() == 0) {
            return {};
        }
        for (const char *sql : {"DELETE FROM push_subscriptions WHERE token = $1", "DELETE FROM push_inbox WHERE token = $1"}) {
            if (auto dropped = m_db->exec(sql, {pushUtf8(token)}); !dropped) {
                return std::unexpected(dropped.error());
            }
        }
        return {};
    });
}

PlatformResult<std::vector<PgPushStore::Subscriber>> PgPushStore::subscribers(const QString &topic)
{
    if (!m_db->isAlive()) {
        m_db->reset();
    }
    // The join leaves out subscriptions whose token has no device row.
    auto rows = m_db->exec("SELECT s.token, d.uid FROM push_subscriptions s JOIN push_devices d ON d.token = s.token "
                           "WHERE s.topic = $1 ORDER BY s.token",
                           {pushUtf8(topic)});
    if (!rows) {
        return std::unexpected(rows.error());
    }
    std::vector<Subscriber> found;
    for (int i = 0; i < rows->rows(); ++i) {
        const std::string_view token = rows->text(i, 0);
        const std::string_view uid = rows->text(i, 1);
        found.push_back({QString::fromUtf8(token.data(), qsizetype(token.size())),
                         QString::fromUtf8(uid.data(), qsizetype(uid.size()))});
    }
    return found;
}

// Returns the number of inbox rows written. A null `onlyTokens` means every subscriber of the
// topic; an empty list, or one with no valid token, means none.
PlatformResult<int> PgPushStore::sendToTopic(const QString &topic, const std::string &payload, qint64 sentAtMicros,
                                             const std::vector<QString> *onlyTokens)
{
    // The tokens as a PostgreSQL array literal: valid tokens are URL-safe, nothing in them needs quoting.
    std::string tokens = "{";
    if (onlyTokens) {
        for (const QString &token : *onlyTokens) {
            if (!isValidToken(token)) {
                continue;
            }
            // A size of 1 means only the brace is there, so the comma precedes every token but the
            // first, even when invalid ones were skipped.
            if (tokens.size() > 1) {
                tokens += ',';
            }
            tokens += token.toStdString();
        }
    }
    tokens += '}';
    int reached = 0;
    auto done = inTransaction([&]() -> PlatformResult<void> {
        // $4 tells "no restriction" from "an empty restriction", since both send the array {}.
        // With '0' the array is ignored; with '1' and {} no row matches.
        auto queued = m_db->exec("INSERT INTO push_inbox (token, payload, sent_at) SELECT token, $2, $3 "
                                 "FROM push_subscriptions WHERE topic = $1 AND ($4 = '0' OR token = ANY($5::text[])) "
                                 "ORDER BY token RETURNING seq",
                                 {pushUtf8(topic), payload, std::to_string(sentAtMicros), onlyTokens ? "1" : "0", tokens});
        if (!queued) {
            return std::unexpected(queued.error());
        }
        reached = queued->rows();
        // Counted back from the time passed in, not from the database's clock; each day of
        // retention takes off 86400000000 microseconds. The clean-up covers all tokens, and its
        // failure also undoes the queued rows.
        const qint64 oldest = sentAtMicros - kRetentionDays * 24 * 3600 * qint64(1000000);
        if (auto expired = m_db->exec("DELETE FROM push_inbox WHERE sent_at < $1", {std::to_string(oldest)}); !expired) {
            return std::unexpected(expired.error());
        }
        // Delivered after the commit, to the listening connections of every server process.
        auto notified = m_db->exec("SELECT pg_notify($1, $2)", {std::string(kChannel), pushUtf8(topic)});
        return notified ? PlatformResult<void> {} : std::unexpected(notified.error());
    });
    // The count is returned only once COMMIT has succeeded, so it does not include rows that were
    // rolled back.
    if (!done) {
        return std::unexpected(done.error());
    }
    return reached;
}

PlatformResult<std::vector<std::string>> PgPushStore::takeInbox(const QString &token, const QString &uid)
{
    if (!m_db->isAlive()) {
        m_db->reset();
    }
    // Reading and removing are one statement, so two sessions taking the same inbox at once do not
    // both get a payload. If the token is another uid's, the result is an empty list.
    auto rows = m_db->exec("DELETE FROM push_inbox i USING push_devices d WHERE i.token = $1 AND d.token = i.token "
                           "AND d.uid = $2 RETURNING i.seq, i.payload",
                           {pushUtf8(token), pushUtf8(uid)});
    if (!rows) {
        return std::unexpected(rows.error());
    }
    std::vector<std::pair<qint64, std::string>> taken;
    for (int i = 0; i < rows->rows(); ++i) {
        taken.emplace_back(rows->int64(i, 0), std::string(rows->text(i, 1)));
    }
    // DELETE ... RETURNING promises no order, so the rows are sorted by seq: (7, y), (5, x)
    // becomes x, y. As seq is unique, the payload never decides.
    std::sort(taken.begin(), taken.end());
    std::vector<std::string> payloads;
    for (auto &[seq, payload] : taken) {
        payloads.push_back(std::move(payload));
    }
    return payloads;
}

// Keeps the tables, and deleting rows does not restart the sequence, so later inbox rows go on
// with higher numbers.
PlatformResult<void> PgPushStore::clearAll()
{
    return m_db->run("DELETE FROM push_inbox; DELETE FROM push_subscriptions; DELETE FROM push_devices;");
}

} // namespace veltra::server
