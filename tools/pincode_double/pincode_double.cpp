/*
 * Serves JSON scripted per PIN and falls back to a "No records found" body for others. Setters
 * fill one map entry per PIN, and the handler copies that entry under m_mutex before it waits and
 * answers. Body, status and delay share the entry, so the setters can be combined.
 */
#include "pincode_double/pincode_double.h"

#include <httplib.h>

namespace veltra::tools {

namespace {

// Makes a JSON string by putting a backslash before quotes and backslashes; other characters pass
// unchanged.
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
{
    // Matches a single path segment, so a PIN followed by another slash does not reach this
    // handler.
    server().Get(R"(/pincode/([^/]*))", [this](const httplib::Request &request, httplib::Response &response) {
        const std::string pin = request.matches[1];
        Scripted answer {R"([{"Message":"No records found","Status":"Error","PostOffice":null}])", 200, {}};
        {
            std::lock_guard lock(m_mutex);
            m_paths.push_back(request.path);
            const auto it = m_answers.find(pin);
            if (it != m_answers.end()) {
                // Copied so that the lock is free during the delay below.
                answer = it->second;
            }
        }
        holdBack(answer.delay);
        response.status = answer.status;
        response.set_content(answer.body, "application/json");
    });
}

PincodeDouble::~PincodeDouble()
{
    // Stops the server while the map and path list used by the handler still exist.
    stop();
}

void PincodeDouble::setAnswer(const std::string &pin, std::string body, int status)
{
    std::lock_guard lock(m_mutex);
    // Creates the entry if needed and leaves its delay alone, so a delay set earlier still
    // applies.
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
    // An empty list still answers "Success" with no offices. The default status 200 replaces a
    // failure status set before.
    setAnswer(pin, R"([{"Message":"Number of pincode(s) found","Status":"Success","PostOffice":[)" + list + "]}]");
}

void PincodeDouble::setDelay(const std::string &pin, std::chrono::milliseconds delay)
{
    std::lock_guard lock(m_mutex);
    m_answers[pin].delay = delay;
    // A delay set on a new PIN would otherwise answer with an empty body.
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
