/*
 * Wraps another document store and makes its operations wait or fail on demand, so that callers
 * can be driven through outages, refused access and missing indexes. The awaited reads and writes
 * first go through fault(), which waits and then asks immediateFault() for an error; the inner
 * store is reached only when there is none. Listeners ask immediateFault() directly, because they
 * must return a registration at once. Transactions carry a further countdown that can fail one
 * later call.
 */
#include "veltra/platform/faulty_document_store.h"

#include <QObject>
#include <QTimer>

#include <qcoro/qcorotimer.h>

namespace veltra::platform {

FaultyDocumentStore::FaultyDocumentStore(std::shared_ptr<DocumentStore> inner)
    : m_inner(std::move(inner))
{
}

// The delay counts only while the store is unreachable; it then takes the place of the general
// delay and also times the error sent to listeners.
void FaultyDocumentStore::setUnreachable(bool unreachable, std::chrono::milliseconds delay)
{
    m_unreachable = unreachable;
    m_unreachableDelay = delay;
}

void FaultyDocumentStore::setPermissionDenied(bool denied)
{
    m_permissionDenied = denied;
}

void FaultyDocumentStore::setMissingIndex(std::function<bool(const Query &)> predicate)
{
    m_missingIndex = std::move(predicate);
}

void FaultyDocumentStore::setDelay(std::chrono::milliseconds delay)
{
    m_delay = delay;
}

// Setting the countdown to -1 disarms it. m_answerLost can keep its value, because it is read only
// when an armed countdown runs out, and both arming methods set it afresh.
void FaultyDocumentStore::clearFaults()
{
    m_unreachable = false;
    m_permissionDenied = false;
    m_unreachableDelay = std::chrono::milliseconds(0);
    m_delay = std::chrono::milliseconds(0);
    m_missingIndex = nullptr;
    m_transactionsBeforeFault = -1;
}

// The checks run in a fixed order, so an unreachable store hides a denied permission, which in
// turn hides a missing index. Operations on a document path or a batch pass null and can never
// fail for an index.
std::optional<PlatformError> FaultyDocumentStore::immediateFault(const Query *query) const
{
    if (m_unreachable) {
        return PlatformError {
            QStringLiteral("unavailable"),
            QStringLiteral("The service is currently unavailable. The back end cannot be reached")};
    }
    if (m_permissionDenied) {
        return PlatformError {QStringLiteral("permission-denied"),
                              QStringLiteral("Missing or insufficient permissions.")};
    }
    // The predicate decides per query. For field paths a and b on collection c the message asks
    // for an index on "a, b" for collection "c".
    if (query && m_missingIndex && m_missingIndex(*query)) {
        return PlatformError {
            QStringLiteral("failed-precondition"),
            QStringLiteral("The query requires an index. Create a composite index on %1 for "
                           "collection %2.")
                .arg(query->fieldPaths().join(QStringLiteral(", ")), query->collectionPath())};
    }
    return std::nullopt;
}

QCoro::Task<std::optional<PlatformError>> FaultyDocumentStore::fault(const Query *query)
{
    // Only one of the two delays applies: an unreachable store with no delay of its own fails at
    // once, even when a general delay is set.
    const auto wait = m_unreachable ? m_unreachableDelay : m_delay;
    if (wait.count() > 0) {
        co_await QCoro::sleepFor(wait);
    }
    // The faults are judged after the wait, so one switched on or cleared meanwhile decides the
    // outcome of this call.
    co_return immediateFault(query);
}

QCoro::Task<PlatformResult<DocumentSnapshot>> FaultyDocumentStore::get(QString documentPath)
{
    if (auto error = co_await fault(nullptr)) {
        co_return std::unexpected(*error);
    }
    co_return co_await m_inner->get(documentPath);
}

QCoro::Task<PlatformResult<void>> FaultyDocumentStore::set(QString documentPath, Json data,
                                                           SetOptions options)
{
    // A fault ends the write before the inner store sees it, so nothing has been stored when this
    // error comes back.
    if (auto error = co_await fault(nullptr)) {
        co_return std::unexpected(*error);
    }
    co_return co_await m_inner->set(documentPath, std::move(data), options);
}

QCoro::Task<PlatformResult<void>> FaultyDocumentStore::update(QString documentPath, Json fields)
{
    if (auto error = co_await fault(nullptr)) {
        co_return std::unexpected(*error);
    }
    co_return co_await m_inner->update(documentPath, std::move(fields));
}

QCoro::Task<PlatformResult<void>> FaultyDocumentStore::remove(QString documentPath)
{
    if (auto error = co_await fault(nullptr)) {
        co_return std::unexpected(*error);
    }
    co_return co_await m_inner->remove(documentPath);
}

QCoro::Task<PlatformResult<QString>> FaultyDocumentStore::add(QString collectionPath, Json data)
{
    if (auto error = co_await fault(nullptr)) {
        co_return std::unexpected(*error);
    }
    co_return co_await m_inner->add(collectionPath, std::move(data));
}

QCoro::Task<PlatformResult<void>> FaultyDocumentStore::commit(WriteBatch batch)
{
    if (auto error = co_await fault(nullptr)) {
        co_return std::unexpected(*error);
    }
    co_return co_await m_inner->commit(std::move(batch));
}

// Arms a single failure after the given number of transactions has passed; a negative number arms
// nothing. The failing transaction never reaches the inner store, so its handler does not run.
void FaultyDocumentStore::failTransactionAfter(int passing)
{
    m_transactionsBeforeFault = passing;
    m_answerLost = false;
}

// Same countdown, but the chosen transaction does run in the inner store and only its success is
// withheld. The caller sees an error although the writes are in place, as when a connection breaks
// after the commit.
void FaultyDocumentStore::loseTransactionAnswerAfter(int passing)
{
    m_transactionsBeforeFault = passing;
    m_answerLost = true;
}

QCoro::Task<PlatformResult<void>> FaultyDocumentStore::runTransaction(TransactionHandler handler,
                                                                      TransactionOptions options)
{
    // Calls that fail here do not use up the countdown below.
    if (auto error = co_await fault(nullptr)) {
        co_return std::unexpected(*error);
    }
    // With 2 passing, the counter is 2 and then 1 for the calls let through; the third call finds
    // 0, fails, and leaves -1. The first test then keeps later calls from counting, so the failure
    // happens once.
    if (m_transactionsBeforeFault >= 0 && m_transactionsBeforeFault-- == 0) {
        if (m_answerLost) {
            auto committed = co_await m_inner->runTransaction(std::move(handler), options);
            // A real failure of the inner store is passed on as it is; only a success is turned
            // into the outage error.
            if (!committed) {
                co_return committed;
            }
        }
        co_return std::unexpected(PlatformError {QStringLiteral("unavailable"),
                                                 QStringLiteral("The service is currently unavailable. The back end cannot be reached")});
    }
    co_return co_await m_inner->runTransaction(std::move(handler), options);
}

QCoro::Task<PlatformResult<QuerySnapshot>> FaultyDocumentStore::runQuery(Query query)
{
    // The query is a parameter held by this coroutine, so the pointer stays valid while fault()
    // waits.
    if (auto error = co_await fault(&query)) {
        co_return std::unexpected(*error);
    }
    co_return co_await m_inner->runQuery(std::move(query));
}

QCoro::Task<PlatformResult<qint64>> FaultyDocumentStore::count(Query query)
{
    if (auto error = co_await fault(&query)) {
        co_return std::unexpected(*error);
    }
    co_return co_await m_inner->count(std::move(query));
}

ListenerRegistration FaultyDocumentStore::listenDocument(QString documentPath, DocumentListener listener)
{
    // Only faults present at this moment matter: once the inner store has taken the listener, a
    // fault set later does not interrupt it. The general delay is not applied to listeners.
    if (auto error = immediateFault(nullptr)) {
        // The error ends the stream; it still arrives asynchronously, like any result.
        auto alive = std::make_shared<bool>(true);
        // The timer callback uses only what it captured, never this store, so the error can still
        // be delivered after the store is gone. The context object belongs to the callback, which
        // deletes it.
        auto *context = new QObject();
        QTimer::singleShot(m_unreachable ? m_unreachableDelay : std::chrono::milliseconds(0), context,
                           [context, alive, listener, e = *error] {
                               if (*alive) {
                                   listener(std::unexpected(e));
                               }
                               context->deleteLater();
                           });
        // Ending the registration only clears the shared flag. The timer still fires, skips the
        // listener and frees the context.
        return ListenerRegistration([alive] { *alive = false; });
    }
    return m_inner->listenDocument(std::move(documentPath), std::move(listener));
}

ListenerRegistration FaultyDocumentStore::listenQuery(Query query, QueryListener listener)
{
    // Handled as in listenDocument, except that the query is passed along, so a missing index is
    // reported here too.
    if (auto error = immediateFault(&query)) {
        auto alive = std::make_shared<bool>(true);
        auto *context = new QObject();
        QTimer::singleShot(m_unreachable ? m_unreachableDelay : std::chrono::milliseconds(0), context,
                           [context, alive, listener, e = *error] {
                               if (*alive) {
                                   listener(std::unexpected(e));
                               }
                               context->deleteLater();
                           });
        return ListenerRegistration([alive] { *alive = false; });
    }
    return m_inner->listenQuery(std::move(query), std::move(listener));
}

QString FaultyDocumentStore::newDocumentPath(const QString &collectionPath)
{
    return m_inner->newDocumentPath(collectionPath);
}

// Answered by the inner store regardless of the faults and delays set here. The local copy of the
// pointer keeps the inner store alive until the answer is there, even if this object is destroyed
// meanwhile.
QCoro::Task<bool> FaultyDocumentStore::mayRunQuery(Query query)
{
    const auto inner = m_inner;
    co_return co_await inner->mayRunQuery(std::move(query));
}

} // namespace veltra::platform
