#pragma once

#include "core/providers/provider.h"
#include "core/providers/stream_provider.h"
#include "core/services/communication/communication_models.h"
#include "core/services/communication/communication_services_fwd.h"

#include <QList>

#include <functional>
#include <memory>

namespace veltra::communication {

class SmsService;
class EmailService;
class WhatsAppService;
class ChannelProviderRegistry;
class CommunicationQueueService;
class PushTopicSender;
class MailOutbox;

// Where credential references of the configuration are looked up besides the environment
// (VELTRA_SECRET_<NAME>): empty unless the application overrides it with its preferences store.
extern const providers::Provider<std::shared_ptr<platform::Preferences>> communicationSecretsPreferencesProvider;
extern const providers::Provider<std::shared_ptr<CommunicationConfigRepository>> communicationConfigRepositoryProvider;
extern const providers::Provider<std::shared_ptr<CommunicationLogRepository>> communicationLogRepositoryProvider;
// The relay client over an HTTP client of its own, with the relay's address and key read from the
// deployment settings when it is first asked for.
extern const providers::Provider<std::shared_ptr<NotificationBackendClient>> notificationBackendClientProvider;
extern const providers::Provider<std::shared_ptr<SmsService>> smsServiceProvider;
extern const providers::Provider<std::shared_ptr<EmailService>> emailServiceProvider;
extern const providers::Provider<std::shared_ptr<WhatsAppService>> whatsAppServiceProvider;
extern const providers::Provider<std::shared_ptr<ChannelProviderRegistry>> channelProviderRegistryProvider;
// Push messages to a school's topics through this machine's push hub, for a caller who manages the school.
extern const providers::Provider<std::shared_ptr<PushTopicSender>> pushTopicSenderProvider;
// The outbound queue over the configuration, the delivery log, push messaging and the channel services.
// The uid of the account signed in when asked (empty when none): written as the creator of queue items and
// delivery logs. By default the identity service's current user.
extern const providers::Provider<std::function<QString()>> communicationSenderUidProvider;
extern const providers::Provider<std::shared_ptr<CommunicationQueueService>> communicationQueueServiceProvider;
// The cloud mail queue's delivery, to the support team's mailboxes (the deployment's feedback and support
// inboxes) only.
extern const providers::Provider<std::shared_ptr<MailOutbox>> mailOutboxProvider;

// The newest delivery-log entries of the filter's school (at most its limit), then kept when they match
// its channel, status and search text.
extern const providers::ProviderFamily<providers::StreamProvider<QList<CommunicationLog>>, CommunicationLogFilter>
    communicationLogsProvider;

} // namespace veltra::communication
