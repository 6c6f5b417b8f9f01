#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <functional>

namespace veltra::test {

// Counts the turns of the event loop while it runs: a zero timer fires once per turn, after the events that
// were due. Work done on the event loop's thread in pieces lets it turn between them; work done in one piece
// lets it turn only before and after. With a probe of the work's progress (rows stored, items read), it also
// keeps the most progress made between two turns: the largest piece. Counts only, never times: how long a
// piece took belongs to the benchmarks.
class LoopTurnCounter
{
public:
    explicit LoopTurnCounter(std::function<long long()> progress = {})
        : m_progress(std::move(progress))
    {
        m_last = m_progress ? m_progress() : 0;
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { turn(); });
        m_timer.start();
    }
    int turns() const { return m_turns; }
    long long largestPiece() const { return m_largest; }
    // Takes the progress up to now into account, then stops counting.
    void stop()
    {
        if (m_timer.isActive()) {
            measure();
            m_timer.stop();
        }
    }
    void pause() { stop(); }
    void resume()
    {
        m_last = m_progress ? m_progress() : 0;
        m_timer.start();
    }

private:
    void measure()
    {
        if (m_progress) {
            const long long now = m_progress();
            m_largest = std::max(m_largest, now - m_last);
            m_last = now;
        }
    }
    void turn()
    {
        ++m_turns;
        measure();
    }

    QTimer m_timer;
    std::function<long long()> m_progress;
    long long m_last = 0;
    long long m_largest = 0;
    int m_turns = 0;
};

// Whether `task` still waits after the event loop has turned twice, handling every event and timer that was
// due: an answer held back by a delay or a time limit does; one given at once does not.
template<typename T>
bool stillWaitingAfterTwoTurns(const QCoro::Task<T> &task)
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return !task.isReady();
}

} // namespace veltra::test
