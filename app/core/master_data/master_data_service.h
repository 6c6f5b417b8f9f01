#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

namespace veltra::master_data {

// One post office of a PIN code.
struct PincodeRecord
{
    QString pin;
    QString state;
    QString district;
    QString city;
    QString postOffice;
};

// The address master data (countries, states, districts, cities, PIN codes) that forms and the background
// tick use. The school-structure subsystem provides the implementation and installs it with setInstance;
// until then instance() is null and callers treat the data as unavailable.
class MasterDataService
{
public:
    virtual ~MasterDataService() = default;

    // Completes when the data is in memory; never fails (a failed load leaves empty lists).
    virtual QCoro::Task<> ensureLoaded() = 0;
    // Whether the data is in memory (after a failed load too, with empty lists). A service that only
    // completes ensureLoaded once loaded need not say more.
    virtual bool isLoaded() const { return true; }
    virtual QStringList searchCountries(const QString &query) const = 0;
    virtual QStringList searchStates(const QString &query) const = 0;
    virtual QStringList searchDistricts(const QString &query, const QString &state) const = 0;
    virtual QCoro::Task<std::vector<PincodeRecord>> resolvePincode(QString pin) = 0;

    static std::shared_ptr<MasterDataService> instance() { return slot(); }
    static void setInstance(std::shared_ptr<MasterDataService> service) { slot() = std::move(service); }

private:
    static std::shared_ptr<MasterDataService> &slot()
    {
        static std::shared_ptr<MasterDataService> service;
        return service;
    }
};

} // namespace veltra::master_data
