#pragma once

#include "core/providers/future_provider.h"
#include "core/providers/provider.h"

#include <QString>

#include <memory>
#include <vector>

namespace veltra::enterprise {

class AuditLogger;
struct AuditLog;

// The shared audit logger over the default cloud app's checked document store, bound to the program's
// access control (entries carry the signed-in account). Fails ("unavailable") while the back end is not
// initialised.
extern const providers::Provider<std::shared_ptr<AuditLogger>> auditLoggerProvider;
// A school's latest audit entries, keyed by school id; a failed query is the provider's error.
extern const providers::ProviderFamily<providers::FutureProvider<std::vector<AuditLog>>, QString>
    auditLogsStreamProvider;

} // namespace veltra::enterprise
