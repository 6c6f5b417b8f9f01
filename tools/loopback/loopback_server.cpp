/*
 * Runs an httplib server on a background thread, with the caller owning both objects.
 */
#include "loopback/loopback_server.h"

#include <httplib.h>

#include <chrono>

namespace veltra::tools {

int startLoopbackServer(httplib::Server &server, std::thread &thread)
{
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        return 0;
    }
    // The thread holds a reference, so the server must outlive the join.
    thread = std::thread([&server] { server.listen_after_bind(); });
    while (!server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return port;
}

void stopLoopbackServer(httplib::Server &server, std::thread &thread)
{
    // After a join the thread is no longer joinable, so a second stop does nothing.
    if (thread.joinable()) {
        server.stop();
        thread.join();
    }
}

} // namespace veltra::tools
