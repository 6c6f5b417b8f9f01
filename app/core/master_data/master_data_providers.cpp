/*
 * Waits for the installed address service to finish loading, then asks it whether it did.
 */
#include "core/master_data/master_data_providers.h"

#include "core/master_data/master_data_service.h"

namespace veltra::master_data {

const providers::FutureProvider<bool> masterDataReadyProvider {
    "masterDataReadyProvider", [](providers::Ref) -> QCoro::Task<bool> {
        // The copied pointer keeps the service alive across the await if another one is installed
        // meanwhile.
        const std::shared_ptr<MasterDataService> service = MasterDataService::instance();
        if (!service) {
            co_return false;
        }
        co_await service->ensureLoaded();
        co_return service->isLoaded();
    }};

} // namespace veltra::master_data
