/*
 * Checks how VeltraStats counts use and reports it, against a telemetry double, a hand-driven
 * clock and in-memory preferences. The fixture tests call open(), which builds and initializes the
 * stats over objects the fixture keeps, so calling it twice in one test acts as a restart of the
 * program over the same stored values. Tests then move the fake clock and call tick() or notify
 * the lifecycle, which turns the elapsed time into counters, stored keys and requests. Requests
 * arrive asynchronously, so a test waits for a number of them before reading their bodies.
 */
#include "core/stats/veltra_stats.h"
#include "support/test_env.h"
#include "telemetry_double/telemetry_double.h"
#include "veltra/foundation/clock.h"
#include "veltra/platform/app_lifecycle.h"
#include "veltra/platform/preferences.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QRegularExpression>
#include <QTest>

using namespace veltra;
using namespace veltra::stats;
using platform::AppLifecycleState;

namespace {

class VeltraStatsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed start ends SetUp here; GoogleTest then skips the test body but still runs
        // TearDown, where resetting an empty stats pointer does nothing.
        ASSERT_TRUE(telemetry.start());
        clock = std::make_shared<FakeClock>(QDateTime(QDate(2025, 6, 1), QTime(10, 0), Qt::UTC));
        Clock::setInstance(clock);
        preferences = std::make_shared<platform::MemoryPreferences>();
    }
    void TearDown() override
    {
        // The stats go first, while the lifecycle, clock and server they were set up with still
        // exist. The clock instance is process-wide, so the system clock must return or later
        // tests would run on the fixed time.
        stats.reset();
        Clock::setInstance(std::make_shared<SystemClock>());
        telemetry.stop();
    }

    // On a second call the new object is constructed before the assignment destroys the old one,
    // and it is initialized after that.
    void open(bool configured = true)
    {
        const StatsEndpoint endpoint = configured ? StatsEndpoint::fromSettings(telemetry.baseUrl(), QStringLiteral("p1"),
                                                                                QStringLiteral("k1"))
                                                  : StatsEndpoint {};
        stats = std::make_unique<VeltraStats>(preferences, endpoint, &lifecycle);
        // A fixed locale makes the country and lang fields independent of the machine. It is set
        // before initialize(), which already sends the first report.
        stats->setLocale(QLocale(QLocale::English, QLocale::India));
        stats->initialize();
    }
    // The fields of the n-th request's document.
    Json fields(std::size_t n) { return Json::parse(telemetry.requests().at(n).body)["fields"]; }
    bool requestsReach(std::size_t count) { return test::waitUntil([&] { return telemetry.requestCount() >= count; }); }

    tools::TelemetryDouble telemetry;
    std::shared_ptr<FakeClock> clock;
    std::shared_ptr<platform::MemoryPreferences> preferences;
    platform::AppLifecycle lifecycle;
    std::unique_ptr<VeltraStats> stats;
};

} // namespace

