/*
 * Checks how loosely typed JSON from cloud documents and local rows is turned into plain records
 * and values. Normalising replaces tagged cloud values at any depth: time stamps become local ISO
 * text, points become latitude and longitude, and references become their last path segment.
 * Building a record from a row also unwraps its payload and settles its id. The single-value
 * readers accept loose input and fall back to a default, while tryParseDateTime returns nothing
 * for input it cannot read. Expected local texts assume Asia/Kolkata except where a test sets
 * another zone for its own scope.
 */
#include "core/database/entity_json_codec.h"
#include "support/test_env.h"
#include "veltra/platform/cloud_values.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace veltra;
using namespace veltra::database;

namespace {

// Only the platform layer's tagged form is a time stamp: an object with members named "seconds" is data,
// and a record is normalised member by member, never replaced as a whole (a student with a custom field
// "seconds" once made every read of the row throw).
TEST(EntityJsonCodec, RecordsWithSecondsMembersStayRecords)
{
    namespace cloud = veltra::platform::cloud;
    // Of these members just c.inner carries the tag, so it alone may change; the others merely
    // look like time stamps.
    const Json row = {{"a", {{"seconds", 1700000000}, {"nanoseconds", 500000000}}},
        {"b", {{"_seconds", 1700000000}}},
        {"c", {{"seconds", "1700000000"}, {"inner", cloud::timestampValue(Timestamp(1700000000, 0))}}},
        {"n", 1700000000},
        {"t", "2025-04-01"},
        {"list", Json::array({Json {{"seconds", 0}}, 1})}};
    const Json out = EntityJsonCodec::normalize(row);
    EXPECT_EQ(out["a"], row["a"]);
    EXPECT_EQ(out["b"], row["b"]);
    EXPECT_EQ(out["c"]["seconds"], "1700000000");
    // 1700000000 is 22:13:20 UTC on 14 November 2023; adding 5:30 gives 03:43:20 on the 15th.
    EXPECT_EQ(out["c"]["inner"], "2023-11-15T03:43:20.000");
    EXPECT_EQ(out["n"], 1700000000);
    EXPECT_EQ(out["t"], "2025-04-01");
    EXPECT_EQ(out["list"], row["list"]);

    struct Case
    {
        const char *name;
        Json row;
        Json expected;
    };
    // A row without any id yields a null "id" rather than none. In the last case even a payload in
    // the tagged form is kept as a set of members and given the row's id; turned into text, it
    // would have nowhere to put one.
    const std::vector<Case> cases = {
        {"payload named like a time stamp", Json::parse(R"({"payload":{"seconds":0}})"),
            Json::parse(R"({"seconds":0,"id":null})")},
        {"payload with its own id", Json::parse(R"({"id":"t1","payload":{"seconds":5,"nanoseconds":0,"name":"A"}})"),
            Json::parse(R"({"seconds":5,"nanoseconds":0,"name":"A","id":"t1"})")},
        {"bare row", Json::parse(R"({"id":"r2","_seconds":0})"), Json::parse(R"({"id":"r2","_seconds":0})")},
        {"payload shaped like a tagged value", {{"id", "r3"}, {"payload", cloud::timestampValue(Timestamp(5, 0))}},
            {{"__cloudType", "timestamp"}, {"seconds", 5}, {"nanos", 0}, {"id", "r3"}}},
    };
    for (const Case &c : cases) {
        Json mapped;
        // The assignment sits inside the check so that a throw fails just this case, by name, and
        // the loop carries on.
        EXPECT_NO_THROW(mapped = EntityJsonCodec::domainMap(c.row)) << c.name;
        EXPECT_EQ(mapped, c.expected) << c.name;
    }
    // A field that the reader knows to be a date still reads such an object.
    EXPECT_EQ(EntityJsonCodec::asDateTime(row["a"]).toIso(), QStringLiteral("2023-11-14T22:13:20.500Z"));
    // The underscored name is read as well, and a missing nanosecond member counts as zero,
    // whereas the 500000000 nanoseconds above gave .500. Both results are in UTC.
    EXPECT_EQ(EntityJsonCodec::asDateTime(row["b"]).toIso(), QStringLiteral("2023-11-14T22:13:20.000Z"));
}

TEST(EntityJsonCodec, NormalizesCloudValues)
{
    namespace cloud = veltra::platform::cloud;
    // The reference lies in an array inside an object, so finding it requires going down through
    // both.
    const Json row = {{"at", cloud::timestampValue(Timestamp(1700000000, 123456000))},
        {"where", cloud::geoPointValue({12.5, 77.25})},
        {"links", {{"refs", Json::array({cloud::referenceValue(QStringLiteral("schools/S1/classes/C9"))})}}}};
    const Json out = EntityJsonCodec::normalize(row);
    // Local time (Asia/Kolkata in tests), microseconds kept.
    EXPECT_EQ(out["at"], "2023-11-15T03:43:20.123456");
    EXPECT_EQ(out["where"], (Json {{"latitude", 12.5}, {"longitude", 77.25}}));
    // Only the last segment of schools/S1/classes/C9 remains, so the school and collection cannot
    // be recovered from a normalised record.
    EXPECT_EQ(out["links"]["refs"][0], "C9");
    // The tagged value is parsed without normalising it first and gives local time, while the
    // untagged objects in the previous test read as UTC.
    const auto parsed = EntityJsonCodec::tryParseDateTime(row["at"]);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_FALSE(parsed->isUtc);
    // A reference that has not been normalised reads as the same short id.
    EXPECT_EQ(EntityJsonCodec::asString(row["links"]["refs"][0]), QStringLiteral("C9"));
}

// Time stamps that share a second, one after another, each keep their own fraction; the same second read
// under another zone reads in that zone; each text is the time stamp's own local ISO text.
TEST(EntityJsonCodec, TimeStampsInTurnReadAsTheirOwnLocalTexts)
{
    namespace cloud = veltra::platform::cloud;
    // The list goes back to one second with different fractions, so a text reused for that second
    // must not bring its old fraction along. It also holds a time before 1970, and the last second
    // before and the first second after Sao Paulo's clock change of 4 November 2018, 03:00 UTC.
    const std::vector<Timestamp> stamps {
        Timestamp(1700000000, 123456000), Timestamp(1700000000, 0), Timestamp(1700000000, 999000000),
        Timestamp(1700000000, 1000), Timestamp(1700000001, 5000000), Timestamp(1700000000, 250000000),
        Timestamp(-86401, 7000), Timestamp(1541300400, 0), Timestamp(1541300399, 1000000),
        Timestamp(1700000000, 42000), // the second that the next zone starts with
    };
    for (const char *zone : {"Asia/Kolkata", "America/Sao_Paulo", "UTC"}) {
        // The zone changes between passes while the last stamp of one pass and the first of the
        // next share a second; a text remembered from the earlier zone would show up here.
        const test::ScopedTimeZone scoped(zone);
        for (const Timestamp &stamp : stamps) {
            Json value = cloud::timestampValue(stamp);
            EntityJsonCodec::normalizeInPlace(value);
            // The expected text comes from the time stamp itself, and both the in-place and the
            // returning form must match it.
            EXPECT_EQ(value, stamp.toLocalIso().toStdString()) << zone << " " << stamp.seconds();
            EXPECT_EQ(EntityJsonCodec::normalizeValue(cloud::timestampValue(stamp)), value) << zone;
        }
    }
}

TEST(EntityJsonCodec, ParsesDates)
{
    struct Case
    {
        Json value;
        // No text here means that the value must be refused, not read as some default date.
        std::optional<std::string> iso;
    };
    // The size of a number tells seconds from milliseconds, so 1700000000 and 1700000000000 are
    // the same moment; 999999999 is refused, and a fraction of a second in a number is dropped.
    // Text without a zone stays local and has no "Z", while 09:30 at +05:30 becomes 04:00 UTC.
    // Days roll over: 30 February 2025 is two days past the 28th, hence 2 March.
    const std::vector<Case> cases = {
        {Json(1700000000), "2023-11-14T22:13:20.000Z"},
        {Json(1700000000000LL), "2023-11-14T22:13:20.000Z"},
        {Json(1700000000.9), "2023-11-14T22:13:20.000Z"},
        {Json(999999999), std::nullopt},
        {Json("2025-04-01"), "2025-04-01T00:00:00.000"},
        {Json("2025-04-01 09:30"), "2025-04-01T09:30:00.000"},
        {Json("2025-04-01t09:30:15.123456"), "2025-04-01T09:30:15.123456"},
        {Json("2025-04-01T09:30:00Z"), "2025-04-01T09:30:00.000Z"},
        {Json("2025-04-01T09:30:00+05:30"), "2025-04-01T04:00:00.000Z"},
        {Json("2025-02-30"), "2025-03-02T00:00:00.000"},
        {Json("01/04/2025"), std::nullopt},
        // Years far outside the accepted range (found by the codec's fuzz target: the scaling overflowed).
        {Json("-2999999999"), std::nullopt},
        {Json("+2999999999Z"), std::nullopt},
        {Json(nullptr), std::nullopt},
        {Json(true), std::nullopt},
    };
    for (const auto &c : cases) {
        const auto parsed = EntityJsonCodec::tryParseDateTime(c.value);
        if (c.iso) {
            ASSERT_TRUE(parsed.has_value()) << c.value.dump();
            EXPECT_EQ(parsed->toIso().toStdString(), *c.iso) << c.value.dump();
        } else {
            EXPECT_FALSE(parsed.has_value()) << c.value.dump();
        }
    }
    // asDateTime cannot report failure, so unreadable text comes back as the start of 1970, which
    // a caller cannot tell from a real value of that date.
    EXPECT_EQ(EntityJsonCodec::asDateTime(Json("not a date")).toIso(), QStringLiteral("1970-01-01T00:00:00.000Z"));
}

// The usual forms (date, "T" or space, seconds, fraction, zone) and the looser ones the pattern allows read
// alike: a zone's sign, a fraction's length and fields that roll over are read the same way in both.
TEST(EntityJsonCodec, ReadsUsualAndLooserIsoFormsAlike)
{
    const test::ScopedTimeZone zone("America/Sao_Paulo");
    // A month of 13 and an hour of 25 both carry over: January 2026, then 01:00 on the 2nd.
    // Fractions may follow a comma and are cut, not rounded, to six digits. The refused forms end
    // halfway: a "T" without a time, a point without digits, a single zone digit, a trailing
    // space.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"2025-04-01T09:30:15-03:00", "2025-04-01T12:30:15.000Z"},
        {"20250401T093015-0300", "2025-04-01T12:30:15.000Z"},
        {"2025-04-01T09:30+05:30", "2025-04-01T04:00:00.000Z"},
        {"2025-04-01T0930 +05", "2025-04-01T04:30:00.000Z"},
        {"2025-04-01T09:30:15,5z", "2025-04-01T09:30:15.500Z"},
        {"2025-04-01T09:30:15.1234567891", "2025-04-01T09:30:15.123456"},
        {"2025-04-01T09:30:15.042", "2025-04-01T09:30:15.042"},
        {"2025-13-01T25:00:00Z", "2026-01-02T01:00:00.000Z"},
        {"2018-11-04", "2018-11-04T01:00:00.000"},
        {"2025-04-01T", std::nullopt},
        {"2025-04-01T09:30:15.", std::nullopt},
        {"2025-04-01T09:30:15+05:3", std::nullopt},
        {"2025-04-01 ", std::nullopt},
    };
    for (const auto &[text, iso] : cases) {
        const auto parsed = EntityJsonCodec::tryParseDateTime(Json(text));
        if (iso) {
            ASSERT_TRUE(parsed.has_value()) << text;
            EXPECT_EQ(parsed->toIso().toStdString(), *iso) << text;
        } else {
            EXPECT_FALSE(parsed.has_value()) << text;
        }
    }
}

