#include "features/fees/presentation/fee_providers.h"
#include "veltra/foundation/clock.h"

#include "core/enterprise/audit_logger.h"
#include "core/enterprise/audit_logger_providers.h"
#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/sync/sync_manager.h"
#include "core/sync/synced_table_provider.h"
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

// The container a change is counted in; gone with the container.
struct FeeChangeRelay
{
    providers::ProviderContainer *container = nullptr;
};

const providers::Provider<std::shared_ptr<FeeChangeRelay>> feeChangeRelayProvider {
    "feeChangeRelayProvider", [](providers::Ref &ref) {
        auto relay = std::make_shared<FeeChangeRelay>();
        relay->container = &ref.container();
        return relay;
    }};

std::function<void(QString)> feeChangedCallback(std::weak_ptr<FeeChangeRelay> relay)
{
    return [relay](QString) {
        if (const auto alive = relay.lock(); alive && alive->container) {
            noteFeeRecordsChanged(*alive->container);
        }
    };
}

// The school of the signed-in user as the fee screens read it; none when nobody is signed in.
std::optional<QString> feeReadSchool(providers::Ref &ref)
{
    const auto actor = resolveFeeActor(ref.watch(auth::authProvider), ref.watch(auth::effectiveSchoolIdProvider));
    if (!actor || actor->schoolId.isEmpty()) {
        return std::nullopt;
    }
    return actor->schoolId;
}

// What every read provider is read again after: a change made here, or a synchronisation run that wrote the
// local fee table.
void feeWatchChanges(providers::Ref &ref)
{
    (void)ref.watch(feeRecordsRevisionProvider);
    (void)ref.watch(sync::syncedTableProvider(database::LocalEntityType::fee));
}

// The year of a key: the key itself, else the school's current session.
QCoro::Task<QString> feeKeyYear(providers::Ref ref, QString key)
{
    if (!key.trimmed().isEmpty()) {
        co_return key.trimmed();
    }
    auto current = ref.watch(feeAcademicYearProvider.future());
    co_return co_await current;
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
        c.changed = feeChangedCallback(ref.watch(feeChangeRelayProvider));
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

const providers::StateProvider<quint64> feeRecordsRevisionProvider {
    "feeRecordsRevisionProvider", [](providers::Ref &) -> quint64 { return 0; }};

void noteFeeRecordsChanged(providers::ProviderContainer &container)
{
    container.read(feeRecordsRevisionProvider.notifier()).update([](quint64 changes) { return changes + 1; });
}

std::function<void(QString)> feeRecordsChangedNotifier(providers::ProviderContainer &container)
{
    return feeChangedCallback(container.read(feeChangeRelayProvider));
}

const providers::ProviderFamily<providers::FutureProvider<std::optional<FeeDashboardMetrics>>, QString>
    feeDashboardMetricsProvider = providers::FutureProvider<std::optional<FeeDashboardMetrics>>::autoDisposeFamily<QString>(
        "feeDashboardMetricsProvider",
        [](providers::Ref ref, QString key) -> QCoro::Task<std::optional<FeeDashboardMetrics>> {
            feeWatchChanges(ref);
            const auto school = feeReadSchool(ref);
            auto repository = ref.watch(feeRepositoryProvider);
            if (!school) {
                co_return std::nullopt;
            }
            const QString year = co_await feeKeyYear(ref, key);
            if (year.isEmpty()) {
                co_return std::nullopt;
            }
            co_return providers::valueOrThrow(co_await repository->getDashboardMetrics(*school, year));
        });

const providers::ProviderFamily<providers::FutureProvider<std::vector<FeeStructure>>, QString> feeStructuresProvider
    = providers::FutureProvider<std::vector<FeeStructure>>::autoDisposeFamily<QString>(
        "feeStructuresProvider", [](providers::Ref ref, QString key) -> QCoro::Task<std::vector<FeeStructure>> {
            feeWatchChanges(ref);
            const auto school = feeReadSchool(ref);
            auto repository = ref.watch(feeRepositoryProvider);
            if (!school) {
                co_return std::vector<FeeStructure> {};
            }
            const QString year = co_await feeKeyYear(ref, key);
            if (year.isEmpty()) {
                co_return std::vector<FeeStructure> {};
            }
            co_return providers::valueOrThrow(co_await repository->getFeeStructures(*school, year));
        });

const providers::ProviderFamily<providers::FutureProvider<std::vector<FeeLedger>>, QString> studentLedgersProvider
    = providers::FutureProvider<std::vector<FeeLedger>>::autoDisposeFamily<QString>(
        "studentLedgersProvider", [](providers::Ref ref, QString key) -> QCoro::Task<std::vector<FeeLedger>> {
            feeWatchChanges(ref);
            const auto school = feeReadSchool(ref);
            auto repository = ref.watch(feeRepositoryProvider);
            if (!school) {
                co_return std::vector<FeeLedger> {};
            }
            const QString year = co_await feeKeyYear(ref, key);
            if (year.isEmpty()) {
                co_return std::vector<FeeLedger> {};
            }
            co_return providers::valueOrThrow(co_await repository->getStudentLedgers(*school, year));
        });

const providers::ProviderFamily<providers::FutureProvider<std::optional<FeeLedger>>, std::pair<QString, QString>>
    studentFeeLedgerProvider
    = providers::FutureProvider<std::optional<FeeLedger>>::autoDisposeFamily<std::pair<QString, QString>>(
        "studentFeeLedgerProvider",
        [](providers::Ref ref, std::pair<QString, QString> key) -> QCoro::Task<std::optional<FeeLedger>> {
            feeWatchChanges(ref);
            const auto school = feeReadSchool(ref);
            auto repository = ref.watch(feeRepositoryProvider);
            if (!school || key.first.isEmpty()) {
                co_return std::nullopt;
            }
            const QString year = co_await feeKeyYear(ref, key.second);
            if (year.isEmpty()) {
                co_return std::nullopt;
            }
            co_return providers::valueOrThrow(co_await repository->getLedgerForStudent(*school, key.first, year));
        });

const providers::ProviderFamily<providers::FutureProvider<std::vector<FeePayment>>, QString> feePaymentsProvider
    = providers::FutureProvider<std::vector<FeePayment>>::autoDisposeFamily<QString>(
        "feePaymentsProvider", [](providers::Ref ref, QString ledgerId) -> QCoro::Task<std::vector<FeePayment>> {
            feeWatchChanges(ref);
            const auto school = feeReadSchool(ref);
            auto repository = ref.watch(feeRepositoryProvider);
            if (!school || ledgerId.isEmpty()) {
                co_return std::vector<FeePayment> {};
            }
            co_return providers::valueOrThrow(co_await repository->getPayments(*school, ledgerId));
        });

const providers::StateProvider<QString> feeChosenAcademicYearProvider {
    "feeChosenAcademicYearProvider", [](providers::Ref &ref) -> QString {
        (void)ref.watch(auth::authProvider);
        return QString();
    }};

} // namespace veltra::fees
