#include "veltra/foundation/date_utils.h"

#include <limits>

namespace veltra {

namespace {

int floorDiv(int a, int b)
{
    int q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

} // namespace

QString toDateKey(const QDate &date)
{
    if (!date.isValid()) {
        return {};
    }
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}

std::optional<QDate> parseDateKey(const QString &text)
{
    if (text.size() != 10 || text[4] != QLatin1Char('-') || text[7] != QLatin1Char('-')) {
        return std::nullopt;
    }
    for (int i = 0; i < 10; ++i) {
        if (i != 4 && i != 7 && !isAsciiDigit(text[i])) {
            return std::nullopt;
        }
    }
    const QDate date(text.mid(0, 4).toInt(), text.mid(5, 2).toInt(), text.mid(8, 2).toInt());
    if (!date.isValid()) {
        return std::nullopt;
    }
    return date;
}

QDate normalizedDate(int year, int month, int day)
{
    const int monthIndex = month - 1;
    const int carriedYear = year + floorDiv(monthIndex, 12);
    const int carriedMonth = monthIndex - floorDiv(monthIndex, 12) * 12 + 1;
    return QDate(carriedYear, carriedMonth, 1).addDays(qint64(day) - 1);
}

QDate addMonthsOverflowing(const QDate &date, int months)
{
    if (!date.isValid()) {
        return {};
    }
    return normalizedDate(date.year(), date.month() + months, date.day());
}

QString durationText(std::chrono::microseconds duration)
{
    qint64 micros = duration.count();
    const bool negative = micros < 0;
    // The magnitude of the most negative count does not fit; one microsecond less does not matter.
    micros = negative ? -(micros + (micros == std::numeric_limits<qint64>::min() ? 1 : 0)) : micros;
    const qint64 hours = micros / 3600000000LL;
    const qint64 minutes = micros / 60000000LL % 60;
    const qint64 seconds = micros / 1000000LL % 60;
    const qint64 fraction = micros % 1000000LL;
    return QStringLiteral("%1%2:%3:%4.%5")
        .arg(negative ? QStringLiteral("-") : QString())
        .arg(hours)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'))
        .arg(fraction, 6, 10, QLatin1Char('0'));
}

} // namespace veltra
