#include "store/pg_document_store.h"

#include "store/pg_connection.h"
#include "store/pg_listening.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/json_text.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_semantics.h"
#include "veltra/platform/deletion_marks.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QObject>
#include <QRandomGenerator>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace veltra::server {

using namespace veltra::platform;
namespace semantics = veltra::platform::documentsemantics;

namespace {

const char *const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS cloud_documents (
    collection text NOT NULL,
    id text COLLATE "C" NOT NULL,
    body text NOT NULL,
    data jsonb,
    version bigint NOT NULL,
    PRIMARY KEY (collection, id)
);
CREATE SEQUENCE IF NOT EXISTS cloud_document_versions;
CREATE INDEX IF NOT EXISTS cloud_documents_data ON cloud_documents USING gin (data jsonb_path_ops);
CREATE INDEX IF NOT EXISTS cloud_documents_school ON cloud_documents (collection, (data -> 'schoolId'), id);
CREATE INDEX IF NOT EXISTS cloud_documents_unindexed ON cloud_documents (collection) WHERE data IS NULL;
-- The planner's statistics are refreshed after every 2% of the rows changed (the default waits for 10%): a
-- school's first bulk import otherwise leaves its pages planned as if the collection were small.
ALTER TABLE cloud_documents SET (autovacuum_analyze_scale_factor = 0.02, autovacuum_analyze_threshold = 1000);
-- A commit made on documents as a transaction read them: refused as a serialisation failure (which the store
-- answers as "aborted") unless each still has the version read (0: missing). Each document is looked up by
-- its key on its own: a join would let a plan cached while the table was small scan the whole table.
CREATE OR REPLACE FUNCTION veltra_versions_unchanged(collections text[], ids text[], versions bigint[])
RETURNS boolean LANGUAGE plpgsql AS $$
BEGIN
    IF EXISTS (SELECT 1 FROM unnest(collections, ids, versions) AS t(c, i, v)
               WHERE coalesce((SELECT d.version FROM cloud_documents d
                               WHERE d.collection = t.c AND d.id = t.i COLLATE "C"), 0) <> t.v) THEN
        RAISE EXCEPTION 'a document read by the transaction has changed' USING ERRCODE = 'serialization_failure';
    END IF;
    RETURN true;
END
$$;
)sql";

// Serialises the schema set-up of server processes that start together.
const char *const kSchemaLock = "SELECT pg_advisory_lock(742300101)";
const char *const kSchemaUnlock = "SELECT pg_advisory_unlock(742300101)";
const char *const kChannel = "veltra_documents";
// A caller's standing changed: the payload is the uid, "*" for every caller (see announceCallerChanged).
const char *const kCallerChannel = "veltra_callers";
// Commits retried after a deadlock or a collision of two inserts before the caller hears "aborted".
constexpr int kCommitAttempts = 8;
// Rows read per round when a query in id order is answered page by page.
constexpr int kMinChunk = 256;
constexpr int kMaxChunk = 4096;
constexpr double kExactIntegerBound = 9007199254740992.0; // 2^53
// The session name of the store's connections, by which a query finds the store's commits in flight in
// every server process on the database.
const char *const kApplicationName = "veltra-documents";
// The session name of the connection that sends a process's change notices (it writes no documents).
const char *const kNoticesApplicationName = "veltra-document-notices";
// An open commit holds back the downloads of every process (answerableBelow), so the database ends a
// session that leaves one idle (its server hung, its network gone); the store's commits never pause.
const char *const kSessionSettings = "SET idle_in_transaction_session_timeout = '60s'";

std::string utf8(const QString &text)
{
    return text.toStdString();
}

PlatformError invalid(const QString &message)
{
    return PlatformError {QStringLiteral("invalid-argument"), message};
}

PlatformResult<Json> decodeStored(std::string_view text, const QString &collection, std::string_view id)
{
    std::optional<Json> data = json::parseText(text);
    if (!data) {
        return platformError(QStringLiteral("data-loss"),
                             QStringLiteral("The stored document %1/%2 is corrupt and cannot be read")
                                 .arg(collection, QString::fromUtf8(id.data(), qsizetype(id.size()))));
    }
    return std::move(*data);
}

// The JSONB copy of a document's text, or none when PostgreSQL's JSONB cannot hold it (a text with a NUL
// character): such a row is read besides every query's narrowed rows and the evaluator decides on it.
std::optional<std::string> jsonbCopy(const std::string &text)
{
    if (text.find("\\u0000") != std::string::npos) {
        return std::nullopt;
    }
    return text;
}

// A scalar whose JSONB equality agrees with the store's own: then a containment test narrows the rows
// without ever leaving out a document the evaluator would take.
bool pushable(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::boolean:
        return true;
    case Json::value_t::string:
        return value.get_ref<const std::string &>().find('\0') == std::string::npos;
    case Json::value_t::number_integer:
        return std::fabs(double(value.get<qint64>())) < kExactIntegerBound;
    case Json::value_t::number_unsigned:
        return double(value.get<quint64>()) < kExactIntegerBound;
    case Json::value_t::number_float: {
        const double d = value.get<double>();
        return std::isfinite(d) && std::fabs(d) < kExactIntegerBound;
    }
    default:
        return false;
    }
}

// One bound parameter holding a PostgreSQL array of texts: every element quoted, none as NULL.
void appendArrayElement(std::string &out, const std::optional<std::string> &element)
{
    if (out.size() > 1) {
        out += ',';
    }
    if (!element) {
        out += "NULL";
        return;
    }
    out += '"';
    for (const char ch : *element) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
        }
        out += ch;
    }
    out += '"';
}

template<typename Element>
std::string pgArray(const std::vector<Element> &elements)
{
    std::string out = "{";
    for (const auto &element : elements) {
        appendArrayElement(out, std::optional<std::string>(element));
    }
    out += '}';
    return out;
}

// {"a": {"b": leaf}} for the segments a, b.
Json nested(const std::vector<std::string> &segments, Json leaf)
{
    Json value = std::move(leaf);
    for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
        Json outer = Json::object();
        outer[*it] = std::move(value);
        value = std::move(outer);
    }
    return value;
}

// The lock of a document's path: transaction-scoped advisory locks, taken in the order of their keys.
qint64 lockKeyOf(const QString &path)
{
    const QByteArray digest = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256);
    qint64 key = 0;
    std::memcpy(&key, digest.constData(), sizeof key);
    return key;
}

// Writes the rows of a commit: collections, ids, texts and JSONB copies (NULL: none) as arrays.
const char *const kUpsertSql = "INSERT INTO cloud_documents (collection, id, body, data, version) "
                               "SELECT c, i, b, d::jsonb, nextval('cloud_document_versions') "
                               "FROM unnest($1::text[], $2::text[], $3::text[], $4::text[]) AS t(c, i, b, d) "
                               "ON CONFLICT (collection, id) DO UPDATE SET body = excluded.body, "
                               "data = excluded.data, version = excluded.version";

// The same, with the commit's time stamp (the setting kSetCommitStampSql leaves) put in place of a stand-in
// value in each text: $5 the stand-in's text, $6 $7 $8 the real one's text before, between and after its
// two numbers (seconds then nanoseconds, or the other way round).
#define PG_DOCUMENTS_STAMPED_UPSERT(FIRST, SECOND)                                                                   \
    "INSERT INTO cloud_documents (collection, id, body, data, version) "                                             \
    "SELECT t.c, t.i, s.b, CASE WHEN t.d IS NOT NULL THEN s.b::jsonb END, nextval('cloud_document_versions') "      \
    "FROM unnest($1::text[], $2::text[], $3::text[], $4::text[]) AS t(c, i, b, d), "                                \
    "LATERAL (SELECT current_setting('veltra.commit_stamp')::bigint AS m) AS st, "                                   \
    "LATERAL (SELECT replace(t.b, $5, $6 || (" FIRST ")::text || $7 || (" SECOND ")::text || $8) AS b) AS s "     \
    "ON CONFLICT (collection, id) DO UPDATE SET body = excluded.body, data = excluded.data, version = excluded.version"
const char *const kStampedUpsertSecondsFirstSql
    = PG_DOCUMENTS_STAMPED_UPSERT("st.m / 1000000", "(st.m % 1000000) * 1000");
const char *const kStampedUpsertNanosFirstSql
    = PG_DOCUMENTS_STAMPED_UPSERT("(st.m % 1000000) * 1000", "st.m / 1000000");
#undef PG_DOCUMENTS_STAMPED_UPSERT

