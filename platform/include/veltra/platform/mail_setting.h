#pragma once

#include "veltra/platform/embedded_identity.h"

#include <QString>

#include <memory>
#include <optional>

namespace veltra::platform {

class DocumentStore;
class SmtpClient;

// How a back end's own messages (the e-mail verification codes) leave: the SMTP submission server, the
// account it signs in with and the sender.
struct MailSetting
{
    enum class Tls { startTls, implicit, none };

    QString host;
    int port = 587;
    // STARTTLS required, TLS from the first byte, or none (no password is then sent, but to loopback).
    Tls tls = Tls::startTls;
    QString user;
    // Never logged.
    QString password;
    QString fromEmail;
    QString fromName;

    // "starttls", "implicit" or "none"; none for anything else.
    static std::optional<Tls> tlsNamed(const QString &name);
};

// Submits each message through the setting, over `client` (none: one of its own); a failure is the SMTP
// client's error (it names the server and its answer, never the message or the password).
IdentityMailer smtpIdentityMailer(MailSetting setting, std::shared_ptr<SmtpClient> client = {});

// The embedded back end's mail setting, the platform's own e-mail settings as the operator keeps them:
// the "email" section of "communication_config/global" (SMTP host, port, user, sender, TLS) when the
// deployment binds the platform's SMTP password to that host (VELTRA_SECRET_EMAIL_API_KEY_HOST), with
// that password (VELTRA_SECRET_EMAIL_API_KEY; none: no sign-in). None when the binding is absent, names
// another host, or the section is disabled, not SMTP or names no sender.
QCoro::Task<std::optional<MailSetting>> platformMailSetting(std::shared_ptr<DocumentStore> documents);
// The host the deployment binds the platform's SMTP password to; none when it binds none (no mail setting).
std::optional<QString> platformMailHost();

} // namespace veltra::platform
