#pragma once

#include "core/database/local_entity_type.h"
#include "core/providers/state_provider.h"

#include <QList>
#include <QMetaObject>

#include <QtGlobal>

#include <functional>

class QObject;

namespace veltra::providers {
class ProviderContainer;
class ProviderSubscription;
}

namespace veltra::sync {

class SyncManager;

// How many synchronisation runs have written cloud documents into one local table. A provider of a
// list read from that table watches its member, so that the list is read again (at once when it is on
// screen, else on its next read) when a run brought new documents, and not otherwise.
extern const providers::ProviderFamily<providers::StateProvider<quint64>, database::LocalEntityType>
    syncedTableProvider;

// `reload` runs whenever a run writes the table, for as long as the subscription is held (an open page that
// shows one record of the table reads it again, as a list on screen is read again).
providers::ProviderSubscription followSyncedTable(providers::ProviderContainer &container, database::LocalEntityType table,
                                                 std::function<void()> reload);

// Counts one more run for each of the tables.
void noteSyncedTables(providers::ProviderContainer &container, const QList<database::LocalEntityType> &tables);

// From now on every run of the manager that writes tables counts them in the container, for as long as
// `context` lives.
QMetaObject::Connection bindSyncedTables(SyncManager &manager, providers::ProviderContainer &container,
                                         QObject *context);

} // namespace veltra::sync
