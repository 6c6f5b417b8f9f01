#include "features/examinations/presentation/examination_providers.h"

#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "features/auth/presentation/auth_providers.h"
#include "features/examinations/data/examination_repository_impl.h"
#include "features/examinations/data/hybrid_examination_repository.h"
#include "features/saas/data/cloud_instance_providers.h"

namespace veltra::examinations {

using providers::Ref;

const providers::Provider<hybrid::HybridOfflineBootstrap *> examinationOfflineBootstrapProvider {
    "examinationOfflineBootstrapProvider", [](Ref &) { return &hybrid::HybridOfflineBootstrap::instance(); }};

const providers::Provider<std::shared_ptr<ExaminationRepository>> examinationRepositoryProvider {
    "examinationRepositoryProvider", [](Ref &ref) -> std::shared_ptr<ExaminationRepository> {
        const bool signedIn = ref.watch(auth::authProvider).userOrNull() != nullptr;
        hybrid::RecordWriteGuard guard {[signedIn] { return signedIn; }};
        auto cloud = std::make_shared<ExaminationRepositoryImpl>(ref.watch(saas::firebaseFirestoreInstanceProvider), guard);
        hybrid::HybridOfflineBootstrap *bootstrap = ref.watch(examinationOfflineBootstrapProvider);
        if (!bootstrap || !bootstrap->isInitialized()) {
            return cloud;
        }
        return std::make_shared<HybridExaminationRepository>(cloud, hybrid::OfflineFirstServices::fromBootstrap(*bootstrap),
                                                             guard);
    }};

} // namespace veltra::examinations
