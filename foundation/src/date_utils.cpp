#include "veltra/foundation/date_utils.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTime>

#include <array>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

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

constexpr qint64 kDateUtilsDayMs = 24LL * 60 * 60 * 1000;
// Julian day of 1 January 1970.
constexpr qint64 kDateUtilsEpochJulianDay = 2440588;
// Days either side of 1970 within which a wall clock reading is worked out here; Qt places any other day.
constexpr qint64 kDateUtilsWallDays = 100'000'000;

// The local date-time at an instant, and the wall clock reading it shows as milliseconds from 1970-01-01
// 00:00 (as if that reading were UTC). The reading, not offsetFromUtc(), tells the offset: Qt re-derives
// the offset from the reading, which on the repeated hour of a change may name the other occurrence's.
struct DateUtilsLocal
{
    QDateTime at;
    qint64 wall = 0;
};

DateUtilsLocal dateUtilsLocalAt(qint64 epochMs)
{
    DateUtilsLocal local;
    local.at = QDateTime::fromMSecsSinceEpoch(epochMs, Qt::LocalTime);
    if (local.at.isValid()) {
        local.wall = (local.at.date().toJulianDay() - kDateUtilsEpochJulianDay) * kDateUtilsDayMs
                     + local.at.time().msecsSinceStartOfDay();
    }
    return local;
}

// The offset of the wall clock at an instant, straight from Qt's local time.
std::optional<qint64> dateUtilsOffsetUncached(qint64 epochMs)
{
    const DateUtilsLocal local = dateUtilsLocalAt(epochMs);
    if (!local.at.isValid()) {
        return std::nullopt;
    }
    return local.wall - epochMs;
}

constexpr qint64 kDateUtilsSpanMs = 15LL * 60 * 1000;
constexpr qint64 kDateUtilsSpanCheckMs = 1000;

struct DateUtilsSpan
{
    qint64 span = std::numeric_limits<qint64>::min();
    qint64 offset = 0;
    qint64 checkedAt = 0; // steady clock, milliseconds
    // Whether the offset was found to hold through the whole span; until then it answers only the instant
    // it was worked out for.
    bool wholeSpan = false;
};

struct DateUtilsSpans
{
    std::array<DateUtilsSpan, 256> entries;
    std::string zone;
};

// The slot of a span. Spans are scattered over the slots by a multiplicative hash: the same time on
// consecutive days lies 96 spans apart, which plain remainders would fold onto two slots, so that a month
// of marks taken at nine o'clock would keep pushing each other out.
size_t dateUtilsSlotOf(qint64 span)
{
    static_assert(std::tuple_size_v<decltype(DateUtilsSpans::entries)> == 256);
    return size_t((quint64(span) * 0x9E3779B97F4A7C15ULL) >> 56);
}

} // namespace

std::optional<qint64> localOffsetMsAt(qint64 epochMs)
{
    if (epochMs > kDateUtilsWallDays * kDateUtilsDayMs || epochMs < -kDateUtilsWallDays * kDateUtilsDayMs) {
        return dateUtilsOffsetUncached(epochMs);
    }
    thread_local DateUtilsSpans spans;
    const char *zoneVariable = std::getenv("TZ");
    const std::string_view zone = zoneVariable ? std::string_view(zoneVariable) : std::string_view("\n");
    if (zone != spans.zone) {
        spans.entries.fill(DateUtilsSpan {});
        spans.zone.assign(zone);
    }
    const qint64 span = epochMs / kDateUtilsSpanMs - (epochMs % kDateUtilsSpanMs < 0 ? 1 : 0);
    const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    DateUtilsSpan &slot = spans.entries[dateUtilsSlotOf(span)];
    if (slot.span != span || now - slot.checkedAt >= kDateUtilsSpanCheckMs) {
        // A span asked about once costs what asking Qt costs; only a span asked about again is checked
        // whole, so instants scattered over many days (dates of birth, say) cost no more than before.
        const auto offset = dateUtilsOffsetUncached(epochMs);
        slot = offset ? DateUtilsSpan {span, *offset, now, false} : DateUtilsSpan {};
        return offset;
    }
    if (slot.wholeSpan) {
        return slot.offset;
    }
    // The span's first and last millisecond agree: no change of offset falls inside it (changes are
    // months apart, never two within a quarter of an hour).
    const qint64 start = span * kDateUtilsSpanMs;
    const auto first = dateUtilsOffsetUncached(start);
    const auto last = dateUtilsOffsetUncached(start + kDateUtilsSpanMs - 1);
    if (!first || !last || *first != *last) {
        slot = DateUtilsSpan {};
        return dateUtilsOffsetUncached(epochMs);
    }
    slot = DateUtilsSpan {span, *first, now, true};
    return *first;
}

