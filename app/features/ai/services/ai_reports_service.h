#pragma once

#include "features/ai/services/ai_provider_registry.h"
#include "features/ai/services/ai_services_fwd.h"
#include "veltra/foundation/failure.h"
#include "veltra/foundation/json.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace veltra::ai {

enum class AiReportType { attendance, performance, fees, transport, inventory, admissions, hr, payroll };

struct AiReportTypeX
{
    static QString name(AiReportType type);
    static QString title(AiReportType type);
    static QString focus(AiReportType type);
    static const std::vector<AiReportType> &all();
};

// Writes one executive report with the school's language model from the figures it is given, or else from
// the school's own figures for the report's area, within the school's daily request limit. It never writes a
// report of its own: no figures, no configured model, a refused limit, a failed call or an empty answer end
// in a failure.
class AiReportsService
{
public:
    // The school's figures for a report (label and value text, in order); none when the school has none.
    using FiguresSource
        = std::function<QCoro::Task<std::vector<std::pair<QString, QString>>>(AiReportType type, QString schoolId)>;

    AiReportsService(std::shared_ptr<AiSettingsRepository> settings, std::shared_ptr<AiPromptRepository> prompts,
                     std::shared_ptr<AiUsageAnalyticsService> usage, std::shared_ptr<AiQuotaService> quota,
                     AiProviderFactories factories, std::shared_ptr<platform::Preferences> preferences,
                     FiguresSource figures);

    // `metrics`: an object of figures (key and value); empty: the school's own.
    QCoro::Task<Result<QString>> generateReport(AiReportType type, QString period, Json metrics, auth::AppUser user);

    static QString userTurnFor(AiReportType type, const QString &period, const QString &metricsText);

    struct Parts;

private:
    std::shared_ptr<Parts> m_parts;
};

} // namespace veltra::ai
