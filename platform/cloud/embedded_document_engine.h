#pragma once

#include "veltra/platform/document_store.h"

#include <QObject>
#include <QTimer>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
class QThreadPool;

namespace veltra::platform {
class EmbeddedBackend;
}
namespace veltra::platform::documentsemantics {
class PreparedQuery;
}

namespace veltra::platform::detail {

// The versions (update sequence numbers, 0 for a missing document) of the documents a transaction read.
using ReadVersions = std::map<QString, qint64>;

// The thread that answers queries and counts (those of live query listeners too), one at a time and in the
// order asked, so that the event loop keeps turning while a large collection is read, filtered and sorted.
// Never destroyed: a task still running when the program ends is not waited for.
QThreadPool &embeddedQueryThread();

// A document that a query found, in the engine's cache.
struct EngineMatch
{
    const std::string *id;
    const Json *data;
};

// The document engine behind EmbeddedDocumentStore: synchronous SQLite work, the per-collection cache of
// decoded documents, and the listeners. Reads of single documents, commits and listeners belong to the
// owning thread and its connection; queries and counts may run on any thread, one at a time, over a
// read-only connection of their own that holds the cache (so a worker answers them while the owning
// thread's event loop keeps turning).
class EmbeddedDocumentEngine : public std::enable_shared_from_this<EmbeddedDocumentEngine>
{
public:
    explicit EmbeddedDocumentEngine(std::shared_ptr<EmbeddedBackend> backend);
    ~EmbeddedDocumentEngine();

    const std::shared_ptr<EmbeddedBackend> &backend() const { return m_backend; }
    void setPollInterval(int milliseconds);

    PlatformResult<DocumentSnapshot> get(const QString &path, qint64 *version = nullptr);
    // Commits the writes atomically. With `preconditions`, first checks that each listed document still
    // has that version; if not (or the file stays busy) nothing is written and the error is "aborted".
    PlatformResult<void> commit(const WriteBatch &batch, const ReadVersions *preconditions = nullptr);
    // The same for a batch handed over: its operations' data is moved into the documents, not copied.
    PlatformResult<void> commit(WriteBatch &&batch);
    // Safe from any thread: one query or count runs at a time.
    PlatformResult<QuerySnapshot> runQuery(const Query &query);
    PlatformResult<qint64> count(const Query &query);

    quint64 addDocumentListener(const QString &path, DocumentListener listener);
    quint64 addQueryListener(const Query &query, QueryListener listener);
    void removeListener(quint64 id);
    // Delivers the results of listeners that changes committed since the last check affect.
    void checkChanges();

private:
    PlatformResult<void> commitBatch(const WriteBatch &batch, const ReadVersions *preconditions, bool takeData);

    using Entry = std::pair<const std::string, Json>;
    // An equality lookup of one field path: by value key, the documents holding that value, in id order.
    struct EqualityIndex
    {
        std::vector<std::string> segments;
        std::unordered_map<std::string, std::vector<const Entry *>> byValue;
    };
    struct CachedCollection
    {
        qint64 seq = -1;
        std::map<std::string, Json> docs;
        quint64 lastUse = 0;
        // Equality lookups by field path. Built on first use and kept with each changed document (one whose
        // value cannot be keyed drops its field's lookup); dropped when the documents are read again whole.
        std::unordered_map<std::string, EqualityIndex> equality;
        // The documents that hold every ordered field of an order, in that order, by the order's key. Built
        // when a limited query of that order comes a second time while the documents stay as they are (a
        // page after another), so that a collection that keeps changing is not sorted whole for each
        // query; dropped whenever the documents change.
        std::unordered_map<std::string, std::vector<EngineMatch>> sorted;
        std::unordered_map<std::string, int> sortedAsked;
    };
    // What the query thread keeps of a query listener: its query and the last result it delivered. Touched
    // only on the query thread (one task at a time), so its copies of large results are made there.
    struct QueryListenerRun
    {
        Query query;
        std::optional<QuerySnapshot> last;
    };
    struct Listener
    {
        quint64 id = 0;
        QString documentPath;
        std::optional<Query> query;
        DocumentListener onDocument;
        QueryListener onQuery;
        bool started = false;
        std::optional<DocumentSnapshot> lastDocument;
        std::shared_ptr<QueryListenerRun> run;
        // A query of the listener is on the query thread; a change came in meanwhile, so it runs again
        // once that one is delivered.
        bool querying = false;
        bool again = false;
    };
    using Match = EngineMatch;

