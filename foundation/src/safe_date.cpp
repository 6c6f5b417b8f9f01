/*
 * Reads loosely formed dates from JSON, text, numbers and cloud time stamps, and writes dates for
 * display. JSON and text values end up in safeDateFromNumber or safeDateFromText, where the first
 * form that matches decides, so the order of the attempts is part of the result. A value that is
 * no date is nullopt; parseRequired replaces it with the 1970-01-01 marker, which isUnknown and
 * formatOrDash treat as no date. SafeDate::readEntry is a separate, stricter path for a complete
 * date entry and answers with a message instead of a log line.
 */
#include "veltra/foundation/safe_date.h"

#include "veltra/foundation/date_utils.h"
#include "veltra/foundation/number_text.h"
#include "veltra/foundation/timestamp.h"

#include <nlohmann/json.hpp>

#include <QDebug>
#include <QRegularExpression>


#include <array>
#include <cmath>

namespace veltra {

namespace {

// The widest instant a date may hold: 100,000,000 days either side of 1970, in milliseconds.
constexpr double kSafeDateMaxEpochMs = 8.64e15;

void safeDateLog(const QString &line)
{
    qDebug().noquote() << line;
}

// Text form of a value for log lines: texts as they are, anything else as JSON.
QString safeDateRaw(const Json &value)
{
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    // The JSON writer turns NaN and infinities into null, whereas doubleToText keeps them readable
    // in the log.
    if (value.is_number_float()) {
        return doubleToText(value.get<double>());
    }
    return QString::fromStdString(value.dump());
}

std::optional<QDateTime> safeDateFromEpochMs(double ms, const QString &field, const QString &raw)
{
    // This comes before the cast, because converting NaN or an oversized double to qint64 is
    // undefined. Both ends of the range are accepted.
    if (!std::isfinite(ms) || std::fabs(ms) > kSafeDateMaxEpochMs) {
        safeDateLog(QStringLiteral("[SafeDate] epoch warning field=") + field + QStringLiteral(" raw=") + raw
                    + QStringLiteral(" Value out of range"));
        return std::nullopt;
    }
    return QDateTime::fromMSecsSinceEpoch(qint64(ms), Qt::LocalTime);
}

// Numbers: spreadsheet serial days, epoch milliseconds or epoch seconds; any other number is no date.
std::optional<QDateTime> safeDateFromNumber(double n, const QString &field, const QString &raw)
{
    // A serial counts days from 1899-12-30, so 45000 is 2023-03-15. A fraction, the time of day,
    // is dropped, and the result is midnight UTC, not local midnight as for dates read from text
    // without a zone.
    if (n > 20000 && n < 60000) {
        const QDateTime excelEpoch(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
        const QDateTime date = excelEpoch.addDays(qint64(n));
        if (!date.isValid()) {
            safeDateLog(QStringLiteral("[SafeDate] excel serial warning field=") + field + QStringLiteral(" raw=")
                        + raw + QStringLiteral(" invalid date"));
            return std::nullopt;
        }
        return date;
    }
    // Milliseconds must be tested before seconds, since a number above 1e12 is also above 1e9.
    // 1709633730 falls to the seconds branch and becomes 1709633730000 ms, 2024-03-05 10:15:30
    // UTC.
    if (n > 1e12) {
        return safeDateFromEpochMs(n, field, raw);
    }
    if (n > 1e9) {
        return safeDateFromEpochMs(std::trunc(n * 1000), field, raw);
    }
    return std::nullopt;
}

// The ISO-8601 subset of the standard date-time parser: "2024-03-05", "20240305", "2024-03-05T10:15",
// "2024-03-05 10:15:30.123Z", "+002024-03-05T10:15:30+05:30". Out-of-range parts carry over, as the
// standard parser's calendar arithmetic does.
std::optional<QDateTime> safeDateParseIso(const QString &text)
{
    // Groups 1 to 3 are the date, 4 to 7 the time and its fraction, 8 the whole zone, 9 to 11 the
    // zone's sign, hours and minutes. The year takes 4 to 6 digits, but the end anchor makes the
    // match back off, so "20240305" splits into 2024, 03 and 05.
    static const QRegularExpression iso(QStringLiteral(
        R"(^([+-]?[0-9]{4,6})-?([0-9]{2})-?([0-9]{2})(?:[ T]([0-9]{2})(?::?([0-9]{2})(?::?([0-9]{2})(?:[.,]([0-9]+))?)?)?)"
        R"(( ?[zZ]| ?([-+])([0-9]{2})(?::?([0-9]{2}))?)?)?$)"));
    const auto m = iso.match(text);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    const int year = m.captured(1).toInt(&ok);
    if (!ok) {
        return std::nullopt;
    }
    const int month = m.captured(2).toInt();
    const int day = m.captured(3).toInt();
    const qint64 hours = m.captured(4).toLongLong();
    const qint64 minutes = m.captured(5).toLongLong();
    const qint64 seconds = m.captured(6).toLongLong();
    const QString fraction = m.captured(7);
    // A fraction is cut or padded to three digits, never rounded: ".5" is 500 ms and ".123456" is
    // 123 ms.
    const qint64 millis = fraction.isEmpty() ? 0 : fraction.left(3).leftJustified(3, QLatin1Char('0')).toLongLong();
    const QDate date = normalizedDate(year, month, day);
    if (!date.isValid()) {
        return std::nullopt;
    }
    const qint64 offsetMs = ((hours * 60 + minutes) * 60 + seconds) * 1000 + millis;
    // Without a zone the figures are local wall-clock time; with one, the result below is in UTC.
    if (m.captured(8).isEmpty()) {
        return localDateTime(date, offsetMs);
    }
    qint64 zoneMinutes = 0;
    // "Z" fills group 8 but leaves group 9 empty, so the offset stays 0.
    if (!m.captured(9).isEmpty()) {
        zoneMinutes = m.captured(10).toLongLong() * 60 + m.captured(11).toLongLong();
        if (m.captured(9) == QLatin1String("-")) {
            zoneMinutes = -zoneMinutes;
        }
    }
    const QDateTime utc(date, QTime(0, 0), Qt::UTC);
    // An offset east of UTC is ahead of it and is therefore subtracted: 10:15:30+05:30 becomes
    // 04:45:30 UTC.
    return utc.addMSecs(offsetMs - zoneMinutes * 60 * 1000);
}

// Year, month and day read by one of the leading patterns, built at the local start of the day (01:00 where
// the clocks jump from midnight to 01:00); a day past the end of its month carries into the next month.
std::optional<QDateTime> safeDateFromParts(int year, int month, int day, const QString &field, const QString &text)
{
    // Only figures that fit no month at all are refused here, such as month 13 or day 32. Day 31
    // passes for April too and is left to normalizedDate.
    if (month < 1 || month > 12 || day < 1 || day > 31) {
        safeDateLog(QStringLiteral("[SafeDate] out of range field=") + field + QStringLiteral(" raw=") + text);
        return std::nullopt;
    }
    const QDate date = normalizedDate(year, month, day);
    if (!date.isValid()) {
        safeDateLog(QStringLiteral("[SafeDate] construct warning field=") + field + QStringLiteral(" raw=") + text
                    + QStringLiteral(" invalid date"));
        return std::nullopt;
    }
    return localDateTime(date, 0);
}

// Matches English three-letter names in either case. The result 0 means no such month, which makes
// the QDate built by safeDateFromPatterns invalid.
int safeDateMonthFromAbbreviation(const QString &name)
{
    static const std::array<const char *, 12> months = {"jan", "feb", "mar", "apr", "may", "jun",
                                                        "jul", "aug", "sep", "oct", "nov", "dec"};
    const QString lower = name.toLower();
    for (std::size_t i = 0; i < months.size(); ++i) {
        if (lower == QLatin1String(months[i])) {
            return int(i) + 1;
        }
    }
    return 0;
}

// The fixed day-month-year patterns, each strict: the whole text, and a day that exists in its month.
std::optional<QDateTime> safeDateFromPatterns(const QString &text)
{
    // The group numbers say which capture holds which part, so one loop serves each order of day,
    // month and year; monthName marks a month written in letters.
    struct Pattern
    {
        QRegularExpression expression;
        int dayGroup;
        int monthGroup;
        int yearGroup;
        bool monthName;
    };
    static const std::array<Pattern, 9> patterns = {{
        {QRegularExpression(QStringLiteral("^([0-9]{2})/([0-9]{2})/([0-9]{4})$")), 1, 2, 3, false},
        {QRegularExpression(QStringLiteral("^([0-9]{1,2})/([0-9]{1,2})/([0-9]{4})$")), 1, 2, 3, false},
        {QRegularExpression(QStringLiteral("^([0-9]{2})-([0-9]{2})-([0-9]{4})$")), 1, 2, 3, false},
        {QRegularExpression(QStringLiteral("^([0-9]{1,2})-([0-9]{1,2})-([0-9]{4})$")), 1, 2, 3, false},
        {QRegularExpression(QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})$")), 3, 2, 1, false},
        {QRegularExpression(QStringLiteral("^([0-9]{4})/([0-9]{2})/([0-9]{2})$")), 3, 2, 1, false},
        {QRegularExpression(QStringLiteral("^([0-9]{2}) ([A-Za-z]{3}) ([0-9]{4})$")), 1, 2, 3, true},
        {QRegularExpression(QStringLiteral("^([0-9]{1,2}) ([A-Za-z]{3}) ([0-9]{4})$")), 1, 2, 3, true},
        {QRegularExpression(QStringLiteral("^([A-Za-z]{3}) ([0-9]{1,2}), ([0-9]{4})$")), 2, 1, 3, true},
    }};
    for (const Pattern &pattern : patterns) {
        const auto m = pattern.expression.match(text);
        if (!m.hasMatch()) {
            continue;
        }
        const int month = pattern.monthName ? safeDateMonthFromAbbreviation(m.captured(pattern.monthGroup))
                                            : m.captured(pattern.monthGroup).toInt();
        const QDate date(m.captured(pattern.yearGroup).toInt(), month, m.captured(pattern.dayGroup).toInt());
        // A match that is no real date does not end the search; the next pattern is tried.
        if (date.isValid()) {
            return localDateTime(date, 0);
        }
    }
    return std::nullopt;
}

std::optional<QDateTime> safeDateFromText(const QString &raw, const QString &field)
{
    const QString text = raw.trimmed();
    // Blank text, "-" and "null" are ordinary ways of saying no date, so they return without a log
    // line.
    if (text.isEmpty() || text == QLatin1String("-") || text.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0) {
        return std::nullopt;
    }
    if (auto iso = safeDateParseIso(text)) {
        return iso;
    }
    // There is no end anchor, so text after the date is ignored: "2024/3/5 noon" gives the start
    // of 5 March.
    static const QRegularExpression yearFirst(QStringLiteral("^([0-9]{4})[-/]([0-9]{1,2})[-/]([0-9]{1,2})"));
    if (const auto m = yearFirst.match(text); m.hasMatch()) {
        // A match ends the search even when the parts are refused; the later patterns do not get
        // the text.
        return safeDateFromParts(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), field, text);
    }
    // The day comes first: "05/03/2024" is 5 March. "03/25/2024" would be month 25 and is refused,
    // not swapped.
    static const QRegularExpression dayFirst(QStringLiteral("^([0-9]{1,2})[-/]([0-9]{1,2})[-/]([0-9]{4})"));
    if (const auto m = dayFirst.match(text); m.hasMatch()) {
        return safeDateFromParts(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt(), field, text);
    }
    if (auto patterned = safeDateFromPatterns(text)) {
        return patterned;
    }
    safeDateLog(QStringLiteral("[SafeDate] unparseable field=") + field + QStringLiteral(" raw=") + text);
    return std::nullopt;
}

// The cloud's time stamp as documents carry it: {"__cloudType": "timestamp", "seconds": S, "nanos": N}.
std::optional<Timestamp> safeDateCloudTimestamp(const Json &value)
{
    if (!value.is_object()) {
        return std::nullopt;
    }
    const auto type = value.find("__cloudType");
    if (type == value.end() || !type->is_string() || type->get<std::string>() != "timestamp") {
        return std::nullopt;
    }
    const auto seconds = value.find("seconds");
    const auto nanos = value.find("nanos");
    // Seconds must be a JSON integer. A map marked as a time stamp without them gives nullopt,
    // while missing or non-integer nanos count as 0.
    if (seconds == value.end() || !seconds->is_number_integer()) {
        return std::nullopt;
    }
    const qint32 n = (nanos != value.end() && nanos->is_number_integer()) ? nanos->get<qint32>() : 0;
    return Timestamp(seconds->get<qint64>(), n);
}

} // namespace

QDateTime SafeDate::unknown()
{
    return QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC);
}