TEST(EntityJsonCodec, ReadsLocalTimesOnADayWithoutMidnight)
{
    // Clocks in Sao Paulo jumped from 00:00 to 01:00 on 4 November 2018.
    const test::ScopedTimeZone zone("America/Sao_Paulo");
    // Times in the missing hour move on by one hour and keep their fraction, so 00:30:00.250
    // becomes 01:30:00.250. 24:00 on the 3rd means midnight of the 4th, which does not exist
    // either and becomes 01:00. Later times that day are unchanged.
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json("2018-11-04"), "2018-11-04T01:00:00.000"},
        {Json("2018-11-04T00:30:00.250"), "2018-11-04T01:30:00.250"},
        {Json("2018-11-04T10:00:00.000001"), "2018-11-04T10:00:00.000001"},
        {Json("2018-11-03T24:00"), "2018-11-04T01:00:00.000"},
    };
    for (const auto &[value, iso] : cases) {
        const auto parsed = EntityJsonCodec::tryParseDateTime(value);
        ASSERT_TRUE(parsed.has_value()) << value.dump();
        EXPECT_EQ(parsed->toIso().toStdString(), iso) << value.dump();
    }
}

TEST(EntityJsonCodec, LooseReaders)
{
    // Text is trimmed and its case ignored. Of these values "no", "false", "0" and a numeric zero
    // are false; the rest are true, including "off", null and an empty array.
    const std::vector<std::pair<Json, bool>> bools = {{Json("  YES "), true}, {Json("off"), true},
        {Json("no"), false}, {Json(" False"), false}, {Json("0"), false}, {Json(0), false}, {Json(0.0), false},
        {Json(2), true}, {Json(nullptr), true}, {Json::array(), true}};
    for (const auto &[value, expected] : bools) {
        EXPECT_EQ(EntityJsonCodec::asBool(value), expected) << value.dump();
    }
    // A number loses its fraction towards zero, so -4.9 gives -4, but text must be a whole number:
    // "4.2" gives 0, not 4. Hexadecimal text is accepted, and NaN, null and booleans give 0.
    const std::vector<std::pair<Json, qint64>> ints = {{Json(" 42 "), 42}, {Json("4.2"), 0}, {Json(4.9), 4},
        {Json(-4.9), -4}, {Json("abc"), 0}, {Json("-17"), -17}, {Json("0x1F"), 31}, {Json(nullptr), 0},
        {Json(std::nan("")), 0}, {Json(true), 0}};
    for (const auto &[value, expected] : ints) {
        EXPECT_EQ(EntityJsonCodec::asInt(value), expected) << value.dump();
    }
    // A floating-point 10 keeps its ".0" while an integer 7 has none. An object is read through
    // its "id", and one without an id gives an empty text.
    const std::vector<std::pair<Json, QString>> texts = {{Json(nullptr), QString()},
        {Json("x"), QStringLiteral("x")}, {Json(10.0), QStringLiteral("10.0")}, {Json(2.5), QStringLiteral("2.5")},
        {Json(7), QStringLiteral("7")}, {Json(true), QStringLiteral("true")},
        {Json {{"id", "r1"}, {"path", "a/r1"}}, QStringLiteral("r1")}, {Json {{"k", 1}}, QString()}};
    for (const auto &[value, expected] : texts) {
        EXPECT_EQ(EntityJsonCodec::asString(value), expected) << value.dump();
    }
}

