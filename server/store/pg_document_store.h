#pragma once

#include "veltra/platform/document_store.h"
#include "veltra/platform/stored_texts.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>

namespace veltra::server {

class PgConnection;
namespace detail {
class PgDocumentEngine;
}

// The versions of the documents a transaction read (0 for a missing document).
using PgReadVersions = std::map<QString, qint64>;

// The document store over PostgreSQL: each document one row, its text as written (key order kept) beside
// the same value as JSONB for the database's filters and indexes. Writes and queries follow the embedded
// store's semantics exactly (document_semantics.h); the database narrows the candidates of a query, the
// shared evaluator decides. A commit locks the documents it touches (transaction-scoped advisory locks, in
// one order) before it reads them, and is retried when two inserts of one new document still collide; it
// returns only once PostgreSQL has committed it. Listeners learn of commits from any process on the same
// database through LISTEN/NOTIFY.
class PgDocumentStore : public platform::DocumentStore, public platform::StoredTextQueries
{
public:
    // Connects and creates the schema when missing (a second connection, for notifications, opens once the
    // store has a listener or hears callers' changes).
    static platform::PlatformResult<std::shared_ptr<PgDocumentStore>> open(const QString &conninfo);
    ~PgDocumentStore() override;

    // The document and its version (0 when missing).
    platform::PlatformResult<platform::DocumentSnapshot> getVersioned(const QString &path, qint64 *version);
    // Commits the writes atomically; with `preconditions`, only when every listed document still has that
    // version, else "aborted" and nothing written.
    platform::PlatformResult<void> commitChecked(const platform::WriteBatch &batch,
                                                 const PgReadVersions *preconditions = nullptr);

    QCoro::Task<platform::PlatformResult<platform::DocumentSnapshot>> get(QString documentPath) override;
    QCoro::Task<platform::PlatformResult<void>> set(QString documentPath, Json data,
                                                    platform::SetOptions options = {}) override;
    QCoro::Task<platform::PlatformResult<void>> update(QString documentPath, Json fields) override;
    QCoro::Task<platform::PlatformResult<void>> remove(QString documentPath) override;
    QCoro::Task<platform::PlatformResult<QString>> add(QString collectionPath, Json data) override;
    QCoro::Task<platform::PlatformResult<void>> commit(platform::WriteBatch batch) override;
    QCoro::Task<platform::PlatformResult<void>> runTransaction(platform::TransactionHandler handler,
                                                               platform::TransactionOptions options = {}) override;
    QCoro::Task<platform::PlatformResult<platform::QuerySnapshot>> runQuery(platform::Query query) override;
    // A query's documents, each with the text it is stored as (written by this store as the data's encoding).
    // Without `needData`, the rows its statement alone decides (a query in id order whose filters are only an
    // id or a school equal to a text) are not parsed.
    QCoro::Task<platform::PlatformResult<platform::TextedQuerySnapshot>> runQueryKeepingTexts(platform::Query query,
                                                                                            bool needData) override;
    QCoro::Task<platform::PlatformResult<qint64>> count(platform::Query query) override;
    platform::ListenerRegistration listenDocument(QString documentPath, platform::DocumentListener listener) override;
    platform::ListenerRegistration listenQuery(platform::Query query, platform::QueryListener listener) override;

    // The server's time in microseconds since the epoch: the clock commits stamp their server times with.
    platform::PlatformResult<qint64> serverTimeMicros();
    // Runs inside every commit right after its time stamp is taken, before its writes (tests hold a
    // commit open there).
    void setAfterStampForTests(std::function<void()> hook);

    // The collections that hold deletion marks ("...__deletions"), each once.
    platform::PlatformResult<QStringList> deletionMarkCollections();

    // Removes every document (tests).
    platform::PlatformResult<void> clearAll();

    // A caller's standing changed ("users/<uid>" written, account disabled, deleted, signed out, password
    // set): `handler` hears the uid ("*": every caller) right after this store commits such a change, and,
    // with `hearOtherProcesses`, whenever any process on the database announces one (the notification
    // channel "veltra_callers"; one store of a process is enough). Set once, before use.
    using CallerChangeHandler = std::function<void(const QString &uid)>;
    void setCallerChangeHandler(CallerChangeHandler handler, bool hearOtherProcesses);
    // Tells every server process on the database (this one at once) that the caller's standing changed.
    platform::PlatformResult<void> announceCallerChanged(const QString &uid);

private:
    explicit PgDocumentStore(std::shared_ptr<detail::PgDocumentEngine> engine);

    std::shared_ptr<detail::PgDocumentEngine> m_engine;
};

} // namespace veltra::server
