#pragma once

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace veltra::platform {
class PushHub;
}

namespace veltra::tools {

// A loopback stand-in for the server side of push messaging. It takes
//   POST /send  {"token": T | "topic": P, "notification": {"title", "body"}, "data": {text values}}
// and hands the message to the push hub of this machine, which delivers it to the addressed installations.
// It answers 200 {"messageId": M}, or 400/404 {"error": E} with the hub's error.
// It listens on 127.0.0.1 on a port the system picks, on a thread of its own.
class PushDouble
{
public:
    // `databasePath` empty: the hub's default (the shared back-end file).
    explicit PushDouble(QString databasePath = {});
    ~PushDouble();
    PushDouble(const PushDouble &) = delete;
    PushDouble &operator=(const PushDouble &) = delete;

    bool start();
    void stop();

    // "http://127.0.0.1:<port>".
    QString baseUrl() const;
    int deliveredCount() const { return m_delivered; }

private:
    std::unique_ptr<httplib::Server> m_server;
    std::unique_ptr<platform::PushHub> m_hub;
    std::mutex m_hubMutex;
    std::thread m_thread;
    int m_port = 0;
    std::atomic<int> m_delivered {0};
};

} // namespace veltra::tools
