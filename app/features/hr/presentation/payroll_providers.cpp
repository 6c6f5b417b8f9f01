#include "features/hr/presentation/payroll_providers.h"

#include "core/enterprise/audit_logger.h"
#include "core/enterprise/audit_logger_providers.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "features/accounting/data/accounting_posting_service.h"
#include "core/session/auth_providers.h"
#include "features/hr/data/hr_local_cache.h"
#include "features/hr/data/payroll_repository_impl.h"
#include "features/hr/presentation/hr_providers.h"
#include "core/cloud/cloud_instance_providers.h"

#include <QDebug>

namespace veltra::hr {

std::shared_ptr<HrLocalCache> sharedHrLocalCache()
{
    auto &bootstrap = hybrid::HybridOfflineBootstrap::instance();
    if (!bootstrap.isInitialized()) {
        return nullptr;
    }
    return std::make_shared<HrLocalCache>(bootstrap.localDb(), bootstrap.syncQueue());
}

const providers::Provider<std::shared_ptr<PayrollRepository>> payrollRepositoryProvider {
    "payrollRepositoryProvider", [](providers::Ref &ref) -> std::shared_ptr<PayrollRepository> {
        PayrollRepositoryCollaborators c;
        c.documents = ref.watch(saas::firebaseFirestoreInstanceProvider);
        c.hr = ref.watch(hrRepositoryProvider);
        try {
            c.auditLogger = ref.watch(enterprise::auditLoggerProvider);
        } catch (const std::exception &error) {
            qWarning().noquote() << QStringLiteral("[PayrollRepository] no audit logger: ") + QString::fromUtf8(error.what());
        }
        // The posting service lives for the whole run.
        c.ledger = std::shared_ptr<accounting::LedgerPosting>(&accounting::AccountingPostingService::instance(),
                                                              [](accounting::LedgerPosting *) {});
        const auto actor = resolveHrActor(ref.watch(auth::authProvider), ref.watch(auth::effectiveSchoolIdProvider));
        c.actor = [actor] { return actor; };
        c.cache = sharedHrLocalCache();
        return std::make_shared<PayrollRepositoryImpl>(std::move(c));
    }};

} // namespace veltra::hr
