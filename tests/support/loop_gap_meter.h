#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace veltra::test {

// The longest time the event loop went without turning while the meter ran: the largest interval between
// ticks of a 10 ms timer. Paused, it leaves out the time until it resumes.
class LoopGapMeter
{
public:
    LoopGapMeter()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (!m_paused) {
                m_longest = std::max(m_longest, m_clock.restart());
            }
        });
        m_clock.start();
        m_timer.start();
    }
    qint64 longest() const { return m_paused ? m_longest : std::max(m_longest, m_clock.elapsed()); }
    void pause()
    {
        m_longest = longest();
        m_paused = true;
    }
    void resume()
    {
        m_paused = false;
        m_clock.restart();
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
    bool m_paused = false;
};

} // namespace veltra::test
