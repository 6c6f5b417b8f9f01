#pragma once

#include "veltra/foundation/json.h"

#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>

namespace veltra::database {
class LocalDatabase;
}

namespace veltra::hybrid {

// Rewrites of the rows an earlier version of the program left in the local store, each made once: at the first
// start of the version that brings it, before the synchronisation runs. The steps made are recorded in the store
// (the sync bookkeeping row "local_store_upgrades"), so a store copied from another machine is upgraded too and a
// step is never made twice.
class LocalStoreUpgrades
{
public:
    // Makes every step the store has not had; answers the names of the steps made now. A step that fails is
    // logged and tried again at the next start; the others stand.
    static QCoro::Task<QStringList> run(std::shared_ptr<database::LocalDatabase> db);

    // The names of every step, in order.
    static QStringList steps();

    // Whether a settings row is one an earlier version's settings reader stored under "<school>_<key>" (a copy of
    // a setting without the id of its document). Such a row stands beside the row of the same setting that the
    // download stores under "<school>_<document id>"; the document's row replaces it.
    static bool isKeyNamedSettingsRow(const Json &row);
};

} // namespace veltra::hybrid