// A commit's time stamp (as commitStamp takes it) kept in a setting of its transaction for the statements
// after it.
const char *const kSetCommitStampSql
    = "SELECT set_config('veltra.commit_stamp', (CASE WHEN pg_current_xact_id() IS NOT NULL "
      "THEN (extract(epoch FROM clock_timestamp()) * 1000000)::bigint END)::text, true)";

// A time stamp no commit takes (the year 9575), whose text the database replaces by the real stamp's (whole
// microseconds, as the stamps are).
constexpr qint64 kStandInSeconds = 240000000017;
constexpr qint32 kStandInNanos = 987654000;

// The stand-in stamp's value and text, and that text around its two numbers (`usable` false: the numbers
// were not found once each in it, and nothing is replaced).
struct StandInStamp
{
    StandInStamp(qint64 seconds, qint32 nanos)
        : value(cloud::timestampValue(Timestamp(seconds, nanos)))
        , text(json::dumpText(value))
    {
        const auto stamp = cloud::asTimestamp(value);
        if (!stamp) {
            return;
        }
        const std::string secondsText = std::to_string(stamp->seconds());
        const std::string nanosText = std::to_string(stamp->nanoseconds());
        const size_t secondsAt = text.find(secondsText);
        const size_t nanosAt = text.find(nanosText);
        if (secondsAt == std::string::npos || nanosAt == std::string::npos
            || text.find(secondsText, secondsAt + 1) != std::string::npos
            || text.find(nanosText, nanosAt + 1) != std::string::npos) {
            return;
        }
        usable = true;
        secondsFirst = secondsAt < nanosAt;
        const size_t firstAt = secondsFirst ? secondsAt : nanosAt;
        const size_t firstEnd = firstAt + (secondsFirst ? secondsText : nanosText).size();
        const size_t secondAt = secondsFirst ? nanosAt : secondsAt;
        const size_t secondEnd = secondAt + (secondsFirst ? nanosText : secondsText).size();
        before = text.substr(0, firstAt);
        between = text.substr(firstEnd, secondAt - firstEnd);
        after = text.substr(secondEnd);
    }

    Json value;
    std::string text;
    std::string before, between, after;
    bool usable = false;
    bool secondsFirst = true;
};

// `text` with every occurrence of `from` replaced by `to`, left to right (as PostgreSQL's replace()).
std::string replaceAll(const std::string &text, const std::string &from, const std::string &to)
{
    std::string out;
    size_t at = 0;
    while (true) {
        const size_t found = text.find(from, at);
        if (found == std::string::npos) {
            out.append(text, at, std::string::npos);
            return out;
        }
        out.append(text, at, found - at);
        out += to;
        at = found + from.size();
    }
}

// Commit time stamps and the server's time come from one clock, the database server's, so that every
// server process on the database stamps in one order. A test that replaced the process's clock stamps
// with that clock instead, and queries then hold nothing back (below).
bool onDatabaseClock()
{
    return dynamic_cast<const SystemClock *>(&Clock::instance()) != nullptr;
}

constexpr const char *kCommitStampSql = "SELECT CASE WHEN pg_current_xact_id() IS NOT NULL "
                                        "THEN (extract(epoch FROM clock_timestamp()) * 1000000)::bigint END";

// A commit's time stamp, taken inside its transaction once its documents are locked (a later commit of
// the same document stamps later). The transaction takes its id first: from then until it ends it shows
// in pg_stat_activity as a write in flight that began no later than its stamp, which answerableBelow
// relies on.
PlatformResult<qint64> commitStamp(PgConnection &c)
{
    if (!onDatabaseClock()) {
        return Clock::instance().nowMicros();
    }
    auto rows = c.exec(kCommitStampSql);
    if (!rows) {
        return std::unexpected(rows.error());
    }
    return rows->int64(0, 0);
}

// A commit may become visible after one stamped later than it, so a query that pages by "updatedAt" (the
// sync engine's download moves its cursor past the newest stamp it read) answers only the documents
// stamped below this time: the start of the oldest commit of the store still in flight (any process, not
// this connection), or now when none is. Every commit stamped below it has ended before this statement
// read it, so later statements see it; every commit still in flight or yet to come stamps at or above it.
// A document held back comes with the next query once its elders have committed.
PlatformResult<qint64> answerableBelow(PgConnection &c)
{
    auto rows = c.exec("SELECT (extract(epoch FROM least(statement_timestamp(), min(xact_start))) * 1000000)::bigint "
                       "FROM pg_stat_activity WHERE application_name = $1 AND datname = current_database() "
                       "AND backend_xid IS NOT NULL AND pid <> pg_backend_pid()",
                       {std::string(kApplicationName)});
    if (!rows) {
        return std::unexpected(rows.error());
    }
    return rows->int64(0, 0);
}

// The query bounds or orders documents by "updatedAt": the shape of the sync engine's incremental pages.
bool pagesByUpdateTime(const semantics::PreparedQuery &query)
{
    const std::vector<std::string> field {"updatedAt"};
    for (const auto &filter : query.filters()) {
        if (!filter.documentId && filter.segments == field
            && (filter.op == FilterOp::Greater || filter.op == FilterOp::GreaterOrEqual)) {
            return true;
        }
    }
    for (const auto &order : query.orders()) {
        if (!order.documentId && order.segments == field) {
            return true;
        }
    }
    return false;
}

// Tells the other connections on one database which collections this process's commits changed, for every
// store of the process on that database, from a connection and thread of its own. A NOTIFY holds one lock
// of the whole database cluster from its transaction's commit until that commit has ended, so a notifying
// transaction per commit queues every writing connection behind that lock; here the collections changed
// while one notice was on its way go out together in the next. A collection is posted only once its commit
// has committed, so a listener that hears it reads the change.
class PgChangeNotices
{
public:
    // The notices of that database in this process (made when none is alive).
    static std::shared_ptr<PgChangeNotices> of(const QString &conninfo)
    {
        static std::mutex registryMutex;
        static std::map<QString, std::weak_ptr<PgChangeNotices>> registry;
        const std::lock_guard lock(registryMutex);
        std::erase_if(registry, [](const auto &entry) { return entry.second.expired(); });
        auto &slot = registry[conninfo];
        auto notices = slot.lock();
        if (!notices) {
            notices = std::shared_ptr<PgChangeNotices>(new PgChangeNotices(conninfo));
            slot = notices;
        }
        return notices;
    }

    PgChangeNotices(const PgChangeNotices &) = delete;
    PgChangeNotices &operator=(const PgChangeNotices &) = delete;

    // Sends what is still to be sent, then ends (a database that does not answer: the rest is dropped).
    ~PgChangeNotices()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    void post(const std::set<std::string> &collections)
    {
        if (collections.empty()) {
            return;
        }
        {
            const std::lock_guard lock(m_mutex);
            m_pending.insert(collections.begin(), collections.end());
        }
        m_wake.notify_one();
    }

private:
    explicit PgChangeNotices(QString conninfo)
        : m_conninfo(std::move(conninfo))
        , m_thread([this] { run(); })
    {
    }

    void run()
    {
        std::unique_ptr<PgConnection> db;
        std::unique_lock lock(m_mutex);
        while (true) {
            m_wake.wait(lock, [this] { return m_stopping || !m_pending.empty(); });
            if (m_pending.empty()) {
                return;
            }
            std::set<std::string> sending;
            sending.swap(m_pending);
            lock.unlock();
            const bool sent = send(db, sending);
            lock.lock();
            if (!sent) {
                if (m_stopping) {
                    return;
                }
                // Tried again a moment later, with whatever came meanwhile.
                m_pending.insert(sending.begin(), sending.end());
                m_wake.wait_for(lock, std::chrono::seconds(1), [this] { return m_stopping; });
            }
        }
    }

    bool send(std::unique_ptr<PgConnection> &db, const std::set<std::string> &collections)
    {
        if (!db) {
            auto opened = PgConnection::open(m_conninfo, kNoticesApplicationName);
            if (!opened) {
                qWarning().noquote() << QStringLiteral("[Documents] change notices cannot be sent: %1")
                                            .arg(opened.error().toString());
                return false;
            }
            db = std::move(*opened);
        } else if (!db->isOk() && !db->reset()) {
            return false;
        }
        const std::vector<std::string> channels(collections.size(), kChannel);
        const std::vector<std::string> payloads(collections.begin(), collections.end());
        // Its own commit need not wait for the disk: it announces commits that are on disk already.
        const std::vector<PgStatement> statements {
            {"BEGIN", {}},
            {"SELECT set_config('synchronous_commit', 'off', true), count(pg_notify(ch, p)) "
             "FROM unnest($1::text[], $2::text[]) AS t(ch, p)",
             {pgArray(channels), pgArray(payloads)}, true},
            {"COMMIT", {}},
        };
        if (auto done = db->pipeline(statements); !done) {
            qWarning().noquote() << QStringLiteral("[Documents] change notices not sent: %1").arg(done.error().toString());
            (void)db->run("ROLLBACK");
            return false;
        }
        return true;
    }