TEST_F(VeltraStatsTest, FirstStartStoresTheInstallationAndReportsAtOnce)
{
    open();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[a-z0-9]{20}$")).match(stats->uid()).hasMatch()) << stats->uid().toStdString();
    EXPECT_EQ(preferences->getString(QStringLiteral("veltra_stats_uid")), stats->uid());
    EXPECT_EQ(preferences->getInt(QStringLiteral("veltra_stats_installed")), clock->nowMicros() / 1000);
    EXPECT_EQ(stats->sessions(), 1);
    EXPECT_EQ(stats->daySessions(), 1);
    EXPECT_EQ(stats->day(), QStringLiteral("2025-06-01"));

    // One report is two requests, the installation document and then the day's, so the tests count
    // in twos: 2, 4, 6.
    ASSERT_TRUE(requestsReach(2));
    const auto requests = telemetry.requests();
    EXPECT_EQ(requests[0].method, "PATCH");
    EXPECT_EQ(requests[0].path, "/v1/projects/p1/databases/(default)/documents/appplayers/school-erp_" + stats->uid().toStdString());
    EXPECT_EQ(requests[0].key, "k1");
    EXPECT_EQ(requests[0].contentType, "application/json");
    EXPECT_EQ(requests[1].path,
              "/v1/projects/p1/databases/(default)/documents/appdaily/2025-06-01_school-erp_" + stats->uid().toStdString());
    const Json installation = fields(0);
    EXPECT_EQ(installation["sessions"], Json({{"integerValue", "1"}}));
    EXPECT_EQ(installation["platform"], Json({{"stringValue", "macos"}}));
    EXPECT_EQ(installation["country"], Json({{"stringValue", "IN"}}));
    EXPECT_EQ(installation["lang"], Json({{"stringValue", "en"}}));
    EXPECT_EQ(installation["tz"], Json({{"stringValue", "IST UTC+05:30"}}));
    EXPECT_EQ(fields(1)["day"], Json({{"stringValue", "2025-06-01"}}));

    // A second start of the program keeps the id and the install time.
    const QString uid = stats->uid();
    // The hour makes a rewritten install time visible: the last check still expects 10:00, not
    // 11:00.
    clock->advanceSeconds(3600);
    open();
    EXPECT_EQ(stats->uid(), uid);
    EXPECT_EQ(stats->sessions(), 2);
    EXPECT_EQ(stats->installedMs(), QDateTime(QDate(2025, 6, 1), QTime(10, 0), Qt::UTC).toMSecsSinceEpoch());
}

TEST_F(VeltraStatsTest, TicksCountAtMostSixtySecondsAndResumingTwiceIsOneSession)
{
    open();
    // open() has already counted session one and is in the foreground, so neither notification
    // adds another.
    lifecycle.notify(AppLifecycleState::resumed);
    lifecycle.notify(AppLifecycleState::resumed);
    EXPECT_EQ(stats->sessions(), 1);
    clock->advanceSeconds(25);
    stats->tick(false);
    EXPECT_EQ(stats->secs(), 25);
    // The 300 seconds are cut to 60, so the total is 25 + 60 = 85.
    clock->advanceSeconds(300); // the machine slept
    stats->tick(false);
    EXPECT_EQ(stats->secs(), 85);
    EXPECT_EQ(stats->daySecs(), 85);
    EXPECT_EQ(preferences->getInt(QStringLiteral("veltra_stats_secs")), 85);

    lifecycle.notify(AppLifecycleState::paused);
    EXPECT_FALSE(stats->inForeground());
    clock->advanceSeconds(40);
    stats->tick(true);
    EXPECT_EQ(stats->secs(), 85) << "nothing counts in the background";
    lifecycle.notify(AppLifecycleState::resumed);
    EXPECT_EQ(stats->sessions(), 2);
}

TEST_F(VeltraStatsTest, CrossingMidnightUtcStartsTheNewDayWithTheTicksSeconds)
{
    clock->set(QDateTime(QDate(2025, 6, 1), QTime(23, 59, 30), Qt::UTC));
    open();
    clock->advanceSeconds(20);
    stats->tick(false);
    EXPECT_EQ(stats->daySecs(), 20);
    clock->advanceSeconds(45);
    stats->tick(false);
    EXPECT_EQ(stats->day(), QStringLiteral("2025-06-02"));
    // The tick runs from 23:59:50 to 00:00:35 and is not split: all 45 seconds go to the new day.
    // The session began the day before, so the new day has none.
    EXPECT_EQ(stats->daySecs(), 45);
    EXPECT_EQ(stats->daySessions(), 0);
    EXPECT_EQ(stats->secs(), 65);
    EXPECT_EQ(preferences->getString(QStringLiteral("veltra_stats_day")), QStringLiteral("2025-06-02"));
}

