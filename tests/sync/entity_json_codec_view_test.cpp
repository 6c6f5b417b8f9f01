/*
 * Reads stored rows through EntityJsonCodec in two ways and holds the results against each other:
 * domainMap builds a map, while domainView hands out the id and a pointer to a map, or nothing. A
 * table of rows goes through both. A view must equal the built map, and a refusal must be borne
 * out by normalize changing the source.
 */
#include "core/database/entity_json_codec.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace veltra;
using namespace veltra::database;

namespace {

// domainView must describe exactly what domainMap would copy, and decline every row that normalising
// would change.
TEST(EntityJsonCodecView, AgreesWithDomainMap)
{
    const Json plainPayload = {{"id", "p"}, {"name", "A"}, {"n", 3}, {"ok", true}, {"none", nullptr},
        {"customFields", {{"house", "Red"}, {"list", Json::array({1, "x"})}}}};
    const std::vector<Json> rows = {
        {{"id", "r1"}, {"dirty", true}, {"payload", plainPayload}},
        {{"payload", plainPayload}},
        {{"id", nullptr}, {"payload", {{"name", "B"}}}},
        {{"id", "r2"}, {"syncStatus", "pending"}, {"n", 1.5}},
        {{"id", 7}, {"payload", {{"id", "p"}}}},
        // Values that normalising turns into something else.
        {{"id", "r3"}, {"payload", {{"at", platform::cloud::timestampValue(Timestamp(1700000000, 0))}}}},
        {{"id", "r4"}, {"payload", {{"custom", {{"at", platform::cloud::timestampValue(Timestamp(0, 0))}}}}}},
        {{"id", "r5"}, {"payload", {{"where", platform::cloud::geoPointValue(platform::cloud::GeoPoint {12, 77})}}}},
        {{"id", "r6"}, {"payload", {{"list", Json::array({platform::cloud::referenceValue(QStringLiteral("schools/s1"))})}}}},
        {{"id", "r7"}, {"at", platform::cloud::timestampValue(Timestamp(5, 0))}},
        // Data whose members are named like a time stamp's is plain, the record itself included.
        {{"id", "r8"}, {"payload", {{"seconds", 0}, {"custom", {{"at", {{"_seconds", 0}}}}}}}},
        {{"id", "r9"}, {"payload", platform::cloud::timestampValue(Timestamp(5, 0))}},
    };
    int viewed = 0;
    for (const Json &row : rows) {
        const Json expected = EntityJsonCodec::domainMap(row);
        const auto view = EntityJsonCodec::domainView(row);
        // A refusal is right when normalising alters what would have been viewed: the payload, or
        // the row itself when it has none, as with r7.
        if (!view) {
            const Json &source = row.contains("payload") ? row["payload"] : row;
            EXPECT_NE(EntityJsonCodec::normalize(source), source) << row.dump();
            continue;
        }
        ++viewed;
        Json fromView = *view->map;
        // The id comes beside the viewed map, so it is written over any id inside the payload; a
        // missing one has to compare equal as null.
        fromView["id"] = view->id ? *view->id : Json(nullptr);
        EXPECT_EQ(fromView, expected) << row.dump();
    }
    // The first five rows, r8 and r9 make seven; r3 to r7 are declined. The fixed number fails
    // when a row changes sides.
    EXPECT_EQ(viewed, 7);
    EXPECT_FALSE(EntityJsonCodec::domainView(Json::array()).has_value());
}

} // namespace
