#pragma once

#include "veltra/platform/document_store.h"

#include <memory>

namespace veltra::platform {

class EmbeddedBackend;

namespace detail {
class EmbeddedDocumentEngine;
}

// The document store over the embedded back end. Documents live in the SQLite file; queries are
// evaluated over decoded documents held in a per-collection cache that every commit (of this or any other
// connection) invalidates. Listeners learn of other connections' commits by polling the file's commit
// sequence on a timer.
class EmbeddedDocumentStore : public DocumentStore
{
public:
    explicit EmbeddedDocumentStore(std::shared_ptr<EmbeddedBackend> backend);
    ~EmbeddedDocumentStore() override;

    std::shared_ptr<EmbeddedBackend> backend() const;
    // How often listeners look for commits made through other connections (default 100 ms).
    void setPollInterval(int milliseconds);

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

private:
    std::shared_ptr<detail::EmbeddedDocumentEngine> m_engine;
};

} // namespace veltra::platform