    // For a count of equality filters over a collection the cache does not hold: the keys
    // (engineEqualityKey) of each document's filtered fields, read from the stored texts without decoding
    // the documents and kept up to date from the changes like the cache. Much smaller than the documents,
    // so a large collection is counted without being cached (and without evicting the collections that
    // are).
    struct FieldKeys
    {
        qint64 seq = -1;
        std::vector<std::string> fields;
        // Document id to the keys of its fields, in the order of `fields`; an empty key never matches.
        std::map<std::string, std::vector<std::string>> keys;
        // The documents that queries narrowed by the keys have read, as stored at `seq`.
        std::map<std::string, Json> decoded;
        // By position in `fields` and key, the documents holding that key, in id order: built when a query
        // first picks by that field, dropped whenever the keys change.
        using Row = std::pair<const std::string, std::vector<std::string>>;
        std::unordered_map<size_t, std::unordered_map<std::string, std::vector<const Row *>>> holding;
    };
    // The count from the kept counts of the file (cloud_counts), the query's set of fields registered there
    // on its first count; none when the query is not all equality filters or its fields cannot be kept.
    std::optional<PlatformResult<qint64>> countByKeptFigures(const Query &query);
    // Keeps the figures of the collection's counted sets of fields with one document's change (its stored
    // text before and after; none where it did not or does not exist); a set the document cannot be counted
    // in is dropped. Inside the commit's transaction.
    static PlatformResult<void> keepCounts(sqlite3 *db, const QString &collection, std::vector<std::string> &sets,
                                           const std::string *before, const std::string *after);
    // Keeps the file's keys of the collection's kept fields (cloud_keys) with one document's change, as
    // keepCounts keeps the figures; a field the document cannot be keyed in is dropped.
    static PlatformResult<void> keepKeys(sqlite3 *db, const QString &collection, std::vector<std::string> &fields,
                                         const QString &id, const std::string *before, const std::string *after);
    // Keeps in the file the keys of one field of the collection, from field keys read at the collection's
    // sequence number `keys.seq` (not when the collection has changed since); from then on every commit keeps
    // them. Best effort: a busy file leaves the field to a later query. With m_readMutex held.
    void registerKeptField(const std::string &collection, const FieldKeys &keys, size_t position);
    // A connection that may write, for registering a set of fields; with m_readMutex held.
    PlatformResult<sqlite3 *> countWriteHandle();
    // The count, or none when the query is not one that FieldKeys answers (then evaluate does).
    std::optional<PlatformResult<qint64>> countByFieldKeys(const Query &query);
    PlatformResult<bool> refreshFieldKeys(const std::string &collection, FieldKeys &keys,
                                          const std::vector<std::string> &wanted);
    // The same inside a read transaction of `db` that the caller holds. With `texts`, a read of every
    // document also hands over their stored texts (id, text), in id order.
    using StoredTexts = std::vector<std::pair<std::string, std::string>>;
    PlatformResult<bool> refreshFieldKeysIn(sqlite3 *db, const std::string &collection, FieldKeys &keys,
                                            const std::vector<std::string> &wanted, StoredTexts *texts = nullptr);
    // A query of a large collection that the cache does not hold, with equality or "in" filters of scalars:
    // the documents are picked by the field keys and only those are decoded (and kept with the keys), so
    // that a session's first query of a few of them does not decode the whole collection. None when the
    // query has no such filter, the keys cannot stand for every document, or the filters pick so many that
    // reading the collection whole into the cache serves better.
    std::optional<PlatformResult<std::vector<EngineMatch>>>
    evaluateByFieldKeys(const Query &query, const documentsemantics::PreparedQuery &prepared);

