#include "core/services/communication/smtp_mailer.h"

#include "core/services/communication/communication_config.h"

namespace veltra::communication {

SmtpMailer::SmtpMailer(std::chrono::milliseconds timeLimit)
    : m_client(timeLimit)
{
}

QCoro::Task<SendResult> SmtpMailer::send(SmtpMessage message)
{
    const auto sent = co_await m_client.send(std::move(message));
    if (!sent) {
        co_return SendResult::fail(sent.error().toString());
    }
    co_return SendResult::ok(*sent);
}

SmtpMessage smtpMessageVia(const EmailGatewayConfig &email, const QString &password, const QString &to,
                           const QString &subject, const QString &body)
{
    SmtpMessage mail;
    mail.host = email.smtpHost.trimmed();
    mail.port = email.smtpPort;
    mail.useTls = email.useTls;
    mail.implicitTls = email.implicitTls;
    mail.user = email.smtpUser;
    mail.password = password;
    mail.fromEmail = email.fromEmail;
    mail.fromName = email.fromName;
    mail.to = to;
    mail.subject = subject;
    mail.body = body;
    return mail;
}

} // namespace veltra::communication
