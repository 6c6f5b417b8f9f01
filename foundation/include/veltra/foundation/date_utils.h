#pragma once

#include <QDate>
#include <QString>

#include <chrono>
#include <optional>

class QDateTime;

namespace veltra {

// Date keys and calendar arithmetic. Local ISO-8601 text of a date-time is in veltra/foundation/timestamp.h.

// "yyyy-MM-dd"; empty for an invalid date.
QString toDateKey(const QDate &date);

// Reads exactly "yyyy-MM-dd" (four-digit year, two-digit month and day) naming a real calendar day.
std::optional<QDate> parseDateKey(const QString &text);

// The calendar day of (year, month, day) where month and day may lie outside their ranges and carry over,
// as a calendar constructor that normalises does: month 13 is January of the next year, month 0 December
// of the previous one, day 0 the last day of the previous month, 31 February the 2nd or 3rd of March.
QDate normalizedDate(int year, int month, int day);

// Moves `date` by `months` keeping its day number and letting the overflow carry into the next month:
// 31 January plus one month is 3 March (2 March in a leap year). Not the clamping of QDate::addMonths.
QDate addMonthsOverflowing(const QDate &date, int months);

// The local date-time (Qt::LocalTime) that a wall clock shows `msecsIntoDay` milliseconds after the start
// of `date`; whole days past the end of the day carry into the following days. Built from day and time
// together, so the result is right on a day whose summer-time change happens at any hour, midnight
// included. Where a change makes the time ambiguous, the time is read with the offset in effect before the
// change: a time that falls in a gap (moving clocks forward) comes out moved forward by the gap (02:30 on a
// day that jumps from 02:00 to 03:00 gives 03:30), and a time that occurs twice (moving clocks back) gives
// its first occurrence. Invalid for an invalid date or a day the system cannot place.
QDateTime localDateTime(const QDate &date, qint64 msecsIntoDay);

// The offset from UTC in milliseconds that the local clock keeps all through `date` and two days either
// side; none when it changes there or the system cannot place the day. On such a steady day
// localDateTime(date, ms) is the instant (date at 00:00 as if UTC) + ms - offset, as local time.
std::optional<qint64> steadyLocalOffsetMs(const QDate &date);

// The instant, in milliseconds since 1970 UTC, of localDateTime(date, msecsIntoDay); none where that is
// invalid. Worked out from localOffsetMsAt, without building local date-times.
std::optional<qint64> localEpochMs(const QDate &date, qint64 msecsIntoDay);

// The offset from UTC in milliseconds of the local wall clock at the instant, as Qt's local time shows it;
// none when the system cannot place the instant. Each thread remembers the offsets of the 15-minute spans it
// asked about lately (a span across a change of offset is never remembered), checked again after a second
// and at once when TZ changes: asking the C library for local time rereads the zone file's status each
// time when TZ is not set.
std::optional<qint64> localOffsetMsAt(qint64 epochMs);

// When TZ is not set and the system names its zone in /etc/localtime, sets TZ to ":/etc/localtime", the
// same zone: the C library then reads the zone file once and keeps it, instead of checking the file at
// every conversion to local time (Qt asks for one for every local date-time it makes). A change of the
// system's zone is seen by the next start. For the start of main, before any other thread runs.
void settleLocalTimeZone();

// A duration as "H:MM:SS.ffffff" ("0:00:05.000000" for five seconds; a negative one starts with "-").
QString durationText(std::chrono::microseconds duration);

} // namespace veltra