    const QString m_conninfo;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::set<std::string> m_pending;
    bool m_stopping = false;
    // Last: started once everything above is in place.
    std::thread m_thread;
};

} // namespace

// A document as a transaction read it: its version (0: missing) and data.
struct PgKnownDocument
{
    qint64 version = 0;
    bool exists = false;
    Json data;
};
using PgKnownDocuments = std::map<QString, PgKnownDocument>;

namespace detail {

class PgDocumentEngine : public std::enable_shared_from_this<PgDocumentEngine>
{
public:
    PgDocumentEngine(std::unique_ptr<PgConnection> db, QString conninfo)
        : m_conninfo(std::move(conninfo))
        , m_db(std::move(db))
        , m_notices(PgChangeNotices::of(m_conninfo))
        , m_listening(PgListening::of(m_conninfo))
        , m_context(std::make_unique<QObject>())
    {
    }

    PlatformResult<void> start()
    {
        if (auto set = m_db->run(kSessionSettings); !set) {
            return set;
        }
        if (auto locked = m_db->runUnbounded(kSchemaLock); !locked) {
            return locked;
        }
        auto created = m_db->runUnbounded(kSchema);
        (void)m_db->run(kSchemaUnlock);
        return created;
    }

    // The process's listening connection (PgListening) hands this store the notifications of its channels
    // while it has listeners (the documents' channel) or hears callers' changes (the callers' channel).
    // Hears `channel` on the shared listening connection: its notifications go to `handle` of this engine
    // while it lives.
    PgListening::Subscription hear(const char *channel,
                                   void (PgDocumentEngine::*handle)(const PgListening::Notifications &, bool))
    {
        std::weak_ptr<PgDocumentEngine> weak = weak_from_this();
        return PgListening::subscribe(m_listening, {channel}, m_context.get(),
                                      [weak, handle](const PgListening::Notifications &notifications, bool missed) {
                                          if (auto self = weak.lock()) {
                                              (self.get()->*handle)(notifications, missed);
                                          }
                                      });
    }

    void listenDocuments(bool on)
    {
        if (!on) {
            m_documentsSubscription.reset();
            return;
        }
        if (!m_documentsSubscription.isActive()) {
            m_documentsSubscription = hear(kChannel, &PgDocumentEngine::onNotified);
        }
    }

    PgConnection &db()
    {
        if (!m_db->isAlive() && m_db->reset()) {
            (void)m_db->run(kSessionSettings);
        }
        return *m_db;
    }

    PlatformResult<DocumentSnapshot> get(const QString &path, qint64 *version)
    {
        if (!documentpath::isDocumentPath(path)) {
            return std::unexpected(invalid(QStringLiteral("Invalid document path: %1").arg(path)));
        }
        DocumentSnapshot snapshot;
        snapshot.path = path;
        snapshot.id = documentpath::documentId(path);
        const QString collection = documentpath::collectionOf(path);
        auto rows = db().execReused("SELECT body, version FROM cloud_documents WHERE collection = $1 AND id = $2",
                                    {utf8(collection), utf8(snapshot.id)});
        if (!rows) {
            return std::unexpected(rows.error());
        }
        if (rows->rows() > 0) {
            auto decoded = decodeStored(rows->text(0, 0), collection, utf8(snapshot.id));
            if (!decoded) {
                return std::unexpected(decoded.error());
            }
            snapshot.exists = true;
            snapshot.data = std::move(*decoded);
            if (version) {
                *version = rows->int64(0, 1);
            }
        } else if (version) {
            *version = 0;
        }
        return snapshot;
    }

    PlatformResult<void> commit(const WriteBatch &batch, const PgReadVersions *preconditions,
                                const PgKnownDocuments *known = nullptr)
    {
        if (auto ok = semantics::validateBatch(batch); !ok) {
            return ok;
        }
        if (batch.empty()) {
            return {};
        }
        if (known && preconditions && !m_afterStamp && coversBatch(batch, *preconditions, *known)) {
            return commitKnownOnce(batch, *preconditions, *known);
        }
        for (int attempt = 1;; ++attempt) {
            auto done = commitOnce(batch, preconditions);
            if (done || !done.error().is("aborted") || attempt >= kCommitAttempts || preconditions) {
                return done;
            }
        }
    }

    // One attempt, in two round trips: the first begins the transaction, locks every document the commit
    // reads or writes and reads them; the second writes, notifies and commits. It returns once PostgreSQL
    // has committed (synchronously, as configured) or with nothing written.
    PlatformResult<void> commitOnce(const WriteBatch &batch, const PgReadVersions *preconditions)
    {
        PgConnection &c = db();
        std::vector<std::string> touchedUids;
        std::set<std::string> toAnnounce;
        auto outcome = commitInside(c, batch, preconditions, touchedUids, toAnnounce);
        if (!outcome) {
            (void)c.run("ROLLBACK");
            return outcome;
        }
        m_notices->post(toAnnounce);
        for (const auto &uid : touchedUids) {
            callerChanged(QString::fromStdString(uid));
        }
        return {};
    }

    // Whether a transaction read every document its batch writes, and each at the version its precondition
    // names: then the documents as it read them are the documents the batch applies to, if still unchanged.
    static bool coversBatch(const WriteBatch &batch, const PgReadVersions &preconditions, const PgKnownDocuments &known)
    {
        for (const auto &[path, version] : preconditions) {
            const auto it = known.find(path);
            if (version < 0 || it == known.end() || it->second.version != version) {
                return false;
            }
        }
        for (const auto &op : batch.operations()) {
            if (!preconditions.count(op.path)) {
                return false;
            }
        }
        return true;
    }

    // A transaction's commit in one round trip, on the documents as the transaction read them: the writes
    // are applied here before anything is sent, and the database locks the documents (as commitInside
    // does), refuses the whole ("aborted") unless each still has the version read, takes the time stamp and
    // writes, in one pipeline. A time stamp inside the written texts is put in by the database: the texts
    // are made with a stand-in stamp, which the statement replaces by the real one (checked first to occur
    // nowhere else in them; otherwise the commit takes the two round trips of commitInside).
    PlatformResult<void> commitKnownOnce(const WriteBatch &batch, const PgReadVersions &preconditions,
                                         const PgKnownDocuments &known)
    {
        const auto initial = [&known](const QString &path) {
            semantics::WorkingDocument state;
            const PgKnownDocument &read = known.at(path);
            state.existedBefore = state.exists = read.exists;
            state.data = read.data;
            return state;
        };
        // A write that cannot apply to the documents as read (an update of a missing one) is decided as
        // commitInside decides it: after the check that they are unchanged.
        CommitRows rows;
        // The version the commit names the documents it writes without naming one.
        const std::string revision = semantics::freshRevision();
        std::vector<std::optional<std::string>> stampParams;
        const char *upsertSql = kUpsertSql;
        bool stamped = false;
        if (onDatabaseClock()) {
            const StandInStamp first(kStandInSeconds, kStandInNanos);
            const StandInStamp second(kStandInSeconds + 1, kStandInNanos + 1000);
            CommitRows check;
            if (!applyBatch(batch, initial, first.value, rows, revision)
                || !applyBatch(batch, initial, second.value, check, revision)) {
                return commitOnce(batch, &preconditions);
            }
            for (size_t i = 0; i < rows.upBodies.size(); ++i) {
                const std::string replaced = replaceAll(rows.upBodies[i], first.text, second.text);
                if (replaced != check.upBodies[i]) {
                    // The stand-in's text is also in the documents themselves: no replacing here.
                    return commitOnce(batch, &preconditions);
                }
                stamped = stamped || replaced != rows.upBodies[i];
            }
            if (stamped && !(first.usable && second.usable)) {
                return commitOnce(batch, &preconditions);
            }
            if (stamped) {
                upsertSql = first.secondsFirst ? kStampedUpsertSecondsFirstSql : kStampedUpsertNanosFirstSql;
                stampParams = {first.text, first.before, first.between, first.after};
            }
        } else {
            const Json serverTime = cloud::timestampValue(Timestamp::fromMicros(Clock::instance().nowMicros()));
            if (!applyBatch(batch, initial, serverTime, rows, revision)) {
                return commitOnce(batch, &preconditions);
            }
        }
        std::set<qint64> keys;
        std::vector<std::string> collections, ids, versions;
        for (const auto &[path, version] : preconditions) {
            keys.insert(lockKeyOf(path));
            collections.push_back(utf8(documentpath::collectionOf(path)));
            ids.push_back(utf8(documentpath::documentId(path)));
            versions.push_back(std::to_string(version));
        }
        std::vector<std::string> keyTexts;
        for (const qint64 key : keys) {
            keyTexts.push_back(std::to_string(key));
        }
        std::vector<PgStatement> statements {
            {"BEGIN", {}},
            {"SELECT count(pg_advisory_xact_lock(k)) FROM unnest($1::bigint[]) AS k", {pgArray(keyTexts)}, true},
            {"SELECT veltra_versions_unchanged($1::text[], $2::text[], $3::bigint[])",
             {pgArray(collections), pgArray(ids), pgArray(versions)}, true},
        };
        if (stamped) {
            statements.push_back({kSetCommitStampSql, {}, true});
        }
        rows.appendWrites(statements, upsertSql, stampParams);
        PgConnection &c = db();
        if (auto done = sendWrites(c, statements); !done) {
            (void)c.run("ROLLBACK");
            return done;
        }
        if (!rows.announcedInline()) {
            m_notices->post(rows.collections);
        }
        for (const auto &uid : rows.touchedUids) {
            callerChanged(QString::fromStdString(uid));
        }
        return {};
    }

