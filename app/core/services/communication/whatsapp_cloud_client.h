#pragma once

#include "core/services/communication/communication_models.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>

class QNetworkAccessManager;

namespace veltra::communication {

// One message to the WhatsApp Cloud API: a text, or a template message when a template id is set (its
// variables become the body parameters, in key order).
struct WhatsAppCloudMessage
{
    QString apiBaseUrl;
    QString phoneNumberId;
    QString accessToken;
    QString to;
    QString body;
    std::optional<QString> templateId;
    Json variables = Json::object();
};

// Sends straight to the Cloud API: POST {apiBaseUrl}/{phoneNumberId}/messages with a Bearer token. A time
// limit, a refused connection or an answer outside 2xx fails (the queue retries it); the token is never
// logged nor put into an error text, and goes only over https (plain http only to the loopback address).
class WhatsAppCloudClient
{
public:
    explicit WhatsAppCloudClient(QNetworkAccessManager *network,
                                 std::chrono::milliseconds timeLimit = std::chrono::seconds(20));

    QCoro::Task<SendResult> send(WhatsAppCloudMessage message);

    // The JSON body of the request.
    static QByteArray requestBody(const WhatsAppCloudMessage &message);

private:
    QNetworkAccessManager *m_network;
    std::chrono::milliseconds m_timeLimit;
};

} // namespace veltra::communication
