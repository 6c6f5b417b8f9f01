/*
 * Pins down the date helpers with fixed inputs and results: month arithmetic, out-of-range dates,
 * date keys and duration texts. The last test is different in kind, as it changes the TZ variable
 * of the whole process and compares local time before and after.
 */
#include "support/test_env.h"
#include "veltra/foundation/date_utils.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <ctime>
#include <vector>

using namespace veltra;
using namespace std::chrono_literals;

// The day number is kept and whatever the target month lacks runs on into the next one, unlike
// QDate::addMonths(), which stops at the month's last day. 31 January 2023 plus one month is "31
// February"; with 28 days in that month, it becomes 3 March.
TEST(DateUtils, MonthArithmeticCarriesTheOverflowIntoTheNextMonth)
{
    const struct
    {
        QDate from;
        int months;
        QDate expected;
    } cases[] = {
        {QDate(2023, 1, 31), 1, QDate(2023, 3, 3)},
        {QDate(2024, 1, 31), 1, QDate(2024, 3, 2)}, // leap year
        {QDate(2024, 3, 31), 1, QDate(2024, 5, 1)},
        {QDate(2024, 12, 15), 1, QDate(2025, 1, 15)},
        {QDate(2024, 12, 31), 2, QDate(2025, 3, 3)},
        {QDate(2024, 3, 31), -1, QDate(2024, 3, 2)},
        {QDate(2024, 1, 15), -1, QDate(2023, 12, 15)},
        {QDate(2024, 5, 31), -15, QDate(2023, 3, 3)},
        {QDate(2024, 2, 29), 12, QDate(2025, 3, 1)},
        {QDate(2024, 6, 10), 0, QDate(2024, 6, 10)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(addMonthsOverflowing(c.from, c.months), c.expected)
            << c.from.toString(Qt::ISODate).toStdString() << " + " << c.months;
    }
    EXPECT_FALSE(addMonthsOverflowing(QDate(), 1).isValid());
}

// Month 0 is December of the year before and day 0 the last day of the month before, so 2024-03-00
// is 29 February.
TEST(DateUtils, NormalizedDateCarriesMonthsAndDaysBothWays)
{
    EXPECT_EQ(normalizedDate(2024, 13, 1), QDate(2025, 1, 1));
    EXPECT_EQ(normalizedDate(2024, 0, 1), QDate(2023, 12, 1));
    EXPECT_EQ(normalizedDate(2024, -11, 1), QDate(2023, 1, 1));
    EXPECT_EQ(normalizedDate(2024, 3, 0), QDate(2024, 2, 29));
    EXPECT_EQ(normalizedDate(2023, 2, 31), QDate(2023, 3, 3));
    EXPECT_EQ(normalizedDate(2024, 1, 366), QDate(2024, 12, 31));
}

TEST(DateUtils, DateKeysFormatAndParseStrictly)
{
    EXPECT_EQ(toDateKey(QDate(2024, 3, 5)), QStringLiteral("2024-03-05"));
    // An invalid date gives an empty key, and an empty key is refused by the parser below, so it
    // never turns into a date.
    EXPECT_EQ(toDateKey(QDate()), QString());
    EXPECT_EQ(parseDateKey(QStringLiteral("2024-02-29")), QDate(2024, 2, 29));
    for (const char *bad : {"2023-02-29", "2024-3-05", "2024/03/05", "24-03-05", "2024-03-05T10:00:00", "",
                            "2024-13-01", "abcd-ef-gh", "2024-03-0x"}) {
        EXPECT_FALSE(parseDateKey(QString::fromLatin1(bad)).has_value()) << bad;
    }
}

TEST(DateUtils, DurationTextUsesHoursMinutesSecondsAndSixDecimals)
{
    EXPECT_EQ(durationText(5s), QStringLiteral("0:00:05.000000"));
    EXPECT_EQ(durationText(20s), QStringLiteral("0:00:20.000000"));
    // 3723 seconds are 1 hour, 2 minutes and 3 seconds; hours are not padded.
    EXPECT_EQ(durationText(3723s + 45us), QStringLiteral("1:02:03.000045"));
    EXPECT_EQ(durationText(-1500ms), QStringLiteral("-0:00:01.500000"));
}

// Settling the time zone keeps a TZ that is set, and otherwise names the system's zone file so that local
// time reads as it did before.
TEST(DateUtils, SettlingTheTimeZoneKeepsLocalTimeAsTheSystemShowsIt)
{
    const test::ScopedTimeZone restore("Asia/Kolkata");
    settleLocalTimeZone();
    EXPECT_EQ(qgetenv("TZ"), "Asia/Kolkata");

    if (!QFileInfo::exists(QStringLiteral("/etc/localtime"))) {
        GTEST_SKIP() << "this system names no zone file";
    }
    qunsetenv("TZ");
    // Makes the C library take up the removal of TZ before the offsets are recorded.
    tzset();
    const qint64 instants[] = {0, 1'700'000'000, 1'720'000'000, 1'735'689'600, 4'102'444'800};
    std::vector<int> before;
    for (const qint64 at : instants) {
        // An offset can differ by date, so several instants are compared rather than one.
        before.push_back(QDateTime::fromSecsSinceEpoch(at).offsetFromUtc());
    }
    const QByteArray zoneBefore = QTimeZone::systemTimeZoneId();
    settleLocalTimeZone();
    // The leading colon marks the value as a zone file to load, not a zone rule.
    EXPECT_EQ(qgetenv("TZ"), ":/etc/localtime");
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(QDateTime::fromSecsSinceEpoch(instants[i]).offsetFromUtc(), before[i]) << instants[i];
    }
    EXPECT_EQ(QTimeZone::systemTimeZoneId(), zoneBefore);
}
