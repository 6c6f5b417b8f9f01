#include "features/communications/presentation/communication_providers.h"

#include "core/session/role_names.h"
#include "core/database/local_database.h"
#include "core/enterprise/audit_logger_providers.h"
#include "core/services/communication/campaign_repository.h"
#include "core/services/communication/communication_config_repository.h"
#include "core/services/communication/communication_providers.h"
#include "core/services/communication/communication_queue_service.h"
#include "core/services/communication/smart_notification_service.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/session/auth_providers.h"
#include "features/communications/data/communication_platform_service.h"
#include "features/communications/data/communication_repository_impl.h"
#include "features/notifications/presentation/notification_providers.h"
#include "core/cloud/cloud_instance_providers.h"

#include <QDebug>

namespace veltra::communications {

std::optional<CommunicationActor> resolveCommunicationActor(const auth::AuthState &state,
                                                            const std::optional<QString> &effectiveSchoolId)
{
    const auth::AppUser *user = state.userOrNull();
    if (!user) {
        return std::nullopt;
    }
    CommunicationActor actor;
    actor.uid = user->uid;
    actor.role = auth::userRoleEnumName(user->role);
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

const providers::StreamProvider<QList<communication::QueuedMessage>> communicationQueueProvider {
    "communicationQueueProvider", [](providers::Ref &ref) {
        const std::optional<QString> school = ref.watch(auth::effectiveSchoolIdProvider);
        return ref.watch(communication::communicationQueueServiceProvider)->watchQueue(school);
    }};

const providers::StreamProvider<communication::CommunicationConfig> communicationConfigProvider {
    "communicationConfigProvider", [](providers::Ref &ref) {
        const std::optional<QString> school = ref.watch(auth::effectiveSchoolIdProvider);
        return ref.watch(communication::communicationConfigRepositoryProvider)->watchConfig(school);
    }};

const providers::FutureProvider<QList<communication::MessageTemplate>> messageTemplatesProvider =
    providers::FutureProvider<QList<communication::MessageTemplate>>::autoDispose(
        "messageTemplatesProvider", [](providers::Ref ref) -> QCoro::Task<QList<communication::MessageTemplate>> {
            const std::optional<QString> school = ref.watch(auth::effectiveSchoolIdProvider);
            const auto repository = ref.watch(communication::communicationConfigRepositoryProvider);
            co_return co_await repository->getTemplates(school);
        });

const providers::Provider<std::shared_ptr<communication::CampaignRepository>> campaignRepositoryProvider {
    "campaignRepositoryProvider", [](providers::Ref &ref) {
        const auto actor = resolveCommunicationActor(ref.watch(auth::authProvider), ref.watch(auth::effectiveSchoolIdProvider));
        std::optional<communication::CampaignActor> campaignActor;
        if (actor) {
            campaignActor = communication::CampaignActor {actor->uid, actor->schoolId, actor->canManage,
                                                          actor->reachesEverySchool};
        }
        return std::make_shared<communication::CampaignRepository>(
            ref.watch(saas::firebaseFirestoreInstanceProvider),
            ref.watch(communication::communicationQueueServiceProvider), [campaignActor] { return campaignActor; });
    }};

const providers::Provider<std::shared_ptr<communication::SmartNotificationService>> smartNotificationServiceProvider {
    "smartNotificationServiceProvider", [](providers::Ref &ref) {
        return std::make_shared<communication::SmartNotificationService>(
            ref.watch(saas::firebaseFirestoreInstanceProvider),
            ref.watch(communication::communicationQueueServiceProvider));
    }};

const providers::FutureProvider<QList<Notice>> visibleNoticeListProvider =
    providers::FutureProvider<QList<Notice>>::autoDispose(
        "visibleNoticeListProvider", [](providers::Ref ref) -> QCoro::Task<QList<Notice>> {
            const auto service = ref.watch(communicationPlatformServiceProvider);
            co_return providers::valueOrThrow(co_await service->listVisibleNotices());
        });

const providers::StreamProvider<QList<communication::CommunicationCampaign>> communicationCampaignsProvider =
    providers::StreamProvider<QList<communication::CommunicationCampaign>>::autoDispose(
        "communicationCampaignsProvider", [](providers::Ref &ref) {
            std::optional<QString> school = ref.watch(auth::effectiveSchoolIdProvider);
            if (!school || school->trimmed().isEmpty()) {
                const auth::AuthState state = ref.watch(auth::authProvider);
                const auth::AppUser *user = state.userOrNull();
                school = user ? user->schoolId : std::nullopt;
            }
            return ref.watch(campaignRepositoryProvider)->watch(school);
        });

} // namespace veltra::communications
