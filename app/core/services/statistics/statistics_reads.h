#pragma once

#include "veltra/platform/document_store.h"

#include <memory>
#include <vector>

namespace veltra::statistics {

// Every document the query matches, read in pages of `pageSize` ordered by document id (the query's own
// order clauses and limit are replaced). Fails when any page fails.
QCoro::Task<platform::PlatformResult<std::vector<platform::DocumentSnapshot>>>
readAllPages(std::shared_ptr<platform::DocumentStore> store, platform::Query query, int pageSize = 1000);

// The number of documents the query matches: the back end's count aggregate; when the aggregate cannot
// answer, the matching documents read in pages to the end and counted. Fails only when both fail.
QCoro::Task<platform::PlatformResult<qint64>> countOrPage(std::shared_ptr<platform::DocumentStore> store,
                                                          platform::Query query);

} // namespace veltra::statistics
