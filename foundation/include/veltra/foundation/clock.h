#pragma once

#include <QDateTime>

#include <memory>

namespace veltra {

// The source of every "now" in the system. Tests install a FakeClock.
class Clock
{
public:
    virtual ~Clock() = default;
    // Microseconds since the Unix epoch.
    virtual qint64 nowMicros() const = 0;

    // Local wall-clock time, millisecond precision.
    QDateTime now() const;
    QDateTime nowUtc() const;

    // The process-wide clock; the system clock unless a test replaced it.
    static Clock &instance();
    static void setInstance(std::shared_ptr<Clock> clock);
};

class SystemClock : public Clock
{
public:
    qint64 nowMicros() const override;
};

// A clock that only moves when told to.
class FakeClock : public Clock
{
public:
    explicit FakeClock(qint64 micros = 0)
        : m_micros(micros)
    {
    }
    explicit FakeClock(const QDateTime &at)
        : m_micros(at.toMSecsSinceEpoch() * 1000)
    {
    }

    qint64 nowMicros() const override { return m_micros; }
    void setMicros(qint64 micros) { m_micros = micros; }
    void set(const QDateTime &at) { m_micros = at.toMSecsSinceEpoch() * 1000; }
    void advanceMicros(qint64 micros) { m_micros += micros; }
    void advanceMs(qint64 ms) { m_micros += ms * 1000; }
    void advanceSeconds(qint64 seconds) { m_micros += seconds * 1000000; }

private:
    qint64 m_micros;
};

} // namespace veltra
