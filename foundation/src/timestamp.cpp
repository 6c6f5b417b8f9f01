#include "veltra/foundation/timestamp.h"

#include "veltra/foundation/clock.h"
#include "veltra/foundation/date_utils.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace veltra {

namespace {

QString fraction(qint64 micros)
{
    const int milliPart = int(micros / 1000);
    const int microPart = int(micros % 1000);
    if (microPart == 0) {
        return QStringLiteral("%1").arg(milliPart, 3, 10, QLatin1Char('0'));
    }
    return QStringLiteral("%1").arg(qint64(micros), 6, 10, QLatin1Char('0'));
}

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
    seconds += timestampFloorDiv(nanos, 1000000000);
    nanos -= timestampFloorDiv(nanos, 1000000000) * 1000000000;
    m_seconds = seconds;
    m_nanos = qint32(nanos / 1000 * 1000);
}

Timestamp Timestamp::fromMicros(qint64 micros)
{
    const qint64 seconds = timestampFloorDiv(micros, 1000000);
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
    if (QString text = timestampWallText(m_seconds); !text.isNull()) {
        return text + QLatin1Char('.') + fraction(m_nanos / 1000) + QLatin1Char('Z');
    }
    const QDateTime dt = QDateTime::fromSecsSinceEpoch(m_seconds, Qt::UTC);
    return dt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('.') + fraction(m_nanos / 1000)
        + QLatin1Char('Z');
}

QString Timestamp::toLocalIso() const
{
    if (m_seconds < 1000000000000LL && m_seconds > -1000000000000LL) {
        if (const auto offset = localOffsetMsAt(m_seconds * 1000)) {
            if (QString text = timestampWallText(m_seconds + timestampFloorDiv(*offset, 1000)); !text.isNull()) {
                return text + QLatin1Char('.') + fraction(m_nanos / 1000);
            }
        }
    }
    const QDateTime dt = QDateTime::fromSecsSinceEpoch(m_seconds);
    return dt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('.') + fraction(m_nanos / 1000);
}

std::optional<Timestamp> Timestamp::parseIso(const QString &text)
{
    static const QRegularExpression re(QStringLiteral(
        R"(^\s*(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?)?\s*(Z|[+-]\d{2}:?\d{2})?\s*$)"));
    const auto m = re.match(text);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    QString frac = m.captured(7).left(6);
    while (frac.size() < 6) {
        frac.append(QLatin1Char('0'));
    }
    const qint64 micros = frac.toLongLong();
    const QString zone = m.captured(8);
    QDateTime dt;
    if (zone.isEmpty()) {
        dt = QDateTime(date, time);
    } else if (zone == QLatin1String("Z")) {
        dt = QDateTime(date, time, Qt::UTC);
    } else {
        QString z = zone;
        z.remove(QLatin1Char(':'));
        const int sign = z.startsWith(QLatin1Char('-')) ? -1 : 1;
        const int offset = sign * (z.mid(1, 2).toInt() * 3600 + z.mid(3, 2).toInt() * 60);
        dt = QDateTime(date, time, Qt::OffsetFromUTC, offset);
    }
    if (!dt.isValid()) {
        return std::nullopt;
    }
    return Timestamp(dt.toSecsSinceEpoch(), qint32(micros * 1000));
}

QString toLocalIsoString(const QDateTime &dateTime, int extraMicros)
{
    const QDateTime local = dateTime.toLocalTime();
    const qint64 micros = qint64(local.time().msec()) * 1000 + extraMicros;
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('.') + fraction(micros);
}

} // namespace veltra
