#pragma once

#include "veltra/platform/document_store.h"

#include <memory>

namespace veltra::platform {

class RemoteBackend;

// The document store of a shared back-end server: every call goes to the server, which applies the access
// rules for the signed-in caller. Transactions run their handler here against documents read from the
// server and commit there only if nothing they read has changed (else the handler runs again). Listeners
// ask the server again at an interval and deliver when the answer changed (first result at once); a
// server that does not answer leaves them waiting, not failed.
class RemoteDocumentStore : public DocumentStore
{
public:
    explicit RemoteDocumentStore(std::shared_ptr<RemoteBackend> backend);
    ~RemoteDocumentStore() override;

    // How often listeners ask again (default 1000 ms).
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
    QCoro::Task<bool> mayRunQuery(Query query) override;
    // The server applies the access rules to every call.
    bool decidesAccessRules() const override { return true; }

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace veltra::platform
