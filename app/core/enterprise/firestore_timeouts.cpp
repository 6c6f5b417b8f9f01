/*
 * Puts a time limit on a document query and reports a missing answer as an ordinary platform
 * error, so callers handle a timeout like other failed queries.
 */
#include "core/enterprise/firestore_timeouts.h"

#include "veltra/foundation/async_utils.h"

namespace veltra::enterprise {

namespace {

// Holds the store until the query ends, also when the caller stopped waiting for it.
QCoro::Task<platform::PlatformResult<platform::QuerySnapshot>> runHolding(
    std::shared_ptr<platform::DocumentStore> documents, platform::Query query)
{
    // The parameters are taken by value and live in the coroutine frame. With a reference, the
    // store could go away while the query is suspended.
    co_return co_await documents->runQuery(std::move(query));
}

} // namespace

QCoro::Task<platform::PlatformResult<platform::QuerySnapshot>> FirestoreTimeouts::get(
    std::shared_ptr<platform::DocumentStore> documents, platform::Query query, QString label,
    std::chrono::milliseconds limit)
{
    auto answer = co_await withTimeLimit<platform::PlatformResult<platform::QuerySnapshot>>(
        runHolding(std::move(documents), std::move(query)), limit, QStringLiteral("FirestoreTimeouts"));
    // Empty only when the limit passed. A failed query is an answer too and takes the last return.
    if (!answer) {
        co_return platform::platformError(QStringLiteral("deadline-exceeded"),
            QStringLiteral("Network timed out loading %1. Check your connection and retry.").arg(label));
    }
    co_return std::move(*answer);
}

} // namespace veltra::enterprise