    // A limited query of a collection that the cache does not hold, answered from the stored documents
    // without reading the collection whole: a page in id order reads the documents after its cursor until it
    // holds its limit (or gives up after a bounded read); a small limit in the order of fields keeps the best
    // few of one pass over the projected documents and decodes only those. The documents of the answer are
    // decoded into m_scanned, for the caller to take. None when the query is not one of those, or where the
    // field keys, the file's kept keys or the cache serve better (then evaluate goes on as before).
    std::optional<PlatformResult<std::vector<EngineMatch>>>
    evaluateByScan(const Query &query, const documentsemantics::PreparedQuery &prepared);

    PlatformResult<CachedCollection *> cachedCollection(const std::string &collection);
    PlatformResult<void> refreshCollection(const std::string &collection, CachedCollection &cached);
    void evictCaches();
    // Keep the equality lookups of the cache with a document taken out or put in.
    static void engineUnindex(CachedCollection &cached, const Entry &entry);
    static void engineIndex(CachedCollection &cached, const Entry &entry);
    PlatformResult<std::vector<Match>> evaluate(const Query &query);
    PlatformResult<qint64> currentCommitSeq();
    // The read-only connection of the queries, opened on first use; with m_readMutex held.
    PlatformResult<sqlite3 *> readHandle();
    // readHandle inside a read transaction begun here, which the caller ends (SqliteReadEnd).
    PlatformResult<sqlite3 *> beginRead();

    void scheduleCheck();
    void deliver(const std::shared_ptr<Listener> &listener, bool initial);
    // Runs the listener's query on the query thread and delivers the result here, unless the listener was
    // removed meanwhile; results reach a listener in the order of its runs, one run at a time.
    static QCoro::Task<> runListenerQuery(std::shared_ptr<EmbeddedDocumentEngine> self,
                                          std::shared_ptr<Listener> listener, bool initial);
    void updatePolling();
    // Registers a listener and delivers it its first answer from the event loop; answers its id.
    quint64 addListener(std::shared_ptr<Listener> entry);

    std::shared_ptr<EmbeddedBackend> m_backend;
    // Held by runQuery and count: guards the reader connection, the cache and the field keys.
    std::mutex m_readMutex;
    sqlite3 *m_reader = nullptr;
    sqlite3 *m_counter = nullptr;
    // Sets of fields ("collection\x1efields") whose counts could not be kept: counted as before.
    std::set<std::string> m_uncountable;
    std::unordered_map<std::string, CachedCollection> m_cache;
    std::unordered_map<std::string, FieldKeys> m_fieldKeys;
    // The stored texts of a whole collection that evaluateByFieldKeys read and then left to the cache: the
    // cache takes them instead of reading them again while the collection's sequence number is `seq`.
    struct ReadWhole
    {
        std::string collection;
        qint64 seq = -1;
        StoredTexts texts;
    };
    std::optional<ReadWhole> m_readWhole;
    // The documents that queries picked through the file's kept keys, decoded, as stored while the
    // collection's sequence number is `seq`.
    struct KeptRead
    {
        std::string collection;
        qint64 seq = -1;
        std::map<std::string, Json> docs;
    };
    KeptRead m_keptRead;
    // The documents of the last answer of evaluateByScan, by id: handed out to the caller, not kept.
    std::map<std::string, Json> m_scanned;
    // The last query evaluateByScan answered (its text) and its collection's sequence number then.
    std::string m_lastScan;
    qint64 m_lastScanSeq = -1;
    // The kinds of query (collection, filtered fields and operators, order) that a scan no longer answers:
    // pages in id order whose filters passed over most of what they read, and passes for the best few that
    // were made once (asked again, the cache answers them: a query asked after each change would read the
    // collection every time).
    std::set<std::string> m_scanPassed;
    quint64 m_useCounter = 0;

    std::unique_ptr<QObject> m_context;
    QTimer *m_pollTimer = nullptr;
    std::map<quint64, std::shared_ptr<Listener>> m_listeners;
    quint64 m_nextListenerId = 1;
    qint64 m_lastSeenSeq = -1;
    qint64 m_lastDataVersion = -1;
    bool m_checkScheduled = false;
};

} // namespace veltra::platform::detail
