/*
 * Builds two providers: one makes the audit logger over the default cloud app, the other reads a
 * school's entries through it. Each turns a failure into a thrown std::runtime_error, so callers
 * see exceptions rather than result values.
 */
#include "core/enterprise/audit_logger_providers.h"

#include "core/enterprise/audit_logger.h"
#include "veltra/platform/access_control.h"
#include "veltra/platform/authorized_services.h"
#include "veltra/platform/cloud_core.h"

#include <stdexcept>

namespace veltra::enterprise {

const providers::Provider<std::shared_ptr<AuditLogger>> auditLoggerProvider {
    "auditLoggerProvider", [](providers::Ref &) {
        const auto core = platform::CloudCore::shared();
        // Both the core and its default app must exist before a store over that app is requested.
        if (!core || !core->appNames().contains(QString::fromLatin1(platform::CloudCore::kDefaultAppName))) {
            throw std::runtime_error("unavailable: the cloud back end is not initialised");
        }
        // The checked store of the signed-in account; entries are stamped with that account.
        const auto access = platform::AccessControl::shared();
        // The store and the logger share one access object, so the account that is checked is also
        // the account that is stamped.
        return std::make_shared<AuditLogger>(platform::AuthorizedDocumentStore::defaultApp(access), access);
    }};

const providers::ProviderFamily<providers::FutureProvider<std::vector<AuditLog>>, QString>
    auditLogsStreamProvider = providers::FutureProvider<std::vector<AuditLog>>::family<QString>(
        "auditLogsStreamProvider", [](providers::Ref ref, QString schoolId) -> QCoro::Task<std::vector<AuditLog>> {
            // The local shared pointer keeps the logger alive while the query is suspended.
            auto logger = ref.watch(auditLoggerProvider);
            auto logs = co_await logger->getLogs(std::move(schoolId));
            if (!logs) {
                throw std::runtime_error(logs.error().toString().toStdString());
            }
            std::vector<AuditLog> entries = *logs;
            co_return entries;
        });

} // namespace veltra::enterprise
