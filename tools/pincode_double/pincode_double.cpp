#include "pincode_double/pincode_double.h"

#include "loopback/loopback_server.h"

#include <httplib.h>

namespace veltra::tools {

namespace {

std::string pincodeDoubleQuoted(const std::string &text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

} // namespace

PincodeDouble::PincodeDouble()
    : m_server(std::make_unique<httplib::Server>())
{
    m_server->Get(R"(/pincode/([^/]*))", [this](const httplib::Request &request, httplib::Response &response) {
        const std::string pin = request.matches[1];
        Scripted answer {R"([{"Message":"No records found","Status":"Error","PostOffice":null}])", 200, {}};
        {
            std::lock_guard lock(m_mutex);
            m_paths.push_back(request.path);
            const auto it = m_answers.find(pin);
            if (it != m_answers.end()) {
                answer = it->second;
            }
        }
        if (answer.delay.count() > 0) {
            std::unique_lock lock(m_mutex);
            m_released.wait_for(lock, answer.delay, [this] { return m_stopping; });
        }
        response.status = answer.status;
        response.set_content(answer.body, "application/json");
    });
}

PincodeDouble::~PincodeDouble()
{
    stop();
}

bool PincodeDouble::start()
{
    m_port = startLoopbackServer(*m_server, m_thread);
    return m_port > 0;
}

void PincodeDouble::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_released.notify_all();
    stopLoopbackServer(*m_server, m_thread);
}

QString PincodeDouble::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void PincodeDouble::setAnswer(const std::string &pin, std::string body, int status)
{
    std::lock_guard lock(m_mutex);
    auto &scripted = m_answers[pin];
    scripted.body = std::move(body);
    scripted.status = status;
}

void PincodeDouble::setPostOffices(const std::string &pin, const std::vector<PostOffice> &offices)
{
    std::string list;
    for (const auto &office : offices) {
        if (!list.empty()) {
            list += ",";
        }
        list += "{\"Name\":" + pincodeDoubleQuoted(office.name) + ",\"District\":" + pincodeDoubleQuoted(office.district)
            + ",\"State\":" + pincodeDoubleQuoted(office.state) + ",\"Block\":" + pincodeDoubleQuoted(office.block)
            + ",\"Pincode\":" + pincodeDoubleQuoted(pin) + "}";
    }
    setAnswer(pin, R"([{"Message":"Number of pincode(s) found","Status":"Success","PostOffice":[)" + list + "]}]");
}

void PincodeDouble::setDelay(const std::string &pin, std::chrono::milliseconds delay)
{
    std::lock_guard lock(m_mutex);
    m_answers[pin].delay = delay;
    if (m_answers[pin].body.empty()) {
        m_answers[pin].body = R"([{"Message":"No records found","Status":"Error","PostOffice":null}])";
    }
}

std::vector<std::string> PincodeDouble::requestedPaths() const
{
    std::lock_guard lock(m_mutex);
    return m_paths;
}

} // namespace veltra::tools
