#pragma once

#include "veltra/foundation/json.h"

#include <QDateTime>
#include <QString>

#include <expected>
#include <optional>

namespace veltra {

class Timestamp;

// Reads dates from whatever a user, a spreadsheet or a cloud document supplies, and shows them day first
// ("dd/MM/yyyy"). Dates and times without a zone are local, placed by localDateTime (date_utils.h) on days
// of a summer-time change. Nothing here throws: an unreadable value gives no date and one "[SafeDate] ..." line on
// the debug log.
class SafeDate
{
public:
    SafeDate() = delete;

    // 1 January 1970, midnight UTC: the stand-in for a required date that could not be read.
    static QDateTime unknown();

    // True for an absent or invalid date and for any date that falls on 1 January 1970 in its own zone.
    static bool isUnknown(const std::optional<QDateTime> &date);

    // "dd/MM/yyyy" in the date's own zone; "-" for an absent or unknown date.
    static QString formatOrDash(const std::optional<QDateTime> &date);

    // The one shown form of a day ("dd/MM/yyyy") and of a moment ("dd/MM/yyyy HH:mm", local time), used by
    // every screen and printed page; "-" for an invalid value. Stored keys keep "yyyy-MM-dd".
    static QString shownDate(const QDate &date);
    static QString shownDateTime(const QDateTime &moment);

    // The date read from a document value: null gives none; a cloud time stamp its instant; a number a
    // spreadsheet serial day (20000 < n < 60000, UTC midnight), epoch milliseconds (n > 1e12) or epoch
    // seconds (n > 1e9), both local; any other value is read as trimmed text. `field` names the source in
    // log lines.
    static std::optional<QDateTime> tryParse(const Json &value, const QString &field = QStringLiteral("date"));
    static std::optional<QDateTime> tryParse(const QString &text, const QString &field = QStringLiteral("date"));
    static std::optional<QDateTime> tryParse(const QDateTime &date);
    static std::optional<QDateTime> tryParse(const Timestamp &timestamp);

    // tryParse, or unknown() when that gives none, so that a required date is never absent.
    static QDateTime parseRequired(const Json &value, const QString &field = QStringLiteral("date"));
    static QDateTime parseRequired(const QString &text, const QString &field = QStringLiteral("date"));

    // A date typed into a form, read as typed and nothing else: "dd/MM/yyyy" (also with "-" or "." and
    // one-digit days and months), "yyyy-MM-dd" or "yyyy/MM/dd", or eight digits "ddMMyyyy". A month or day
    // that does not exist is refused, never carried into the next month or year; the error names the
    // part and the form to use. The date is the local start of the day typed.
    static std::expected<QDateTime, QString> readEntry(const QString &text);

    // What is wrong with a date of birth on `today`: in the future, or more than 120 years back; nothing
    // when it is a possible one.
    static std::optional<QString> birthDateProblem(const QDate &date, const QDate &today);
};

} // namespace veltra
