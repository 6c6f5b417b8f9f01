/*
 * Records PATCH and POST requests on any path and answers with a status that can be changed while
 * the server runs. Handlers write the request list on server threads while callers read it, so the
 * list and the status share a mutex. start() must succeed before baseUrl() gives a usable address.
 */
#include "telemetry_double/telemetry_double.h"

#include "loopback/loopback_server.h"

#include <httplib.h>

namespace veltra::tools {

TelemetryDouble::TelemetryDouble()
    : m_server(std::make_unique<httplib::Server>())
{
    const auto handle = [this](const httplib::Request &request, httplib::Response &response) {
        int status = 200;
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(Request {request.method, request.path,
                                          request.has_param("key") ? request.get_param_value("key") : std::string(),
                                          request.get_header_value("Content-Type"), request.body});
            // Copied under the same lock that records the request, so the reply can be built
            // without holding it.
            status = m_status;
        }
        response.status = status;
        // Only exactly 200 echoes the body; even 201 gets the error text.
        response.set_content(status == 200 ? request.body : std::string(R"({"error":"refused"})"), "application/json");
    };
    m_server->Patch(".*", handle);
    m_server->Post(".*", handle);
}

TelemetryDouble::~TelemetryDouble()
{
    // The handler writes to members, so serving ends before they are destroyed.
    stop();
}

bool TelemetryDouble::start()
{
    m_port = startLoopbackServer(*m_server, m_thread);
    return m_port > 0;
}

void TelemetryDouble::stop()
{
    stopLoopbackServer(*m_server, m_thread);
}

QString TelemetryDouble::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void TelemetryDouble::setStatus(int status)
{
    std::lock_guard lock(m_mutex);
    // Stays in force for later requests until it is set again.
    m_status = status;
}

std::vector<TelemetryDouble::Request> TelemetryDouble::requests() const
{
    std::lock_guard lock(m_mutex);
    // Returns a copy, which later requests don't change.
    return m_requests;
}

std::size_t TelemetryDouble::requestCount() const
{
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

} // namespace veltra::tools
