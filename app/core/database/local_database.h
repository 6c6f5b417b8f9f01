#pragma once

#include "core/database/local_database_base.h"

#include <memory>

namespace veltra::database {

// A new file-backed store.
std::unique_ptr<LocalDatabaseBase> createLocalDatabase();

// The local record store as every caller sees it: forwards each operation to the store it owns.
class LocalDatabase
{
public:
    explicit LocalDatabase(std::unique_ptr<LocalDatabaseBase> store);

    // The process-wide store, created on first use over createLocalDatabase().
    static std::shared_ptr<LocalDatabase> instance();
    // A store over the given backing store (the desktop workspace passes a LocalDatabaseMemory).
    static std::shared_ptr<LocalDatabase> createForTest(std::unique_ptr<LocalDatabaseBase> store);

    QCoro::Task<> initialize() { return m_store->initialize(); }
    bool isReady() const { return m_store->isReady(); }

    QCoro::Task<> put(LocalEntityType type, Json row);
    QCoro::Task<> putAll(LocalEntityType type, std::vector<Json> rows);
    QCoro::Task<> putNormalized(LocalEntityType type, Json row);
    QCoro::Task<> putAllNormalized(LocalEntityType type, std::vector<Json> rows);
    QCoro::Task<> putAllDownloaded(LocalEntityType type, std::vector<Json> rows);
    QCoro::Task<> putPreparedDownloaded(LocalEntityType type, std::shared_ptr<const PreparedDownload> prepared,
                                        std::vector<bool> left, std::vector<Json> more);
    QCoro::Task<std::optional<Json>> getById(LocalEntityType type, QString id);
    QCoro::Task<std::vector<Json>> getAll(LocalEntityType type, std::optional<QString> schoolId = std::nullopt);
    QCoro::Task<std::vector<Json>> query(LocalEntityType type, LocalQuery query);
    // The rows of query, shared instead of copied (see LocalDatabaseBase::queryRowsNow).
    QCoro::Task<std::vector<detail::RowPtr>> queryRows(LocalEntityType type, LocalQuery query);
    // The rows of queryRows, each matching row handed to `visit` with its projection on `*fields` while it is
    // read (see LocalDatabaseBase::queryRowsNow); `*fields` and what `visit` refers to outlive the call.
    QCoro::Task<std::vector<detail::RowPtr>> queryRowsVisiting(LocalEntityType type, LocalQuery query,
                                                               const detail::RowFields *fields,
                                                               LocalDatabaseBase::RowVisitor visit);
    // The rows found by `lookup` under `key` (see LocalDatabaseBase::lookupRowsNow).
    QCoro::Task<std::vector<detail::RowPtr>> lookupRows(LocalEntityType type, const detail::RowLookup &lookup,
                                                        std::string key);
    int count(LocalEntityType type) const { return m_store->count(type); }
    QCoro::Task<> softDelete(LocalEntityType type, QString id);
    QCoro::Task<> hardDelete(LocalEntityType type, QString id);
    QCoro::Task<> markClean(LocalEntityType type, QString id);
    QCoro::Task<> flush() { return m_store->flush(); }
    void close() { m_store->close(); }

    LocalDatabaseBase &store() { return *m_store; }
    const LocalDatabaseBase &store() const { return *m_store; }

private:
    std::unique_ptr<LocalDatabaseBase> m_store;
};

// Brings up the process-wide store.
class DatabaseBootstrap
{
public:
    DatabaseBootstrap() = delete;
    // Runs initialize of the process-wide store and answers it.
    static QCoro::Task<std::shared_ptr<LocalDatabase>> ensureInitialized();
};

} // namespace veltra::database
