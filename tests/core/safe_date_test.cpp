// The tests run in Asia/Kolkata (UTC+05:30): local midnight is 18:30 UTC of the day before.
#include "veltra/foundation/safe_date.h"
#include "support/test_env.h"
#include "veltra/foundation/timestamp.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QStringList>
#include <QTimeZone>

using namespace veltra;

namespace {

// Collects the debug lines printed while it exists.
class SafeDateLogCapture
{
public:
    // The list is static and outlives each object, so lines of an earlier capture are cleared
    // before the handler goes in. The handler found in place is kept for the destructor.
    SafeDateLogCapture()
    {
        s_lines.clear();
        s_previous = qInstallMessageHandler(&SafeDateLogCapture::handle);
    }
    // Puts the earlier handler back, also when a failed ASSERT leaves the test early. The
    // collected lines stay until the next capture clears them.
    ~SafeDateLogCapture() { qInstallMessageHandler(s_previous); }
    QStringList lines() const { return s_lines; }

private:
    // Qt takes a plain function pointer here, so the handler is static and so is all it writes to.
    // Keep no more than one capture alive at a time: two would share the list and the saved
    // handler.
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message) { s_lines << message; }
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

// Qt::LocalTime is resolved against the zone of the process: in Asia/Kolkata, localMidnight(2024,
// 3, 5) is the instant 2024-03-04 18:30 UTC.
QDateTime localMidnight(int y, int m, int d)
{
    return QDateTime(QDate(y, m, d), QTime(0, 0), Qt::LocalTime);
}

// Without a time this is midnight UTC, the form in which spreadsheet serials are expected.
QDateTime utcAt(int y, int m, int d, int h = 0, int min = 0, int s = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min, s), QTimeZone::utc());
}

} // namespace