    // `toAnnounce`: the collections to post to the change notices once the commit has committed.
    PlatformResult<void> commitInside(PgConnection &c, const WriteBatch &batch, const PgReadVersions *preconditions,
                                      std::vector<std::string> &touchedUids, std::set<std::string> &toAnnounce)
    {
        // Every document the commit reads or writes is locked first, in one order for all processes (no
        // deadlocks), missing ones included: commits on other documents go on in parallel, and the reads
        // after the locks see every commit that came before. The locks are held until the transaction ends.
        std::set<qint64> keys;
        // The documents to read, each once: the written ones and those whose version is a precondition.
        std::map<QString, size_t> readIndex;
        std::vector<std::string> readCollections;
        std::vector<std::string> readIds;
        const auto toRead = [&](const QString &path) {
            keys.insert(lockKeyOf(path));
            if (readIndex.emplace(path, readIds.size()).second) {
                readCollections.push_back(utf8(documentpath::collectionOf(path)));
                readIds.push_back(utf8(documentpath::documentId(path)));
            }
        };
        for (const auto &op : batch.operations()) {
            toRead(op.path);
        }
        if (preconditions) {
            for (const auto &[path, version] : *preconditions) {
                toRead(path);
            }
        }
        std::vector<std::optional<std::string>> keyTexts;
        {
            std::vector<std::string> texts;
            for (const qint64 key : keys) {
                texts.push_back(std::to_string(key));
            }
            keyTexts.emplace_back(pgArray(texts));
        }
        std::vector<PgStatement> opening {
            {"BEGIN", {}},
            {"SELECT count(pg_advisory_xact_lock(k)) FROM unnest($1::bigint[]) AS k", keyTexts, true},
            // Each document by its key (the LIMIT keeps the lookup per document): a join's plan, kept for
            // the connection's life, may have been made when the table was small and scan all of it.
            {"SELECT t.c, t.i, d.version, d.body FROM unnest($1::text[], $2::text[]) AS t(c, i) "
             "CROSS JOIN LATERAL (SELECT version, body FROM cloud_documents WHERE collection = t.c "
             "AND id = t.i COLLATE \"C\" LIMIT 1) AS d",
             {pgArray(readCollections), pgArray(readIds)}, true},
        };
        // The commit's time stamp, in the same round trip once the documents are locked (commitStamp).
        if (onDatabaseClock()) {
            opening.push_back({kCommitStampSql, {}, true});
        }
        auto read = c.pipeline(opening);
        if (!read) {
            return std::unexpected(read.error());
        }
        struct Stored
        {
            qint64 version = 0;
            std::string_view body;
        };
        std::vector<std::optional<Stored>> stored(readIds.size());
        const PgRows &rows = (*read)[2];
        for (int r = 0; r < rows.rows(); ++r) {
            const QString path = documentpath::child(rows.string(r, 0), rows.string(r, 1));
            const auto it = readIndex.find(path);
            if (it != readIndex.end()) {
                stored[it->second] = Stored {rows.int64(r, 2), rows.text(r, 3)};
            }
        }
        if (preconditions) {
            for (const auto &[path, expected] : *preconditions) {
                const auto &found = stored[readIndex.at(path)];
                if ((found ? found->version : 0) != expected) {
                    return platformError(QStringLiteral("aborted"),
                                         QStringLiteral("A document read by the transaction has changed"));
                }
            }
        }
        auto stamp = onDatabaseClock() ? PlatformResult<qint64>((*read)[3].int64(0, 0)) : commitStamp(c);
        if (!stamp) {
            return std::unexpected(stamp.error());
        }
        if (m_afterStamp) {
            m_afterStamp();
        }
        const Json serverTime = cloud::timestampValue(Timestamp::fromMicros(*stamp));
        const auto initial = [&](const QString &path) {
            semantics::WorkingDocument state;
            if (const auto &found = stored[readIndex.at(path)]) {
                state.existedBefore = state.exists = true;
                auto decoded = decodeStored(found->body, documentpath::collectionOf(path), utf8(documentpath::documentId(path)));
                if (decoded) {
                    state.data = std::move(*decoded);
                } else {
                    state.corrupt = decoded.error();
                }
            }
            return state;
        };
        CommitRows written;
        if (auto applied = applyBatch(batch, initial, serverTime, written, semantics::freshRevision()); !applied) {
            return applied;
        }
        touchedUids = written.touchedUids;
        std::vector<PgStatement> writes;
        written.appendWrites(writes, kUpsertSql, {});
        auto done = sendWrites(c, writes);
        if (done && !written.announcedInline()) {
            toAnnounce = written.collections;
        }
        return done;
    }

    // The rows a commit leaves: the documents written (text, and the JSONB copy where it can hold it) and
    // removed, the collections it changed and the callers whose "users" document it touched.
    struct CommitRows
    {
        std::vector<std::string> upCollections, upIds, upBodies;
        std::vector<std::optional<std::string>> upData;
        std::vector<std::string> delCollections, delIds;
        // The deletion marks of documents written anew, removed where there are any.
        std::vector<std::string> clearCollections, clearIds;
        std::set<std::string> collections;
        std::vector<std::string> touchedUids;

        // Whether the commit's own round trip announces its changes (callers changed), else the process's
        // change notices do once it has committed.
        bool announcedInline() const { return !touchedUids.empty(); }

        // The statements that write the rows, commit, then tell the other processes (below). `upsertSql`
        // takes the rows' collections, ids, texts and JSONB copies as $1..$4, then `extra`.
        void appendWrites(std::vector<PgStatement> &writes, const char *upsertSql,
                          const std::vector<std::optional<std::string>> &extra) const
        {
            if (!upIds.empty()) {
                std::vector<std::optional<std::string>> params {pgArray(upCollections), pgArray(upIds), pgArray(upBodies),
                                                                pgArray(upData)};
                params.insert(params.end(), extra.begin(), extra.end());
                writes.push_back({upsertSql, std::move(params), true});
            }
            // One statement per removed document, by its key (a join's kept plan may scan the table).
            for (size_t i = 0; i < delIds.size(); ++i) {
                writes.push_back({"DELETE FROM cloud_documents WHERE collection = $1 AND id = $2",
                                  {delCollections[i], delIds[i]}, true});
            }
            if (!clearIds.empty()) {
                writes.push_back({"DELETE FROM cloud_documents WHERE ctid IN (SELECT d.ctid FROM "
                                  "unnest($1::text[], $2::text[]) AS t(c, i) CROSS JOIN LATERAL (SELECT ctid FROM "
                                  "cloud_documents WHERE collection = t.c AND id = t.i COLLATE \"C\" LIMIT 1) AS d)",
                                  {pgArray(clearCollections), pgArray(clearIds)}, true});
            }
            writes.push_back({"COMMIT", {}});
            if (!announcedInline()) {
                return;
            }
            // A commit that changes callers tells the other processes in its own round trip, once it has
            // committed, in a transaction of its own that does not wait for the disk: a NOTIFY holds one
            // lock of the whole database cluster from its transaction's commit until that commit is on
            // disk, so a notifying commit would make every commit of every connection wait its turn for the
            // disk instead of sharing one flush. Other commits' changes go through PgChangeNotices.
            std::vector<std::string> channels, payloads;
            for (const auto &collection : collections) {
                channels.emplace_back(kChannel);
                payloads.push_back(collection);
            }
            for (const auto &uid : touchedUids) {
                channels.emplace_back(kCallerChannel);
                payloads.push_back(uid);
            }
            if (!channels.empty()) {
                writes.push_back({"BEGIN", {}});
                writes.push_back({"SELECT set_config('synchronous_commit', 'off', true), count(pg_notify(ch, p)) "
                                  "FROM unnest($1::text[], $2::text[]) AS t(ch, p)",
                                  {pgArray(channels), pgArray(payloads)}, true});
                writes.push_back({"COMMIT", {}});
            }
        }
    };

