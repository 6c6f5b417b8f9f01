#include "core/services/statistics/statistics_reads.h"

#include "core/enterprise/app_log.h"

#include <nlohmann/json.hpp>

namespace veltra::statistics {

using platform::DocumentSnapshot;
using platform::PlatformResult;
using platform::Query;

namespace {

// The query without order clauses and limit, ordered by document id.
Query statisticsPagedQuery(const Query &query, int pageSize)
{
    Query paged(query.collectionPath());
    for (const auto &filter : query.filters()) {
        paged = paged.where(filter.field, filter.op, filter.value);
    }
    return paged.orderByDocumentId().limit(pageSize);
}

} // namespace

QCoro::Task<PlatformResult<std::vector<DocumentSnapshot>>>
readAllPages(std::shared_ptr<platform::DocumentStore> store, Query query, int pageSize)
{
    const Query first = statisticsPagedQuery(query, pageSize);
    std::vector<DocumentSnapshot> all;
    std::optional<QString> after;
    for (;;) {
        const Query page = after ? first.startAfter(Json::array({after->toStdString()})) : first;
        auto read = co_await store->runQuery(page);
        if (!read) {
            co_return std::unexpected(read.error());
        }
        const bool full = read->size() >= pageSize;
        if (!read->docs.empty()) {
            after = read->docs.back().id;
        }
        for (auto &doc : read->docs) {
            all.push_back(std::move(doc));
        }
        if (!full) {
            break;
        }
    }
    co_return all;
}

QCoro::Task<PlatformResult<qint64>> countOrPage(std::shared_ptr<platform::DocumentStore> store, Query query)
{
    auto counted = co_await store->count(query);
    if (counted) {
        co_return *counted;
    }
    enterprise::AppLog::warn(QStringLiteral("count aggregate failed, reading the documents"),
                             {{QStringLiteral("collection"), query.collectionPath()},
                              {QStringLiteral("error"), counted.error().toString()}},
                             QStringLiteral("statistics"));
    auto read = co_await readAllPages(store, query);
    if (!read) {
        co_return std::unexpected(read.error());
    }
    co_return qint64(read->size());
}

} // namespace veltra::statistics
