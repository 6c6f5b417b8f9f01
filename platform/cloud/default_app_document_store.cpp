#include "default_app_document_store.h"

#include "veltra/platform/cloud_core.h"
#include "veltra/platform/faulty_document_store.h"

namespace veltra::platform::detail {

namespace {

PlatformError notInitialised()
{
    return PlatformError {QStringLiteral("unavailable"),
                          QStringLiteral("The cloud back end is not initialised")};
}

// Stands in while there is no app: every call answers "unavailable".
std::shared_ptr<DocumentStore> unavailableStore()
{
    class Unavailable : public DocumentStore
    {
    public:
        QCoro::Task<PlatformResult<DocumentSnapshot>> get(QString) override
        {
            co_return std::unexpected(notInitialised());
        }
        QCoro::Task<PlatformResult<void>> set(QString, Json, SetOptions) override
        {
            co_return std::unexpected(notInitialised());
        }
        QCoro::Task<PlatformResult<void>> update(QString, Json) override
        {
            co_return std::unexpected(notInitialised());
        }
        QCoro::Task<PlatformResult<void>> remove(QString) override
        {
            co_return std::unexpected(notInitialised());
        }
        QCoro::Task<PlatformResult<QString>> add(QString, Json) override
        {
            co_return std::unexpected(notInitialised());
        }
        QCoro::Task<PlatformResult<void>> commit(WriteBatch) override
        {
            co_return std::unexpected(notInitialised());
        }
        QCoro::Task<PlatformResult<void>> runTransaction(TransactionHandler, TransactionOptions) override
        {
            co_return std::unexpected(notInitialised());
        }
        QCoro::Task<PlatformResult<QuerySnapshot>> runQuery(Query) override
        {
            co_return std::unexpected(notInitialised());
        }
        QCoro::Task<PlatformResult<qint64>> count(Query) override
        {
            co_return std::unexpected(notInitialised());
        }
        ListenerRegistration listenDocument(QString, DocumentListener) override { return {}; }
        ListenerRegistration listenQuery(Query, QueryListener) override { return {}; }
    };
    // The fault decorator delivers the listeners' error asynchronously, as a real stream would.
    static const auto store = [] {
        auto faulty = std::make_shared<FaultyDocumentStore>(std::make_shared<Unavailable>());
        faulty->setUnreachable(true);
        return faulty;
    }();
    return store;
}

} // namespace

DefaultAppDocumentStore::DefaultAppDocumentStore(std::shared_ptr<CloudCore> core)
    : m_core(std::move(core))
{
}

std::shared_ptr<DocumentStore> DefaultAppDocumentStore::target() const
{
    const auto app = m_core->app();
    return app ? app->documents() : unavailableStore();
}

QCoro::Task<PlatformResult<DocumentSnapshot>> DefaultAppDocumentStore::get(QString documentPath)
{
    co_return co_await target()->get(std::move(documentPath));
}

QCoro::Task<PlatformResult<void>> DefaultAppDocumentStore::set(QString documentPath, Json data,
                                                               SetOptions options)
{
    co_return co_await target()->set(std::move(documentPath), std::move(data), options);
}

QCoro::Task<PlatformResult<void>> DefaultAppDocumentStore::update(QString documentPath, Json fields)
{
    co_return co_await target()->update(std::move(documentPath), std::move(fields));
}

QCoro::Task<PlatformResult<void>> DefaultAppDocumentStore::remove(QString documentPath)
{
    co_return co_await target()->remove(std::move(documentPath));
}

QCoro::Task<PlatformResult<QString>> DefaultAppDocumentStore::add(QString collectionPath, Json data)
{
    co_return co_await target()->add(std::move(collectionPath), std::move(data));
}

QCoro::Task<PlatformResult<void>> DefaultAppDocumentStore::commit(WriteBatch batch)
{
    co_return co_await target()->commit(std::move(batch));
}

QCoro::Task<PlatformResult<void>> DefaultAppDocumentStore::runTransaction(TransactionHandler handler,
                                                                          TransactionOptions options)
{
    co_return co_await target()->runTransaction(std::move(handler), options);
}

QCoro::Task<PlatformResult<QuerySnapshot>> DefaultAppDocumentStore::runQuery(Query query)
{
    co_return co_await target()->runQuery(std::move(query));
}

QCoro::Task<PlatformResult<qint64>> DefaultAppDocumentStore::count(Query query)
{
    co_return co_await target()->count(std::move(query));
}

ListenerRegistration DefaultAppDocumentStore::listenDocument(QString documentPath, DocumentListener listener)
{
    return target()->listenDocument(std::move(documentPath), std::move(listener));
}

ListenerRegistration DefaultAppDocumentStore::listenQuery(Query query, QueryListener listener)
{
    return target()->listenQuery(std::move(query), std::move(listener));
}

} // namespace veltra::platform::detail
