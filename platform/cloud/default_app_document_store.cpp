/*
 * Routes document store calls to the default app of the cloud core, or to a substitute while there
 * is no app. target() makes that choice each time it is asked, so a store made before
 * initialisation serves the app once the core has one. The substitute answers its calls with one
 * and the same "unavailable" error, and a fault decorator around it takes care of the listeners.
 */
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
        // The listener is neither kept nor called here; reporting the error is left to the
        // decorator around this class.
        ListenerRegistration listenDocument(QString, DocumentListener) override { return {}; }
        ListenerRegistration listenQuery(Query, QueryListener) override { return {}; }
    };
    // The fault decorator delivers the listeners' error asynchronously, as a real stream would.
    static const auto store = [] {
        // Runs once, on the first call; later calls share this one store.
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
    // The app is held in a local, so the test and the call to documents() see the same one. m_core
    // is used unchecked and must not be null.
    const auto app = m_core->app();
    return app ? app->documents() : unavailableStore();
}

} // namespace veltra::platform::detail
