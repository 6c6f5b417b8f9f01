#include "features/fees/presentation/fee_providers.h"
#include "veltra/foundation/clock.h"

#include "core/enterprise/audit_logger.h"
#include "core/enterprise/audit_logger_providers.h"
#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/sync/sync_manager.h"
#include "features/accounting/data/accounting_posting_service.h"
#include "core/session/auth_providers.h"
#include "features/fees/data/fee_collection_service.h"
#include "features/fees/data/fee_repository_impl.h"
#include "features/fees/data/hybrid_fee_repository.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/structure/domain/structure_records.h"
#include "features/structure/presentation/structure_providers.h"
#include "veltra/foundation/async_utils.h"

#include <QDebug>

namespace veltra::fees {

namespace {

QString feeRoleName(auth::UserRole role)
{
    static const char *const kNames[] = {"superAdmin",       "schoolAdmin",      "campusAdmin", "principal",
                                         "vicePrincipal",    "teacher",          "classTeacher", "accountant",
                                         "librarian",        "receptionist",     "transportManager",
                                         "inventoryManager", "hrManager",        "parent",      "student"};
    const auto index = size_t(role);
    return index < std::size(kNames) ? QString::fromLatin1(kNames[index]) : QString();
}

std::shared_ptr<accounting::LedgerPosting> feePosting()
{
    return std::shared_ptr<accounting::LedgerPosting>(&accounting::AccountingPostingService::instance(),
                                                      [](accounting::LedgerPosting *) {});
}

struct FeeStack
{
    std::shared_ptr<FeeRepositoryImpl> cloud;
    std::shared_ptr<HybridFeeRepository> local;
};

FeeStack feeStack(providers::Ref &ref)
{
    const auto actor = resolveFeeActor(ref.watch(auth::authProvider), ref.watch(auth::effectiveSchoolIdProvider));
    FeeRepositoryImpl::Collaborators c;
    c.documents = ref.watch(saas::firebaseFirestoreInstanceProvider);
    c.ledger = feePosting();
    c.actor = [actor] { return actor; };
    FeeStack stack;
    stack.cloud = std::make_shared<FeeRepositoryImpl>(std::move(c));
    auto &bootstrap = hybrid::HybridOfflineBootstrap::instance();
    if (bootstrap.isInitialized()) {
        HybridFeeRepository::Collaborators h;
        h.cloud = stack.cloud;
        h.localDb = bootstrap.localDb();
        h.connectivity = bootstrap.connectivity();
        h.queue = bootstrap.syncQueue();
        h.cache = bootstrap.cache();
        auto manager = bootstrap.syncManager();
        h.syncInBackground = [manager](QString schoolId) {
            if (manager) {
                fireAndForget(manager->syncAll(false, schoolId), QStringLiteral("FeeSync"));
            }
        };
        stack.local = std::make_shared<HybridFeeRepository>(std::move(h));
    }
    return stack;
}

} // namespace

std::optional<FeeActor> resolveFeeActor(const auth::AuthState &state, const std::optional<QString> &effectiveSchoolId)
{
    const auth::AppUser *user = state.userOrNull();
    if (!user) {
        return std::nullopt;
    }
    FeeActor actor;
    actor.uid = user->uid;
    actor.role = feeRoleName(user->role);
    actor.schoolId = effectiveSchoolId.value_or(user->schoolId.value_or(QString()));
    actor.canView = user->hasPermission(auth::AppPermission::feesView);
    actor.canCollect = user->hasPermission(auth::AppPermission::feesCollect);
    actor.canManage = user->hasPermission(auth::AppPermission::feesManage);
    actor.canViewOwn = user->hasPermission(auth::AppPermission::feesViewOwn);
    return actor;
}

QString feeDefaultAcademicYear(const std::vector<structure::AcademicYear> &years, const QDate &today)
{
    const auto current = structure::currentAcademicYear(years, today);
    return current ? current->name : QString();
}

const providers::Provider<std::shared_ptr<FeeRepository>> feeRepositoryProvider {
    "feeRepositoryProvider", [](providers::Ref &ref) -> std::shared_ptr<FeeRepository> {
        FeeStack stack = feeStack(ref);
        if (stack.local) {
            return stack.local;
        }
        return stack.cloud;
    }};

const providers::Provider<std::shared_ptr<FeeCollectionService>> feeCollectionServiceProvider {
    "feeCollectionServiceProvider", [](providers::Ref &ref) -> std::shared_ptr<FeeCollectionService> {
        const auto actor = resolveFeeActor(ref.watch(auth::authProvider), ref.watch(auth::effectiveSchoolIdProvider));
        FeeCollectionService::Collaborators c;
        c.documents = ref.watch(saas::firebaseFirestoreInstanceProvider);
        c.local = feeStack(ref).local;
        c.ledger = feePosting();
        c.actor = [actor] { return actor; };
        try {
            c.audit = ref.watch(enterprise::auditLoggerProvider);
        } catch (const std::exception &error) {
            qWarning().noquote() << QStringLiteral("Fees: no audit logger: ") + QString::fromUtf8(error.what());
        }
        auto &bootstrap = hybrid::HybridOfflineBootstrap::instance();
        if (bootstrap.isInitialized()) {
            auto connectivity = bootstrap.connectivity();
            c.online = [connectivity] { return !connectivity || connectivity->isOnline(); };
        }
        return std::make_shared<FeeCollectionService>(std::move(c));
    }};

const providers::FutureProvider<QString> feeAcademicYearProvider {
    "feeAcademicYearProvider", [](providers::Ref ref) -> QCoro::Task<QString> {
        auto years = ref.watch(structure::academicYearListProvider.future());
        co_return feeDefaultAcademicYear(co_await years, Clock::instance().now().date());
    }};

const providers::StateProvider<QString> feeChosenAcademicYearProvider {
    "feeChosenAcademicYearProvider", [](providers::Ref &ref) -> QString {
        (void)ref.watch(auth::authProvider);
        return QString();
    }};

} // namespace veltra::fees
