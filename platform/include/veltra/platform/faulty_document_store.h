#pragma once

#include "veltra/platform/document_store.h"

#include <chrono>
#include <memory>

namespace veltra::platform {

// A document store that injects faults in front of another, for tests: unreachable (every call fails
// "unavailable", optionally after a delay), permission denied, a missing index for chosen queries, and
// slowness (every call waits before it goes through).
class FaultyDocumentStore : public DocumentStore
{
public:
    explicit FaultyDocumentStore(std::shared_ptr<DocumentStore> inner);
    // The store behind the faults.
    const std::shared_ptr<DocumentStore> &inner() const { return m_inner; }

    void setUnreachable(bool unreachable, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    void setPermissionDenied(bool denied);
    // Queries (also counts and query listeners) for which the predicate holds fail with
    // "failed-precondition: The query requires an index. ..."; an empty predicate clears it.
    void setMissingIndex(std::function<bool(const Query &)> predicate);
    void setDelay(std::chrono::milliseconds delay);
    // Lets the next `passing` transactions through, then fails the one after them "unavailable" before it
    // runs (a failure between two steps of an operation that commit one after the other); -1 clears it.
    void failTransactionAfter(int passing);
    // The same, but the failing transaction runs and commits first: only its answer is lost ("unavailable").
    void loseTransactionAnswerAfter(int passing);
    void clearFaults();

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
    QString newDocumentPath(const QString &collectionPath) override;
    QCoro::Task<bool> mayRunQuery(Query query) override;
    bool decidesAccessRules() const override { return m_inner && m_inner->decidesAccessRules(); }

private:
    // Waits as configured, then answers the fault that applies to this call, if any.
    QCoro::Task<std::optional<PlatformError>> fault(const Query *query);
    std::optional<PlatformError> immediateFault(const Query *query) const;

    std::shared_ptr<DocumentStore> m_inner;
    bool m_unreachable = false;
    bool m_permissionDenied = false;
    std::chrono::milliseconds m_unreachableDelay {0};
    std::chrono::milliseconds m_delay {0};
    std::function<bool(const Query &)> m_missingIndex;
    int m_transactionsBeforeFault = -1;
    bool m_answerLost = false;
};

} // namespace veltra::platform
