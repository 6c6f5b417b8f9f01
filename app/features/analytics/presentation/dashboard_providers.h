#pragma once

#include "core/providers/future_provider.h"
#include "core/providers/provider.h"
#include "core/services/statistics/erp_statistics.h"
#include "features/analytics/data/dashboard_data.h"
#include "features/analytics/domain/executive_analytics_bundle.h"

#include <memory>
#include <optional>
#include <vector>

namespace veltra::statistics {
class ErpStatisticsService;
}

namespace veltra::analytics {

class ExecutiveAnalyticsService;

// The statistics service over the application's checked document store.
extern const providers::Provider<std::shared_ptr<statistics::ErpStatisticsService>> erpStatisticsServiceProvider;

// The dashboards' data. The statistics providers end in an error (the failure's text) when the figures
// could not be counted, so a dashboard says so instead of showing zeros; the others turn failures into
// their empty value. Without a school in scope the school providers read nothing: "No School Selected"
// statistics, no activities, no class cards.
extern const providers::FutureProvider<statistics::PlatformStats> platformStatsProvider;
extern const providers::FutureProvider<std::vector<statistics::SchoolOverview>> schoolsOverviewProvider;
extern const providers::FutureProvider<statistics::SchoolStats> schoolStatsProvider;
extern const providers::FutureProvider<std::vector<ActivityItem>> platformActivityProvider;
extern const providers::FutureProvider<std::vector<ActivityItem>> schoolActivityProvider;
extern const providers::FutureProvider<std::vector<ClassCard>> schoolClassesOverviewProvider;

// The executive figures: the service (with the reporting KPI snapshot once the reporting layer runs), the
// school in scope (none without one) and the bundle per period text.
extern const providers::Provider<std::shared_ptr<ExecutiveAnalyticsService>> executiveAnalyticsServiceProvider;
extern const providers::Provider<std::optional<QString>> executiveSchoolIdProvider;
extern const providers::ProviderFamily<providers::FutureProvider<ExecutiveAnalyticsBundle>, QString>
    executiveAnalyticsProvider;

} // namespace veltra::analytics
