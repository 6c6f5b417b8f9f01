#include "core/services/communication/whatsapp_cloud_client.h"

#include "core/services/communication/communication_config.h"
#include "veltra/foundation/json_text.h"
#include "veltra/foundation/json_utils.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcoronetworkreply.h>

#include <nlohmann/json.hpp>

namespace veltra::communication {

WhatsAppCloudClient::WhatsAppCloudClient(QNetworkAccessManager *network, std::chrono::milliseconds timeLimit)
    : m_network(network)
    , m_timeLimit(timeLimit)
{
}

QByteArray WhatsAppCloudClient::requestBody(const WhatsAppCloudMessage &message)
{
    Json body = Json::object();
    body["messaging_product"] = "whatsapp";
    body["to"] = message.to.toStdString();
    if (message.templateId && !message.templateId->isEmpty()) {
        Json parameters = Json::array();
        if (message.variables.is_object()) {
            for (auto it = message.variables.begin(); it != message.variables.end(); ++it) {
                parameters.push_back(Json {{"type", "text"},
                                           {"text", it->is_string() ? it->get<std::string>() : it->dump()}});
            }
        }
        body["type"] = "template";
        Json templ = Json::object();
        templ["name"] = message.templateId->toStdString();
        templ["language"] = Json {{"code", "en"}};
        if (!parameters.empty()) {
            templ["components"] = Json::array({Json {{"type", "body"}, {"parameters", parameters}}});
        }
        body["template"] = templ;
    } else {
        body["type"] = "text";
        body["text"] = Json {{"body", message.body.toStdString()}};
    }
    return QByteArray::fromStdString(json::dumpText(body));
}

QCoro::Task<SendResult> WhatsAppCloudClient::send(WhatsAppCloudMessage message)
{
    QString base = message.apiBaseUrl.trimmed();
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    const QUrl url(base + QLatin1Char('/') + message.phoneNumberId + QStringLiteral("/messages"));
    if (!url.isValid() || url.host().isEmpty()
        || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        co_return SendResult::fail(QStringLiteral("invalid-argument: not an http(s) address: ") + base);
    }
    if (url.scheme() != QLatin1String("https") && !message.accessToken.isEmpty() && !isLoopbackHost(url.host())) {
        co_return SendResult::fail(QStringLiteral("failed-precondition: the WhatsApp token is sent only over https: ")
                                   + url.host());
    }
    if (!m_network) {
        co_return SendResult::fail(QStringLiteral("unavailable: no HTTP client"));
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Authorization", "Bearer " + message.accessToken.toUtf8());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QPointer<QNetworkReply> reply = m_network->post(request, requestBody(message));
    auto timedOut = std::make_shared<bool>(false);
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    timer->start(m_timeLimit);
    co_await qCoro(reply.data()).waitForFinished(std::chrono::milliseconds(-1));
    if (!reply) {
        co_return SendResult::fail(QStringLiteral("cancelled: the request was dropped"));
    }
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(reply.data(),
                                                                     [](QNetworkReply *r) { r->deleteLater(); });
    if (*timedOut) {
        co_return SendResult::fail(QStringLiteral("deadline-exceeded: no answer from the WhatsApp Cloud API within %1 ms")
                                       .arg(m_timeLimit.count()));
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        co_return SendResult::fail(QStringLiteral("unavailable: ") + reply->errorString());
    }
    const std::optional<Json> decoded = json::parse(reply->readAll());
    const Json answer = decoded && decoded->is_object() ? *decoded : Json::object();
    if (status.toInt() < 200 || status.toInt() > 299) {
        QString error = QStringLiteral("WhatsApp Cloud API ") + QString::number(status.toInt());
        if (const auto it = answer.find("error"); it != answer.end() && it->is_object()) {
            error += QStringLiteral(": ") + QString::fromStdString(it->value("message", std::string()));
        }
        co_return SendResult::fail(error);
    }
    QString id;
    if (const auto messages = answer.find("messages"); messages != answer.end() && messages->is_array()
                                                        && !messages->empty() && (*messages)[0].is_object()) {
        id = QString::fromStdString((*messages)[0].value("id", std::string()));
    }
    co_return SendResult::ok(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
}

} // namespace veltra::communication
