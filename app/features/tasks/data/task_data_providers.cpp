/*
 * Builds the repositories of tasks, compliance and settings out of other providers: each
 * repository builder takes the cloud store and the school id through ref.watch and hands them to
 * the object it constructs. Settings has one more step, since its builder chooses between the
 * plain cloud repository and a local-first wrapper around that same repository. The two read
 * providers at the end go through whichever was chosen and unwrap the result with valueOrThrow.
 */
#include "features/tasks/data/task_data_providers.h"

#include "core/providers/async_value.h"
#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "features/compliance/data/compliance_repository.h"
#include "features/reports/data/export_service.h"
#include "features/reports/presentation/report_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/settings/data/hybrid_settings_repository.h"
#include "features/settings/data/settings_repository_impl.h"
#include "features/tasks/data/task_repository.h"
#include "veltra/platform/authorized_services.h"
#include "veltra/platform/file_storage.h"
#include "veltra/platform/remote_file_storage.h"
#include "veltra/platform/printing.h"

namespace veltra::tasks {

// TaskRepository accepts a null exporter: tasks are still read and written, and its two export
// methods answer with a failure.
const providers::Provider<std::shared_ptr<TaskRepository>> taskRepositoryProvider {
    "taskRepositoryProvider", [](providers::Ref &ref) {
        return std::make_shared<TaskRepository>(ref.watch(reports::reportsCloudProvider),
                                                ref.watch(reports::reportsSchoolIdProvider),
                                                ref.watch(reports::exportServiceProvider));
    }};

} // namespace veltra::tasks

namespace veltra::compliance {

const providers::Provider<std::shared_ptr<ComplianceRepository>> complianceRepositoryProvider {
    "complianceRepositoryProvider", [](providers::Ref &ref) {
        const auto exporter = ref.watch(reports::exportServiceProvider);
        ComplianceRepository::Services services;
        services.documents = ref.watch(reports::reportsCloudProvider);
        services.files = std::make_shared<platform::AuthorizedFileStorage>(platform::backendFileStorage(),
                                                                           ref.watch(saas::cloudAccessControlProvider));
        services.printing = std::make_shared<platform::QtPrinting>();
        // Without an exporter the folder is an empty string, and the repository is built all the
        // same.
        services.documentsFolder = exporter ? exporter->documentsFolder() : QString();
        return std::make_shared<ComplianceRepository>(std::move(services), ref.watch(reports::reportsSchoolIdProvider));
    }};

} // namespace veltra::compliance

namespace veltra::settings {

const providers::Provider<std::shared_ptr<SettingsRepository>> settingsRepositoryProvider {
    "settingsRepositoryProvider", [](providers::Ref &ref) -> std::shared_ptr<SettingsRepository> {
        auto cloud = std::make_shared<SettingsRepositoryImpl>(ref.watch(reports::reportsCloudProvider),
                                                              ref.watch(reports::reportsSchoolIdProvider));
        auto &bootstrap = hybrid::HybridOfflineBootstrap::instance();
        // The choice is made when the provider is built: a cloud repository returned here does not
        // turn local-first if the bootstrap is initialized later.
        if (!bootstrap.isInitialized()) {
            return cloud;
        }
        // Held weakly so that the callback stored in the settings repository does not keep the
        // connectivity service alive.
        std::weak_ptr<hybrid::HybridConnectivityService> connectivity = bootstrap.connectivity();
        return std::make_shared<HybridSettingsRepository>(HybridSettingsRepository::Collaborators {
            cloud, bootstrap.localDb(),
            [connectivity] {
                // The lock keeps the service alive for the length of the check; a service that is
                // already gone counts as offline.
                const auto service = connectivity.lock();
                return service && service->isOnline();
            },
            bootstrap.cache()});
    }};

const providers::FutureProvider<SchoolProfile> schoolProfileProvider {
    "schoolProfileProvider", [](providers::Ref ref) -> QCoro::Task<SchoolProfile> {
        // The local shared pointer keeps the repository alive while the coroutine is suspended in
        // the read below.
        const auto repository = ref.watch(settingsRepositoryProvider);
        co_return providers::valueOrThrow(co_await repository->getSchoolProfile());
    }};

const providers::ProviderFamily<providers::FutureProvider<QList<AppSetting>>, QString> settingsListProvider
    = providers::FutureProvider<QList<AppSetting>>::family<QString>(
        "settingsListProvider", [](providers::Ref ref, QString category) -> QCoro::Task<QList<AppSetting>> {
            // The category is taken by value, so it lives in the coroutine's frame and is still
            // valid after a suspension.
            const auto repository = ref.watch(settingsRepositoryProvider);
            co_return providers::valueOrThrow(co_await repository->getSettingsByCategory(category));
        });

} // namespace veltra::settings
