/*
 * Tests the conversion of timestamps between microseconds, ISO text in UTC and local wall clock
 * time, along with the replaceable clock and the random ids. Where possible the outcome is checked
 * against QDateTime, which works out the same instant independently. The time zone and the clock
 * instance are shared by the whole process, so a test that changes one of them puts it back before
 * it ends.
 */
#include "support/test_env.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/date_utils.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/foundation/timestamp.h"

#include <gtest/gtest.h>

#include <optional>

#include <QDateTime>
#include <QRegularExpression>
#include <QSet>

using namespace veltra;

TEST(Timestamp, IsoTextKeepsMicrosecondsOnlyWhenPresent)
{
    // 2024-03-05T10:15:30Z; the tests run in Asia/Kolkata (UTC+05:30).
    const qint64 base = 1709633730LL * 1000000;
    // Three decimals are written when the microseconds make whole milliseconds, otherwise six:
    // 123000 gives .123, while 7 gives .000007.
    const struct {
        qint64 micros;
        const char *utc;
        const char *local;
    } cases[] = {
        {base, "2024-03-05T10:15:30.000Z", "2024-03-05T15:45:30.000"},
        {base + 123000, "2024-03-05T10:15:30.123Z", "2024-03-05T15:45:30.123"},
        {base + 123456, "2024-03-05T10:15:30.123456Z", "2024-03-05T15:45:30.123456"},
        {base + 7, "2024-03-05T10:15:30.000007Z", "2024-03-05T15:45:30.000007"},
    };
    for (const auto &c : cases) {
        const auto ts = Timestamp::fromMicros(c.micros);
        EXPECT_EQ(ts.toIsoUtc().toStdString(), c.utc);
        EXPECT_EQ(ts.toLocalIso().toStdString(), c.local);
        const auto back = Timestamp::parseIso(ts.toIsoUtc());
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->toMicros(), c.micros);
        // The local text carries no offset, so it leads back to the same instant only while it is
        // read in the zone it was written in.
        const auto fromLocal = Timestamp::parseIso(ts.toLocalIso());
        ASSERT_TRUE(fromLocal.has_value());
        EXPECT_EQ(fromLocal->toMicros(), c.micros);
    }
}

TEST(Timestamp, NormalisesNanosecondsAndOrders)
{
    const Timestamp a(10, 1999);        // truncated to 1 microsecond
    EXPECT_EQ(a.nanoseconds(), 1000);
    // A negative part borrows from the seconds: 10 s less 1000 ns becomes 9 s and 999999000 ns, so
    // the nanoseconds stay between 0 and 999999999.
    const Timestamp b(10, -1000);       // one microsecond before second 10
    EXPECT_EQ(b.seconds(), 9);
    EXPECT_EQ(b.nanoseconds(), 999999000);
    EXPECT_LT(b, a);
    // Seconds round down, not towards zero: -1 microsecond lies in second -1, where plain integer
    // division would give 0.
    EXPECT_EQ(Timestamp::fromMicros(-1).seconds(), -1);
    // A day that the month does not have is refused, not carried over into March.
    EXPECT_FALSE(Timestamp::parseIso(QStringLiteral("2024-02-30T10:00:00")).has_value());
    EXPECT_FALSE(Timestamp::parseIso(QStringLiteral("yesterday")).has_value());
    // The text's own offset is taken off: 15:45:30 less 5:30 is 10:15:30 UTC.
    EXPECT_EQ(Timestamp::parseIso(QStringLiteral("2024-03-05T15:45:30+05:30"))->toMicros(), 1709633730LL * 1000000);
}