    // Applies the batch at `serverTime` to the documents as they were before it (`initial` answers each
    // written document's state) and collects the rows it leaves.
    static PlatformResult<void> applyBatch(const WriteBatch &batch,
                                           const std::function<semantics::WorkingDocument(const QString &)> &initial,
                                           const Json &serverTime, CommitRows &rows, const std::string &revision)
    {
        std::map<QString, semantics::WorkingDocument> working;
        std::vector<QString> order;
        for (const auto &op : batch.operations()) {
            auto it = working.find(op.path);
            if (it == working.end()) {
                order.push_back(op.path);
                it = working.emplace(op.path, initial(op.path)).first;
            }
            if (auto applied = semantics::applyWrite(it->second, op, serverTime, revision); !applied) {
                return applied;
            }
        }
        for (const auto &path : order) {
            const auto &doc = working.at(path);
            if (!doc.exists && !doc.existedBefore) {
                continue;
            }
            std::string collection = utf8(documentpath::collectionOf(path));
            std::string id = utf8(documentpath::documentId(path));
            if (collection == "users") {
                rows.touchedUids.push_back(id);
            }
            rows.collections.insert(collection);
            if (doc.exists) {
                std::string body = json::dumpText(doc.data);
                rows.upData.push_back(jsonbCopy(body));
                rows.upBodies.push_back(std::move(body));
                rows.upCollections.push_back(std::move(collection));
                rows.upIds.push_back(std::move(id));
            } else {
                rows.delCollections.push_back(std::move(collection));
                rows.delIds.push_back(std::move(id));
            }
            // A document removed leaves its deletion mark; one written anew takes its mark away.
            if (auto mark = semantics::deletionMarkOf(path, doc, serverTime)) {
                const QString markPath = documentpath::deletionMarkPath(path);
                std::string markCollection = utf8(documentpath::collectionOf(markPath));
                std::string body = json::dumpText(*mark);
                rows.collections.insert(markCollection);
                rows.upData.push_back(jsonbCopy(body));
                rows.upBodies.push_back(std::move(body));
                rows.upCollections.push_back(std::move(markCollection));
                rows.upIds.push_back(utf8(documentpath::documentId(markPath)));
            } else if (semantics::clearsDeletionMark(path, doc)) {
                const QString markPath = documentpath::deletionMarkPath(path);
                rows.clearCollections.push_back(utf8(documentpath::collectionOf(markPath)));
                rows.clearIds.push_back(utf8(documentpath::documentId(markPath)));
            }
        }
        return {};
    }

    // Sends the statements of a transaction already begun, its COMMIT among them: the commit's outcome.
    // The caller rolls back when it failed.
    static PlatformResult<void> sendWrites(PgConnection &c, const std::vector<PgStatement> &writes)
    {
        size_t committedAt = 0;
        for (size_t i = 0; i < writes.size(); ++i) {
            if (std::strcmp(writes[i].sql, "COMMIT") == 0) {
                committedAt = i;
                break;
            }
        }
        size_t failedAt = 0;
        auto written = c.pipeline(writes, &failedAt);
        if (!written && failedAt <= committedAt) {
            return std::unexpected(written.error());
        }
        if (!written) {
            // The writes are committed; only the notice to the other processes was lost (their listeners
            // and kept callers catch up with the next change or when the kept callers lapse).
            qWarning().noquote() << QStringLiteral("[Documents] a commit's change notice was not sent: %1")
                                        .arg(written.error().toString());
            (void)c.run("ROLLBACK");
        }
        return {};
    }

    // The rows the database narrows a query to, each decoded; the evaluator decides on each.
    struct Row
    {
        std::string id;
        Json data;
        // The stored text `data` was parsed from, when the query keeps texts.
        std::string text;
        // The statement alone decided this row (it is in the answer): its text was not parsed, `data` is
        // discarded.
        bool decided = false;
    };

    using RowReader = std::function<PlatformResult<void>(const std::string &,
                                                         const std::vector<std::optional<std::string>> &,
                                                         std::vector<Row> &)>;

    // A page ordered by one field (then by id), limited, without a cursor: the database orders the rows that
    // hold the field, those whose value is not a text first (whole: the evaluator orders them), then the
    // texts in byte order (as the store compares texts) and by id, and they are read only as far as the page
    // needs. The evaluator then decides on and orders everything read. None: the query is not of that form.
    std::optional<PlatformResult<std::vector<semantics::Candidate>>>
    sortedByOneField(const semantics::PreparedQuery &prepared, const std::string &sql,
                     const std::vector<std::optional<std::string>> &params, const RowReader &readRows,
                     std::vector<Row> &storage)
    {
        if (prepared.orders().size() != 1 || prepared.orders()[0].documentId || prepared.hasCursor()
            || !prepared.limit() || *prepared.limit() <= 0) {
            return std::nullopt;
        }
        const auto &order = prepared.orders()[0];
        const size_t limit = size_t(*prepared.limit());
        auto bound = params;
        bound.emplace_back(pgArray(order.segments));
        const std::string path = "$" + std::to_string(bound.size()) + "::text[]";
        const std::string direction = order.descending ? " DESC" : "";
        const std::string ordered = sql + " AND data #> " + path + " IS NOT NULL ORDER BY jsonb_typeof(data #> " + path
            + ") = 'string', (data #>> " + path + ") COLLATE \"C\"" + direction + ", id" + direction;
        std::vector<std::vector<Row>> pages;
        size_t texts = 0;
        size_t offset = 0;
        int chunk = std::clamp(int(limit), 1, kMaxChunk);
        while (true) {
            const std::string paged = ordered + " LIMIT " + std::to_string(chunk) + " OFFSET " + std::to_string(offset);
            std::vector<Row> page;
            if (auto read = readRows(paged, bound, page); !read) {
                return PlatformResult<std::vector<semantics::Candidate>>(std::unexpected(read.error()));
            }
            for (const Row &row : page) {
                const Json *value = semantics::lookup(row.data, order.segments);
                if (value && value->is_string() && prepared.accepts(semantics::Candidate {&row.id, &row.data})) {
                    ++texts;
                }
            }
            const bool last = page.size() < size_t(chunk);
            offset += page.size();
            pages.push_back(std::move(page));
            if (last || texts >= limit) {
                break;
            }
            chunk = std::min(kMaxChunk, std::max(chunk * 4, kMinChunk));
        }
        for (auto &page : pages) {
            for (auto &row : page) {
                storage.push_back(std::move(row));
            }
        }
        std::vector<semantics::Candidate> accepted;
        for (const auto &row : storage) {
            const semantics::Candidate candidate {&row.id, &row.data};
            if (prepared.accepts(candidate)) {
                accepted.push_back(candidate);
            }
        }
        return PlatformResult<std::vector<semantics::Candidate>>(prepared.ordered(std::move(accepted)));
    }

    // Whether the statement of a query in id order decides every row with JSONB that it reads exactly as the
    // evaluator would: only an id, or a school, equal to a text (the same characters, in JSONB as here).
    static bool decidedBySql(const semantics::PreparedQuery &prepared)
    {
        if (!prepared.ordersByIdOnly()) {
            return false;
        }
        return std::all_of(prepared.filters().begin(), prepared.filters().end(), [](const auto &filter) {
            return filter.op == FilterOp::Equal && filter.value.is_string() && pushable(filter.value)
                && (filter.documentId || filter.segments == std::vector<std::string> {"schoolId"});
        });
    }

