/*
 * Lets request handlers wait in holdBack until their delay passes or stop wakes them.
 */
#include "loopback/stalling_double.h"

#include "loopback/loopback_server.h"

#include <httplib.h>

namespace veltra::tools {

StallingDouble::StallingDouble()
    : m_server(std::make_unique<httplib::Server>())
{
}

StallingDouble::~StallingDouble()
{
    stop();
}

bool StallingDouble::start()
{
    m_port = startLoopbackServer(*m_server, m_thread);
    return m_port > 0;
}

void StallingDouble::stop()
{
    {
        // Set under the lock so that a handler about to wait cannot miss the wake-up and keep the
        // join waiting for its full delay.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_released.notify_all();
    stopLoopbackServer(*m_server, m_thread);
}

QString StallingDouble::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void StallingDouble::holdBack(std::chrono::milliseconds delay)
{
    if (delay.count() <= 0) {
        return;
    }
    // The mutex is not recursive: a handler must release it before calling this.
    std::unique_lock lock(m_mutex);
    m_released.wait_for(lock, delay, [this] { return m_stopping; });
}

} // namespace veltra::tools
