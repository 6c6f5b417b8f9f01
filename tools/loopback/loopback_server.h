#pragma once

// The life of a loopback double's HTTP server: bound to a free port on 127.0.0.1 and served on its own
// thread until stopped.

#include <thread>

namespace httplib {
class Server;
}

namespace veltra::tools {

// Binds the server and serves it on `thread`; returns once the accept loop runs, so that a later stop
// always finds it. The port, or 0 when none could be bound.
int startLoopbackServer(httplib::Server &server, std::thread &thread);
// Stops the server and joins its thread, if it was started.
void stopLoopbackServer(httplib::Server &server, std::thread &thread);

} // namespace veltra::tools
