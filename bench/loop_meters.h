#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <ctime>

namespace veltra::bench {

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

} // namespace veltra::bench

namespace veltra::bench {

// The longest time the event loop went without turning, less the time that its thread spent waiting for a
// processor meanwhile (from the scheduler's statistics of the thread, /proc/thread-self/schedstat, where
// the system keeps them): on a loaded machine a thread waits for its turn however little its code does,
// and that wait says nothing of the code under test. Without those statistics it is the plain interval.
// Ticks every `intervalMs`; longestInterval() gives the plain longest interval as well.
class LoopStallMeter
{
public:
    explicit LoopStallMeter(int intervalMs = 1)
    {
        m_timer.setInterval(intervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_clock.start();
        m_waited = waitedNs();
        m_timer.start();
    }
    qint64 longest() const { return m_longest; }
    qint64 longestInterval() const { return m_longestInterval; }
    // Takes the interval up to now into account, then stops.
    void stop()
    {
        tick();
        m_timer.stop();
    }

private:
    // Nanoseconds that this thread has spent runnable but not running, or -1.
    static qint64 waitedNs()
    {
        QFile file(QStringLiteral("/proc/thread-self/schedstat"));
        if (!file.open(QIODevice::ReadOnly)) {
            return -1;
        }
        const QList<QByteArray> fields = file.readAll().simplified().split(' ');
        bool ok = false;
        const qint64 waited = fields.size() >= 2 ? fields[1].toLongLong(&ok) : -1;
        return ok ? waited : -1;
    }
    void tick()
    {
        const qint64 interval = m_clock.nsecsElapsed();
        m_clock.restart();
        const qint64 waited = waitedNs();
        const qint64 queued = waited >= 0 && m_waited >= 0 ? std::max<qint64>(0, waited - m_waited) : 0;
        m_waited = waited;
        m_longestInterval = std::max(m_longestInterval, interval / 1000000);
        m_longest = std::max(m_longest, std::max<qint64>(0, interval - queued) / 1000000);
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_waited = -1;
    qint64 m_longest = 0;
    qint64 m_longestInterval = 0;
};

// The longest stretch of the event loop's thread's own CPU time between two turns of the event loop (ticks
// of a 5 ms timer), in milliseconds: on a busy machine the wall clock also counts the time the thread waited
// for a core.
class LoopCpuMeter
{
public:
    LoopCpuMeter()
    {
        m_last = threadMs();
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const double now = threadMs();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_timer.start();
    }
    double longestMs() const { return std::max(m_longest, threadMs() - m_last); }

private:
    static double threadMs()
    {
        timespec spent {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
        return double(spent.tv_sec) * 1000.0 + double(spent.tv_nsec) / 1e6;
    }
    QTimer m_timer;
    double m_last = 0;
    double m_longest = 0;
};

// The processor time of every thread of the process (workers included) while the meter runs: on a busy
// machine the wall time says little, and the main thread's time leaves out the work handed to workers.
class ProcessCpuMeter
{
public:
    void resume() { m_started = now(); }
    void pause() { m_total += now() - m_started; }
    double totalMs() const { return m_total / 1000.0; }

private:
    static double now()
    {
        timespec spent {};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spent);
        return double(spent.tv_sec) * 1e6 + double(spent.tv_nsec) / 1e3;
    }
    double m_started = 0;
    double m_total = 0;
};

} // namespace veltra::bench
