/*
 * Assembles the platform's mail setting from environment variables and a stored document, and
 * wraps a setting into a function that sends identity mail through SmtpClient. The environment
 * holds the password and names the host it is bound to; the document supplies the rest and must
 * name that same host. When a needed piece is absent or disagrees, the answer is no setting rather
 * than an error.
 */
#include "veltra/platform/mail_setting.h"

#include "veltra/platform/document_store.h"
#include "veltra/platform/smtp_client.h"

#include <nlohmann/json.hpp>

namespace veltra::platform {

namespace {

// A missing or differently typed value gives the fallback; an empty string counts as present and
// is returned as it is.
QString mailText(const Json &section, const char *name, const QString &fallback = {})
{
    const auto it = section.find(name);
    return it != section.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : fallback;
}

bool mailFlag(const Json &section, const char *name, bool fallback)
{
    const auto it = section.find(name);
    return it != section.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

int mailNumber(const Json &section, const char *name, int fallback)
{
    // Fractions are cut off, so 587.9 gives 587; a number stored as text gives the fallback.
    const auto it = section.find(name);
    return it != section.end() && it->is_number() ? int(it->get<double>()) : fallback;
}

} // namespace

std::optional<MailSetting::Tls> MailSetting::tlsNamed(const QString &name)
{
    const QString key = name.trimmed().toLower();
    if (key == QLatin1String("starttls")) {
        return Tls::startTls;
    }
    if (key == QLatin1String("implicit")) {
        return Tls::implicit;
    }
    if (key == QLatin1String("none")) {
        return Tls::none;
    }
    return std::nullopt;
}

IdentityMailer smtpIdentityMailer(MailSetting setting, std::shared_ptr<SmtpClient> client)
{
    if (!client) {
        client = std::make_shared<SmtpClient>();
    }
    return [setting = std::move(setting), client](IdentityMail mail) -> QCoro::Task<PlatformResult<void>> {
        SmtpMessage message;
        message.host = setting.host;
        message.port = setting.port;
        // At most one of the two flags is set. Tls::none must clear useTls explicitly, since
        // SmtpMessage starts with it true.
        message.useTls = setting.tls == MailSetting::Tls::startTls;
        message.implicitTls = setting.tls == MailSetting::Tls::implicit;
        message.user = setting.user;
        message.password = setting.password;
        message.fromEmail = setting.fromEmail;
        message.fromName = setting.fromName;
        message.to = mail.to;
        message.subject = mail.subject;
        message.body = mail.body;
        const auto sent = co_await client->send(std::move(message));
        if (!sent) {
            co_return std::unexpected(sent.error());
        }
        co_return PlatformResult<void>();
    };
}

std::optional<QString> platformMailHost()
{
    const QString bound = qEnvironmentVariable("VELTRA_SECRET_EMAIL_API_KEY_HOST").trimmed();
    return bound.isEmpty() ? std::nullopt : std::optional(bound);
}

QCoro::Task<std::optional<MailSetting>> platformMailSetting(std::shared_ptr<DocumentStore> documents)
{
    const auto host = platformMailHost();
    if (!host || !documents) {
        co_return std::nullopt;
    }
    const QString bound = *host;
    const auto global = co_await documents->get(QStringLiteral("communication_config/global"));
    if (!global || !global->exists || !global->data.is_object()) {
        co_return std::nullopt;
    }
    const auto found = global->data.find("email");
    if (found == global->data.end() || !found->is_object()) {
        co_return std::nullopt;
    }
    const Json &email = *found;
    MailSetting setting;
    setting.host = mailText(email, "smtpHost").trimmed();
    // The bound host is not empty here, so an absent smtpHost fails the comparison too. Hosts
    // match regardless of case, while the provider must be exactly "smtp". This keeps the password
    // from being paired with another host that the document names.
    if (!mailFlag(email, "enabled", true) || mailText(email, "provider", QStringLiteral("smtp")) != QLatin1String("smtp")
        || setting.host.compare(bound, Qt::CaseInsensitive) != 0) {
        co_return std::nullopt;
    }
    setting.port = mailNumber(email, "smtpPort", 587);
    // An absent implicitTls follows the port: 465 gives implicit TLS, 587 gives STARTTLS unless
    // useTls is false. Implicit TLS wins when both flags are true.
    const bool implicit = mailFlag(email, "implicitTls", setting.port == 465);
    setting.tls = implicit ? MailSetting::Tls::implicit
                           : (mailFlag(email, "useTls", true) ? MailSetting::Tls::startTls : MailSetting::Tls::none);
    setting.user = mailText(email, "smtpUser");
    setting.password = qEnvironmentVariable("VELTRA_SECRET_EMAIL_API_KEY");
    setting.fromEmail = mailText(email, "fromEmail");
    setting.fromName = mailText(email, "fromName");
    if (setting.fromEmail.isEmpty()) {
        co_return std::nullopt;
    }
    co_return setting;
}

} // namespace veltra::platform
