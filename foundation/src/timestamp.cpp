#include "veltra/foundation/timestamp.h"

#include "veltra/foundation/clock.h"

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
    const QDateTime dt = QDateTime::fromSecsSinceEpoch(m_seconds, Qt::UTC);
    return dt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('.') + fraction(m_nanos / 1000)
        + QLatin1Char('Z');
}

QString Timestamp::toLocalIso() const
{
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