bool SafeDate::isUnknown(const std::optional<QDateTime> &date)
{
    if (!date || !date->isValid()) {
        return true;
    }
    // The calendar day is compared in the value's own time zone, whatever its time. A genuine 1
    // January 1970 therefore counts as unknown as well.
    return date->date() == QDate(1970, 1, 1);
}

QString SafeDate::shownDate(const QDate &date)
{
    return date.isValid() ? date.toString(QStringLiteral("dd/MM/yyyy")) : QStringLiteral("-");
}

QString SafeDate::shownDateTime(const QDateTime &moment)
{
    // The moment is turned into local time first, whereas formatOrDash writes the day in the zone
    // the value carries.
    return moment.isValid() ? moment.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm")) : QStringLiteral("-");
}

QString SafeDate::formatOrDash(const std::optional<QDateTime> &date)
{
    if (!date) {
        return QStringLiteral("-");
    }
    // isUnknown would catch an invalid date too; testing it here first is what gets it logged.
    if (!date->isValid()) {
        safeDateLog(QStringLiteral("[SafeDate] format warning: invalid date value=") + date->toString());
        return QStringLiteral("-");
    }
    if (isUnknown(date)) {
        return QStringLiteral("-");
    }
    return date->toString(QStringLiteral("dd/MM/yyyy"));
}

