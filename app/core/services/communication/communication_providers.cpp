#include "core/services/communication/communication_providers.h"

#include "core/services/communication/channel_services.h"
#include "core/services/communication/communication_config_repository.h"
#include "core/services/communication/communication_log_repository.h"
#include "core/services/communication/communication_queue_service.h"
#include "core/services/communication/push_topic_sender.h"
#include "core/services/communication/fcm_service_impl.h"
#include "core/services/communication/fcm_service_provider.h"
#include "core/services/communication/mail_outbox.h"
#include "core/services/communication/notification_backend_client.h"
#include "core/services/communication/smtp_mailer.h"
#include "core/services/communication/whatsapp_cloud_client.h"
#include "core/services/communication/providers/communication_channel_provider.h"
#include "core/cloud/cloud_instance_providers.h"
#include "veltra/foundation/deployment_settings.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/access_control.h"
#include "veltra/platform/identity.h"
#include "veltra/platform/push_hub.h"
#include "veltra/platform/remote_backend.h"

#include <QNetworkAccessManager>

namespace veltra::communication {

using providers::Ref;

const providers::Provider<std::shared_ptr<platform::Preferences>> communicationSecretsPreferencesProvider {
    "communicationSecretsPreferencesProvider", [](Ref &) { return std::shared_ptr<platform::Preferences>(); }};

namespace {

ChannelServiceDeps commsChannelDeps(Ref &ref)
{
    ChannelServiceDeps deps {ref.watch(communicationConfigRepositoryProvider),
                             ref.watch(communicationLogRepositoryProvider),
                             ref.watch(notificationBackendClientProvider)};
    auto *network = new QNetworkAccessManager;
    deps.whatsappCloud = std::shared_ptr<WhatsAppCloudClient>(new WhatsAppCloudClient(network),
                                                              [network](WhatsAppCloudClient *client) {
                                                                  delete client;
                                                                  network->deleteLater();
                                                              });
    deps.smtp = std::make_shared<SmtpMailer>();
    deps.preferences = ref.watch(communicationSecretsPreferencesProvider);
    // A school's own credentials are read only on the programs of that school's approved accounts.
    deps.ownSchool = []() -> QCoro::Task<std::optional<QString>> {
        const auto access = platform::AccessControl::shared();
        if (!access) {
            co_return std::nullopt;
        }
        const platform::AccessSubject subject = co_await access->subject();
        const QString school = subject.schoolId.trimmed();
        if (!subject.approved || subject.isOperator() || school.isEmpty()) {
            co_return std::nullopt;
        }
        co_return school;
    };
    return deps;
}

} // namespace

const providers::Provider<std::shared_ptr<platform::PushMessaging>> pushMessagingProvider {
    "pushMessagingProvider", [](Ref &) { return std::shared_ptr<platform::PushMessaging>(); }};

const providers::Provider<std::shared_ptr<FcmService>> fcmServiceProvider {
    "fcmServiceProvider", [](Ref &ref) -> std::shared_ptr<FcmService> {
        FcmServiceDeps deps;
        deps.messaging = ref.watch(pushMessagingProvider);
        if (!deps.messaging) {
            return nullptr;
        }
        // Without an initialised cloud app (or an identity service) the service still exists: its set-up then
        // returns at once and it sees nobody signed in.
        try {
            deps.documents = ref.watch(saas::firebaseFirestoreInstanceProvider);
            deps.config = ref.watch(communicationConfigRepositoryProvider);
            deps.logs = ref.watch(communicationLogRepositoryProvider);
        } catch (...) {
            deps.documents = nullptr;
        }
        try {
            deps.identity = ref.watch(saas::firebaseAuthInstanceProvider);
        } catch (...) {
            deps.identity = nullptr;
        }
        return std::make_shared<FcmServiceImpl>(std::move(deps));
    }};

const providers::Provider<std::shared_ptr<CommunicationConfigRepository>> communicationConfigRepositoryProvider {
    "communicationConfigRepositoryProvider", [](Ref &ref) {
        return std::make_shared<CommunicationConfigRepository>(ref.watch(saas::firebaseFirestoreInstanceProvider));
    }};

const providers::Provider<std::function<QString()>> communicationSenderUidProvider {
    "communicationSenderUidProvider", [](Ref &ref) -> std::function<QString()> {
        std::weak_ptr<platform::IdentityService> identity;
        try {
            identity = ref.watch(saas::firebaseAuthInstanceProvider);
        } catch (...) {
            return [] { return QString(); };
        }
        return [identity] {
            const auto current = identity.lock();
            const auto user = current ? current->currentUser() : std::nullopt;
            return user ? user->uid : QString();
        };
    }};

const providers::Provider<std::shared_ptr<CommunicationLogRepository>> communicationLogRepositoryProvider {
    "communicationLogRepositoryProvider", [](Ref &ref) {
        return std::make_shared<CommunicationLogRepository>(ref.watch(saas::firebaseFirestoreInstanceProvider),
                                                            ref.watch(communicationSenderUidProvider));
    }};

const providers::Provider<std::shared_ptr<NotificationBackendClient>> notificationBackendClientProvider {
    "notificationBackendClientProvider", [](Ref &) {
        auto *network = new QNetworkAccessManager;
        return std::shared_ptr<NotificationBackendClient>(
            new NotificationBackendClient(network, RelaySettings::fromBackendConfig()),
            [network](NotificationBackendClient *client) {
                delete client;
                network->deleteLater();
            });
    }};

const providers::Provider<std::shared_ptr<SmsService>> smsServiceProvider {
    "smsServiceProvider", [](Ref &ref) { return std::make_shared<SmsService>(commsChannelDeps(ref)); }};

const providers::Provider<std::shared_ptr<EmailService>> emailServiceProvider {
    "emailServiceProvider", [](Ref &ref) { return std::make_shared<EmailService>(commsChannelDeps(ref)); }};

const providers::Provider<std::shared_ptr<WhatsAppService>> whatsAppServiceProvider {
    "whatsAppServiceProvider", [](Ref &ref) { return std::make_shared<WhatsAppService>(commsChannelDeps(ref)); }};

const providers::Provider<std::shared_ptr<ChannelProviderRegistry>> channelProviderRegistryProvider {
    "channelProviderRegistryProvider", [](Ref &) { return buildDefaultChannelRegistry(); }};

const providers::ProviderFamily<providers::StreamProvider<QList<CommunicationLog>>, CommunicationLogFilter>
    communicationLogsProvider = providers::StreamProvider<QList<CommunicationLog>>::autoDisposeFamily<
        CommunicationLogFilter>("communicationLogsProvider", [](Ref &ref, const CommunicationLogFilter &filter) {
        const auto repository = ref.watch(communicationLogRepositoryProvider);
        return repository->watchLogs(filter.schoolId, filter.limit)
            .map<QList<CommunicationLog>>([filter](const QList<CommunicationLog> &logs) {
                QList<CommunicationLog> kept;
                for (const CommunicationLog &log : logs) {
                    if (filter.matches(log)) {
                        kept.append(log);
                    }
                }
                return kept;
            });
    });

const providers::Provider<std::shared_ptr<PushTopicSender>> pushTopicSenderProvider {
    "pushTopicSenderProvider", [](Ref &) -> std::shared_ptr<PushTopicSender> {
        if (auto remote = platform::RemoteBackend::shared()) {
            return std::make_shared<RemotePushTopicSender>(remote);
        }
        return std::make_shared<HubPushTopicSender>(
            std::make_shared<platform::PushHub>(), []() -> QCoro::Task<platform::AccessSubject> {
                const auto access = platform::AccessControl::shared();
                if (!access) {
                    co_return platform::AccessSubject {};
                }
                co_return co_await access->subject();
            });
    }};

const providers::Provider<std::shared_ptr<CommunicationQueueService>> communicationQueueServiceProvider {
    "communicationQueueServiceProvider", [](Ref &ref) {
        CommunicationQueueDeps deps;
        deps.documents = ref.watch(saas::firebaseFirestoreInstanceProvider);
        deps.config = ref.watch(communicationConfigRepositoryProvider);
        deps.logs = ref.watch(communicationLogRepositoryProvider);
        deps.fcm = ref.watch(fcmServiceProvider);
        deps.whatsapp = ref.watch(whatsAppServiceProvider);
        deps.email = ref.watch(emailServiceProvider);
        deps.sms = ref.watch(smsServiceProvider);
        deps.topics = ref.watch(pushTopicSenderProvider);
        deps.caller = ref.watch(communicationSenderUidProvider);
        return std::make_shared<CommunicationQueueService>(std::move(deps));
    }};

const providers::Provider<std::shared_ptr<MailOutbox>> mailOutboxProvider {
    "mailOutboxProvider", [](Ref &ref) {
        MailOutboxDeps deps;
        deps.documents = ref.watch(saas::firebaseFirestoreInstanceProvider);
        deps.channel = commsChannelDeps(ref);
        for (const QString &inbox : {DeploymentSettings::feedbackInbox(), DeploymentSettings::supportInbox()}) {
            if (!inbox.isEmpty()) {
                deps.allowedRecipients << inbox;
            }
        }
        return std::make_shared<MailOutbox>(std::move(deps));
    }};

} // namespace veltra::communication
