#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/foundation/timestamp.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

using namespace veltra;

TEST(Timestamp, IsoTextKeepsMicrosecondsOnlyWhenPresent)
{
    // 2024-03-05T10:15:30Z; the tests run in Asia/Kolkata (UTC+05:30).
    const qint64 base = 1709633730LL * 1000000;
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
        const auto fromLocal = Timestamp::parseIso(ts.toLocalIso());
        ASSERT_TRUE(fromLocal.has_value());
        EXPECT_EQ(fromLocal->toMicros(), c.micros);
    }
}

TEST(Timestamp, NormalisesNanosecondsAndOrders)
{
    const Timestamp a(10, 1999);        // truncated to 1 microsecond
    EXPECT_EQ(a.nanoseconds(), 1000);
    const Timestamp b(10, -1000);       // one microsecond before second 10
    EXPECT_EQ(b.seconds(), 9);
    EXPECT_EQ(b.nanoseconds(), 999999000);
    EXPECT_LT(b, a);
    EXPECT_EQ(Timestamp::fromMicros(-1).seconds(), -1);
    EXPECT_FALSE(Timestamp::parseIso(QStringLiteral("2024-02-30T10:00:00")).has_value());
    EXPECT_FALSE(Timestamp::parseIso(QStringLiteral("yesterday")).has_value());
    EXPECT_EQ(Timestamp::parseIso(QStringLiteral("2024-03-05T15:45:30+05:30"))->toMicros(), 1709633730LL * 1000000);
}

TEST(Clock, FakeClockDrivesTimestampNow)
{
    auto clock = std::make_shared<FakeClock>(qint64(1709633730123456));
    Clock::setInstance(clock);
    EXPECT_EQ(Timestamp::now().toMicros(), 1709633730123456);
    clock->advanceSeconds(60);
    EXPECT_EQ(Timestamp::now().toIsoUtc(), QStringLiteral("2024-03-05T10:16:30.123456Z"));
    Clock::setInstance(nullptr);
    EXPECT_GT(Timestamp::now().seconds(), 1700000000);
}

TEST(IdGenerator, RandomIdsHaveTheirShapesAndDoNotRepeat)
{
    RandomIdGenerator generator;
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
    EXPECT_EQ(seen.size(), 400);
}
