#pragma once

#include <QDateTime>
#include <QString>

#include <compare>
#include <optional>

namespace veltra {

// A point in time as the cloud keeps it: seconds and nanoseconds since the Unix epoch, held to
// microsecond precision.
class Timestamp
{
public:
    constexpr Timestamp() = default;
    // Nanoseconds are truncated to whole microseconds; negative nanoseconds are normalised.
    Timestamp(qint64 seconds, qint32 nanoseconds);

    static Timestamp fromMicros(qint64 micros);
    static Timestamp fromMillis(qint64 millis) { return fromMicros(millis * 1000); }
    static Timestamp fromDateTime(const QDateTime &dateTime);
    static Timestamp now();

    qint64 seconds() const { return m_seconds; }
    qint32 nanoseconds() const { return m_nanos; }
    qint64 toMicros() const { return m_seconds * 1000000 + m_nanos / 1000; }
    qint64 toMillis() const;
    QDateTime toDateTime() const; // local time zone
    QDateTime toUtcDateTime() const;

    // "2024-03-05T10:15:30.123Z", with six fractional digits when the microseconds are not zero.
    QString toIsoUtc() const;
    // Local wall-clock time without a zone: "2024-03-05T15:45:30.123", six fractional digits when the
    // microseconds are not zero.
    QString toLocalIso() const;

    // Reads ISO-8601 text with or without a zone ("Z" or "+05:30"); text without a zone is local time.
    // Up to six fractional digits are kept.
    static std::optional<Timestamp> parseIso(const QString &text);

    auto operator<=>(const Timestamp &) const = default;

private:
    qint64 m_seconds = 0;
    qint32 m_nanos = 0;
};

// Local ISO text of a local date-time, with the same fraction rule as Timestamp::toLocalIso.
QString toLocalIsoString(const QDateTime &dateTime, int extraMicros = 0);

} // namespace veltra
