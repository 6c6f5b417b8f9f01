#pragma once

// A document store in front of another that hands each call to it: a store that watches, refuses or redirects
// some calls derives from it and overrides only those. The store a call goes to is held until the call has ended.
#include "veltra/platform/document_store.h"

#include <memory>

namespace veltra::platform {

class ForwardingDocumentStore : public DocumentStore
{
public:
    QCoro::Task<PlatformResult<DocumentSnapshot>> get(QString documentPath) override
    {
        co_return co_await target()->get(std::move(documentPath));
    }
    QCoro::Task<PlatformResult<void>> set(QString documentPath, Json data, SetOptions options = {}) override
    {
        co_return co_await target()->set(std::move(documentPath), std::move(data), options);
    }
    QCoro::Task<PlatformResult<void>> update(QString documentPath, Json fields) override
    {
        co_return co_await target()->update(std::move(documentPath), std::move(fields));
    }
    QCoro::Task<PlatformResult<void>> remove(QString documentPath) override
    {
        co_return co_await target()->remove(std::move(documentPath));
    }
    QCoro::Task<PlatformResult<QString>> add(QString collectionPath, Json data) override
    {
        co_return co_await target()->add(std::move(collectionPath), std::move(data));
    }
    QCoro::Task<PlatformResult<void>> commit(WriteBatch batch) override
    {
        co_return co_await target()->commit(std::move(batch));
    }
    QCoro::Task<PlatformResult<void>> runTransaction(TransactionHandler handler, TransactionOptions options = {}) override
    {
        co_return co_await target()->runTransaction(std::move(handler), options);
    }
    QCoro::Task<PlatformResult<QuerySnapshot>> runQuery(Query query) override
    {
        co_return co_await target()->runQuery(std::move(query));
    }
    QCoro::Task<PlatformResult<qint64>> count(Query query) override
    {
        co_return co_await target()->count(std::move(query));
    }
    ListenerRegistration listenDocument(QString documentPath, DocumentListener listener) override
    {
        return target()->listenDocument(std::move(documentPath), std::move(listener));
    }
    ListenerRegistration listenQuery(Query query, QueryListener listener) override
    {
        return target()->listenQuery(std::move(query), std::move(listener));
    }

protected:
    // The store the calls go to.
    virtual std::shared_ptr<DocumentStore> target() const = 0;
};

} // namespace veltra::platform
