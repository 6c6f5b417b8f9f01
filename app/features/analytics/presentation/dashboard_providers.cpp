#include "features/analytics/presentation/dashboard_providers.h"

#include "core/desktop/workspace/desktop_bootstrap.h"
#include "core/reporting/reporting_bootstrap.h"
#include "core/services/statistics/erp_statistics_service.h"
#include "features/analytics/data/executive_analytics_service.h"
#include "core/session/auth_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "veltra/foundation/clock.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace veltra::analytics {

using providers::Ref;

namespace {

QString dashboardSchoolOf(const std::optional<QString> &school)
{
    return school ? school->trimmed() : QString();
}

// The reporting KPI snapshot of the school, once the local store and the reporting layer are running.
QCoro::Task<std::optional<Json>> dashboardKpiSnapshot(QString schoolId)
{
    auto &desktop = desktop::DesktopBootstrap::instance();
    const auto layer = std::dynamic_pointer_cast<reporting::ReportingBootstrap>(desktop.reporting());
    if (!desktop.localStore() || !layer || !layer->isInitialized() || !layer->analytics()) {
        co_return std::nullopt;
    }
    const auto analytics = layer->analytics();
    const reporting::AnalyticsKpiSnapshot snapshot = co_await analytics->computeKpis(std::move(schoolId));
    co_return snapshot.values();
}

template<typename T> T dashboardValueOrThrow(Result<T> result)
{
    if (!result) {
        throw std::runtime_error(result.error().message().toStdString());
    }
    return std::move(*result);
}

} // namespace

const providers::Provider<std::shared_ptr<statistics::ErpStatisticsService>> erpStatisticsServiceProvider {
    "erpStatisticsServiceProvider", [](Ref &ref) {
        return std::make_shared<statistics::ErpStatisticsService>(ref.watch(saas::firebaseFirestoreInstanceProvider));
    }};

const providers::FutureProvider<statistics::PlatformStats> platformStatsProvider
    = providers::FutureProvider<statistics::PlatformStats>::autoDispose(
        "platformStatsProvider", [](Ref ref) -> QCoro::Task<statistics::PlatformStats> {
            const auto service = ref.watch(erpStatisticsServiceProvider);
            co_return dashboardValueOrThrow(co_await service->recomputeAndGetPlatformStats());
        });

const providers::FutureProvider<std::vector<statistics::SchoolOverview>> schoolsOverviewProvider
    = providers::FutureProvider<std::vector<statistics::SchoolOverview>>::autoDispose(
        "schoolsOverviewProvider", [](Ref ref) -> QCoro::Task<std::vector<statistics::SchoolOverview>> {
            const auto service = ref.watch(erpStatisticsServiceProvider);
            auto rows = co_await service->listSchoolsOverview();
            co_return rows ? std::move(*rows) : std::vector<statistics::SchoolOverview> {};
        });

const providers::FutureProvider<statistics::SchoolStats> schoolStatsProvider
    = providers::FutureProvider<statistics::SchoolStats>::autoDispose(
        "schoolStatsProvider", [](Ref ref) -> QCoro::Task<statistics::SchoolStats> {
            const auto service = ref.watch(erpStatisticsServiceProvider);
            const QString school = dashboardSchoolOf(ref.watch(auth::effectiveSchoolIdProvider));
            if (school.isEmpty()) {
                co_return statistics::SchoolStats::noSchoolSelected();
            }
            co_return dashboardValueOrThrow(co_await service->recomputeAndGetSchoolStats(school));
        });

const providers::FutureProvider<std::vector<ActivityItem>> platformActivityProvider
    = providers::FutureProvider<std::vector<ActivityItem>>::autoDispose(
        "platformActivityProvider", [](Ref ref) -> QCoro::Task<std::vector<ActivityItem>> {
            const auto store = ref.watch(saas::firebaseFirestoreInstanceProvider);
            auto items = co_await loadPlatformActivities(store, Clock::instance().now());
            co_return items ? std::move(*items) : std::vector<ActivityItem> {};
        });

const providers::FutureProvider<std::vector<ActivityItem>> schoolActivityProvider
    = providers::FutureProvider<std::vector<ActivityItem>>::autoDispose(
        "schoolActivityProvider", [](Ref ref) -> QCoro::Task<std::vector<ActivityItem>> {
            const auto store = ref.watch(saas::firebaseFirestoreInstanceProvider);
            const QString school = dashboardSchoolOf(ref.watch(auth::effectiveSchoolIdProvider));
            auto items = co_await loadSchoolActivities(store, school, Clock::instance().now());
            co_return items ? std::move(*items) : std::vector<ActivityItem> {};
        });

const providers::FutureProvider<std::vector<ClassCard>> schoolClassesOverviewProvider
    = providers::FutureProvider<std::vector<ClassCard>>::autoDispose(
        "schoolClassesOverviewProvider", [](Ref ref) -> QCoro::Task<std::vector<ClassCard>> {
            const auto store = ref.watch(saas::firebaseFirestoreInstanceProvider);
            const QString school = dashboardSchoolOf(ref.watch(auth::effectiveSchoolIdProvider));
            auto cards = co_await loadSchoolClassCards(store, school, Clock::instance().now());
            co_return cards ? std::move(*cards) : std::vector<ClassCard> {};
        });

const providers::Provider<std::shared_ptr<ExecutiveAnalyticsService>> executiveAnalyticsServiceProvider {
    "executiveAnalyticsServiceProvider", [](Ref &ref) {
        return std::make_shared<ExecutiveAnalyticsService>(ref.watch(saas::firebaseFirestoreInstanceProvider),
                                                           nullptr, dashboardKpiSnapshot);
    }};

const providers::Provider<std::optional<QString>> executiveSchoolIdProvider {
    "executiveSchoolIdProvider", [](Ref &ref) -> std::optional<QString> {
        const QString school = dashboardSchoolOf(ref.watch(auth::effectiveSchoolIdProvider));
        return school.isEmpty() ? std::nullopt : std::optional<QString>(school);
    }};

const providers::ProviderFamily<providers::FutureProvider<ExecutiveAnalyticsBundle>, QString> executiveAnalyticsProvider
    = providers::FutureProvider<ExecutiveAnalyticsBundle>::autoDisposeFamily<QString>(
        "executiveAnalyticsProvider", [](Ref ref, QString period) -> QCoro::Task<ExecutiveAnalyticsBundle> {
            const auto service = ref.watch(executiveAnalyticsServiceProvider);
            const QString school = ref.watch(executiveSchoolIdProvider).value_or(QString());
            co_return co_await service->load(period, school);
        });

} // namespace veltra::analytics