std::optional<QDateTime> SafeDate::tryParse(const Json &value, const QString &field)
{
    if (value.is_null()) {
        return std::nullopt;
    }
    // The time stamp goes before the other forms because it is a JSON object. An object that is
    // none goes on to the text path as its JSON dump.
    if (const auto timestamp = safeDateCloudTimestamp(value)) {
        return tryParse(*timestamp);
    }
    if (value.is_number()) {
        return safeDateFromNumber(value.get<double>(), field, safeDateRaw(value));
    }
    return safeDateFromText(safeDateRaw(value), field);
}

std::optional<QDateTime> SafeDate::tryParse(const QString &text, const QString &field)
{
    return safeDateFromText(text, field);
}

std::optional<QDateTime> SafeDate::tryParse(const QDateTime &date)
{
    if (!date.isValid()) {
        return std::nullopt;
    }
    return date;
}

std::optional<QDateTime> SafeDate::tryParse(const Timestamp &timestamp)
{
    // Always gives a value. Timestamp::toDateTime works in milliseconds, so the microseconds are
    // lost.
    return timestamp.toDateTime();
}

QDateTime SafeDate::parseRequired(const Json &value, const QString &field)
{
    // The caller always gets a valid date and has to ask isUnknown whether it was really read.
    return tryParse(value, field).value_or(unknown());
}

