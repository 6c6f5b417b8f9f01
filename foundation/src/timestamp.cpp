/*
 * Keeps an instant as seconds since 1970 plus a part below one second, and converts it to and from
 * QDateTime, milliseconds, microseconds and ISO-8601 text. The constructor brings the parts into
 * one form, with m_nanos from 0 to 999,999,000 in steps of 1000, and the text methods rely on it.
 * Division rounds down throughout, so instants before 1970 follow the same rules as later ones.
 * Output is put together digit by digit through timestampWallText, with QDateTime as the fallback,
 * and parseIso reads text with a cursor that advances only over complete parts.
 */
#include "veltra/foundation/timestamp.h"

#include "veltra/foundation/clock.h"
#include "veltra/foundation/date_utils.h"

#include <QDateTime>
#include <algorithm>

namespace veltra {

namespace {

// Expects 0 to 999999. Whole milliseconds take three digits and anything finer takes six: 5000
// gives "005" and 123456 gives "123456".
QString fraction(qint64 micros)
{
    const int milliPart = int(micros / 1000);
    const int microPart = int(micros % 1000);
    if (microPart == 0) {
        return QStringLiteral("%1").arg(milliPart, 3, 10, QLatin1Char('0'));
    }
    return QStringLiteral("%1").arg(qint64(micros), 6, 10, QLatin1Char('0'));
}

// C++ division rounds toward zero; this rounds down, so -1 / 1000 is -1 and not 0, and with a
// positive divisor the remainder is never negative.
qint64 timestampFloorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

// "yyyy-MM-ddTHH:mm:ss" of the wall clock reading `wallSeconds` seconds after 1970-01-01 00:00, as
// QDateTime::toString writes it; null for a year outside 1000-9999 (left to QDateTime).
QString timestampWallText(qint64 wallSeconds)
{
    constexpr qint64 kEpochJulianDay = 2440588;
    const qint64 days = timestampFloorDiv(wallSeconds, 86400);
    // Within 0 to 86399 also before 1970: -1 gives day -1 and second 86399, which is
    // 1969-12-31T23:59:59.
    const qint64 second = wallSeconds - days * 86400;
    if (days > 3000000 || days < -3000000) {
        return {};
    }
    const QDate date = QDate::fromJulianDay(kEpochJulianDay + days);
    if (!date.isValid() || date.year() < 1000 || date.year() > 9999) {
        return {};
    }
    char text[20];
    const int digits[] = {date.year() / 1000, date.year() / 100 % 10, date.year() / 10 % 10, date.year() % 10};
    const int parts[] = {date.month(), date.day(), int(second / 3600), int(second / 60 % 60), int(second % 60)};
    for (int i = 0; i < 4; ++i) {
        text[i] = char('0' + digits[i]);
    }
    const char separators[] = {'-', '-', 'T', ':', ':'};
    for (int i = 0; i < 5; ++i) {
        // After the four year digits come five groups of a separator and two digits, 4 + 5 * 3 =
        // 19 characters. The length is passed explicitly because no terminator is written.
        text[4 + i * 3] = separators[i];
        text[5 + i * 3] = char('0' + parts[i] / 10);
        text[6 + i * 3] = char('0' + parts[i] % 10);
    }
    return QString::fromLatin1(text, 19);
}

} // namespace

Timestamp::Timestamp(qint64 seconds, qint32 nanoseconds)
{
    qint64 nanos = nanoseconds;
    // Nanoseconds outside one second move into the seconds: (0, -1) becomes second -1 with
    // 999,999,999, which the last step cuts to 999,999,000.
    seconds += timestampFloorDiv(nanos, 1000000000);
    nanos -= timestampFloorDiv(nanos, 1000000000) * 1000000000;
    m_seconds = seconds;
    m_nanos = qint32(nanos / 1000 * 1000);
}

Timestamp Timestamp::fromMicros(qint64 micros)
{
    const qint64 seconds = timestampFloorDiv(micros, 1000000);
    // The remainder is 0 to 999999 microseconds, so as nanoseconds it fits into qint32.
    return Timestamp(seconds, qint32((micros - seconds * 1000000) * 1000));
}

Timestamp Timestamp::fromDateTime(const QDateTime &dateTime)
{
    return fromMillis(dateTime.toMSecsSinceEpoch());
}

Timestamp Timestamp::now()
{
    return fromMicros(Clock::instance().nowMicros());
}

qint64 Timestamp::toMillis() const
{
    return timestampFloorDiv(toMicros(), 1000);
}

QDateTime Timestamp::toDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(toMillis());
}

