/*
 * Checks the three limits of the memory cache, which are entry age, number of entries and
 * estimated bytes, and the shape check made on reading. Entries are timed by a fake clock
 * installed for the whole process, so expiry is stepped exactly and no test has to sleep. The
 * destructor puts a system clock back for the tests that follow.
 */
#include "core/cache/memory_cache.h"
#include "veltra/foundation/clock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace veltra;
using namespace veltra::cache;
using namespace std::chrono_literals;

namespace {

class MemoryCacheTest : public ::testing::Test
{
protected:
    MemoryCacheTest() { Clock::setInstance(clock); }
    ~MemoryCacheTest() override { Clock::setInstance(std::make_shared<SystemClock>()); }

    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(qint64(1700000000) * 1000000);
    MemoryCache cache;
};

TEST_F(MemoryCacheTest, EntriesLiveTenMinutesFromTheirPut)
{
    cache.put(QStringLiteral("a"), Json {{"x", 1}});
    // Reading every minute must not extend the life of an entry, which counts from its put.
    for (int minute = 1; minute <= 9; ++minute) {
        clock->advanceSeconds(60);
        EXPECT_TRUE(cache.get(QStringLiteral("a"), CacheValueType::map).has_value()) << minute;
    }
    clock->advanceSeconds(60);
    // Nine minutes plus one is exactly the limit; this microsecond takes the entry past it.
    clock->advanceMicros(1);
    EXPECT_FALSE(cache.get(QStringLiteral("a")).has_value());
    EXPECT_FALSE(cache.contains(QStringLiteral("a")));
    EXPECT_EQ(cache.totalBytes(), 0);
}

TEST_F(MemoryCacheTest, WrongShapeReadsNullAndKeepsTheEntry)
{
    cache.put(QStringLiteral("list"), Json::array({Json {{"id", 1}}}));
    // Asking for the wrong shape answers nothing but does not evict, so the next line still finds
    // the list.
    EXPECT_FALSE(cache.get(QStringLiteral("list"), CacheValueType::map).has_value());
    EXPECT_TRUE(cache.get(QStringLiteral("list"), CacheValueType::listOfMaps).has_value());
    // A single element that is not an object is enough to fail the list-of-maps check.
    cache.put(QStringLiteral("mixed"), Json::array({1, Json::object()}));
    EXPECT_FALSE(cache.get(QStringLiteral("mixed"), CacheValueType::listOfMaps).has_value());
    EXPECT_TRUE(cache.contains(QStringLiteral("mixed")));
}

TEST_F(MemoryCacheTest, LeastRecentlyUsedKeyGoesFirst)
{
    for (int i = 0; i < 512; ++i) {
        cache.put(QString::number(i), Json(i));
    }
    EXPECT_EQ(cache.size(), 512);
    // This read makes "0" the most recently used key, which leaves "1" as the oldest when the
    // 513th entry arrives.
    cache.get(QStringLiteral("0"));
    cache.put(QStringLiteral("new"), Json(1));
    EXPECT_EQ(cache.size(), 512);
    EXPECT_TRUE(cache.contains(QStringLiteral("0")));
    EXPECT_FALSE(cache.contains(QStringLiteral("1")));
}

TEST_F(MemoryCacheTest, SizeIsEstimatedOncePerKeyAndBounded)
{
    // 64 for the object, 2 for each of the two key characters and 2 for each of the three value
    // characters: 64 + 4 + 6 = 74.
    EXPECT_EQ(MemoryCache::estimateSize(Json {{"ab", "xyz"}}), 74);
    EXPECT_EQ(MemoryCache::estimateSize(Json::array()), 32);
    EXPECT_EQ(MemoryCache::estimateSize(Json(5)), 64);
    EXPECT_EQ(MemoryCache::estimateSize(Json {{"k", nullptr}}), 64 + 2 + 8);

    cache.put(QStringLiteral("k"), Json("abc"));
    // Putting the same key again replaces its share of the total, so three characters count 6
    // bytes and not 12.
    cache.put(QStringLiteral("k"), Json("abc"));
    EXPECT_EQ(cache.totalBytes(), 6);

    // At 2 bytes a character this is about 34 million bytes, more than the cache may hold. Making
    // room removes "k" and then the new entry itself.
    cache.put(QStringLiteral("huge"), Json(std::string(17000000, 'x')));
    EXPECT_EQ(cache.size(), 0);
    EXPECT_EQ(cache.totalBytes(), 0);
}

TEST_F(MemoryCacheTest, CleanupDropsOnlyExpiredEntries)
{
    for (const char *key : {"a", "b", "c"}) {
        cache.put(QString::fromLatin1(key), Json(1), 1min);
    }
    cache.put(QStringLiteral("d"), Json(1));
    cache.put(QStringLiteral("e"), Json(1));
    // Two minutes is past the one-minute life of a, b and c but well within the default life of d
    // and e.
    clock->advanceSeconds(120);
    EXPECT_EQ(cache.cleanup(), 3);
    EXPECT_EQ(cache.size(), 2);
}

} // namespace
