#pragma once

#include "core/providers/provider.h"
#include "features/ai/services/ai_reports_service.h"

#include <memory>
#include <utility>
#include <vector>

namespace veltra::analytics {
struct ExecutiveAnalyticsBundle;
}

namespace veltra::ai {

// The figures of a report's area in one school's executive bundle ("overview.students: 120", ...): only
// figures that have a value; none for a school without figures there.
std::vector<std::pair<QString, QString>> aiReportFigures(const analytics::ExecutiveAnalyticsBundle &bundle, AiReportType type);

// The reports service over the checked document store, fed with the school's monthly executive figures.
extern const providers::Provider<std::shared_ptr<AiReportsService>> aiReportsServiceProvider;

} // namespace veltra::ai