QDateTime Timestamp::toUtcDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(toMillis(), Qt::UTC);
}

QString Timestamp::toIsoUtc() const
{
    // A null text means that the year is outside the quick path, and QDateTime writes it instead.
    if (QString text = timestampWallText(m_seconds); !text.isNull()) {
        return text + QLatin1Char('.') + fraction(m_nanos / 1000) + QLatin1Char('Z');
    }
    const QDateTime dt = QDateTime::fromSecsSinceEpoch(m_seconds, Qt::UTC);
    return dt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('.') + fraction(m_nanos / 1000)
        + QLatin1Char('Z');
}

QString Timestamp::toLocalIso() const
{
    // The bound keeps the multiplication by 1000 far from overflow. Beyond it, or when no offset
    // is found, QDateTime does the work.
    if (m_seconds < 1000000000000LL && m_seconds > -1000000000000LL) {
        if (const auto offset = localOffsetMsAt(m_seconds * 1000)) {
            if (QString text = timestampWallText(m_seconds + timestampFloorDiv(*offset, 1000)); !text.isNull()) {
                // No zone is written, so parseIso reads this text back as local time.
                return text + QLatin1Char('.') + fraction(m_nanos / 1000);
            }
        }
    }
    const QDateTime dt = QDateTime::fromSecsSinceEpoch(m_seconds);
    return dt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('.') + fraction(m_nanos / 1000);
}

namespace {

// A cursor over ISO-8601 text, for Timestamp::parseIso.
struct IsoCursor
{
    // The cursor borrows the characters, so the text must outlive it. Copying a cursor is cheap
    // and serves as a trial read.
    const QChar *at;
    const QChar *end;

    bool done() const { return at == end; }
    // False at the end of the text, so callers need no separate test before they look at a
    // character.
    bool is(char c) const { return at != end && *at == QLatin1Char(c); }
    void skipSpace()
    {
        while (at != end && at->isSpace()) {
            ++at;
        }
    }
    // Exactly `count` ASCII digits into `value`; the cursor stays where it was when they are not there.
    bool digits(int count, int &value)
    {
        if (end - at < count) {
            return false;
        }
        int v = 0;
        for (int i = 0; i < count; ++i) {
            const char16_t c = at[i].unicode();
            if (c < u'0' || c > u'9') {
                return false;
            }
            v = v * 10 + int(c - u'0');
        }
        at += count;
        value = v;
        return true;
    }
};

} // namespace

