#include "veltra/platform/embedded_document_store.h"

#include "embedded_document_engine.h"
#include "veltra/platform/embedded_backend.h"

#include <QRandomGenerator>
#include <QCoreApplication>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <chrono>

namespace veltra::platform {

namespace detail {

QThreadPool &embeddedQueryThread()
{
    static QThreadPool *const pool = [] {
        auto *created = new QThreadPool;
        created->setMaxThreadCount(1);
        // A query still running when the program ends would meet the parser's and the library's statics
        // while they are destroyed: the application waits for the thread before it goes.
        qAddPostRoutine([] { embeddedQueryThread().waitForDone(); });
        return created;
    }();
    return *pool;
}

} // namespace detail

namespace {

// One attempt of a transaction: reads go straight to the file and remember the version they saw.
class EmbeddedTransaction : public Transaction
{
public:
    explicit EmbeddedTransaction(std::shared_ptr<detail::EmbeddedDocumentEngine> engine)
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
                // The same document read twice with different contents: this attempt cannot commit.
                it->second = -1;
            }
        }
        co_return snapshot;
    }

    const detail::ReadVersions &reads() const { return m_reads; }

private:
    std::shared_ptr<detail::EmbeddedDocumentEngine> m_engine;
    detail::ReadVersions m_reads;
};

// Runs `work` with the engine on the query thread. This coroutine's frame holds the engine until the
// answer is back, so the engine is never released on the query thread (its timers belong to the owning
// thread); a frame left waiting when the program ends keeps it to the end. The answer travels behind a
// pointer, so that a large snapshot is moved out rather than copied on the owning thread.
template<typename T, typename Work>
QCoro::Task<T> onQueryThread(std::shared_ptr<detail::EmbeddedDocumentEngine> engine, Work work)
{
    detail::EmbeddedDocumentEngine *const raw = engine.get();
    auto future = QtConcurrent::run(&detail::embeddedQueryThread(), [raw, work = std::move(work)] {
        return std::make_shared<T>(work(*raw));
    });
    std::shared_ptr<T> result = co_await future;
    co_return std::move(*result);
}

} // namespace

EmbeddedDocumentStore::EmbeddedDocumentStore(std::shared_ptr<EmbeddedBackend> backend)
    : m_engine(std::make_shared<detail::EmbeddedDocumentEngine>(std::move(backend)))
{
}

EmbeddedDocumentStore::~EmbeddedDocumentStore() = default;

std::shared_ptr<EmbeddedBackend> EmbeddedDocumentStore::backend() const
{
    return m_engine->backend();
}

void EmbeddedDocumentStore::setPollInterval(int milliseconds)
{
    m_engine->setPollInterval(milliseconds);
}

QCoro::Task<PlatformResult<DocumentSnapshot>> EmbeddedDocumentStore::get(QString documentPath)
{
    co_return m_engine->get(documentPath);
}

QCoro::Task<PlatformResult<void>> EmbeddedDocumentStore::set(QString documentPath, Json data,
                                                             SetOptions options)
{
    WriteBatch batch;
    batch.set(documentPath, std::move(data), options);
    co_return m_engine->commit(std::move(batch));
}

QCoro::Task<PlatformResult<void>> EmbeddedDocumentStore::update(QString documentPath, Json fields)
{
    WriteBatch batch;
    batch.update(documentPath, std::move(fields));
    co_return m_engine->commit(std::move(batch));
}

QCoro::Task<PlatformResult<void>> EmbeddedDocumentStore::remove(QString documentPath)
{
    WriteBatch batch;
    batch.remove(documentPath);
    co_return m_engine->commit(std::move(batch));
}

QCoro::Task<PlatformResult<QString>> EmbeddedDocumentStore::add(QString collectionPath, Json data)
{
    if (!documentpath::isCollectionPath(collectionPath)) {
        co_return platformError(QStringLiteral("invalid-argument"),
                                QStringLiteral("Invalid collection path: %1").arg(collectionPath));
    }
    const QString path = newDocumentPath(collectionPath);
    WriteBatch batch;
    batch.set(path, std::move(data));
    if (auto done = m_engine->commit(std::move(batch)); !done) {
        co_return std::unexpected(done.error());
    }
    co_return path;
}

QCoro::Task<PlatformResult<void>> EmbeddedDocumentStore::commit(WriteBatch batch)
{
    co_return m_engine->commit(std::move(batch));
}

QCoro::Task<PlatformResult<void>> EmbeddedDocumentStore::runTransaction(TransactionHandler handler,
                                                                        TransactionOptions options)
{
    const int attempts = std::max(1, options.maxAttempts);
    auto engine = m_engine;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        EmbeddedTransaction transaction(engine);
        auto outcome = co_await handler(transaction);
        if (!outcome) {
            co_return outcome;
        }
        auto committed = engine->commit(transaction.writes(), &transaction.reads());
        if (committed || !committed.error().is("aborted")) {
            co_return committed;
        }
        if (attempt < attempts) {
            // Back off a little, more with every attempt, with jitter so that contenders spread out.
            const int ceiling = std::min(250, 5 << std::min(attempt, 6));
            co_await QCoro::sleepFor(
                std::chrono::milliseconds(1 + QRandomGenerator::global()->bounded(ceiling)));
        }
    }
    co_return platformError(
        QStringLiteral("aborted"),
        QStringLiteral("The transaction was aborted after %1 attempts because of contention").arg(attempts));
}

QCoro::Task<PlatformResult<QuerySnapshot>> EmbeddedDocumentStore::runQuery(Query query)
{
    // Named first: GCC 12 destroys some temporaries of a co_await expression twice.
    auto work = [query = std::move(query)](detail::EmbeddedDocumentEngine &engine) { return engine.runQuery(query); };
    auto answer = onQueryThread<PlatformResult<QuerySnapshot>>(m_engine, std::move(work));
    co_return co_await std::move(answer);
}

QCoro::Task<PlatformResult<qint64>> EmbeddedDocumentStore::count(Query query)
{
    auto work = [query = std::move(query)](detail::EmbeddedDocumentEngine &engine) { return engine.count(query); };
    auto answer = onQueryThread<PlatformResult<qint64>>(m_engine, std::move(work));
    co_return co_await std::move(answer);
}

ListenerRegistration EmbeddedDocumentStore::listenDocument(QString documentPath, DocumentListener listener)
{
    const quint64 id = m_engine->addDocumentListener(documentPath, std::move(listener));
    std::weak_ptr<detail::EmbeddedDocumentEngine> weak = m_engine;
    return ListenerRegistration([weak, id] {
        if (auto engine = weak.lock()) {
            engine->removeListener(id);
        }
    });
}

ListenerRegistration EmbeddedDocumentStore::listenQuery(Query query, QueryListener listener)
{
    const quint64 id = m_engine->addQueryListener(query, std::move(listener));
    std::weak_ptr<detail::EmbeddedDocumentEngine> weak = m_engine;
    return ListenerRegistration([weak, id] {
        if (auto engine = weak.lock()) {
            engine->removeListener(id);
        }
    });
}

} // namespace veltra::platform