// Each row checks two things: the instant that comes out, and whether a debug line was printed.
// Empty values and numbers in no known range give no date silently; text that cannot be read and
// dates out of range give no date and one line.
TEST(SafeDate, ReadsDatesFromDocumentValues)
{
    // The size of a number picks its unit: 45000 is days counted from 1899-12-30, so 2023-03-15,
    // while 1.7e9 seconds and 1.7e12 milliseconds are the same moment. In numeric day-first dates
    // a day up to 31 rolls over: February 2024 has 29 days, so 31/02 becomes 2 March. Day 32 or
    // month 13 is refused, and so is Feb 30 with a month name.
    const struct
    {
        const char *name;
        Json value;
        // Left empty where tryParse must give no date.
        std::optional<QDateTime> expected;
        const char *logPrefix; // "" when no line is expected
    } cases[] = {
        {"spreadsheet serial", 45000, utcAt(2023, 3, 15), ""},
        {"spreadsheet serial with a fraction", 45000.75, utcAt(2023, 3, 15), ""},
        {"epoch seconds", 1.7e9, utcAt(2023, 11, 14, 22, 13, 20), ""},
        {"epoch seconds as integer", 1700000000, utcAt(2023, 11, 14, 22, 13, 20), ""},
        {"epoch milliseconds", 1.7e12, utcAt(2023, 11, 14, 22, 13, 20), ""},
        {"epoch milliseconds out of range", 1e17, std::nullopt, "[SafeDate] epoch warning field=dob raw="},
        {"small number", 5000, std::nullopt, ""},
        {"serial bounds are exclusive", 20000, std::nullopt, ""},
        {"null", nullptr, std::nullopt, ""},
        {"null text in capitals", "NULL", std::nullopt, ""},
        {"dash", " - ", std::nullopt, ""},
        {"blank", "   ", std::nullopt, ""},
        {"iso date", "2024-03-05", localMidnight(2024, 3, 5), ""},
        {"iso date without dashes", "20240305", localMidnight(2024, 3, 5), ""},
        {"iso with zone", "2024-03-05T10:15:30Z", utcAt(2024, 3, 5, 10, 15, 30), ""},
        {"iso with offset", "2024-03-05 10:15:30.250+05:30", utcAt(2024, 3, 5, 4, 45, 30).addMSecs(250), ""},
        {"iso local time", "2024-03-05T23:59", localMidnight(2024, 3, 5).addSecs(23 * 3600 + 59 * 60), ""},
        {"day first", "05/03/2024", localMidnight(2024, 3, 5), ""},
        {"day first with dashes", "5-3-2024", localMidnight(2024, 3, 5), ""},
        {"day first rolls over", "31/02/2024", localMidnight(2024, 3, 2), ""},
        {"day first with a tail", "05/03/2024 10:00 am", localMidnight(2024, 3, 5), ""},
        {"year first with slashes", "2024/3/5", localMidnight(2024, 3, 5), ""},
        {"year first with a tail", "2024-3-5 junk", localMidnight(2024, 3, 5), ""},
        {"month out of range", "13/13/2024", std::nullopt, "[SafeDate] out of range field=dob raw=13/13/2024"},
        {"day out of range", "2024/02/32", std::nullopt, "[SafeDate] out of range field=dob raw=2024/02/32"},
        {"day and month name", "12 Jan 2024", localMidnight(2024, 1, 12), ""},
        {"single-digit day and month name", "5 mar 2024", localMidnight(2024, 3, 5), ""},
        {"month name first", "Mar 5, 2024", localMidnight(2024, 3, 5), ""},
        {"no rolling over in named patterns", "Feb 30, 2024", std::nullopt,
         "[SafeDate] unparseable field=dob raw=Feb 30, 2024"},
        {"words", "  yesterday ", std::nullopt, "[SafeDate] unparseable field=dob raw=yesterday"},
        {"boolean", true, std::nullopt, "[SafeDate] unparseable field=dob raw=true"},
        {"cloud time stamp", Json{{"__cloudType", "timestamp"}, {"seconds", 1709633730}, {"nanos", 0}},
         utcAt(2024, 3, 5, 10, 15, 30), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row, so that a line printed for one row cannot count for the next.
        SafeDateLogCapture log;
        const auto parsed = SafeDate::tryParse(c.value, QStringLiteral("dob"));
        // Must stop the test on a mismatch, as the parsed value is dereferenced below whenever one
        // is expected.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (c.expected) {
            // Compares instants only, so a UTC and a local value of the same moment are equal
            // here. Which of the two comes out is checked in the next test.
            EXPECT_EQ(parsed->toMSecsSinceEpoch(), c.expected->toMSecsSinceEpoch())
                << parsed->toString(Qt::ISODateWithMs).toStdString();
        }
        // Tests the first character, which is the terminating zero for "".
        if (*c.logPrefix) {
            ASSERT_EQ(log.lines().size(), 1) << log.lines().join(QLatin1Char('\n')).toStdString();
            // Only the start is compared: the row for 1e17 ends at "raw=" and so leaves open how
            // the number is printed.
            EXPECT_TRUE(log.lines().first().startsWith(QLatin1String(c.logPrefix))) << log.lines().first().toStdString();
        } else {
            EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(QLatin1Char('\n')).toStdString();
        }
    }
}

// A serial names a day without a zone and is kept at UTC midnight, while a date typed as text
// means midnight on the local clock. Both must show the day that was entered.
TEST(SafeDate, SerialDaysAreUtcAndTextDatesAreLocal)
{
    const auto serial = SafeDate::tryParse(Json(45000));
    ASSERT_TRUE(serial);
    // The offset is in seconds; a value in local time would give 19800 here.
    EXPECT_EQ(serial->offsetFromUtc(), 0);
    EXPECT_EQ(serial->date(), QDate(2023, 3, 15));
    EXPECT_EQ(SafeDate::formatOrDash(serial), QStringLiteral("15/03/2023"));
    const auto local = SafeDate::tryParse(QStringLiteral("05/03/2024"));
    ASSERT_TRUE(local);
    EXPECT_EQ(local->date(), QDate(2024, 3, 5));
    EXPECT_EQ(local->time(), QTime(0, 0));
    EXPECT_EQ(SafeDate::formatOrDash(local), QStringLiteral("05/03/2024"));
}

