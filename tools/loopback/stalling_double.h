#pragma once

// The shared part of the loopback doubles whose answers can be held back: the server, its thread and
// port, the lock over what the double records, and the release of every held-back answer at stop.

#include <QString>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace httplib {
class Server;
}

namespace veltra::tools {

class StallingDouble
{
public:
    StallingDouble(const StallingDouble &) = delete;
    StallingDouble &operator=(const StallingDouble &) = delete;

    // Starts listening on 127.0.0.1 on a port the system picks; false when no port could be bound.
    bool start();
    // Ends the stalls still waiting and stops listening.
    void stop();
    // "http://127.0.0.1:<port>".
    QString baseUrl() const;

protected:
    StallingDouble();
    // A derived double stops in its own destructor, before the members its handlers use are gone.
    ~StallingDouble();

    httplib::Server &server() { return *m_server; }
    // Holds the current answer back for delay, or until stop.
    void holdBack(std::chrono::milliseconds delay);

    mutable std::mutex m_mutex;

private:
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    std::condition_variable m_released;
    bool m_stopping = false;
};

} // namespace veltra::tools
