/*
 * Address master data for tests, where a load finishes without waiting and the searches and the
 * pincode lookup find nothing.
 */
#pragma once

// Address master data that only counts its loads.
#include "core/master_data/master_data_service.h"

namespace veltra::test {

class CountingMasterData : public master_data::MasterDataService
{
public:
    QCoro::Task<> ensureLoaded() override
    {
        // Repeated calls count too: three calls to ensureLoaded leave loads at 3.
        ++loads;
        co_return;
    }
    QStringList searchCountries(const QString &) const override { return {}; }
    QStringList searchStates(const QString &) const override { return {}; }
    QStringList searchDistricts(const QString &, const QString &) const override { return {}; }
    QCoro::Task<std::vector<master_data::PincodeRecord>> resolvePincode(QString) override { co_return {}; }

    int loads = 0;
};

} // namespace veltra::test
