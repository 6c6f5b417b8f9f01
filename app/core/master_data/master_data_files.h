#pragma once

#include "veltra/foundation/json.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <map>
#include <vector>

namespace veltra::master_data::detail {

// The text of `key` in a loosely typed map: a string as it is, any other value as its JSON text, "" when
// the map is not an object or the key is absent or null.
QString masterDataText(const Json &map, const char *key);

// What a load read: the version and the objects of each of the five data sets by key ("states",
// "districts", "cities", "countries", "pincodes"), or the failure that stopped it.
struct MasterDataFiles
{
    QString version;
    std::map<QString, std::vector<Json>> lists;
    QString failure;
};

// Reads the version file and the five data sets under `assetRoot` on a worker thread.
QCoro::Task<MasterDataFiles> readMasterDataFiles(QString assetRoot);

} // namespace veltra::master_data::detail
