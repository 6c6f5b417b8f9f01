/*
 * Answers any POST with the scripted reply and logs what was asked. The handler runs on the
 * server's threads while the owner calls setReply and requests from its own, so the script and the
 * log share one mutex. A request is logged first, then the reply in force is copied, held back for
 * its delay and put by answer into the JSON shape that the path calls for.
 */
#include "ai_double/ai_double.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace veltra::tools {

AiDouble::AiDouble()
{
    server().Post(R"(/.*)", [this](const httplib::Request &request, httplib::Response &response) {
        Reply reply;
        {
            // The lock covers the log and the copy of the reply, not the delay: held longer, it
            // would block setReply and requests while an answer is being held back.
            std::lock_guard lock(m_mutex);
            Recorded recorded {request.method, request.path, {}, request.body};
            // The map holds one value per name, so of a repeated header the value read last
            // remains.
            for (const auto &[name, value] : request.headers) {
                recorded.headers[name] = value;
            }
            m_requests.push_back(std::move(recorded));
            reply = m_reply;
        }
        // Works on the copy, so a setReply during the wait changes later answers and not this one.
        holdBack(reply.delay);
        response.status = reply.status;
        if (!reply.location.empty()) {
            response.set_header("Location", reply.location);
        }
        // A raw body goes out untouched and is still labelled as JSON, which lets a client meet
        // malformed JSON under the usual content type.
        response.set_content(reply.rawBody.empty() ? answer(request.path, reply) : reply.rawBody, "application/json");
    });
}

AiDouble::~AiDouble()
{
    // Stops the server while m_reply and m_requests still exist, since the handler reaches them
    // through `this`.
    stop();
}

void AiDouble::setReply(Reply reply)
{
    std::lock_guard lock(m_mutex);
    m_reply = std::move(reply);
}

std::vector<AiDouble::Recorded> AiDouble::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::string AiDouble::answer(const std::string &path, const Reply &reply) const
{
    using nlohmann::json;
    // Chat completions carry one text, so the pieces "Hel" and "lo" become "Hello"; the other two
    // shapes keep them apart.
    std::string joined;
    for (const std::string &part : reply.parts) {
        joined += part;
    }
    json body = json::object();
    if (path.find(":generateContent") != std::string::npos) {
        json parts = json::array();
        for (const std::string &part : reply.parts) {
            parts.push_back({{"text", part}});
        }
        body["candidates"] = reply.emptyList ? json::array() : json::array({{{"content", {{"role", "model"}, {"parts", parts}}}}});
        json usage = json::object();
        // Zero is a count and is reported; a negative one is left out. With both negative the
        // usage object stays empty and is not sent at all.
        if (reply.promptTokens >= 0) {
            usage["promptTokenCount"] = reply.promptTokens;
        }
        if (reply.completionTokens >= 0) {
            usage["candidatesTokenCount"] = reply.completionTokens;
        }
        if (!usage.empty()) {
            body["usageMetadata"] = usage;
        }
    } else if (path == "/v1/messages") {
        json content = json::array();
        if (!reply.emptyList) {
            for (const std::string &part : reply.parts) {
                content.push_back({{"type", "text"}, {"text", part}});
            }
        }
        body["type"] = "message";
        body["content"] = content;
        json usage = json::object();
        if (reply.promptTokens >= 0) {
            usage["input_tokens"] = reply.promptTokens;
        }
        if (reply.completionTokens >= 0) {
            usage["output_tokens"] = reply.completionTokens;
        }
        if (!usage.empty()) {
            body["usage"] = usage;
        }
    } else {
        // The fallback shape: a path that matches neither test above is answered as a chat
        // completion too, without a check of the path.
        body["object"] = "chat.completion";
        body["choices"] = reply.emptyList
            ? json::array()
            : json::array({{{"index", 0}, {"message", {{"role", "assistant"}, {"content", joined}}}}});
        json usage = json::object();
        if (reply.promptTokens >= 0) {
            usage["prompt_tokens"] = reply.promptTokens;
        }
        if (reply.completionTokens >= 0) {
            usage["completion_tokens"] = reply.completionTokens;
        }
        if (!usage.empty()) {
            body["usage"] = usage;
        }
    }
    return body.dump();
}

} // namespace veltra::tools
