#pragma once

#include "core/providers/future_provider.h"
#include "core/providers/provider.h"
#include "core/providers/state_provider.h"
#include "features/reports/data/report_repository_impl.h"

#include <QString>

#include <memory>

namespace veltra::platform {
class DocumentStore;
}
namespace veltra::enterprise {
class AuditLogger;
}

// What the report screens stand on: the current school, the checked cloud store, the branding name, the
// export service and the audit trail.
namespace veltra::reports {

class ExportService;

// The school the screens work on: the session's effective school, else the signed-in user's; empty when
// there is none (or nobody is signed in).
extern const providers::Provider<QString> reportsSchoolIdProvider;
extern const providers::Provider<std::shared_ptr<platform::DocumentStore>> reportsCloudProvider;
extern const providers::Provider<std::shared_ptr<ReportRepositoryImpl>> reportRepositoryProvider;
// What the report list asks for; all defaults at first.
extern const providers::StateProvider<ReportQueryParams> reportQueryParamsProvider;
// The school's summaries, newest first; a failed read is the provider's error.
extern const providers::FutureProvider<std::vector<ReportSummary>> reportListProvider;
// The dashboard's two figures; a failed read is the provider's error, never a made-up figure.
extern const providers::FutureProvider<ReportsAnalytics> analyticsProvider;
// The tenant's branding name (its display name, else its name); empty while there is none.
extern const providers::Provider<QString> reportsBrandingNameProvider;
// Exports into the user's documents folder; PDFs through the platform's printing.
extern const providers::Provider<std::shared_ptr<ExportService>> exportServiceProvider;
extern const providers::Provider<std::shared_ptr<enterprise::AuditLogger>> reportsAuditLoggerProvider;

} // namespace veltra::reports
