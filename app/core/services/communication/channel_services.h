#pragma once

#include "core/services/communication/communication_models.h"
#include "core/services/communication/communication_services_fwd.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace veltra::communication {

class WhatsAppCloudClient;
class SmtpMailer;

// What the three channel services share: the school's configuration, the delivery log, the relay client
// (absent: the service takes its no-relay branch) and the id generator for fallback message ids.
struct ChannelServiceDeps
{
    std::shared_ptr<CommunicationConfigRepository> config;
    std::shared_ptr<CommunicationLogRepository> logs;
    std::shared_ptr<NotificationBackendClient> relay;
    // The direct drivers, used when a school's configuration names them and a credential resolves for the
    // host it names (`resolveChannelSecret`); otherwise the relay.
    std::shared_ptr<WhatsAppCloudClient> whatsappCloud;
    std::shared_ptr<SmtpMailer> smtp;
    std::shared_ptr<platform::Preferences> preferences;
    // The school this program is signed in to as one of its own approved accounts (none for the operator,
    // previewing or not): only there are a school's own credentials resolved.
    std::function<QCoro::Task<std::optional<QString>>()> ownSchool;
};

struct ChannelSecretUse;

// The use of the credential `reference` ("secrets/<name>") for the host a school's (or the platform's)
// configuration names, on a program signed in to `ownSchool`.
ChannelSecretUse channelSecretUse(const char *reference, const std::optional<QString> &schoolId, const QString &host,
                                  const std::optional<QString> &ownSchool);
// The school of `deps.ownSchool`, none without it.
QCoro::Task<std::optional<QString>> channelOwnSchool(ChannelServiceDeps deps);

// Optional details of one send.
struct ChannelRecipient
{
    std::optional<QString> schoolId;
    std::optional<QString> userId;
    std::optional<QString> recipientName;
    std::optional<QString> templateId;
};

// Each service checks the school's configuration, sends through the relay, writes one delivery-log entry
// and answers a SendResult; none of them throws.
class SmsService
{
public:
    explicit SmsService(ChannelServiceDeps deps);
    QCoro::Task<SendResult> send(QString phone, QString message, CommunicationCategory category,
                                 ChannelRecipient recipient = {});

private:
    ChannelServiceDeps m_deps;
};

class EmailService
{
public:
    explicit EmailService(ChannelServiceDeps deps);
    QCoro::Task<SendResult> send(QString address, QString subject, QString body, CommunicationCategory category,
                                 ChannelRecipient recipient = {});

private:
    ChannelServiceDeps m_deps;
};

class WhatsAppService
{
public:
    explicit WhatsAppService(ChannelServiceDeps deps);
    QCoro::Task<SendResult> send(QString phone, QString body, CommunicationCategory category, QString title,
                                 ChannelRecipient recipient = {}, Json variables = Json::object());

private:
    ChannelServiceDeps m_deps;
};

} // namespace veltra::communication
