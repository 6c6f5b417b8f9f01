#pragma once

#include "core/master_data/master_data_service.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/json.h"

#include <QHash>
#include <QString>

#include <chrono>
#include <map>
#include <memory>
#include <vector>

namespace veltra::master_data {

class IndiaPostPincodeFallback;

// A record of a loosely typed map: each of "pin", "state", "district", "city", "postOffice" as text, "" when
// absent.
PincodeRecord pincodeRecordFromMap(const Json &map);

// The version file: "version" (any value as text, "0" when absent) and "datasets" (key to asset path).
struct MasterDataVersion
{
    QString version;
    std::map<QString, QString> datasets;

    static MasterDataVersion fromMap(const Json &map);
    // "1.1.0" with the versioned file of every data set.
    static const MasterDataVersion &defaults();
};

// The address master data in memory: filled once per run, never emptied.
struct MasterDataCache
{
    bool isLoaded = false;
    std::vector<Json> states;
    std::vector<Json> districts;
    std::vector<Json> countries;
    QHash<QString, std::vector<PincodeRecord>> pinIndex;

    void replace(std::vector<Json> newStates, std::vector<Json> newDistricts, std::vector<Json> newCountries,
                 const std::vector<Json> &pins);
};

// The address master data of the forms: the data files shipped under "assets/master_data/" (in the
// application's resources, or another folder for tests) and the online PIN look-up.
class AddressMasterDataService : public MasterDataService
{
public:
    // `assetRoot`: the folder that holds "assets/master_data/"; `pincodeBaseUrl`: the PIN service (empty:
    // no online look-up).
    AddressMasterDataService(QString assetRoot, QString pincodeBaseUrl,
                             std::chrono::milliseconds lookupLimit = std::chrono::milliseconds(8000));
    ~AddressMasterDataService() override;

    // The service over the shipped resources and the PIN service of the deployment settings.
    static std::shared_ptr<AddressMasterDataService> createDefault();

    QCoro::Task<> ensureLoaded() override;
    bool isLoaded() const override;
    QStringList searchCountries(const QString &query) const override;
    QStringList searchStates(const QString &query) const override;
    QStringList searchDistricts(const QString &query, const QString &state) const override;
    QCoro::Task<std::vector<PincodeRecord>> resolvePincode(QString pin) override;

    QStringList stateNames() const;
    QStringList districtsForState(const QString &state) const;
    std::vector<PincodeRecord> lookupPincode(const QString &pin) const;
    const MasterDataCache &cache() const { return *m_cache; }
    // The version read by the last load.
    QString loadedVersion() const { return m_version; }

    // The shared filter: trimmed, lower-cased query; prefix matches first, then other matches, 20 at most.
    static QStringList filterNames(const QStringList &candidates, const QString &query);

private:
    QCoro::Task<bool> load();

    QString m_assetRoot;
    std::shared_ptr<MasterDataCache> m_cache;
    std::unique_ptr<IndiaPostPincodeFallback> m_fallback;
    SingleFlight<bool> m_loading;
    QString m_version;
};

} // namespace veltra::master_data