// unknown() is the epoch and stands for a missing date where an optional cannot be used. It must
// show as a dash, not as 01/01/1970.
TEST(SafeDate, UnknownDatesShowAsDashAndRequiredDatesAreNeverAbsent)
{
    EXPECT_EQ(SafeDate::formatOrDash(std::nullopt), QStringLiteral("-"));
    EXPECT_EQ(SafeDate::formatOrDash(SafeDate::unknown()), QStringLiteral("-"));
    // This instant is 1969-12-31 18:30 UTC, not 0 ms, so the dash depends on the calendar day of
    // the value and not on the exact epoch.
    EXPECT_EQ(SafeDate::formatOrDash(localMidnight(1970, 1, 1)), QStringLiteral("-"));
    EXPECT_EQ(SafeDate::formatOrDash(QDateTime()), QStringLiteral("-"));
    EXPECT_EQ(SafeDate::formatOrDash(utcAt(1970, 1, 2)), QStringLiteral("02/01/1970"));
    // The day is read in the value's own zone: in Kolkata it is already 03:43 on 15 November at
    // this moment.
    EXPECT_EQ(SafeDate::formatOrDash(utcAt(2023, 11, 14, 22, 13, 20)), QStringLiteral("14/11/2023"));

    EXPECT_TRUE(SafeDate::isUnknown(std::nullopt));
    EXPECT_TRUE(SafeDate::isUnknown(SafeDate::unknown()));
    // In UTC this is still 1 January 1970, 18:30, but its own local day is the 2nd, so it counts
    // as known.
    EXPECT_FALSE(SafeDate::isUnknown(localMidnight(1970, 1, 2)));
    EXPECT_EQ(SafeDate::unknown().toMSecsSinceEpoch(), 0);

    SafeDateLogCapture log;
    EXPECT_EQ(SafeDate::parseRequired(Json("no date here")), SafeDate::unknown());
    EXPECT_EQ(SafeDate::parseRequired(Json(nullptr)), SafeDate::unknown());
    EXPECT_EQ(SafeDate::parseRequired(QStringLiteral("2024-03-05")), localMidnight(2024, 3, 5));
    // Of the three calls only the first prints: null is silently unknown and the third is a good
    // date.
    ASSERT_EQ(log.lines().size(), 1);
    // "date" is the field name used when the caller gives none.
    EXPECT_EQ(log.lines().first(), QStringLiteral("[SafeDate] unparseable field=date raw=no date here"));
}