// Reads "yyyy-MM-dd", then optionally "THH:mm" (or with a space) with optional ":ss" and a fraction of 1-9
// digits after "." or ",", then optionally "Z" or an offset "+HH:mm", "+HHmm"; white space around is
// allowed. The instant is worked out from the text's own figures: with an offset or "Z" by arithmetic, and
// without one as the local wall clock through the foundation's cached offsets (never a local QDateTime per
// call, which has the C library look at the zone file each time).
std::optional<Timestamp> Timestamp::parseIso(const QString &text)
{
    IsoCursor in {text.constData(), text.constData() + text.size()};
    in.skipSpace();
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!in.digits(4, year) || !in.is('-')) {
        return std::nullopt;
    }
    ++in.at;
    if (!in.digits(2, month) || !in.is('-')) {
        return std::nullopt;
    }
    ++in.at;
    if (!in.digits(2, day)) {
        return std::nullopt;
    }
    qint64 micros = 0;
    // The time: all of it or none (then what follows must be the zone or the end).
    if (in.is('T') || in.is(' ')) {
        // A copy reads ahead and replaces the main cursor only once hours and minutes are
        // complete. In "2024-03-05 Z" the space starts no time, so the cursor stays there and the
        // zone is still found.
        IsoCursor time = in;
        ++time.at;
        int h = 0, m = 0;
        if (time.digits(2, h) && time.is(':') && (++time.at, time.digits(2, m))) {
            hour = h;
            minute = m;
            in = time;
            IsoCursor seconds = in;
            int sec = 0;
            if (seconds.is(':') && (++seconds.at, seconds.digits(2, sec))) {
                second = sec;
                in = seconds;
                if (in.is('.') || in.is(',')) {
                    IsoCursor fraction = in;
                    ++fraction.at;
                    int count = 0;
                    qint64 value = 0;
                    // Up to nine digits are consumed but only six count. A tenth stays unread and
                    // makes the final check fail.
                    while (count < 9 && !fraction.done() && fraction.at->unicode() >= u'0'
                           && fraction.at->unicode() <= u'9') {
                        if (count < 6) {
                            value = value * 10 + (fraction.at->unicode() - u'0');
                        }
                        ++count;
                        ++fraction.at;
                    }
                    if (count > 0) {
                        // Pads to microseconds: ".5" has count 1 and value 5, and five
                        // multiplications make it 500000.
                        for (int i = std::min(count, 6); i < 6; ++i) {
                            value *= 10;
                        }
                        micros = value;
                        in = fraction;
                    }
                }
            }
        }
    }
    in.skipSpace();
    // Empty means local time, which differs from 0, meaning UTC.
    std::optional<int> offset;
    if (in.is('Z')) {
        ++in.at;
        offset = 0;
    } else if (in.is('+') || in.is('-')) {
        IsoCursor zone = in;
        const int sign = zone.is('-') ? -1 : 1;
        ++zone.at;
        int h = 0, m = 0;
        if (zone.digits(2, h)) {
            if (zone.is(':')) {
                ++zone.at;
            }
            // The minutes are required. After "+05" alone the cursor stays on the sign and the
            // text is refused.
            if (zone.digits(2, m)) {
                offset = sign * (h * 3600 + m * 60);
                in = zone;
            }
        }
    }
    in.skipSpace();
    if (!in.done()) {
        return std::nullopt;
    }
    const QDate date(year, month, day);
    // Refuses dates such as 30 February and times such as 24:00 or second 60; nothing carries over
    // here.
    if (!date.isValid() || !QTime::isValid(hour, minute, second)) {
        return std::nullopt;
    }
    const qint64 secondsIntoDay = qint64(hour) * 3600 + minute * 60 + second;
    if (!offset) {
        const auto local = localEpochMs(date, secondsIntoDay * 1000);
        if (!local) {
            return std::nullopt;
        }
        return Timestamp(timestampFloorDiv(*local, 1000), qint32(micros * 1000));
    }
    constexpr qint64 kEpochJulianDay = 2440588;
    // Local time minus the offset is UTC: 1970-01-02T00:00+05:30 gives 86400 - 19800 = 66600
    // seconds.
    const qint64 seconds = (date.toJulianDay() - kEpochJulianDay) * 86400 + secondsIntoDay - *offset;
    return Timestamp(seconds, qint32(micros * 1000));
}

QString toLocalIsoString(const QDateTime &dateTime, int extraMicros)
{
    const QDateTime local = dateTime.toLocalTime();
    // QDateTime stops at milliseconds, so the caller supplies the rest: 123 ms and 456 give
    // "123456". The sum must stay below 1,000,000, so extraMicros belongs in 0 to 999.
    const qint64 micros = qint64(local.time().msec()) * 1000 + extraMicros;
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('.') + fraction(micros);
}

} // namespace veltra
