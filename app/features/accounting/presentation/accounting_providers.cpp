#include "features/accounting/presentation/accounting_providers.h"

#include "core/enterprise/audit_logger.h"
#include "core/enterprise/audit_logger_providers.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "features/accounting/data/accounting_local_cache.h"
#include "features/accounting/data/accounting_repository_impl.h"
#include "features/auth/presentation/auth_providers.h"
#include "features/saas/data/cloud_instance_providers.h"

#include <QDebug>

namespace veltra::accounting {

namespace {

QString accountingRoleName(auth::UserRole role)
{
    static const char *const kNames[] = {"superAdmin",       "schoolAdmin",      "campusAdmin", "principal",
                                         "vicePrincipal",    "teacher",          "classTeacher", "accountant",
                                         "librarian",        "receptionist",     "transportManager",
                                         "inventoryManager", "hrManager",        "parent",      "student"};
    const auto index = size_t(role);
    return index < std::size(kNames) ? QString::fromLatin1(kNames[index]) : QString();
}

} // namespace

std::optional<AccountingActor> resolveAccountingActor(const auth::AuthState &state,
                                                      const std::optional<QString> &effectiveSchoolId)
{
    const auth::AppUser *user = state.userOrNull();
    if (!user) {
        return std::nullopt;
    }
    AccountingActor actor;
    actor.uid = user->uid;
    actor.role = accountingRoleName(user->role);
    actor.schoolId = effectiveSchoolId.value_or(user->schoolId.value_or(QString()));
    actor.canView = user->hasPermission(auth::AppPermission::accountingView);
    actor.canManage = user->hasPermission(auth::AppPermission::accountingManage);
    return actor;
}

const providers::Provider<std::shared_ptr<AccountingRepository>> accountingRepositoryProvider {
    "accountingRepositoryProvider", [](providers::Ref &ref) -> std::shared_ptr<AccountingRepository> {
        AccountingRepositoryCollaborators c;
        c.documents = ref.watch(saas::firebaseFirestoreInstanceProvider);
        auto &bootstrap = hybrid::HybridOfflineBootstrap::instance();
        if (bootstrap.isInitialized()) {
            c.localCache = std::make_shared<AccountingLocalCache>(bootstrap.localDb(), bootstrap.syncQueue());
        }
        try {
            c.auditLogger = ref.watch(enterprise::auditLoggerProvider);
        } catch (const std::exception &error) {
            qWarning().noquote() << QStringLiteral("Ledger: no audit logger: ") + QString::fromUtf8(error.what());
        }
        const auto actor = resolveAccountingActor(ref.watch(auth::authProvider), ref.watch(auth::effectiveSchoolIdProvider));
        c.actor = [actor] { return actor; };
        return std::make_shared<AccountingRepositoryImpl>(std::move(c));
    }};

} // namespace veltra::accounting
