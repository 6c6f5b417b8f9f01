/*
 * Passes record operations on to one owned LocalDatabaseBase, where merging, querying and
 * persisting happen. Writes and copying reads hand back the store's own task, while the shared-row
 * reads call its immediate functions and wrap the result. instance() alone does not initialise the
 * process-wide store; DatabaseBootstrap does so before handing it out.
 */
#include "core/database/local_database.h"

#include "core/database/local_database_io.h"

#include <nlohmann/json.hpp>

namespace veltra::database {

std::unique_ptr<LocalDatabaseBase> createLocalDatabase()
{
    return std::make_unique<LocalDatabaseIo>();
}

// The store must not be null: the forwarding methods dereference it without checking.
LocalDatabase::LocalDatabase(std::unique_ptr<LocalDatabaseBase> store)
    : m_store(std::move(store))
{
}

std::shared_ptr<LocalDatabase> LocalDatabase::instance()
{
    // The static holds a reference until the process exits, so the store outlives callers that
    // drop theirs.
    static const std::shared_ptr<LocalDatabase> shared = std::make_shared<LocalDatabase>(createLocalDatabase());
    return shared;
}

std::shared_ptr<LocalDatabase> LocalDatabase::createForTest(std::unique_ptr<LocalDatabaseBase> store)
{
    return std::make_shared<LocalDatabase>(std::move(store));
}

QCoro::Task<> LocalDatabase::put(LocalEntityType type, Json row)
{
    return m_store->put(type, std::move(row));
}

QCoro::Task<> LocalDatabase::putAll(LocalEntityType type, std::vector<Json> rows)
{
    // LocalDatabaseBase skips rows without a text id here, whereas put throws for them, and it
    // persists once after the whole batch.
    return m_store->putAll(type, std::move(rows));
}

QCoro::Task<> LocalDatabase::putNormalized(LocalEntityType type, Json row)
{
    return m_store->putNormalized(type, std::move(row));
}

QCoro::Task<> LocalDatabase::putAllNormalized(LocalEntityType type, std::vector<Json> rows)
{
    return m_store->putAllNormalized(type, std::move(rows));
}

QCoro::Task<> LocalDatabase::putAllDownloaded(LocalEntityType type, std::vector<Json> rows)
{
    return m_store->putAllDownloaded(type, std::move(rows));
}

QCoro::Task<> LocalDatabase::putPreparedDownloaded(LocalEntityType type, std::shared_ptr<const PreparedDownload> prepared,
                                                   std::vector<bool> left, std::vector<Json> more)
{
    // In LocalDatabaseBase a true left[i] leaves out prepared row i: {false, true} over three rows
    // with ids stores rows 0 and 2. Rows with new ids share ownership of the whole prepared
    // download.
    return m_store->putPreparedDownloaded(type, std::move(prepared), std::move(left), std::move(more));
}

QCoro::Task<std::optional<Json>> LocalDatabase::getById(LocalEntityType type, QString id)
{
    // LocalDatabaseBase returns a soft-deleted row here, while its getAll and query leave it out.
    return m_store->getById(type, std::move(id));
}

QCoro::Task<std::vector<Json>> LocalDatabase::getAll(LocalEntityType type, std::optional<QString> schoolId)
{
    return m_store->getAll(type, std::move(schoolId));
}

QCoro::Task<std::vector<Json>> LocalDatabase::query(LocalEntityType type, LocalQuery query)
{
    return m_store->query(type, std::move(query));
}

QCoro::Task<std::vector<detail::RowPtr>> LocalDatabase::lookupRows(LocalEntityType type,
                                                                   const detail::RowLookup &lookup, std::string key)
{
    // Nothing is awaited, so the lookup behind the reference is read before the call returns.
    co_return m_store->lookupRowsNow(type, lookup, key);
}

QCoro::Task<std::vector<detail::RowPtr>> LocalDatabase::queryRows(LocalEntityType type, LocalQuery query)
{
    co_return m_store->queryRowsNow(type, query);
}

QCoro::Task<std::vector<detail::RowPtr>> LocalDatabase::queryRowsVisiting(LocalEntityType type, LocalQuery query,
                                                                          const detail::RowFields *fields,
                                                                          LocalDatabaseBase::RowVisitor visit)
{
    co_return m_store->queryRowsNow(type, query, *fields, visit);
}

QCoro::Task<> LocalDatabase::softDelete(LocalEntityType type, QString id)
{
    return m_store->softDelete(type, std::move(id));
}

QCoro::Task<> LocalDatabase::hardDelete(LocalEntityType type, QString id)
{
    return m_store->hardDelete(type, std::move(id));
}

QCoro::Task<> LocalDatabase::markClean(LocalEntityType type, QString id)
{
    // LocalDatabaseBase changes dirty and syncStatus but not updatedAt, so the row keeps its place
    // in query order.
    return m_store->markClean(type, std::move(id));
}

QCoro::Task<std::shared_ptr<LocalDatabase>> DatabaseBootstrap::ensureInitialized()
{
    auto store = LocalDatabase::instance();
    // An exception from initialize reaches the awaiting caller, and no store is returned.
    co_await store->initialize();
    co_return store;
}

} // namespace veltra::database
