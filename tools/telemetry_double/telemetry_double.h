#pragma once

#include <QString>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace veltra::tools {

// A loopback stand-in for the usage-statistics endpoint (the REST document interface of a hosted document
// database). It records every request (method, path, query text, body) and answers 200 with the body it
// was sent, or the status set with setStatus. Listens on 127.0.0.1 on a port the system picks.
class TelemetryDouble
{
public:
    struct Request
    {
        std::string method;
        std::string path;
        // The value of the "key" query parameter.
        std::string key;
        std::string contentType;
        std::string body;
    };

    TelemetryDouble();
    ~TelemetryDouble();
    TelemetryDouble(const TelemetryDouble &) = delete;
    TelemetryDouble &operator=(const TelemetryDouble &) = delete;

    bool start();
    void stop();
    // "http://127.0.0.1:<port>".
    QString baseUrl() const;
    void setStatus(int status);
    std::vector<Request> requests() const;
    std::size_t requestCount() const;

private:
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    int m_status = 200;
    mutable std::mutex m_mutex;
    std::vector<Request> m_requests;
};

} // namespace veltra::tools
