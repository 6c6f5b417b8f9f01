/*
 * Exercises single-document access of a store and the helpers that take document paths apart. The
 * first two tests follow a document from absent to written and read back, each step waiting for
 * the one before it, and the first test goes on to remove it. The path test needs no store and
 * runs a table of texts through the documentpath functions.
 */
#include "cloud_test_support.h"
#include "veltra/platform/cloud_values.h"

#include "veltra/foundation/id_generator.h"

using namespace veltra;
using namespace veltra::platform;
using veltra::test::j;
using veltra::test::CloudStoreTest;

using CloudDocuments = CloudStoreTest;

TEST_F(CloudDocuments, GetSetDeleteRoundTripKeepsValueKinds)
{
    const QString path = QStringLiteral("users/U1/tokens/T1");
    auto missing = wait(store->get(path));
    // A missing document is a successful result with exists false, not an error, and its id and
    // path are still filled in.
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->exists);
    EXPECT_EQ(missing->id, QStringLiteral("T1"));
    EXPECT_EQ(missing->path, path);

    Json data = j(R"({"n": null, "b": true, "i": 7, "d": 7.0, "s": "x", "a": [1, "two"], "m": {"k": 1}})");
    // JSON has no kind of its own for a time stamp, a geo point or a reference, so these are built
    // and read back with the cloud helpers.
    data["t"] = cloud::timestampValue(Timestamp(1700000000, 123456789));
    data["g"] = cloud::geoPointValue({12.5, 77.25});
    data["r"] = cloud::referenceValue(QStringLiteral("schools/S1"));
    ASSERT_TRUE(wait(store->set(path, data)).has_value());

    auto read = wait(store->get(path));
    ASSERT_TRUE(read.has_value());
    ASSERT_TRUE(read->exists);
    // The numbers 7 and 7.0 compare equal in Json, so the stored kind is checked and not the
    // value.
    EXPECT_TRUE(read->data.at("i").is_number_integer());
    EXPECT_TRUE(read->data.at("d").is_number_float());
    EXPECT_EQ(cloud::kindOf(read->data.at("t")), cloud::ValueKind::Timestamp);
    // Nanoseconds are kept to the microsecond.
    EXPECT_EQ(cloud::asTimestamp(read->data.at("t"))->nanoseconds(), 123456000);
    EXPECT_EQ(*cloud::asGeoPoint(read->data.at("g")), (cloud::GeoPoint {12.5, 77.25}));
    EXPECT_EQ(*cloud::asReferencePath(read->data.at("r")), QStringLiteral("schools/S1"));
    EXPECT_EQ(read->data.at("a"), j(R"([1, "two"])"));
    EXPECT_EQ(read->field(QStringLiteral("m.k")), Json(1));

    ASSERT_TRUE(wait(store->remove(path)).has_value());
    EXPECT_FALSE(wait(store->get(path))->exists);
    // Deleting a missing document succeeds.
    EXPECT_TRUE(wait(store->remove(path)).has_value());
}

TEST_F(CloudDocuments, AddGeneratesTwentyCharacterIdsAndNewPathsAreKnownBeforeWriting)
{
    auto added = wait(store->add(QStringLiteral("chatRooms/R1/messages"), j(R"({"text": "hi"})")));
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(documentpath::collectionOf(*added), QStringLiteral("chatRooms/R1/messages"));
    EXPECT_EQ(documentpath::documentId(*added).size(), 20);
    EXPECT_TRUE(wait(store->get(*added))->exists);

    // This makes a path without writing anything: the document stays absent until set() is called
    // with it.
    const QString reserved = store->newDocumentPath(QStringLiteral("receipts"));
    EXPECT_EQ(documentpath::documentId(reserved).size(), 20);
    EXPECT_FALSE(wait(store->get(reserved))->exists);
    ASSERT_TRUE(wait(store->set(reserved, j(R"({"no": 1})"))).has_value());
    EXPECT_TRUE(wait(store->get(reserved))->exists);
}

TEST(DocumentPaths, SplitIntoCollectionAndIdAndTellTheirKind)
{
    struct Case
    {
        const char *path;
        bool document;
        bool collection;
        const char *collectionOf;
        const char *id;
    };
    // Without empty segments, an odd number of segments is a collection and an even number a
    // document: schools/S1/students has three. A leading, trailing or doubled slash leaves an
    // empty segment, which makes the path neither. The split does not check this and cuts at the
    // last slash, so schools//S1 still gives "schools/" and "S1".
    const Case cases[] = {
        {"", false, false, "", ""},
        {"schools", false, true, "", "schools"},
        {"schools/S1", true, false, "schools", "S1"},
        {"schools/S1/students", false, true, "schools/S1", "students"},
        {"schools/S1/students/st7", true, false, "schools/S1/students", "st7"},
        {"/schools/S1", false, false, "/schools", "S1"},
        {"schools/S1/", false, false, "schools/S1", ""},
        {"schools//S1", false, false, "schools/", "S1"},
        {"/", false, false, "", ""},
        {"a/ü", true, false, "a", "ü"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const QString path = QString::fromUtf8(c.path);
        EXPECT_EQ(documentpath::isDocumentPath(path), c.document);
        EXPECT_EQ(documentpath::isCollectionPath(path), c.collection);
        EXPECT_EQ(documentpath::collectionOf(path), QString::fromUtf8(c.collectionOf));
        EXPECT_EQ(documentpath::documentId(path), QString::fromUtf8(c.id));
    }
}
