#pragma once

#include "core/services/communication/communication_models.h"
#include "veltra/platform/smtp_client.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace veltra::communication {

struct EmailGatewayConfig;

using SmtpAttachment = platform::SmtpAttachment;
using SmtpMessage = platform::SmtpMessage;

// A message to `to` through the SMTP server of the school's e-mail settings (its host, port, TLS, account
// and sender), signed in with `password`.
SmtpMessage smtpMessageVia(const EmailGatewayConfig &email, const QString &password, const QString &to,
                           const QString &subject, const QString &body);

// The channels' e-mail sender over the platform's SMTP client: a time limit, a refused connection, a TLS
// that was required and not offered or a refusal of the server fails (the queue retries it); the password
// is never logged nor put into an error text.
class SmtpMailer
{
public:
    explicit SmtpMailer(std::chrono::milliseconds timeLimit = std::chrono::seconds(20));

    QCoro::Task<SendResult> send(SmtpMessage message);

private:
    platform::SmtpClient m_client;
};

} // namespace veltra::communication
