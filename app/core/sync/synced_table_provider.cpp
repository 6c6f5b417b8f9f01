/*
 * Keeps one counter per local table and raises it when a synchronisation run has written that
 * table, so that listeners learn that there is something to read again. Control runs from the
 * manager's localTablesWritten signal through noteSyncedTables to the reloads registered by
 * followSyncedTable.
 */
#include "core/sync/synced_table_provider.h"

#include "core/providers/provider_container.h"
#include "core/sync/sync_manager.h"

#include <QObject>

namespace veltra::sync {

const providers::ProviderFamily<providers::StateProvider<quint64>, database::LocalEntityType> syncedTableProvider =
    providers::StateProvider<quint64>::family<database::LocalEntityType>(
        "syncedTableProvider", [](providers::Ref &, database::LocalEntityType) -> quint64 { return 0; });

providers::ProviderSubscription followSyncedTable(providers::ProviderContainer &container, database::LocalEntityType table,
                                                 std::function<void()> reload)
{
    return container.listen(syncedTableProvider(table),
                            [reload = std::move(reload)](const auto &, const auto &) { reload(); });
}

void noteSyncedTables(providers::ProviderContainer &container, const QList<database::LocalEntityType> &tables)
{
    for (const database::LocalEntityType table : tables) {
        // The count itself is not passed on to a reload; what matters is that it differs from the
        // last one.
        container.read(syncedTableProvider(table).notifier()).update([](quint64 runs) { return runs + 1; });
    }
}

QMetaObject::Connection bindSyncedTables(SyncManager &manager, providers::ProviderContainer &container,
                                         QObject *context)
{
    // The lambda keeps a reference to the container, so the container must outlive `context` or
    // the connection.
    return QObject::connect(&manager, &SyncManager::localTablesWritten, context,
                            [&container](const QList<database::LocalEntityType> &tables) {
                                noteSyncedTables(container, tables);
                            });
}

} // namespace veltra::sync
