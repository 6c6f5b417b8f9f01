/*
 * Records HTTP requests and replies from a queue of scripted answers, falling back to a numbered
 * default body. Tests or other callers fill the queue from their own thread while handlers drain
 * it, so the queue, the request list and the default body share one mutex. WhatsAppCloudDouble
 * changes only the default body.
 */
#include "relay_double/relay_double.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>

namespace veltra::tools {

RelayDouble::RelayDouble()
{
    const auto handle = [this](const httplib::Request &request, httplib::Response &response) {
        Answer answer;
        {
            std::lock_guard lock(m_mutex);
            Request recorded {request.method, request.path, {}, request.body};
            for (const auto &[key, value] : request.headers) {
                recorded.headers.emplace_back(key, value);
            }
            m_requests.push_back(std::move(recorded));
            if (!m_answers.empty()) {
                answer = std::move(m_answers.front());
                m_answers.pop_front();
            } else {
                // The request is already in the list, so numbering starts at 1 and counts scripted
                // answers too: if only the first was scripted, the second request gets "relay-2".
                // The callback runs with m_mutex held, so it must not call requestCount() or the
                // other locking methods.
                answer.body = m_defaultBody ? m_defaultBody(m_requests.size())
                                            : R"({"id":"relay-)" + std::to_string(m_requests.size()) + R"("})";
            }
        }
        // Waits outside the lock, so a stalled answer doesn't block other requests or the
        // accessors.
        holdBack(answer.delay);
        response.status = answer.status;
        response.set_content(answer.body, answer.contentType);
    };
    server().Post(".*", handle);
    server().Get(".*", handle);
    server().Put(".*", handle);
}

RelayDouble::~RelayDouble()
{
    // The handler uses this class's queue and list, which are gone by the time the base destructor
    // runs, so the stop belongs here.
    stop();
}

void RelayDouble::enqueue(Answer answer)
{
    std::lock_guard lock(m_mutex);
    m_answers.push_back(std::move(answer));
}

std::vector<RelayDouble::Request> RelayDouble::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::size_t RelayDouble::requestCount() const
{
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

void RelayDouble::setDefaultBody(std::function<std::string(std::size_t)> body)
{
    std::lock_guard lock(m_mutex);
    m_defaultBody = std::move(body);
}

WhatsAppCloudDouble::WhatsAppCloudDouble()
{
    setDefaultBody([](std::size_t n) {
        return R"({"messaging_product":"whatsapp","messages":[{"id":"wamid.)" + std::to_string(n) + R"("}]})";
    });
}

} // namespace veltra::tools
