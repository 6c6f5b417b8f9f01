#pragma once

#include "core/providers/provider.h"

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
class ReportRepositoryImpl;

// The school the screens work on: the session's effective school, else the signed-in user's; empty when
// there is none (or nobody is signed in).
extern const providers::Provider<QString> reportsSchoolIdProvider;
extern const providers::Provider<std::shared_ptr<platform::DocumentStore>> reportsCloudProvider;
extern const providers::Provider<std::shared_ptr<ReportRepositoryImpl>> reportRepositoryProvider;
// The tenant's branding name (its display name, else its name); empty while there is none.
extern const providers::Provider<QString> reportsBrandingNameProvider;
// Exports into the user's documents folder; PDFs through the platform's printing.
extern const providers::Provider<std::shared_ptr<ExportService>> exportServiceProvider;
extern const providers::Provider<std::shared_ptr<enterprise::AuditLogger>> reportsAuditLoggerProvider;

} // namespace veltra::reports