TEST(SafeDate, OneShownFormForDaysAndOneForMoments)
{
    struct Case {
        QDateTime moment;
        QString date;
        QString dateTime;
    };
    const QList<Case> cases {
        {localMidnight(2026, 12, 17).addSecs(17 * 3600 + 22 * 60), QStringLiteral("17/12/2026"), QStringLiteral("17/12/2026 17:22")},
        {localMidnight(2024, 3, 5).addSecs(9 * 60), QStringLiteral("05/03/2024"), QStringLiteral("05/03/2024 00:09")},
        {QDateTime(), QStringLiteral("-"), QStringLiteral("-")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(SafeDate::shownDate(c.moment.date()), c.date);
        EXPECT_EQ(SafeDate::shownDateTime(c.moment), c.dateTime);
        // Moments are shown in local time whatever zone they carry: 17:22 in Kolkata is 11:52 UTC
        // and still shows as 17:22. An invalid moment stays invalid in UTC and shows the dash.
        EXPECT_EQ(SafeDate::shownDateTime(c.moment.toUTC()), c.dateTime);
    }
}

TEST(SafeDate, DatesAndTimeStampsPassThrough)
{
    const QDateTime at = utcAt(2024, 3, 5, 10, 15, 30);
    EXPECT_EQ(SafeDate::tryParse(at), at);
    // An invalid QDateTime becomes an empty optional, so callers need not test for validity as
    // well.
    EXPECT_FALSE(SafeDate::tryParse(QDateTime()).has_value());
    EXPECT_EQ(SafeDate::tryParse(Timestamp::fromDateTime(at))->toMSecsSinceEpoch(), at.toMSecsSinceEpoch());
}

// Local texts name the time the clock shows, on days of a summer-time change too: in a gap a time comes
// out moved forward by the gap, in a repeated hour it is the first occurrence, and the other times of the
// day are as the clock shows them.
TEST(SafeDate, LocalTimesOnDaysOfSummerTimeChanges)
{
    // Hours past 24 carry into the next day as a clock reading, not as elapsed time: 34:00 on 3
    // November is 10:00 on the 4th, where adding 34 hours to midnight across the gap would show
    // 11:00.
    const struct
    {
        const char *zone;
        const char *text;
        const char *local; // what the clock shows
        // The instant settles what the clock reading leaves open: 02:30 in Berlin on 27 October
        // 2024 is 00:30 UTC the first time and 01:30 UTC the second.
        const char *utc;
    } cases[] = {
        // Clocks jump from 00:00 to 01:00.
        {"America/Sao_Paulo", "2018-11-04", "2018-11-04T01:00:00", "2018-11-04T03:00:00Z"},
        {"America/Sao_Paulo", "04/11/2018", "2018-11-04T01:00:00", "2018-11-04T03:00:00Z"},
        {"America/Sao_Paulo", "4 Nov 2018", "2018-11-04T01:00:00", "2018-11-04T03:00:00Z"},
        {"America/Sao_Paulo", "2018-11-04T00:30", "2018-11-04T01:30:00", "2018-11-04T03:30:00Z"},
        {"America/Sao_Paulo", "2018-11-04T10:00:00.000", "2018-11-04T10:00:00", "2018-11-04T12:00:00Z"},
        {"America/Sao_Paulo", "2018-11-03T34:00", "2018-11-04T10:00:00", "2018-11-04T12:00:00Z"},
        {"America/Havana", "2024-03-10T10:00", "2024-03-10T10:00:00", "2024-03-10T14:00:00Z"},
        {"Asia/Beirut", "2024-03-31", "2024-03-31T01:00:00", "2024-03-30T22:00:00Z"},
        {"America/Santiago", "2024-09-08T00:30", "2024-09-08T01:30:00", "2024-09-08T04:30:00Z"},
        // Clocks jump from 02:00 to 03:00.
        {"Europe/Berlin", "2024-03-31T02:30", "2024-03-31T03:30:00", "2024-03-31T01:30:00Z"},
        {"Europe/Berlin", "2024-03-31T10:00", "2024-03-31T10:00:00", "2024-03-31T08:00:00Z"},
        {"Europe/Berlin", "2024-03-30T34:00", "2024-03-31T10:00:00", "2024-03-31T08:00:00Z"},
        // Clocks go back from 03:00 to 02:00, and in Sao Paulo from midnight to 23:00.
        {"Europe/Berlin", "2024-10-27T02:30", "2024-10-27T02:30:00", "2024-10-27T00:30:00Z"},
        {"Europe/Berlin", "2024-10-27T10:00", "2024-10-27T10:00:00", "2024-10-27T09:00:00Z"},
        {"America/Sao_Paulo", "2018-02-17T23:30", "2018-02-17T23:30:00", "2018-02-18T01:30:00Z"},
        // Ordinary days.
        {"Europe/Berlin", "2024-07-01T12:00", "2024-07-01T12:00:00", "2024-07-01T10:00:00Z"},
        {"Asia/Kolkata", "2024-03-05T23:59", "2024-03-05T23:59:00", "2024-03-05T18:29:00Z"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.text);
        // Has to be in force before the text is parsed and until the checks are done, because
        // local values are resolved against the current zone.
        const test::ScopedTimeZone zone(c.zone);
        const auto parsed = SafeDate::tryParse(QString::fromLatin1(c.text));
        ASSERT_TRUE(parsed.has_value());
        ASSERT_TRUE(parsed->isValid());
        EXPECT_EQ(parsed->timeSpec(), Qt::LocalTime);
        // Qt writes no zone suffix for local times and a "Z" for UTC, hence the two forms in the
        // table.
        EXPECT_EQ(parsed->toString(Qt::ISODate).toStdString(), c.local);
        EXPECT_EQ(parsed->toUTC().toString(Qt::ISODate).toStdString(), c.utc);
    }
    // A date of birth on such a day shows as that day.
    const test::ScopedTimeZone zone("America/Sao_Paulo");
    // Midnight is missing on this day and the value is 01:00. Had it been moved back instead of
    // forward, the shown day would be the 3rd.
    EXPECT_EQ(SafeDate::formatOrDash(SafeDate::tryParse(QStringLiteral("04/11/2018"))), QStringLiteral("04/11/2018"));
}