// Every form of ISO text that parseIso reads, and forms it refuses; the instants as QDateTime works them out.
TEST(Timestamp, ParsesIsoFormsWithTheirOwnOffsetsAndLocalTimeWithout)
{
    // The offset is subtracted because local time is UTC plus offset. For 10:15:30-0800 it is
    // -28800 seconds, so the instant falls eight hours later, at 18:15:30 UTC.
    const auto utc = [](int y, int mo, int d, int h, int mi, int s, qint64 micros, int offsetSeconds) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC).toSecsSinceEpoch() * 1000000 + micros
            - qint64(offsetSeconds) * 1000000;
    };
    const auto local = [](int y, int mo, int d, int h, int mi, int s) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s)).toSecsSinceEpoch() * 1000000;
    };
    // A row with nullopt is a text that must be refused. Up to nine decimals are read and those
    // past the sixth are cut off, not rounded: .123456789 gives 123456 microseconds, while a tenth
    // digit makes the text invalid.
    const struct {
        const char *text;
        std::optional<qint64> micros;
    } cases[] = {
        {"2024-03-05T10:15:30Z", utc(2024, 3, 5, 10, 15, 30, 0, 0)},
        {"  2024-03-05T10:15:30.5Z  ", utc(2024, 3, 5, 10, 15, 30, 500000, 0)},
        {"2024-03-05 10:15:30,25Z", utc(2024, 3, 5, 10, 15, 30, 250000, 0)},
        {"2024-03-05T10:15:30.123456789Z", utc(2024, 3, 5, 10, 15, 30, 123456, 0)},
        {"2024-03-05T10:15:30-0800", utc(2024, 3, 5, 10, 15, 30, 0, -8 * 3600)},
        {"2024-03-05T10:15+05:30", utc(2024, 3, 5, 10, 15, 0, 0, 5 * 3600 + 1800)},
        {"2024-03-05T10:15:30 +05:45", utc(2024, 3, 5, 10, 15, 30, 0, 5 * 3600 + 2700)},
        {"2024-03-05Z", utc(2024, 3, 5, 0, 0, 0, 0, 0)},
        {"2024-03-05 Z", utc(2024, 3, 5, 0, 0, 0, 0, 0)},
        {"1969-12-31T23:59:59.5Z", -500000},
        {"2024-02-29T23:59:59.999999+00:00", utc(2024, 2, 29, 23, 59, 59, 999999, 0)},
        {"2024-03-05", local(2024, 3, 5, 0, 0, 0)},
        {"2024-03-05T15:45:30.000", local(2024, 3, 5, 15, 45, 30)},
        {"2024-03-05 15:45", local(2024, 3, 5, 15, 45, 0)},
        {"2024-03-05T10:15:30.1234567891Z", std::nullopt},
        {"2024-03-05T10:15:30.Z", std::nullopt},
        {"2024-03-05T10Z", std::nullopt},
        {"2024-03-05T24:00:00Z", std::nullopt},
        {"2024-13-01", std::nullopt},
        {"2024-3-05", std::nullopt},
        {"2024-03-05T10:15:30+5:30", std::nullopt},
        {"2024-03-05T10:15:30Zx", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        const auto parsed = Timestamp::parseIso(QString::fromLatin1(c.text));
        // Both sides must agree on whether there is a value before either is dereferenced, so a
        // mismatch ends the test here.
        ASSERT_EQ(parsed.has_value(), c.micros.has_value()) << c.text;
        if (parsed) {
            EXPECT_EQ(parsed->toMicros(), *c.micros) << c.text;
        }
    }
}

// Text without an offset is the local wall clock of its own day: in a zone with summer time, the offset of
// that day, not of today.
TEST(Timestamp, ParsesLocalTextWithTheOffsetOfItsDay)
{
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "Europe/London");
    const auto summer = Timestamp::parseIso(QStringLiteral("2024-07-01T12:00:00.000"));
    const auto winter = Timestamp::parseIso(QStringLiteral("2024-01-15T12:00:00.000"));
    // The zone is put back before the first assertion, because a failing ASSERT leaves the
    // function at once. The parsed values are instants and no longer depend on the zone.
    qputenv("TZ", zone);
    ASSERT_TRUE(summer && winter);
    // London is one hour ahead of UTC in July, so noon there is 11:00 UTC; in January the two are
    // the same.
    EXPECT_EQ(summer->toMicros(), QDateTime(QDate(2024, 7, 1), QTime(11, 0), Qt::UTC).toMSecsSinceEpoch() * 1000);
    EXPECT_EQ(winter->toMicros(), QDateTime(QDate(2024, 1, 15), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch() * 1000);
}

TEST(Clock, FakeClockDrivesTimestampNow)
{
    // The clock is given in microseconds and stands at 10:15:30.123456 UTC. The test keeps its own
    // pointer so that it can move the clock on after installing it; 60 seconds later the fraction
    // is unchanged.
    auto clock = std::make_shared<FakeClock>(qint64(1709633730123456));
    Clock::setInstance(clock);
    EXPECT_EQ(Timestamp::now().toMicros(), 1709633730123456);
    clock->advanceSeconds(60);
    EXPECT_EQ(Timestamp::now().toIsoUtc(), QStringLiteral("2024-03-05T10:16:30.123456Z"));
    // Takes the fake clock out again, since later tests in the same process would otherwise read
    // its fixed time.
    Clock::setInstance(nullptr);
    EXPECT_GT(Timestamp::now().seconds(), 1700000000);
}