namespace {

// `date` moved by the whole days of `msecsIntoDay`, and the milliseconds into that day left over (0 up to a day);
// none when `date`, or the day it moves to, falls outside the calendar.
struct DateUtilsWallDay
{
    QDate day;
    qint64 rest = 0;
    // The day's number counted from 1 January 1970.
    qint64 fromEpoch = 0;
};

std::optional<DateUtilsWallDay> dateUtilsWallDay(const QDate &date, qint64 msecsIntoDay)
{
    if (!date.isValid()) {
        return std::nullopt;
    }
    qint64 days = msecsIntoDay / kDateUtilsDayMs;
    qint64 rest = msecsIntoDay % kDateUtilsDayMs;
    if (rest < 0) {
        rest += kDateUtilsDayMs;
        --days;
    }
    const QDate day = date.addDays(days);
    if (!day.isValid()) {
        return std::nullopt;
    }
    return DateUtilsWallDay {day, rest, day.toJulianDay() - kDateUtilsEpochJulianDay};
}

} // namespace

std::optional<qint64> localEpochMs(const QDate &date, qint64 msecsIntoDay)
{
    const auto fromQt = [&]() -> std::optional<qint64> {
        const QDateTime local = localDateTime(date, msecsIntoDay);
        return local.isValid() ? std::optional<qint64>(local.toMSecsSinceEpoch()) : std::nullopt;
    };
    const auto wallDay = dateUtilsWallDay(date, msecsIntoDay);
    if (!wallDay) {
        return std::nullopt;
    }
    const auto [day, rest, fromEpoch] = *wallDay;
    if (fromEpoch > kDateUtilsWallDays - 2 || fromEpoch < -kDateUtilsWallDays + 2) {
        return fromQt();
    }
    // As localDateTime reads the wall clock: with the offset of a day before, then with the later one.
    const qint64 wall = fromEpoch * kDateUtilsDayMs + rest;
    const auto offsetBefore = localOffsetMsAt(wall - kDateUtilsDayMs);
    if (!offsetBefore) {
        return fromQt();
    }
    const qint64 early = wall - *offsetBefore;
    const auto earlyOffset = localOffsetMsAt(early);
    if (!earlyOffset) {
        return fromQt();
    }
    if (early + *earlyOffset == wall) {
        return early;
    }
    const qint64 late = wall - *earlyOffset;
    const auto lateOffset = localOffsetMsAt(late);
    if (lateOffset && late + *lateOffset == wall) {
        return late;
    }
    return early;
}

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

QDateTime localDateTime(const QDate &date, qint64 msecsIntoDay)
{
    const auto wallDay = dateUtilsWallDay(date, msecsIntoDay);
    if (!wallDay) {
        return QDateTime();
    }
    const auto [day, rest, fromEpoch] = *wallDay;
    if (fromEpoch > kDateUtilsWallDays || fromEpoch < -kDateUtilsWallDays) {
        return QDateTime(day, QTime::fromMSecsSinceStartOfDay(int(rest)), Qt::LocalTime);
    }
    // The wall clock reading as if it were UTC; the instant is the reading less the offset in effect then.
    // A day before the reading the offset is the one before any change near it (changes are months apart).
    const qint64 wall = fromEpoch * kDateUtilsDayMs + rest;
    const DateUtilsLocal dayBefore = dateUtilsLocalAt(wall - kDateUtilsDayMs);
    if (!dayBefore.at.isValid()) {
        return QDateTime(day, QTime::fromMSecsSinceStartOfDay(int(rest)), Qt::LocalTime);
    }
    // Read with the earlier offset: right unless a change came before that instant.
    const qint64 offsetBefore = dayBefore.wall - (wall - kDateUtilsDayMs);
    const DateUtilsLocal early = dateUtilsLocalAt(wall - offsetBefore);
    if (!early.at.isValid() || early.wall == wall) {
        return early.at;
    }
    // Read with the later offset: right when the change came before the reading.
    const qint64 offsetAfter = early.wall - (wall - offsetBefore);
    const DateUtilsLocal late = dateUtilsLocalAt(wall - offsetAfter);
    if (late.at.isValid() && late.wall == wall) {
        return late.at;
    }
    // The reading falls in the gap of a change: the earlier offset carries it forward by the gap.
    return early.at;
}

std::optional<qint64> steadyLocalOffsetMs(const QDate &date)
{
    if (!date.isValid()) {
        return std::nullopt;
    }
    const qint64 fromEpoch = date.toJulianDay() - kDateUtilsEpochJulianDay;
    if (fromEpoch > kDateUtilsWallDays || fromEpoch < -kDateUtilsWallDays) {
        return std::nullopt;
    }
    const qint64 start = fromEpoch * kDateUtilsDayMs;
    std::optional<qint64> offset;
    for (qint64 at = start - 2 * kDateUtilsDayMs; at <= start + 2 * kDateUtilsDayMs; at += kDateUtilsDayMs) {
        const DateUtilsLocal local = dateUtilsLocalAt(at);
        if (!local.at.isValid() || (offset && *offset != local.wall - at)) {
            return std::nullopt;
        }
        offset = local.wall - at;
    }
    return offset;
}

void settleLocalTimeZone()
{
#ifdef Q_OS_LINUX
    if (std::getenv("TZ") == nullptr && QFileInfo::exists(QStringLiteral("/etc/localtime"))) {
        ::setenv("TZ", ":/etc/localtime", 0);
        ::tzset();
    }
#endif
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
