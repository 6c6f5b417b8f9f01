#include "core/enterprise/audit_logger_providers.h"

#include "core/enterprise/audit_logger.h"
#include "veltra/platform/cloud_core.h"
#include "veltra/platform/document_store.h"

#include <stdexcept>

namespace veltra::enterprise {

const providers::Provider<std::shared_ptr<AuditLogger>> auditLoggerProvider {
    "auditLoggerProvider", [](providers::Ref &) {
        const auto core = platform::CloudCore::shared();
        const auto app = core ? core->app() : nullptr;
        if (!app) {
            throw std::runtime_error("unavailable: the cloud back end is not initialised");
        }
        return std::make_shared<AuditLogger>(app->documents());
    }};

const providers::ProviderFamily<providers::FutureProvider<std::vector<AuditLog>>, QString>
    auditLogsStreamProvider = providers::FutureProvider<std::vector<AuditLog>>::family<QString>(
        "auditLogsStreamProvider", [](providers::Ref ref, QString schoolId) -> QCoro::Task<std::vector<AuditLog>> {
            auto logger = ref.watch(auditLoggerProvider);
            auto logs = co_await logger->getLogs(std::move(schoolId));
            if (!logs) {
                throw std::runtime_error(logs.error().toString().toStdString());
            }
            std::vector<AuditLog> entries = *logs;
            co_return entries;
        });

} // namespace veltra::enterprise