TEST_F(VeltraStatsTest, UnforcedReportsAreThrottledToOneAMinute)
{
    open();
    ASSERT_TRUE(requestsReach(2));
    // The first report went out at second 0. The tick at second 30 falls inside the minute, the
    // one at second 61 does not.
    clock->advanceSeconds(30);
    stats->tick(true);
    clock->advanceSeconds(31);
    stats->tick(true);
    ASSERT_TRUE(requestsReach(4));
    QTest::qWait(200);
    EXPECT_EQ(telemetry.requestCount(), 4u) << "the tick 30 seconds after the first report sent nothing";
    // Request 2 is the second report's installation document. Its 61 seconds are 30 + 31, so a
    // throttled tick still counts its time.
    EXPECT_EQ(fields(2)["secs"], Json({{"integerValue", "61"}}));
    lifecycle.notify(AppLifecycleState::hidden);
    ASSERT_TRUE(requestsReach(6)) << "going to the background reports at once";
}

TEST_F(VeltraStatsTest, TheDailyDocumentCapsSessionsAtOneThousand)
{
    // The stored day equals the fake clock's date, so open() continues that day's count, 1199 + 1
    // = 1200, instead of starting a new one.
    preferences->setString(QStringLiteral("veltra_stats_day"), QStringLiteral("2025-06-01"));
    preferences->setInt(QStringLiteral("veltra_stats_day_sessions"), 1199);
    preferences->setInt(QStringLiteral("veltra_stats_sessions"), 5000);
    open();
    EXPECT_EQ(stats->daySessions(), 1200);
    EXPECT_EQ(preferences->getInt(QStringLiteral("veltra_stats_day_sessions")), 1200);
    ASSERT_TRUE(requestsReach(2));
    // The cap applies to the daily document alone; the stored day count stays 1200 and the
    // installation's total goes out uncapped.
    EXPECT_EQ(fields(1)["sessions"], Json({{"integerValue", "1000"}}));
    EXPECT_EQ(fields(0)["sessions"], Json({{"integerValue", "5001"}}));
}

TEST_F(VeltraStatsTest, WithoutAnEndpointNothingIsSentButUseIsCounted)
{
    open(false);
    clock->advanceSeconds(20);
    stats->tick(true);
    EXPECT_EQ(stats->secs(), 20);
    QTest::qWait(100);
    EXPECT_EQ(telemetry.requestCount(), 0u);
    EXPECT_FALSE(StatsEndpoint::fromSettings(QStringLiteral("h"), QStringLiteral("p"), QString()).isConfigured());
    EXPECT_EQ(StatsEndpoint::fromSettings(QStringLiteral("stats.example"), QStringLiteral("p"), QStringLiteral("k")).baseUrl,
              QStringLiteral("https://stats.example/v1/projects/p/databases/(default)/documents"));
}

TEST(VeltraStatsLabels, TimeZoneAndRegion)
{
    EXPECT_EQ(VeltraStats::timeZoneLabel(QStringLiteral("IST"), 19800), QStringLiteral("IST UTC+05:30"));
    // A name with no letters or digits leaves the offset alone; in the next case just the plus
    // sign is dropped from the name.
    EXPECT_EQ(VeltraStats::timeZoneLabel(QStringLiteral("--"), -3600), QStringLiteral("UTC-01:00"));
    EXPECT_EQ(VeltraStats::timeZoneLabel(QStringLiteral("GMT+1"), 0), QStringLiteral("GMT1 UTC+00:00"));
    // The limit of 40 covers the whole label, offset included.
    EXPECT_EQ(VeltraStats::timeZoneLabel(QString(50, QLatin1Char('A')), 0).size(), 40);

    auto preferences = std::make_shared<platform::MemoryPreferences>();
    VeltraStats stats(preferences, {}, nullptr);
    stats.setLocale(QLocale::c());
    EXPECT_EQ(stats.installationDocument(0)["fields"]["country"], Json({{"stringValue", ""}}));
}
