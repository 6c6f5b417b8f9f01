#include "features/ai/data/ai_report_figures.h"

#include "features/ai/services/ai_prompts.h"
#include "features/ai/services/ai_providers.h"
#include "features/ai/services/ai_settings_repository.h"
#include "features/ai/services/ai_usage.h"
#include "features/analytics/data/executive_analytics_service.h"
#include "features/analytics/domain/executive_analytics_bundle.h"
#include "features/analytics/presentation/dashboard_providers.h"
#include "core/session/auth_providers.h"
#include "veltra/foundation/number_text.h"

namespace veltra::ai {

using analytics::Figure;

std::vector<std::pair<QString, QString>> aiReportFigures(const analytics::ExecutiveAnalyticsBundle &bundle, AiReportType type)
{
    using Keys = std::vector<std::pair<const char *, std::vector<const char *>>>;
    Keys keys;
    switch (type) {
    case AiReportType::attendance:
        keys = {{"overview", {"students", "attendance_pct"}},
                {"daily", {"attendance_events"}},
                {"weekly", {"attendance_events"}},
                {"monthly", {"attendance_events"}}};
        break;
    case AiReportType::performance:
        keys = {{"academic", {"exam_count", "pass_pct", "fail_pct", "class_performance", "promotion_pct"}}};
        break;
    case AiReportType::fees:
        keys = {{"financial", {"fee_collection", "outstanding"}},
                {"daily", {"fee_collection"}},
                {"weekly", {"fee_collection"}},
                {"monthly", {"fee_collection"}}};
        break;
    case AiReportType::transport:
        keys = {{"transport", {"vehicles", "active_routes", "occupancy_pct", "maintenance_due", "assignments"}}};
        break;
    case AiReportType::inventory:
        keys = {{"inventory", {"assets", "low_stock", "maintenance_items", "warranty_expiring", "purchase_total"}}};
        break;
    case AiReportType::admissions:
        keys = {{"overview", {"admissions", "students"}}};
        break;
    case AiReportType::hr:
        keys = {{"hr", {"employees", "active_employees", "pending_leaves", "approved_leaves", "departments"}}};
        break;
    case AiReportType::payroll:
        keys = {{"hr", {"payroll_total", "employees", "active_employees"}}};
        break;
    }
    std::vector<std::pair<QString, QString>> out;
    for (const auto &[section, names] : keys) {
        const analytics::KpiMap *map = bundle.section(QString::fromLatin1(section));
        for (const char *name : names) {
            const Figure *figure = map ? map->find(QString::fromLatin1(name)) : nullptr;
            if (!figure || !figure->hasValue()) {
                continue;
            }
            QString text;
            switch (figure->kind) {
            case Figure::Kind::Count:
                text = QString::number(qint64(figure->number));
                break;
            case Figure::Kind::Amount:
                text = QString::fromUtf8("₹") + toFixedText(figure->number, 2);
                break;
            case Figure::Kind::Ratio:
                text = toFixedText(figure->number, 1);
                break;
            }
            out.emplace_back(QString::fromLatin1(section) + QLatin1Char('.') + QString::fromLatin1(name), text);
        }
    }
    return out;
}

const providers::Provider<std::shared_ptr<AiReportsService>> aiReportsServiceProvider {
    "aiReportsServiceProvider", [](providers::Ref &ref) {
        const std::shared_ptr<analytics::ExecutiveAnalyticsService> analytics
            = ref.watch(analytics::executiveAnalyticsServiceProvider);
        return std::make_shared<AiReportsService>(
            ref.watch(aiSettingsRepositoryProvider), ref.watch(aiPromptRepositoryProvider),
            ref.watch(aiUsageAnalyticsServiceProvider), ref.watch(aiQuotaServiceProvider),
            ref.watch(aiProviderFactoriesProvider), ref.watch(auth::authPreferencesProvider),
            [analytics](AiReportType type, QString schoolId) -> QCoro::Task<std::vector<std::pair<QString, QString>>> {
                const analytics::ExecutiveAnalyticsBundle bundle = co_await analytics->load(QStringLiteral("monthly"), schoolId);
                co_return aiReportFigures(bundle, type);
            });
    }};

} // namespace veltra::ai
