/*
 * Connects the SaaS console's data to providers: live lists and branding as streams, computed
 * figures as one-off futures, and the demo school service with its progress. Most of the providers
 * obtain the shared repository through saasRepositoryProvider and hand its calls to one of two
 * local adapters. Repository watches go through watchStream, which passes a failure on as a stream
 * error, while single requests go through valueOrThrow, which turns a failure into an exception.
 * The demo providers bypass the repository: one builds the service from its dependencies, and the
 * other relays that service's progress to its subscriber.
 */
#include "features/saas/console/saas_console_providers.h"

#include "core/services/statistics/erp_statistics_service.h"
#include "features/analytics/presentation/dashboard_providers.h"
#include "core/session/auth_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/saas/provisioning/school_provision_providers.h"

#include <stdexcept>

namespace veltra::saas {

using providers::Ref;
using providers::Stream;
using providers::StreamSubscription;

namespace {

// A repository watch as a provider stream: data as it comes, a failure as the stream's error.
template<typename T, typename Watch> Stream<T> watchStream(Watch watch)
{
    // The repository watch starts inside this handler-taking function, not when watchStream
    // returns, so building the Stream alone opens no listener.
    return Stream<T>([watch](typename Stream<T>::DataHandler onData, typename Stream<T>::ErrorHandler onError) {
        // The registration sits behind a shared pointer so that the cancel closure below can own
        // it after this function has returned. Without that owner it would be destroyed on return.
        auto registration = std::make_shared<platform::ListenerRegistration>(watch([onData, onError](const Result<T> &result) {
            if (result) {
                onData(*result);
            } else {
                // The whole error is kept here, unlike in valueOrThrow, which passes on only the
                // message text.
                onError(providers::AsyncError(result.error()));
            }
        }));
        return StreamSubscription([registration] { registration->remove(); });
    });
}

// Bridges Result to the future providers: thrown inside their coroutines, the exception leaves
// through the task. Only the message survives, so callers cannot tell failures apart by anything
// but text.
template<typename T> T valueOrThrow(Result<T> result)
{
    if (!result) {
        throw std::runtime_error(result.error().message().toStdString());
    }
    // The result was taken by value, so its content can be moved out instead of copied.
    return std::move(*result);
}

} // namespace

const providers::StreamProvider<std::vector<SaasTenant>> saasTenantsProvider {
    "saasTenantsProvider", [](Ref &ref) {
        const auto repository = ref.watch(saasRepositoryProvider);
        return watchStream<std::vector<SaasTenant>>([repository](auto listener) { return repository->watchTenants(listener); });
    }};

// Prefers the statistics service and falls back to the repository's own figures. A statistics
// failure is dropped silently; the provider fails only if the repository request fails too. The
// Ref is taken by value because a reference parameter could dangle once the coroutine suspends.
const providers::FutureProvider<SaasMap> saasPlatformAnalyticsProvider
    = providers::FutureProvider<SaasMap>::autoDispose("saasPlatformAnalyticsProvider", [](Ref ref) -> QCoro::Task<SaasMap> {
          const auto repository = ref.watch(saasRepositoryProvider);
          const auto statistics = ref.watch(analytics::erpStatisticsServiceProvider);
          auto figures = co_await statistics->platformSaasAnalytics();
          if (figures) {
              co_return SaasMap {figures->figures};
          }
          co_return valueOrThrow(co_await repository->platformAnalytics());
      });

const providers::ProviderFamily<providers::StreamProvider<std::optional<SaasBranding>>, QString> saasBrandingProvider
    = providers::StreamProvider<std::optional<SaasBranding>>::autoDisposeFamily<QString>(
        "saasBrandingProvider", [](Ref &ref, const QString &tenantId) {
            const auto repository = ref.watch(saasRepositoryProvider);
            return watchStream<std::optional<SaasBranding>>(
                [repository, tenantId](auto listener) { return repository->watchBranding(tenantId, listener); });
        });

// Passing nullopt instead of a school id asks for branches without naming a school;
// saasBranchesProvider makes the same call with the user's school.
const providers::StreamProvider<std::vector<SaasBranch>> saasAllBranchesProvider {
    "saasAllBranchesProvider", [](Ref &ref) {
        const auto repository = ref.watch(saasRepositoryProvider);
        return watchStream<std::vector<SaasBranch>>(
            [repository](auto listener) { return repository->watchBranches(std::nullopt, listener); });
    }};

const providers::StreamProvider<std::vector<SaasBranch>> saasBranchesProvider {
    "saasBranchesProvider", [](Ref &ref) {
        const auto repository = ref.watch(saasRepositoryProvider);
        const auth::AuthState state = ref.watch(auth::authProvider);
        std::optional<QString> schoolId;
        // With no signed-in user, schoolId stays empty and the watch receives the same nullopt as
        // in saasAllBranchesProvider.
        if (const auth::AppUser *user = state.userOrNull()) {
            schoolId = user->schoolId;
        }
        return watchStream<std::vector<SaasBranch>>(
            [repository, schoolId](auto listener) { return repository->watchBranches(schoolId, listener); });
    }};

const providers::StreamProvider<std::vector<SaasDomain>> saasDomainsProvider {
    "saasDomainsProvider", [](Ref &ref) {
        const auto repository = ref.watch(saasRepositoryProvider);
        return watchStream<std::vector<SaasDomain>>([repository](auto listener) { return repository->watchDomains(listener); });
    }};

const providers::ProviderFamily<providers::StreamProvider<std::vector<SaasUsageEvent>>, QString> saasUsageProvider
    = providers::StreamProvider<std::vector<SaasUsageEvent>>::autoDisposeFamily<QString>(
        "saasUsageProvider", [](Ref &ref, const QString &schoolId) {
            const auto repository = ref.watch(saasRepositoryProvider);
            return watchStream<std::vector<SaasUsageEvent>>(
                [repository, schoolId](auto listener) { return repository->watchUsage(schoolId, listener); });
        });

// The school id is a by-value parameter, unlike in the stream families, because this body is a
// coroutine and its frame must own the id across the co_await.
const providers::ProviderFamily<providers::FutureProvider<SaasMap>, QString> saasSchoolUsageProvider
    = providers::FutureProvider<SaasMap>::autoDisposeFamily<QString>(
        "saasSchoolUsageProvider", [](Ref ref, QString schoolId) -> QCoro::Task<SaasMap> {
            const auto repository = ref.watch(saasRepositoryProvider);
            co_return valueOrThrow(co_await repository->schoolUsageSummary(schoolId));
        });

const providers::Provider<std::shared_ptr<DemoProvisionService>> demoProvisionServiceProvider {
    "demoProvisionServiceProvider", [](Ref &ref) {
        // Without an identity service there are no accounts to make: a run then answers "unavailable".
        std::shared_ptr<platform::IdentityService> identity;
        std::shared_ptr<SecondaryAuthService> accounts;
        std::shared_ptr<SchoolProvisioner> provisioner;
        // The three lookups run in order and the first exception ends them, so whatever was not
        // yet assigned stays null. For example, if the identity lookup throws, all three pointers
        // are null, yet the service is still built and its progress can still be read.
        try {
            identity = ref.watch(firebaseAuthInstanceProvider);
            accounts = ref.watch(secondaryAuthServiceProvider);
            provisioner = ref.watch(schoolProvisionServiceProvider);
        } catch (const std::exception &) {
        }
        return std::make_shared<DemoProvisionService>(
            ref.watch(firebaseFirestoreInstanceProvider), provisioner, accounts,
            ref.watch(analytics::erpStatisticsServiceProvider), identity, DemoSettings::fromEnvironment());
    }};

const providers::StreamProvider<DemoProvisionProgress> demoProvisionProgressProvider {
    "demoProvisionProgressProvider", [](Ref &ref) {
        const auto service = ref.watch(demoProvisionServiceProvider);
        return Stream<DemoProvisionProgress>([service](Stream<DemoProvisionProgress>::DataHandler onData,
                                                       Stream<DemoProvisionProgress>::ErrorHandler) {
            // The current progress is sent before the listener is set, so a subscriber that
            // arrives mid-run or while idle has a value at once instead of waiting for the next
            // change.
            onData(service->progress());
            service->setProgressListener(onData);
            // The cancel closure holds a weak pointer so that it does not itself prolong the
            // service's life; if the service is already gone, there is no listener left to clear.
            std::weak_ptr<DemoProvisionService> weak = service;
            return StreamSubscription([weak] {
                if (const auto alive = weak.lock()) {
                    alive->setProgressListener({});
                }
            });
        });
    }};

} // namespace veltra::saas
