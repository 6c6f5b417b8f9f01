#include "relay_double/relay_double.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>

namespace veltra::tools {

namespace {

bool relayDoubleSameName(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

std::string RelayDouble::Request::header(const std::string &name) const
{
    for (const auto &[key, value] : headers) {
        if (relayDoubleSameName(key, name)) {
            return value;
        }
    }
    return {};
}

bool RelayDouble::Request::hasHeader(const std::string &name) const
{
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto &entry) { return relayDoubleSameName(entry.first, name); });
}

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
                answer.body = m_defaultBody ? m_defaultBody(m_requests.size())
                                            : R"({"id":"relay-)" + std::to_string(m_requests.size()) + R"("})";
            }
        }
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
