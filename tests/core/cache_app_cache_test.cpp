/*
 * Checks the cache that holds each school's data in memory and writes it through to preferences as
 * JSON text. The fixture installs a fake clock for the whole process and initializes the cache
 * with in-memory preferences, so tests can move time by hand and look at or replace the persisted
 * text. A second AppCache over the same preferences plays the part of a restart. Coroutines are
 * run to their end by the run helpers.
 */
#include "core/cache/app_cache.h"
#include "core/cache/cache_keys.h"
#include "veltra/foundation/clock.h"
#include "veltra/platform/preferences.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QCoro/QCoroTask>

using namespace veltra;
using namespace veltra::cache;

namespace {

// Spins the event loop until the task ends, so a test reads like ordinary calls. For a task
// without a value the overload that is not a template is chosen.
template<typename T>
T run(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}
void run(QCoro::Task<> task)
{
    QCoro::waitFor(std::move(task));
}

class AppCacheTest : public ::testing::Test
{
protected:
    // The members below are initialised before this body runs, so clock, preferences and cache
    // already exist here.
    AppCacheTest()
    {
        Clock::setInstance(clock);
        run(cache.initialize(preferences));
    }
    // The clock is shared by the process; leaving the fake one in place would freeze time for
    // later tests.
    ~AppCacheTest() override { Clock::setInstance(std::make_shared<SystemClock>()); }

    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(qint64(1700000000) * 1000000);
    std::shared_ptr<platform::MemoryPreferences> preferences = std::make_shared<platform::MemoryPreferences>();
    AppCache cache {std::make_shared<MemoryCache>()};
};

TEST_F(AppCacheTest, WritesThroughToPreferencesAndReadsBack)
{
    run(cache.cacheStudents(QStringLiteral("S1"), Json::array({Json {{"id", "st1"}}})));
    EXPECT_EQ(preferences->getString(QStringLiteral("cache.students::S1")), QStringLiteral(R"([{"id":"st1"}])"));

    // Its memory starts empty, so whatever it returns was read from the preferences.
    AppCache restarted {std::make_shared<MemoryCache>()};
    run(restarted.initialize(preferences));
    EXPECT_EQ(run(restarted.students(QStringLiteral("S1"))), Json::array({Json {{"id", "st1"}}}));
    EXPECT_FALSE(run(restarted.students(QStringLiteral("S2"))).has_value());
}

TEST_F(AppCacheTest, PersistedTextIsReadLoosely)
{
    preferences->setString(QStringLiteral("a"), QStringLiteral(R"({"id":1})"));
    preferences->setString(QStringLiteral("b"), QStringLiteral(R"([1,{"id":2}])"));
    preferences->setString(QStringLiteral("c"), QStringLiteral("not json"));
    EXPECT_FALSE(run(cache.getList(QStringLiteral("a"))).has_value());
    // Elements that are not objects are dropped: of 1 and {"id":2} only the second stays.
    EXPECT_EQ(run(cache.getList(QStringLiteral("b"))), Json::array({Json {{"id", 2}}}));
    // Text that does not parse reads as missing and does not throw.
    EXPECT_FALSE(run(cache.getJson(QStringLiteral("c"))).has_value());
    EXPECT_EQ(run(cache.getJson(QStringLiteral("a"))), (Json {{"id", 1}}));
}

TEST_F(AppCacheTest, SchoolProfilesAreKeptPerSchool)
{
    run(cache.cacheSettings(QStringLiteral("S1"), Json {{"name", "First School"}}));
    run(cache.cacheSettings(QStringLiteral("S2"), Json {{"name", "Second School"}}));
    EXPECT_EQ(run(cache.settings(QStringLiteral("S1")))->at("name"), "First School");
    EXPECT_EQ(run(cache.settings(QStringLiteral("S2")))->at("name"), "Second School");

    run(cache.invalidateModuleCaches(QStringLiteral("S1")));
    EXPECT_FALSE(run(cache.settings(QStringLiteral("S1"))).has_value());
    // The persisted copy has to go as well, or the next read would bring the old profile back into
    // use.
    EXPECT_FALSE(preferences->contains(QStringLiteral("cache.settings::S1")));
    EXPECT_TRUE(run(cache.settings(QStringLiteral("S2"))).has_value());
}

TEST_F(AppCacheTest, PrefetchLoadsAGoodKeysForFifteenMinutes)
{
    preferences->setString(CacheKeys::schoolScoped(CacheKeys::students, QStringLiteral("S1")), QStringLiteral("[{}]"));
    // Broken text on purpose: one unreadable entry must not keep the others from being loaded.
    preferences->setString(CacheKeys::schoolScoped(CacheKeys::attendance, QStringLiteral("S1")), QStringLiteral("[{"));
    preferences->setString(CacheKeys::schoolScoped(CacheKeys::dashboard, QStringLiteral("S1")), QStringLiteral("{}"));
    run(cache.prefetchSchool(QStringLiteral("S1")));
    // Prefetched entries come from memory even after the persisted copies are gone.
    preferences->clear();
    // 840 seconds is past the ten minutes a plain put lasts in MemoryCache, so the entries must
    // have been stored with a longer life. The 61 seconds added later make 901, just over fifteen
    // minutes.
    clock->advanceSeconds(14 * 60);
    EXPECT_TRUE(run(cache.students(QStringLiteral("S1"))).has_value());
    EXPECT_TRUE(run(cache.dashboard(QStringLiteral("S1"))).has_value());
    EXPECT_FALSE(run(cache.attendance(QStringLiteral("S1"))).has_value());
    clock->advanceSeconds(61);
    EXPECT_FALSE(run(cache.students(QStringLiteral("S1"))).has_value());
}

TEST(AppCacheMemoryOnly, WorksBeforeInitialize)
{
    // No preferences are attached, so the value can come only from memory.
    AppCache cache {std::make_shared<MemoryCache>()};
    run(cache.cacheDashboard(QStringLiteral("S1"), Json {{"due", 5}}));
    EXPECT_EQ(run(cache.dashboard(QStringLiteral("S1")))->at("due"), 5);
}

} // namespace
