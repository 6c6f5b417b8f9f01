/*
 * Turns HTTP POSTs to /send into sends on a push hub. The constructor registers the one handler,
 * and start() then brings the server up and stores the port that baseUrl() needs. A request is
 * parsed as JSON, converted to a PushMessage and sent by token or topic, and the hub's result
 * decides the HTTP reply.
 */
#include "push_double/push_double.h"

#include "loopback/loopback_server.h"

#include "veltra/platform/push_hub.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace veltra::tools {

namespace {

std::string pushDoubleError(const std::string &message)
{
    return nlohmann::json {{"error", message}}.dump();
}

} // namespace

PushDouble::PushDouble(QString databasePath)
    : m_server(std::make_unique<httplib::Server>())
    , m_hub(std::make_unique<platform::PushHub>(std::move(databasePath)))
{
    m_server->Post("/send", [this](const httplib::Request &request, httplib::Response &response) {
        // With exceptions turned off, malformed JSON gives a discarded value, which is_object()
        // rejects just as it does an array or a plain value, so these all end in the same 400.
        const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object()) {
            response.status = 400;
            response.set_content(pushDoubleError("the body is not a JSON object"), "application/json");
            return;
        }
        platform::PushMessage message;
        if (const auto note = body.find("notification"); note != body.end() && note->is_object()) {
            message.notification = platform::PushNotification {
                QString::fromStdString(note->value("title", std::string())),
                QString::fromStdString(note->value("body", std::string()))};
        }
        if (const auto data = body.find("data"); data != body.end() && data->is_object()) {
            for (const auto &[key, value] : data->items()) {
                // Text goes in as it is; other values become their JSON text, so 5 turns into "5"
                // and true into "true".
                message.data.insert(QString::fromStdString(key),
                                    QString::fromStdString(value.is_string() ? value.get<std::string>() : value.dump()));
            }
        }
        platform::PlatformResult<QString> sent;
        {
            // httplib runs handlers on worker threads, so this lock lets one send at a time reach
            // the hub.
            std::lock_guard lock(m_hubMutex);
            // The token wins when both are given; a token that isn't text falls through to the
            // topic.
            if (body.contains("token") && body["token"].is_string()) {
                sent = m_hub->sendToToken(QString::fromStdString(body["token"].get<std::string>()), message);
            } else if (body.contains("topic") && body["topic"].is_string()) {
                sent = m_hub->sendToTopic(QString::fromStdString(body["topic"].get<std::string>()), message);
            } else {
                sent = platform::platformError(QStringLiteral("invalid-argument"),
                                               QStringLiteral("a message needs a token or a topic"));
            }
        }
        if (!sent) {
            response.status = sent.error().is("not-found") ? 404 : 400;
            response.set_content(pushDoubleError(sent.error().toString().toStdString()), "application/json");
            return;
        }
        // Refused sends have returned by now, so they don't count.
        ++m_delivered;
        response.status = 200;
        response.set_content(nlohmann::json {{"messageId", sent->toStdString()}}.dump(), "application/json");
    });
}

PushDouble::~PushDouble()
{
    // The handler uses members of this object, so the server has to stop before they are
    // destroyed.
    stop();
}

bool PushDouble::start()
{
    m_port = startLoopbackServer(*m_server, m_thread);
    return m_port > 0;
}

void PushDouble::stop()
{
    stopLoopbackServer(*m_server, m_thread);
}

QString PushDouble::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

} // namespace veltra::tools
