#include "features/communications/presentation/communication_providers.h"

#include "core/database/local_database.h"
#include "core/enterprise/audit_logger_providers.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "features/auth/presentation/auth_providers.h"
#include "features/communications/data/communication_platform_service.h"
#include "features/communications/data/communication_repository_impl.h"
#include "features/notifications/presentation/notification_providers.h"
#include "features/saas/data/cloud_instance_providers.h"

#include <QDebug>

namespace veltra::communications {

namespace {

QString communicationRoleName(auth::UserRole role)
{
    static const char *const kNames[] = {"superAdmin",       "schoolAdmin",      "campusAdmin", "principal",
                                         "vicePrincipal",    "teacher",          "classTeacher", "accountant",
                                         "librarian",        "receptionist",     "transportManager",
                                         "inventoryManager", "hrManager",        "parent",      "student"};
    const auto index = size_t(role);
    return index < std::size(kNames) ? QString::fromLatin1(kNames[index]) : QString();
}

} // namespace

std::optional<CommunicationActor> resolveCommunicationActor(const auth::AuthState &state,
                                                            const std::optional<QString> &effectiveSchoolId)
{
    const auth::AppUser *user = state.userOrNull();
    if (!user) {
        return std::nullopt;
    }
    CommunicationActor actor;
    actor.uid = user->uid;
    actor.role = communicationRoleName(user->role);
    actor.schoolId = effectiveSchoolId.value_or(user->schoolId.value_or(QString())).trimmed();
    actor.canManage = user->hasPermission(auth::AppPermission::communicationsManage);
    actor.reachesEverySchool = user->role == auth::UserRole::superAdmin && actor.schoolId.isEmpty();
    return actor;
}

const providers::Provider<std::shared_ptr<CommunicationRepository>> communicationRepositoryProvider {
    "communicationRepositoryProvider", [](providers::Ref &ref) -> std::shared_ptr<CommunicationRepository> {
        const auto actor = resolveCommunicationActor(ref.watch(auth::authProvider), ref.watch(auth::effectiveSchoolIdProvider));
        NoticeScope scope;
        if (actor) {
            scope.schoolId = actor->schoolId;
            scope.allSchools = actor->reachesEverySchool;
            scope.uid = actor->uid;
        }
        return std::make_shared<CommunicationRepositoryImpl>(ref.watch(saas::firebaseFirestoreInstanceProvider), scope);
    }};

const providers::StateProvider<CommunicationQueryParams> communicationQueryParamsProvider {
    "communicationQueryParamsProvider", [](providers::Ref &) { return CommunicationQueryParams {}; }};

const providers::FutureProvider<QList<Notice>> noticeListProvider {
    "noticeListProvider", [](providers::Ref ref) -> QCoro::Task<QList<Notice>> {
        const CommunicationQueryParams params = ref.watch(communicationQueryParamsProvider);
        const auto repository = ref.watch(communicationRepositoryProvider);
        co_return providers::valueOrThrow(co_await repository->getNotices(params));
    }};

const providers::Provider<std::shared_ptr<CommunicationPlatformService>> communicationPlatformServiceProvider {
    "communicationPlatformServiceProvider", [](providers::Ref &ref) -> std::shared_ptr<CommunicationPlatformService> {
        CommunicationPlatformDeps deps;
        deps.documents = ref.watch(saas::firebaseFirestoreInstanceProvider);
        deps.notices = ref.watch(communicationRepositoryProvider);
        deps.notifications = ref.watch(notifications::notificationsRepositoryProvider);
        try {
            deps.audit = ref.watch(enterprise::auditLoggerProvider);
        } catch (const std::exception &error) {
            qWarning().noquote() << QStringLiteral("Notices: no audit logger: ") + QString::fromUtf8(error.what());
        }
        try {
            auto &bootstrap = hybrid::HybridOfflineBootstrap::instance();
            if (bootstrap.isInitialized()) {
                deps.localDb = bootstrap.localDb();
            }
        } catch (const std::exception &) {
            deps.localDb = nullptr;
        }
        const auto actor = resolveCommunicationActor(ref.watch(auth::authProvider), ref.watch(auth::effectiveSchoolIdProvider));
        deps.actor = [actor] { return actor; };
        return std::make_shared<CommunicationPlatformService>(std::move(deps));
    }};

} // namespace veltra::communications
