/*
 * Sends a single SMS, e-mail or WhatsApp message and logs the outcome. Each send reads the
 * school's configuration, ends as cancelled when the channel is off, and otherwise picks a route:
 * e-mail can go straight to an SMTP server and WhatsApp to its cloud API when the settings and the
 * secret are present, and the rest goes through the notify relay. The branches fill the locals
 * result, status and metadata, which the log write after the try block uses. Exceptions thrown
 * inside that block become a failed SendResult, so callers read the result instead of catching.
 */
#include "core/services/communication/channel_services.h"

#include "core/services/communication/communication_config.h"
#include "core/services/communication/communication_config_repository.h"
#include "core/services/communication/communication_log_repository.h"
#include "core/services/communication/notification_backend_client.h"
#include "core/services/communication/smtp_mailer.h"
#include "core/services/communication/whatsapp_cloud_client.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"

#include <QDebug>
#include <QUrl>

#include <exception>

namespace veltra::communication {

namespace {

// Always yields a configuration: without a repository, or when the read returns an error, the
// defaults stand in. Whether a channel is on then depends on those defaults. An exception from the
// repository is not caught here but in the send that asked.
QCoro::Task<CommunicationConfig> channelConfigFor(std::shared_ptr<CommunicationConfigRepository> repository,
                                                  std::optional<QString> schoolId)
{
    if (!repository) {
        co_return CommunicationConfig::defaults();
    }
    auto config = co_await repository->getConfig(schoolId);
    co_return config ? *config : CommunicationConfig::defaults();
}

// The part of a log record that is known before sending. Each send builds it up front, so the
// record is complete whichever branch is taken, including the one for an exception.
struct ChannelLogEntry
{
    CommunicationChannel channel;
    CommunicationCategory category;
    QString title;
    QString body;
    QString address;
    ChannelRecipient recipient;
};

// Writes one entry for the outcome; the log write's own failure is ignored.
QCoro::Task<void> channelWriteLog(std::shared_ptr<CommunicationLogRepository> logs, ChannelLogEntry entry,
                                  SendResult result, std::optional<DeliveryStatus> status, Json metadata)
{
    if (!logs) {
        co_return;
    }
    CommunicationLog log;
    log.channel = entry.channel;
    log.category = entry.category;
    // The explicit status wins, because success alone cannot tell a cancelled message from a
    // failed one: a disabled channel has success false but is logged as cancelled.
    log.status = status.value_or(result.success ? DeliveryStatus::sent : DeliveryStatus::failed);
    log.title = entry.title;
    log.body = entry.body;
    log.createdAt = Timestamp::fromMicros(Clock::instance().nowMicros());
    log.schoolId = entry.recipient.schoolId;
    log.userId = entry.recipient.userId;
    log.recipientAddress = entry.address;
    log.recipientName = entry.recipient.recipientName;
    log.providerMessageId = result.providerMessageId;
    log.error = result.error;
    log.attempts = 1;
    log.metadata = std::move(metadata);
    // The message may already be out by now. An exception escaping from here would reach the
    // caller in place of the send's result.
    try {
        co_await logs->writeLog(std::move(log));
    } catch (...) {
    }
}

// Extra fields for the relay. A value that is not set is left out rather than sent as null or as
// an empty text.
Json channelRelayData(const ChannelRecipient &recipient)
{
    Json data = Json::object();
    if (recipient.userId) {
        data["userId"] = recipient.userId->toStdString();
    }
    if (recipient.recipientName) {
        data["recipientName"] = recipient.recipientName->toStdString();
    }
    if (recipient.templateId) {
        data["templateId"] = recipient.templateId->toStdString();
    }
    return data;
}

// Makes an id for a message that was accepted without one; the prefix, such as "sms_", shows the
// channel and marks the id as made here rather than by the provider.
QString channelFallbackId(const char *prefix)
{
    return QString::fromLatin1(prefix) + IdGenerator::instance().uuidV4();
}

} // namespace

// Gathers what resolveChannelSecret is asked with: the secret's name, the school the message is
// for, the host it would be used with, and the caller's own school.
ChannelSecretUse channelSecretUse(const char *reference, const std::optional<QString> &schoolId, const QString &host,
                                  const std::optional<QString> &ownSchool)
{
    ChannelSecretUse use;
    // Cuts off eight characters, the length of "secrets/", without checking them, so the reference
    // must start with that prefix: "secrets/abc" becomes "abc".
    use.name = QString::fromLatin1(reference).mid(int(qstrlen("secrets/")));
    use.schoolId = schoolId;
    use.host = host.trimmed();
    use.ownSchool = ownSchool;
    return use;
}

// Without a callback the own school is simply unknown. The deps are taken by value, so the
// callback lives in this coroutine's frame until its task has finished.
QCoro::Task<std::optional<QString>> channelOwnSchool(ChannelServiceDeps deps)
{
    if (!deps.ownSchool) {
        co_return std::nullopt;
    }
    auto asking = deps.ownSchool();
    co_return co_await std::move(asking);
}

namespace {

// Treats an empty text like a missing one, so that value_or falls back in both cases.
std::optional<QString> channelNonEmpty(const std::optional<QString> &text)
{
    return text && !text->isEmpty() ? text : std::nullopt;
}

// What the notify back end answered of a message: the send's result and status, and the host that took it (with
// the provider, when sent). A sent message without the provider's id is given one that starts with `idPrefix`.
void channelRelayed(const NotifyDispatchResult &relayed, const char *idPrefix, SendResult &result, std::optional<DeliveryStatus> &status,
                    Json &metadata)
{
    if (!relayed.success) {
        result = SendResult::fail(relayed.error.value_or(QStringLiteral("Notify backend failed")));
        status = DeliveryStatus::failed;
    } else {
        // A provider id that is present but empty is also replaced, so a sent message has an id to
        // log.
        result = SendResult::ok(channelNonEmpty(relayed.providerMessageId).value_or(channelFallbackId(idPrefix)));
        status = DeliveryStatus::sent;
        metadata["provider"] = "http_backend";
    }
    // Written for failures too; a relay that names no host leaves an empty text here.
    metadata["host"] = relayed.host.value_or(QString()).toStdString();
}

// A send that threw: failed, with the exception's text and no details.
void channelThrew(SendResult &result, std::optional<DeliveryStatus> &status, Json &metadata)
{
    // Works only while a catch block is running, since std::current_exception() is null elsewhere.
    result = SendResult::fail(detail::describeException(std::current_exception()));
    status = DeliveryStatus::failed;
    // Drops what a branch had noted before it threw, so the log does not name a provider or host
    // for a send that broke off.
    metadata = Json::object();
}

} // namespace

SmsService::SmsService(ChannelServiceDeps deps)
    : m_deps(std::move(deps))
{
}

// SMS has no direct route: the message goes through the relay or not at all. The category's
// display label serves as the title, both for the relay and in the log.
QCoro::Task<SendResult> SmsService::send(QString phone, QString message, CommunicationCategory category,
                                         ChannelRecipient recipient)
{
    // The copy shares ownership of the services, so they stay alive across the suspensions even if
    // this object goes away meanwhile.
    const ChannelServiceDeps deps = m_deps;
    const QString label = CommunicationCategoryX::displayLabel(category);
    const ChannelLogEntry entry {CommunicationChannel::sms, category, label, message, phone, recipient};
    SendResult result;
    // Each branch sets this; channelWriteLog would otherwise derive it from result.success.
    std::optional<DeliveryStatus> status;
    Json metadata = Json::object();
    try {
        const CommunicationConfig config = co_await channelConfigFor(deps.config, recipient.schoolId);
        if (!config.sms.enabled) {
            result = SendResult::fail(QStringLiteral("SMS channel disabled"));
            status = DeliveryStatus::cancelled;
        } else if (!deps.relay) {
            result = SendResult::fail(QStringLiteral("Notify backend not configured"));
            status = DeliveryStatus::failed;
        } else {
            const Json data = channelRelayData(recipient);
            // Passed on as configured, so a school can have its own base address for the relay.
            const std::optional<QString> base = config.sms.apiBaseUrl;
            const QString type = categoryName(category);
            const auto relayed = co_await deps.relay->send(QStringLiteral("sms"), phone, label, message, std::nullopt,
                                                           recipient.schoolId, type, data, base);
            channelRelayed(relayed, "sms_", result, status, metadata);
        }
    } catch (...) {
        // A catch block cannot contain co_await, so only the locals are filled here and the log is
        // written after it.
        channelThrew(result, status, metadata);
    }
    co_await channelWriteLog(deps.logs, entry, result, status, metadata);
    co_return result;
}

EmailService::EmailService(ChannelServiceDeps deps)
    : m_deps(std::move(deps))
{
}

// Tries the routes in order: disabled, direct SMTP, no relay, relay. Only one is taken, so an SMTP
// server that rejects the message is reported as failed and the relay is not tried after it.
QCoro::Task<SendResult> EmailService::send(QString address, QString subject, QString body,
                                           CommunicationCategory category, ChannelRecipient recipient)
{
    const ChannelServiceDeps deps = m_deps;
    const ChannelLogEntry entry {CommunicationChannel::email, category, subject, body, address, recipient};
    SendResult result;
    std::optional<DeliveryStatus> status;
    Json metadata = Json::object();
    try {
        const CommunicationConfig config = co_await channelConfigFor(deps.config, recipient.schoolId);
        const std::optional<QString> ownSchool = co_await channelOwnSchool(deps);
        if (!config.email.enabled) {
            // Debug lines name the channel and outcome, never the recipient's address or the message.
            qDebug().noquote() << QStringLiteral("[Email] disabled — skipped");
            result = SendResult::fail(QStringLiteral("Email channel disabled"));
            // A switched-off channel counts as cancelled, not failed, since no delivery was
            // attempted.
            status = DeliveryStatus::cancelled;
        } else if (const auto password = config.email.provider == QLatin1String("smtp")
                           && !config.email.smtpHost.trimmed().isEmpty() && deps.smtp
                       ? resolveChannelSecret(channelSecretUse(EmailGatewayConfig::kApiKeyRef, recipient.schoolId,
                                                               config.email.smtpHost, ownSchool),
                                              deps.preferences.get())
                       : std::nullopt) {
            // Reached only with provider "smtp", a non-blank host, a mailer and a password that
            // could be resolved. If one of them is missing, the optional is empty and the message
            // goes on to the relay branches; a blank host, for example, never gets as far as
            // asking for the password.
            const SmtpMessage mail = smtpMessageVia(config.email, *password, address, subject, body);
            result = co_await deps.smtp->send(mail);
            status = result.success ? DeliveryStatus::sent : DeliveryStatus::failed;
            metadata["provider"] = "smtp";
            // Taken from the built message, so the log shows the host the mailer was given.
            metadata["host"] = mail.host.toStdString();
            qDebug().noquote() << QStringLiteral("[Email] smtp host=") + mail.host
                    + QStringLiteral(" ok=") + (result.success ? QStringLiteral("true") : QStringLiteral("false"));
        } else if (!deps.relay) {
            result = SendResult::fail(QStringLiteral("Notify backend not configured"));
            status = DeliveryStatus::failed;
        } else {
            const Json data = channelRelayData(recipient);
            const std::optional<QString> base = config.email.serverBaseUrl;
            const QString type = categoryName(category);
            const auto relayed = co_await deps.relay->sendEmail(address, subject, body, std::nullopt,
                                                                recipient.schoolId, type, data, base);
            channelRelayed(relayed, "email_", result, status, metadata);
            // The sender address is noted only for an accepted message; on failure the metadata
            // holds just the host from channelRelayed.
            if (relayed.success) {
                qDebug().noquote() << QStringLiteral("[Email] backend host=") + relayed.host.value_or(QString())
                        + QStringLiteral(" id=") + result.providerMessageId.value_or(QString());
                metadata["fromEmail"] = config.email.fromEmail.toStdString();
            }
        }
    } catch (...) {
        channelThrew(result, status, metadata);
    }
    co_await channelWriteLog(deps.logs, entry, result, status, metadata);
    co_return result;
}

WhatsAppService::WhatsAppService(ChannelServiceDeps deps)
    : m_deps(std::move(deps))
{
}

// Follows the same order of routes as e-mail. The direct route uses the body, template and
// variables; the title goes only to the relay and the log. As with e-mail, a failed direct send
// does not fall back to the relay.
QCoro::Task<SendResult> WhatsAppService::send(QString phone, QString body, CommunicationCategory category,
                                              QString title, ChannelRecipient recipient, Json variables)
{
    const ChannelServiceDeps deps = m_deps;
    const ChannelLogEntry entry {CommunicationChannel::whatsapp, category, title, body, phone, recipient};
    SendResult result;
    std::optional<DeliveryStatus> status;
    Json metadata = Json::object();
    try {
        const CommunicationConfig config = co_await channelConfigFor(deps.config, recipient.schoolId);
        const std::optional<QString> ownSchool = co_await channelOwnSchool(deps);
        if (!config.whatsapp.enabled) {
            result = SendResult::fail(QStringLiteral("WhatsApp channel disabled"));
            status = DeliveryStatus::cancelled;
        } else if (const auto token = config.whatsapp.provider == QLatin1String("meta_cloud_api")
                           && !config.whatsapp.phoneNumberId.trimmed().isEmpty() && deps.whatsappCloud
                       ? resolveChannelSecret(channelSecretUse(WhatsAppGatewayConfig::kAccessTokenRef, recipient.schoolId,
                                                               QUrl(config.whatsapp.apiBaseUrl.trimmed()).host(), ownSchool),
                                              deps.preferences.get())
                       : std::nullopt) {
            // Needs the provider "meta_cloud_api", a phone number id that is not blank, a client
            // and a resolved token; otherwise the relay branches follow. The token is asked for
            // with the host part of apiBaseUrl, without scheme or path.
            WhatsAppCloudMessage direct;
            direct.apiBaseUrl = config.whatsapp.apiBaseUrl;
            direct.phoneNumberId = config.whatsapp.phoneNumberId.trimmed();
            direct.accessToken = *token;
            direct.to = phone;
            direct.body = body;
            // An empty template id is passed as none, so the client sees a template only when one
            // was really named.
            direct.templateId = channelNonEmpty(recipient.templateId);
            // The client expects names with values; null, an array or any other JSON type is
            // replaced by an empty object.
            direct.variables = variables.is_object() ? variables : Json::object();
            qDebug().noquote() << QStringLiteral("[WhatsApp] cloud api template=")
                    + recipient.templateId.value_or(QString());
            result = co_await deps.whatsappCloud->send(direct);
            status = result.success ? DeliveryStatus::sent : DeliveryStatus::failed;
            metadata["provider"] = "meta_cloud_api";
        } else if (!deps.relay) {
            qDebug().noquote() << QStringLiteral("[WhatsApp] no relay template=")
                    + recipient.templateId.value_or(QString());
            result = SendResult::fail(QStringLiteral("Notify backend not configured"));
            status = DeliveryStatus::failed;
        } else {
            Json data = channelRelayData(recipient);
            // Added to the relay data here because channelRelayData knows only the recipient. The
            // key is present even when there are no variables.
            data["variables"] = variables.is_object() ? variables : Json::object();
            // A blank setting becomes "not set", so the relay is not handed an address made of
            // spaces.
            const std::optional<QString> base = config.whatsapp.apiBaseUrl.trimmed().isEmpty()
                ? std::nullopt
                : std::optional<QString>(config.whatsapp.apiBaseUrl);
            const QString type = categoryName(category);
            const auto relayed = co_await deps.relay->send(QStringLiteral("whatsapp"), phone, title, body,
                                                           std::nullopt, recipient.schoolId, type, data, base);
            channelRelayed(relayed, "wa_", result, status, metadata);
        }
    } catch (...) {
        channelThrew(result, status, metadata);
    }
    // Checked after the try block so that it covers whichever route filled the result; the log can
    // then tell a simulated send from a real one.
    if (result.simulated) {
        metadata["simulated"] = true;
    }
    co_await channelWriteLog(deps.logs, entry, result, status, metadata);
    co_return result;
}

} // namespace veltra::communication