    // keepTexts: each row keeps its stored text; needData false: whoever asks reads only the texts, so rows the
    // statement decides are not parsed.
    PlatformResult<std::vector<semantics::Candidate>> evaluate(const Query &query, std::vector<Row> &storage,
                                                               bool keepTexts = false, bool needData = true)
    {
        auto prepared = semantics::PreparedQuery::prepare(query);
        if (!prepared) {
            return std::unexpected(prepared.error());
        }
        // Read before the rows, so that the rows' statements see every commit stamped below it.
        std::optional<qint64> below;
        if (onDatabaseClock() && pagesByUpdateTime(*prepared)) {
            auto read = answerableBelow(db());
            if (!read) {
                return std::unexpected(read.error());
            }
            below = *read;
        }
        const auto answerable = [&below, &prepared](const Row &row) {
            if (row.decided) {
                return true;
            }
            if (!prepared->accepts(semantics::Candidate {&row.id, &row.data})) {
                return false;
            }
            if (!below || !row.data.is_object()) {
                return true;
            }
            const auto it = row.data.find("updatedAt");
            const auto stamped = it == row.data.end() ? std::nullopt : cloud::asTimestamp(*it);
            return !stamped || stamped->toMicros() < *below;
        };
        const QString collection = query.collectionPath();
        // (Pages held below the commits in flight need every row's time stamp.)
        const bool unparsed = keepTexts && !needData && !below && decidedBySql(*prepared);
        std::string sql = "SELECT id, body, false FROM cloud_documents WHERE collection = $1 AND data IS NOT NULL";
        std::vector<std::optional<std::string>> params {utf8(collection)};
        const auto addParam = [&](std::string value) {
            params.emplace_back(std::move(value));
            std::string placeholder = "$";
            placeholder += std::to_string(params.size());
            return placeholder;
        };
        // Whether the statement tests containment: how many rows pass depends on the values then, and so may
        // the best plan.
        bool contained = false;
        for (const auto &filter : prepared->filters()) {
            if (filter.documentId) {
                if (filter.op == FilterOp::Equal && filter.value.is_string()) {
                    sql += " AND id = " + addParam(filter.value.get<std::string>());
                }
                continue;
            }
            if (filter.op == FilterOp::Equal && pushable(filter.value)) {
                // The school of a document has an index of its own (with the id after it: the sync engine's
                // pages); the key is this fixed text, never the caller's. The equality alone narrows it (a
                // containment test beside it would lead the planner to the whole school's rows in the
                // general index, then a sort of them all).
                if (filter.segments == std::vector<std::string> {"schoolId"}) {
                    sql += " AND data -> 'schoolId' = " + addParam(json::dumpText(filter.value)) + "::jsonb";
                    continue;
                }
                const std::string operand = addParam(json::dumpText(nested(filter.segments, filter.value)));
                sql += " AND data @> " + operand + "::jsonb";
                contained = true;
            } else if (filter.op == FilterOp::ArrayContains && pushable(filter.value)) {
                sql += " AND data @> " + addParam(json::dumpText(nested(filter.segments, Json::array({filter.value}))))
                    + "::jsonb";
                contained = true;
            }
        }
        // Rows that JSONB cannot hold are not in the narrowed rows: they are read too (they are rare), in the
        // same statement as the first narrowed rows, and come first in `storage`.
        const std::string unindexedSql = "SELECT id, body, true FROM cloud_documents WHERE collection = $1 AND data IS NULL";
        size_t unindexedCount = 0;
        bool unindexedRead = false;
        // Statements run prepared, kept among the connection's recent ones (see below).
        bool recent = false;
        // Runs a statement of narrowed rows (columns id, body, false) and decodes them into `out`; the first
        // one run also brings the unindexed rows into `storage`.
        const auto readRows = [&](const std::string &narrowed, const std::vector<std::optional<std::string>> &bound,
                                  std::vector<Row> &out) -> PlatformResult<void> {
            const std::string statement
                = unindexedRead ? narrowed : "(" + unindexedSql + ") UNION ALL (" + narrowed + ")";
            auto rows = recent ? db().execRecent(statement, bound) : db().exec(statement.c_str(), bound);
            if (!rows) {
                return std::unexpected(rows.error());
            }
            out.reserve(out.size() + size_t(rows->rows()));
            for (int r = 0; r < rows->rows(); ++r) {
                const bool isUnindexed = rows->text(r, 2) == "t";
                if (unparsed && !isUnindexed) {
                    // Its JSONB copy was made from this very text: PostgreSQL took it as JSON when it was written.
                    Row row {std::string(rows->text(r, 0)), Json(Json::value_t::discarded), std::string(rows->text(r, 1)),
                             true};
                    out.push_back(std::move(row));
                    continue;
                }
                auto decoded = decodeStored(rows->text(r, 1), collection, rows->text(r, 0));
                if (!decoded) {
                    return std::unexpected(decoded.error());
                }
                (isUnindexed ? storage : out)
                    .push_back(Row {std::string(rows->text(r, 0)), std::move(*decoded),
                                    keepTexts ? std::string(rows->text(r, 1)) : std::string()});
                if (isUnindexed) {
                    ++unindexedCount;
                }
            }
            unindexedRead = true;
            return {};
        };
        std::vector<semantics::Candidate> accepted;
        if (!prepared->ordersByIdOnly()) {
            // (Pages held below the commits in flight are ordered by time stamps, which that path reads
            // whole anyway: they take the general one, which applies the bound.)
            if (auto sorted = below ? std::nullopt : sortedByOneField(*prepared, sql, params, readRows, storage)) {
                return std::move(*sorted);
            }
            std::vector<Row> rows;
            if (auto read = readRows(sql, params, rows); !read) {
                return std::unexpected(read.error());
            }
            storage.reserve(storage.size() + rows.size());
            for (auto &row : rows) {
                storage.push_back(std::move(row));
            }
            for (const auto &row : storage) {
                if (answerable(row)) {
                    accepted.push_back(semantics::Candidate {&row.id, &row.data});
                }
            }
            return prepared->ordered(std::move(accepted));
        }
        // In id order: page through the rows after the cursor until the limit is reached.
        const bool descending = prepared->idDescending();
        const std::optional<int> limit = prepared->limit();
        if (limit && *limit == 0) {
            return accepted;
        }
        std::optional<std::string> after = prepared->idCursor();
        // In id order, narrowed by equalities of ids and schools only: the index of the school (or the key)
        // read in id order is the best plan for any values, so the statements are prepared once and kept (the
        // sync engine's pages, a document's lookups). Parsing and planning each statement again took almost
        // half of the database's time for a page of 200.
        recent = !contained;
        // The first round asks for just the page (the narrowing usually leaves only rows that pass); a round
        // that did not fill it asks for more rows each time.
        int chunk = limit ? std::clamp(*limit, 1, kMaxChunk) : kMaxChunk;
        std::vector<std::vector<Row>> pages;
        std::vector<std::pair<size_t, size_t>> positions;
        while (true) {
            std::string paged = sql;
            auto pageParams = params;
            if (after) {
                pageParams.emplace_back(*after);
                paged += (descending ? " AND id < $" : " AND id > $") + std::to_string(pageParams.size());
            } else if (!descending) {
                // No id is empty: the bound changes no answer, but puts the first page on the same plan as the
                // pages after it (the index read in id order up to the limit). Without it, while PostgreSQL's
                // statistics still count the collection as small (a school's first upload, until autovacuum
                // has analysed the table), the first page was planned as every row of the school read and
                // sorted: 10,000 rows for a page of 1,000.
                paged += " AND id > ''";
            }
            paged += descending ? " ORDER BY id DESC" : " ORDER BY id";
            paged += " LIMIT " + std::to_string(chunk);
            std::vector<Row> page;
            if (auto read = readRows(paged, pageParams, page); !read) {
                return std::unexpected(read.error());
            }
            const bool last = page.size() < size_t(chunk);
            if (!page.empty()) {
                after = page.back().id;
            }
            chunk = std::min(kMaxChunk, std::max(chunk * 4, kMinChunk));
            pages.push_back(std::move(page));
            bool full = false;
            for (size_t i = 0; i < pages.back().size(); ++i) {
                const Row &row = pages.back()[i];
                if (answerable(row)) {
                    positions.emplace_back(pages.size() - 1, i);
                    if (limit && positions.size() >= size_t(*limit)) {
                        full = true;
                        break;
                    }
                }
            }
            if (full || last) {
                break;
            }
        }
        size_t total = 0;
        for (const auto &page : pages) {
            total += page.size();
        }
        storage.reserve(unindexedCount + total);
        for (auto &page : pages) {
            for (auto &row : page) {
                storage.push_back(std::move(row));
            }
        }
        std::vector<size_t> starts;
        size_t start = unindexedCount;
        for (const auto &page : pages) {
            starts.push_back(start);
            start += page.size();
        }
        for (const auto &[page, index] : positions) {
            const Row &row = storage[starts[page] + index];
            accepted.push_back(semantics::Candidate {&row.id, &row.data});
        }
        if (unindexedCount > 0) {
            // Merge the accepted rows that JSONB could not hold into the id order, then cut at the limit.
            for (size_t i = 0; i < unindexedCount; ++i) {
                if (answerable(storage[i])) {
                    accepted.push_back(semantics::Candidate {&storage[i].id, &storage[i].data});
                }
            }
            std::sort(accepted.begin(), accepted.end(), [descending](const auto &a, const auto &b) {
                return descending ? *a.id > *b.id : *a.id < *b.id;
            });
            if (limit && accepted.size() > size_t(*limit)) {
                accepted.resize(size_t(*limit));
            }
        }
        return accepted;
    }

