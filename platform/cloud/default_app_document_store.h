#pragma once

#include "veltra/platform/document_store.h"

#include <memory>

namespace veltra::platform {
class CloudCore;
}

namespace veltra::platform::detail {

// The document store that the plugin publishes: it serves the default app of the cloud core, and answers
// "unavailable" while the back end has not been initialised.
class DefaultAppDocumentStore : public DocumentStore
{
public:
    explicit DefaultAppDocumentStore(std::shared_ptr<CloudCore> core);

    QCoro::Task<PlatformResult<DocumentSnapshot>> get(QString documentPath) override;
    QCoro::Task<PlatformResult<void>> set(QString documentPath, Json data, SetOptions options = {}) override;
    QCoro::Task<PlatformResult<void>> update(QString documentPath, Json fields) override;
    QCoro::Task<PlatformResult<void>> remove(QString documentPath) override;
    QCoro::Task<PlatformResult<QString>> add(QString collectionPath, Json data) override;
    QCoro::Task<PlatformResult<void>> commit(WriteBatch batch) override;
    QCoro::Task<PlatformResult<void>> runTransaction(TransactionHandler handler,
                                                     TransactionOptions options = {}) override;
    QCoro::Task<PlatformResult<QuerySnapshot>> runQuery(Query query) override;
    QCoro::Task<PlatformResult<qint64>> count(Query query) override;
    ListenerRegistration listenDocument(QString documentPath, DocumentListener listener) override;
    ListenerRegistration listenQuery(Query query, QueryListener listener) override;
    bool decidesAccessRules() const override { return target()->decidesAccessRules(); }

private:
    std::shared_ptr<DocumentStore> target() const;

    std::shared_ptr<CloudCore> m_core;
};

} // namespace veltra::platform::detail