QDateTime SafeDate::parseRequired(const QString &text, const QString &field)
{
    return tryParse(text, field).value_or(unknown());
}

std::expected<QDateTime, QString> SafeDate::readEntry(const QString &text)
{
    static const QString kForm = QStringLiteral("Use dd/MM/yyyy, dd-MM-yyyy or yyyy-MM-dd");
    // \2 demands the same separator twice, so "5/3-2024" is refused. The dot is accepted only with
    // the day first.
    static const QRegularExpression dayFirst(QStringLiteral("^([0-9]{1,2})([-/.])([0-9]{1,2})\\2([0-9]{4})$"));
    static const QRegularExpression yearFirst(QStringLiteral("^([0-9]{4})([-/])([0-9]{1,2})\\2([0-9]{1,2})$"));
    // Eight digits mean day, month, year here, but year, month, day in safeDateParseIso, so
    // "05032024" is 5 March 2024 only through this method.
    static const QRegularExpression digits(QStringLiteral("^([0-9]{2})([0-9]{2})([0-9]{4})$"));
    const QString entry = text.trimmed();
    int year = 0;
    int month = 0;
    int day = 0;
    if (const auto m = dayFirst.match(entry); m.hasMatch()) {
        day = m.captured(1).toInt();
        month = m.captured(3).toInt();
        year = m.captured(4).toInt();
    } else if (const auto m = yearFirst.match(entry); m.hasMatch()) {
        year = m.captured(1).toInt();
        month = m.captured(3).toInt();
        day = m.captured(4).toInt();
    } else if (const auto m = digits.match(entry); m.hasMatch()) {
        // Eight digits are the field's own form without its separators.
        day = m.captured(1).toInt();
        month = m.captured(2).toInt();
        year = m.captured(3).toInt();
    } else {
        return std::unexpected(kForm);
    }
    // Year, month and day are checked in this order because each message, and the month length
    // below, relies on the parts before it. QDate has no year 0.
    if (year < 1) {
        return std::unexpected(QStringLiteral("There is no year %1: use dd/MM/yyyy").arg(year, 4, 10, QLatin1Char('0')));
    }
    if (month < 1 || month > 12) {
        return std::unexpected(QStringLiteral("There is no month %1: use dd/MM/yyyy").arg(month));
    }
    const QDate first(year, month, 1);
    // For 29/02/2023 the month has 28 days, so the answer is "February 2023 has no day 29: use
    // dd/MM/yyyy".
    if (day < 1 || day > first.daysInMonth()) {
        return std::unexpected(QStringLiteral("%1 has no day %2: use dd/MM/yyyy")
                                   .arg(first.toString(QStringLiteral("MMMM yyyy")))
                                   .arg(day));
    }
    return localDateTime(QDate(year, month, day), 0);
}

std::optional<QString> SafeDate::birthDateProblem(const QDate &date, const QDate &today)
{
    if (date > today) {
        return QStringLiteral("A date of birth cannot be in the future");
    }
    // Exactly 120 years is still accepted: with today 2024-03-05, 1904-03-05 passes and 1904-03-04
    // does not.
    if (date < today.addYears(-120)) {
        return QStringLiteral("A date of birth cannot be more than 120 years ago");
    }
    return std::nullopt;
}

} // namespace veltra