    PlatformResult<QuerySnapshot> runQuery(const Query &query)
    {
        auto texted = runQueryKeepingTexts(query, false);
        if (!texted) {
            return std::unexpected(texted.error());
        }
        return std::move(texted->snapshot);
    }

    // The documents a query answers, with (keepTexts) the text each was stored as beside it.
    PlatformResult<TextedQuerySnapshot> runQueryKeepingTexts(const Query &query, bool keepTexts, bool needData = true)
    {
        std::vector<Row> storage;
        auto found = evaluate(query, storage, keepTexts, needData);
        if (!found) {
            return std::unexpected(found.error());
        }
        TextedQuerySnapshot texted;
        QuerySnapshot &snapshot = texted.snapshot;
        snapshot.docs.reserve(found->size());
        texted.texts.reserve(keepTexts ? found->size() : 0);
        const QString &collection = query.collectionPath();
        for (const auto &m : *found) {
            DocumentSnapshot doc;
            doc.id = QString::fromStdString(*m.id);
            doc.path.reserve(collection.size() + 1 + doc.id.size());
            doc.path.append(collection).append(QLatin1Char('/')).append(doc.id);
            doc.exists = true;
            doc.data = std::move(const_cast<Json &>(*m.data));
            snapshot.docs.push_back(std::move(doc));
            if (keepTexts) {
                // Every candidate points into `storage`: its row is found by address.
                const auto row = std::lower_bound(storage.begin(), storage.end(), m.id, [](const Row &r, const std::string *id) {
                    return std::less<const std::string *>()(&r.id, id);
                });
                if (row == storage.end() || &row->id != m.id) {
                    return platformError(QStringLiteral("data-loss"), QStringLiteral("A query's row was lost"));
                }
                texted.texts.push_back(std::move(row->text));
            }
        }
        return texted;
    }

    PlatformResult<qint64> count(const Query &query)
    {
        std::vector<Row> storage;
        auto found = evaluate(query, storage);
        if (!found) {
            return std::unexpected(found.error());
        }
        return qint64(found->size());
    }

    // ---- listeners ------------------------------------------------------------------------------------

    struct Listener
    {
        quint64 id = 0;
        QString documentPath;
        std::optional<Query> query;
        DocumentListener onDocument;
        QueryListener onQuery;
        bool started = false;
        std::optional<DocumentSnapshot> lastDocument;
        std::optional<QuerySnapshot> lastQuery;
        QString collection() const { return query ? query->collectionPath() : documentpath::collectionOf(documentPath); }
    };

    quint64 addListener(std::shared_ptr<Listener> entry)
    {
        listenDocuments(true);
        entry->id = m_nextListenerId++;
        m_listeners.emplace(entry->id, entry);
        std::weak_ptr<PgDocumentEngine> weak = weak_from_this();
        QTimer::singleShot(0, m_context.get(), [weak, entry] {
            if (auto self = weak.lock(); self && self->m_listeners.count(entry->id)) {
                self->deliver(entry, true);
            }
        });
        return entry->id;
    }

    void removeListener(quint64 id)
    {
        m_listeners.erase(id);
        if (m_listeners.empty()) {
            // A store without listeners is not woken by every commit of the database.
            listenDocuments(false);
        }
    }

    // `everything`: notifications may have been missed while the listening connection was down: every
    // listener looks again.
    void onNotified(const PgListening::Notifications &notifications, bool everything)
    {
        std::set<QString> collections;
        for (const auto &[channel, payload] : notifications) {
            collections.insert(QString::fromStdString(payload));
        }
        if (collections.empty() && !everything) {
            return;
        }
        std::vector<std::shared_ptr<Listener>> affected;
        for (const auto &[id, listener] : m_listeners) {
            if (listener->started && (everything || collections.count(listener->collection()))) {
                affected.push_back(listener);
            }
        }
        for (const auto &listener : affected) {
            if (m_listeners.count(listener->id)) {
                deliver(listener, false);
            }
        }
    }

    void deliver(const std::shared_ptr<Listener> &listener, bool initial)
    {
        listener->started = true;
        if (listener->query) {
            auto result = runQuery(*listener->query);
            if (!result) {
                removeListener(listener->id);
                listener->onQuery(std::unexpected(result.error()));
                return;
            }
            if (!initial && listener->lastQuery && sameResult(*listener->lastQuery, *result)) {
                return;
            }
            listener->lastQuery = *result;
            listener->onQuery(*result);
            return;
        }
        auto result = get(listener->documentPath, nullptr);
        if (!result) {
            removeListener(listener->id);
            listener->onDocument(std::unexpected(result.error()));
            return;
        }
        if (!initial && listener->lastDocument && listener->lastDocument->exists == result->exists
            && listener->lastDocument->data == result->data) {
            return;
        }
        listener->lastDocument = *result;
        listener->onDocument(*result);
    }

    static bool sameResult(const QuerySnapshot &a, const QuerySnapshot &b)
    {
        if (a.docs.size() != b.docs.size()) {
            return false;
        }
        for (size_t i = 0; i < a.docs.size(); ++i) {
            if (a.docs[i].id != b.docs[i].id || a.docs[i].data != b.docs[i].data) {
                return false;
            }
        }
        return true;
    }

    // The time the server answers as its own (the clock commits stamp with).
    PlatformResult<qint64> serverTimeMicros()
    {
        if (!onDatabaseClock()) {
            return Clock::instance().nowMicros();
        }
        auto rows = db().exec("SELECT (extract(epoch FROM clock_timestamp()) * 1000000)::bigint");
        if (!rows) {
            return std::unexpected(rows.error());
        }
        return rows->int64(0, 0);
    }

    std::function<void()> m_afterStamp;
    void setCallerChangeHandler(PgDocumentStore::CallerChangeHandler handler, bool hearOtherProcesses)
    {
        m_callerChanged = std::move(handler);
        if (hearOtherProcesses && !m_callersSubscription.isActive()) {
            m_callersSubscription = hear(kCallerChannel, &PgDocumentEngine::onCallersNotified);
        }
    }

    void onCallersNotified(const PgListening::Notifications &notifications, bool missed)
    {
        if (missed) {
            // Announcements may have been missed while the connection was down.
            callerChanged(QStringLiteral("*"));
            return;
        }
        for (const auto &[channel, payload] : notifications) {
            callerChanged(QString::fromStdString(payload));
        }
    }

    void callerChanged(const QString &uid)
    {
        if (m_callerChanged) {
            m_callerChanged(uid);
        }
    }

    PlatformResult<void> announceCallerChanged(const QString &uid)
    {
        auto sent = db().exec("SELECT pg_notify($1, $2)", {std::string(kCallerChannel), utf8(uid)});
        callerChanged(uid);
        if (!sent) {
            return std::unexpected(sent.error());
        }
        return {};
    }

private:
    PgDocumentStore::CallerChangeHandler m_callerChanged;
    const QString m_conninfo;
    std::unique_ptr<PgConnection> m_db;
    std::shared_ptr<PgChangeNotices> m_notices;
    std::shared_ptr<PgListening> m_listening;
    std::unique_ptr<QObject> m_context;
    // After the context they are handed over on: ended before it goes.
    PgListening::Subscription m_documentsSubscription;
    PgListening::Subscription m_callersSubscription;
    std::map<quint64, std::shared_ptr<Listener>> m_listeners;
    quint64 m_nextListenerId = 1;
};

} // namespace detail