TEST(IdGenerator, RandomIdsHaveTheirShapesAndDoNotRepeat)
{
    RandomIdGenerator generator;
    // The third group starts with the version digit 4 and the fourth with 8, 9, a or b, the
    // variant bits of a random UUID.
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    static const QRegularExpression cloud(QStringLiteral("^[A-Za-z0-9]{20}$"));
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString u = generator.uuidV4();
        const QString c = generator.cloudId();
        EXPECT_TRUE(uuid.match(u).hasMatch()) << u.toStdString();
        EXPECT_TRUE(cloud.match(c).hasMatch()) << c.toStdString();
        seen.insert(u);
        seen.insert(c);
    }
    // 200 rounds add two ids each, so a single repeat would leave fewer than 400. The two kinds
    // cannot meet, as one has 36 characters and the other 20.
    EXPECT_EQ(seen.size(), 400);
}

// The local texts and instants worked out from remembered offsets agree with Qt's local time, in zones
// with and without summer time, around their changes (gap and repeated hour included), and follow a change
// of TZ at once.
TEST(Timestamp, LocalTextsAndInstantsAgreeWithQtAroundZoneChanges)
{
    struct Zone
    {
        const char *name;
        qint64 change; // an instant of a change of offset, seconds (0: none near the instants tried)
    };
    const Zone zones[] = {
        {"Asia/Kolkata", 0},
        {"America/New_York", 1710054000},    // 2024-03-10 02:00 EST -> EDT
        {"America/New_York", 1730613600},    // 2024-11-03 02:00 EDT -> EST
        {"Australia/Lord_Howe", 1712417400}, // 2024-04-07 02:00 -> 01:30 (half an hour back)
        {"Europe/London", 1711846800},       // 2024-03-31 01:00 GMT -> BST
    };
    for (const auto &zone : zones) {
        test::ScopedTimeZone scoped(zone.name);
        const qint64 centre = zone.change ? zone.change : 1709633730;
        // Covers two hours on either side. The step of 397 seconds does not divide an hour, so the
        // samples fall on varying minutes and seconds; there are 37 for each zone entry.
        for (qint64 at = centre - 2 * 3600; at <= centre + 2 * 3600; at += 397) {
            SCOPED_TRACE(std::string(zone.name) + " " + std::to_string(at));
            const Timestamp stamp(at, 250000000);
            const QDateTime qt = QDateTime::fromSecsSinceEpoch(at);
            EXPECT_EQ(stamp.toLocalIso().toStdString(),
                      (qt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QStringLiteral(".250")).toStdString());
            EXPECT_EQ(stamp.toIsoUtc().toStdString(),
                      (QDateTime::fromSecsSinceEpoch(at, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
                       + QStringLiteral(".250Z"))
                          .toStdString());
            // Every wall clock reading of the hours around the change, gap and repeated hour included.
            const qint64 wallMs = (at + qt.offsetFromUtc()) * 1000;
            // Adding the offset turns the instant into a wall clock reading counted from 1970,
            // which splits into day and time of day. In Kolkata 1709633730 becomes 1709653530
            // seconds: 19787 days, or 2024-03-05, and 56730 seconds, or 15:45:30.
            const QDate day = QDate(1970, 1, 1).addDays(wallMs / 86400000);
            // The extra millisecond keeps the reading off a whole second, so a conversion that
            // dropped milliseconds would show.
            const qint64 intoDay = wallMs % 86400000 + 1;
            EXPECT_EQ(localEpochMs(day, intoDay), localDateTime(day, intoDay).toMSecsSinceEpoch());
            // Half an hour on reaches readings that no instant has: 01:45 in New York becomes
            // 02:15, inside the hour skipped in March. In London the samples start at 23:00 the
            // evening before, so the sum can also pass 24 hours, and both functions must agree
            // there too.
            EXPECT_EQ(localEpochMs(day, intoDay + 1800000), localDateTime(day, intoDay + 1800000).toMSecsSinceEpoch());
        }
    }
    // A change of TZ is seen at once, not after the remembered offsets expire.
    const Timestamp stamp(1709633730, 0);
    {
        test::ScopedTimeZone scoped("Asia/Kolkata");
        EXPECT_EQ(stamp.toLocalIso().toStdString(), "2024-03-05T15:45:30.000");
    }
    {
        test::ScopedTimeZone scoped("America/New_York");
        // The same stamp is asked again straight after Kolkata. New York is still five hours
        // behind UTC on 5 March, so 10:15:30 becomes 05:15:30; a leftover offset would give
        // 15:45:30.
        EXPECT_EQ(stamp.toLocalIso().toStdString(), "2024-03-05T05:15:30.000");
    }
}
