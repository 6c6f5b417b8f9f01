#pragma once

#include <QDate>
#include <QString>

#include <chrono>
#include <optional>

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

// A duration as "H:MM:SS.ffffff" ("0:00:05.000000" for five seconds; a negative one starts with "-").
QString durationText(std::chrono::microseconds duration);

} // namespace veltra