namespace {

// One attempt of a transaction: reads go to the database and remember the version they saw.
class PgTransaction : public Transaction
{
public:
    explicit PgTransaction(std::shared_ptr<detail::PgDocumentEngine> engine)
        : m_engine(std::move(engine))
    {
    }

    QCoro::Task<PlatformResult<DocumentSnapshot>> get(QString documentPath) override
    {
        if (!m_writes.empty()) {
            co_return platformError(QStringLiteral("invalid-argument"),
                                    QStringLiteral("A transaction must do all its reads before its writes"));
        }
        qint64 version = 0;
        auto snapshot = m_engine->get(documentPath, &version);
        if (snapshot) {
            noteRead(documentPath, *snapshot);
            const auto [it, inserted] = m_reads.emplace(documentPath, version);
            if (!inserted && it->second != version) {
                it->second = -1;
            }
            if (inserted) {
                m_known.emplace(documentPath, PgKnownDocument {version, snapshot->exists, snapshot->data});
            }
        }
        co_return snapshot;
    }

    const PgReadVersions &reads() const { return m_reads; }
    const PgKnownDocuments &known() const { return m_known; }

private:
    std::shared_ptr<detail::PgDocumentEngine> m_engine;
    PgReadVersions m_reads;
    PgKnownDocuments m_known;
};

} // namespace

PgDocumentStore::PgDocumentStore(std::shared_ptr<detail::PgDocumentEngine> engine)
    : m_engine(std::move(engine))
{
}

PgDocumentStore::~PgDocumentStore() = default;

PlatformResult<std::shared_ptr<PgDocumentStore>> PgDocumentStore::open(const QString &conninfo)
{
    auto db = PgConnection::open(conninfo, kApplicationName);
    if (!db) {
        return std::unexpected(db.error());
    }
    auto engine = std::make_shared<detail::PgDocumentEngine>(std::move(*db), conninfo);
    if (auto started = engine->start(); !started) {
        return std::unexpected(started.error());
    }
    return std::shared_ptr<PgDocumentStore>(new PgDocumentStore(std::move(engine)));
}

PlatformResult<DocumentSnapshot> PgDocumentStore::getVersioned(const QString &path, qint64 *version)
{
    return m_engine->get(path, version);
}

PlatformResult<void> PgDocumentStore::commitChecked(const WriteBatch &batch, const PgReadVersions *preconditions)
{
    return m_engine->commit(batch, preconditions);
}

PlatformResult<qint64> PgDocumentStore::serverTimeMicros()
{
    return m_engine->serverTimeMicros();
}

void PgDocumentStore::setAfterStampForTests(std::function<void()> hook)
{
    m_engine->m_afterStamp = std::move(hook);
}

PlatformResult<QStringList> PgDocumentStore::deletionMarkCollections()
{
    // The table's collections one by one along its key (each step a look-up of the next one), so that the
    // documents themselves are not read.
    auto rows = m_engine->db().exec(
        "WITH RECURSIVE c(name) AS ("
        " (SELECT collection FROM cloud_documents ORDER BY collection LIMIT 1)"
        " UNION ALL"
        " SELECT (SELECT d.collection FROM cloud_documents d WHERE d.collection > c.name ORDER BY d.collection LIMIT 1)"
        " FROM c WHERE c.name IS NOT NULL)"
        " SELECT name FROM c WHERE name IS NOT NULL AND right(name, length($1)) = $1",
        {std::string(documentpath::kDeletionMarksSuffix)});
    if (!rows) {
        return std::unexpected(rows.error());
    }
    QStringList names;
    for (int row = 0; row < rows->rows(); ++row) {
        names.append(rows->string(row, 0));
    }
    return names;
}

PlatformResult<void> PgDocumentStore::clearAll()
{
    if (auto cleared = m_engine->db().run("TRUNCATE cloud_documents"); !cleared) {
        return cleared;
    }
    return m_engine->announceCallerChanged(QStringLiteral("*"));
}

void PgDocumentStore::setCallerChangeHandler(CallerChangeHandler handler, bool hearOtherProcesses)
{
    m_engine->setCallerChangeHandler(std::move(handler), hearOtherProcesses);
}

PlatformResult<void> PgDocumentStore::announceCallerChanged(const QString &uid)
{
    return m_engine->announceCallerChanged(uid);
}

QCoro::Task<PlatformResult<DocumentSnapshot>> PgDocumentStore::get(QString documentPath)
{
    co_return m_engine->get(documentPath, nullptr);
}

QCoro::Task<PlatformResult<void>> PgDocumentStore::set(QString documentPath, Json data, SetOptions options)
{
    WriteBatch batch;
    batch.set(documentPath, std::move(data), options);
    co_return m_engine->commit(batch, nullptr);
}

QCoro::Task<PlatformResult<void>> PgDocumentStore::update(QString documentPath, Json fields)
{
    WriteBatch batch;
    batch.update(documentPath, std::move(fields));
    co_return m_engine->commit(batch, nullptr);
}

QCoro::Task<PlatformResult<void>> PgDocumentStore::remove(QString documentPath)
{
    WriteBatch batch;
    batch.remove(documentPath);
    co_return m_engine->commit(batch, nullptr);
}

QCoro::Task<PlatformResult<QString>> PgDocumentStore::add(QString collectionPath, Json data)
{
    if (!documentpath::isCollectionPath(collectionPath)) {
        co_return platformError(QStringLiteral("invalid-argument"),
                                QStringLiteral("Invalid collection path: %1").arg(collectionPath));
    }
    const QString path = newDocumentPath(collectionPath);
    WriteBatch batch;
    batch.set(path, std::move(data));
    if (auto done = m_engine->commit(batch, nullptr); !done) {
        co_return std::unexpected(done.error());
    }
    co_return path;
}

QCoro::Task<PlatformResult<void>> PgDocumentStore::commit(WriteBatch batch)
{
    co_return m_engine->commit(batch, nullptr);
}

QCoro::Task<PlatformResult<void>> PgDocumentStore::runTransaction(TransactionHandler handler,
                                                                  TransactionOptions options)
{
    const int attempts = std::max(1, options.maxAttempts);
    auto engine = m_engine;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        PgTransaction transaction(engine);
        auto outcome = co_await handler(transaction);
        if (!outcome) {
            co_return outcome;
        }
        auto committed = engine->commit(transaction.writes(), &transaction.reads(), &transaction.known());
        if (committed || !committed.error().is("aborted")) {
            co_return committed;
        }
        if (attempt < attempts) {
            const int ceiling = std::min(250, 5 << std::min(attempt, 6));
            co_await QCoro::sleepFor(std::chrono::milliseconds(1 + QRandomGenerator::global()->bounded(ceiling)));
        }
    }
    co_return platformError(
        QStringLiteral("aborted"),
        QStringLiteral("The transaction was aborted after %1 attempts because of contention").arg(attempts));
}

QCoro::Task<PlatformResult<QuerySnapshot>> PgDocumentStore::runQuery(Query query)
{
    co_return m_engine->runQuery(query);
}

QCoro::Task<PlatformResult<TextedQuerySnapshot>> PgDocumentStore::runQueryKeepingTexts(Query query, bool needData)
{
    co_return m_engine->runQueryKeepingTexts(query, true, needData);
}

QCoro::Task<PlatformResult<qint64>> PgDocumentStore::count(Query query)
{
    co_return m_engine->count(query);
}

ListenerRegistration PgDocumentStore::listenDocument(QString documentPath, DocumentListener listener)
{
    auto entry = std::make_shared<detail::PgDocumentEngine::Listener>();
    entry->documentPath = documentPath;
    entry->onDocument = std::move(listener);
    const quint64 id = m_engine->addListener(entry);
    std::weak_ptr<detail::PgDocumentEngine> weak = m_engine;
    return ListenerRegistration([weak, id] {
        if (auto engine = weak.lock()) {
            engine->removeListener(id);
        }
    });
}

ListenerRegistration PgDocumentStore::listenQuery(Query query, QueryListener listener)
{
    auto entry = std::make_shared<detail::PgDocumentEngine::Listener>();
    entry->query = query;
    entry->onQuery = std::move(listener);
    const quint64 id = m_engine->addListener(entry);
    std::weak_ptr<detail::PgDocumentEngine> weak = m_engine;
    return ListenerRegistration([weak, id] {
        if (auto engine = weak.lock()) {
            engine->removeListener(id);
        }
    });
}

} // namespace veltra::server