TEST(EntityJsonCodec, RecordsFromDocumentsAndRows)
{
    // The document's own name is the id; a field called "id" inside the data is overwritten.
    const Json doc = EntityJsonCodec::fromFirestoreData(Json {{"id", "other"}, {"name", "A"}}, QStringLiteral("d1"));
    EXPECT_EQ(doc["id"], "d1");
    EXPECT_EQ(doc["name"], "A");

    // The record comes from the payload, so the row's "dirty" mark is left out, while the row's id
    // r1 replaces the payload's p.
    const Json row = {{"id", "r1"}, {"dirty", true}, {"payload", {{"name", "A"}, {"id", "p"}}}};
    EXPECT_EQ(EntityJsonCodec::domainMap(row), (Json {{"name", "A"}, {"id", "r1"}}));
    // The payload's own id counts only when the row has none.
    const Json noRowId = {{"payload", {{"id", "p"}}}};
    EXPECT_EQ(EntityJsonCodec::domainMap(noRowId)["id"], "p");
    const Json neither = {{"payload", {{"x", 1}}}};
    EXPECT_TRUE(EntityJsonCodec::domainMap(neither)["id"].is_null());
    // A row without a payload is itself the record: "syncStatus" stays in, and its values are
    // normalised. Second 0 is 05:30 local time in Asia/Kolkata.
    const Json bare = {{"id", "r2"}, {"syncStatus", "pending"},
        {"at", platform::cloud::timestampValue(Timestamp(0, 0))}};
    EXPECT_EQ(EntityJsonCodec::domainMap(bare),
        (Json {{"id", "r2"}, {"syncStatus", "pending"}, {"at", "1970-01-01T05:30:00.000"}}));
}

} // namespace
