#include "cloud_test_support.h"
#include "support/loop_turn_counter.h"
#include "veltra/platform/cloud_values.h"

#include <functional>
#include <limits>

using namespace veltra;
using namespace veltra::platform;
using veltra::test::j;
using veltra::test::CloudStoreTest;

namespace {
QStringList ids(const QuerySnapshot &snapshot)
{
    QStringList out;
    for (const auto &doc : snapshot.docs) {
        out.append(doc.id);
    }
    return out;
}

QStringList list(const char *spaceSeparated)
{
    return QString::fromLatin1(spaceSeparated).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

class CloudQueries : public CloudStoreTest
{
protected:
    void SetUp() override
    {
        CloudStoreTest::SetUp();
        const std::vector<std::pair<const char *, const char *>> docs = {
            {"d1",
             R"({"school": "S1", "grade": 5, "fee": 100.5, "name": "Asha", "tags": ["a", "b"], "year": 2024})"},
            {"d2",
             R"({"school": "S1", "grade": 7, "fee": 300, "name": "bala", "tags": ["b"], "year": 2023})"},
            {"d3", R"({"school": "S2", "grade": 5, "fee": 200, "name": "Chitra", "tags": [], "year": 2024})"},
            {"d4", R"({"school": "S1", "grade": 6, "name": "Dev", "tags": ["c"], "year": null})"},
            {"d5", R"({"school": "S2", "grade": "7", "fee": 50, "name": "Esha", "year": 2025})"},
        };
        WriteBatch batch;
        for (const auto &[id, data] : docs) {
            batch.set(QStringLiteral("pupils/") + QLatin1String(id), j(data));
        }
        // A sub-collection of the same name elsewhere is a different collection.
        batch.set(QStringLiteral("schools/S1/pupils/x1"), j(R"({"school": "S1", "grade": 5})"));
        ASSERT_TRUE(wait(store->commit(batch)));
    }

    QStringList run(const Query &query)
    {
        auto result = wait(store->runQuery(query));
        EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().toString().toStdString());
        return result ? ids(*result) : QStringList {QStringLiteral("<error>")};
    }

    // Writes "marks/m0000" … "marks/m<count-1>", each document made by `data` from its number.
    void writeMarks(int count, const std::function<Json(int)> &data)
    {
        WriteBatch batch;
        for (int i = 0; i < count; ++i) {
            batch.set(QStringLiteral("marks/m%1").arg(i, 4, 10, QLatin1Char('0')), data(i));
            if (batch.size() == WriteBatch::kMaxOperations) {
                ASSERT_TRUE(wait(store->commit(std::exchange(batch, WriteBatch()))));
            }
        }
        ASSERT_TRUE(wait(store->commit(batch)));
    }

    // `other` answers the query as the fixture's store does: the same documents in the same order.
    void expectSameAnswer(const std::shared_ptr<platform::DocumentStore> &other, const Query &query)
    {
        const auto expected = wait(store->runQuery(query));
        const auto answered = wait(other->runQuery(query));
        ASSERT_TRUE(expected && answered);
        EXPECT_EQ(ids(*answered), ids(*expected));
        for (size_t d = 0; d < answered->docs.size() && d < expected->docs.size(); ++d) {
            EXPECT_EQ(answered->docs[d].data, expected->docs[d].data) << answered->docs[d].id.toStdString();
        }
    }

    const Query students {QStringLiteral("pupils")};
};
} // namespace

TEST_F(CloudQueries, FiltersMatchAsDocumented)
{
    struct Case
    {
        const char *name;
        Query query;
        const char *expected;
    };
    const Query q = students;
    const std::vector<Case> cases = {
        {"no filter: id order", q, "d1 d2 d3 d4 d5"},
        {"equality", q.whereEqualTo("school", "S1"), "d1 d2 d4"},
        {"two equalities", q.whereEqualTo("school", "S1").whereEqualTo("grade", 5), "d1"},
        {"integer equals double", q.whereEqualTo("fee", 300.0), "d2"},
        {"equality is typed", q.whereEqualTo("grade", "7"), "d5"},
        {"equality with null", q.whereEqualTo("year", nullptr), "d4"},
        {"not equal skips missing and null", q.where("fee", FilterOp::NotEqual, 200), "d1 d2 d5"},
        {"less than (numbers only)", q.where("grade", FilterOp::Less, 7), "d1 d3 d4"},
        {"less or equal", q.where("grade", FilterOp::LessOrEqual, 6), "d1 d3 d4"},
        {"greater than", q.where("fee", FilterOp::Greater, 100), "d1 d2 d3"},
        {"greater or equal", q.where("fee", FilterOp::GreaterOrEqual, 200), "d2 d3"},
        {"range on text", q.where("name", FilterOp::GreaterOrEqual, "D"), "d2 d4 d5"},
        {"in", q.where("grade", FilterOp::In, j(R"([6, "7"])")), "d4 d5"},
        {"in with a repeated value and a double", q.where("grade", FilterOp::In, j(R"([7, 5, 5.0, 7])")), "d1 d2 d3"},
        {"in with null", q.where("year", FilterOp::In, j(R"([2025, null])")), "d4 d5"},
        {"in with arrays", q.where("tags", FilterOp::In, j(R"([["c"], ["b"]])")), "d2 d4"},
        {"in and equality", q.whereEqualTo("school", "S1").where("grade", FilterOp::In, j(R"([7, 6, 5])")), "d1 d2 d4"},
        {"in with a limit", q.where("grade", FilterOp::In, j(R"([7, 6, 5])")).limit(2), "d1 d2"},
        {"not in", q.where("school", FilterOp::NotIn, j(R"(["S2"])")), "d1 d2 d4"},
        {"array contains", q.where("tags", FilterOp::ArrayContains, "b"), "d1 d2"},
        {"array contains any", q.where("tags", FilterOp::ArrayContainsAny, j(R"(["a", "c"])")), "d1 d4"},
        {"document id equality", q.where(Query::kDocumentId, FilterOp::Equal, "d3"), "d3"},
        {"document id range", q.where(Query::kDocumentId, FilterOp::Greater, "d3"), "d4 d5"},
        {"combined", q.whereEqualTo("school", "S1").where("fee", FilterOp::Greater, 100), "d1 d2"},
        {"nothing", q.whereEqualTo("school", "S9"), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.query), list(c.expected));
    }
}

TEST_F(CloudQueries, OrdersCursorsAndLimits)
{
    struct Case
    {
        const char *name;
        Query query;
        const char *expected;
    };
    const Query q = students;
    const auto byGrade = q.where("grade", FilterOp::GreaterOrEqual, 0).orderBy("grade");
    const std::vector<Case> cases = {
        {"order ascending, ties by id", q.orderBy("year"), "d4 d2 d1 d3 d5"},
        {"order descending, ties by id descending", q.orderBy("year", true), "d5 d3 d1 d2 d4"},
        {"missing ordered field left out", q.orderBy("fee"), "d5 d1 d3 d2"},
        {"two order clauses (texts by bytes)", q.orderBy("school").orderBy("name", true), "d2 d4 d1 d5 d3"},
        {"mixed kinds follow the type order", q.orderBy("grade"), "d1 d3 d4 d2 d5"},
        {"by document id descending", q.orderByDocumentId(true), "d5 d4 d3 d2 d1"},
        {"limit", q.orderBy("name").limit(2), "d1 d3"},
        {"limit zero", q.limit(0), ""},
        {"start after values", q.orderBy("year").startAfter(j("[2023]")), "d1 d3 d5"},
        {"start after values with id", q.orderBy("year").orderByDocumentId().startAfter(j(R"([2024, "d1"])")),
         "d3 d5"},
        {"start after a value prefix", q.orderBy("school").orderBy("grade").startAfter(j(R"(["S1"])")),
         "d3 d5"},
        {"start after, descending", q.orderBy("year", true).startAfter(j("[2024]")), "d2 d4"},
        {"start after document id", q.orderByDocumentId().startAfter(j(R"(["d2"])")).limit(2), "d3 d4"},
        {"range and order", byGrade.limit(3), "d1 d3 d4"},
        // Pages in id order start after their cursor and stop at their limit, the filters applied on the way.
        {"start after a missing id, equality, limit",
         q.whereEqualTo("school", "S1").orderByDocumentId().startAfter(j(R"(["d1a"])")).limit(1), "d2"},
        {"start after an id past the equal ones", q.whereEqualTo("school", "S1").startAfter(j(R"(["d4"])")), ""},
        {"limit counts the matches, not the rows read", q.where("fee", FilterOp::Less, 200).limit(2), "d1 d5"},
        {"start after id without order, filter, limit",
         q.where("grade", FilterOp::Less, 7).startAfter(j(R"(["d1"])")).limit(2), "d3 d4"},
        {"start after id, descending, limit", q.orderByDocumentId(true).startAfter(j(R"(["d4"])")).limit(2),
         "d3 d2"},
        // Limited pages in the order of fields start after their cursor in the sorted documents.
        {"start after values, limit", q.orderBy("year").startAfter(j("[2023]")).limit(2), "d1 d3"},
        {"start after, descending, limit", q.orderBy("year", true).startAfter(j("[2024]")).limit(1), "d2"},
        {"start after a value prefix, limit", q.orderBy("school").orderBy("grade").startAfter(j(R"(["S1"])")).limit(1),
         "d3"},
        {"start after values with id, limit",
         q.orderBy("year").orderByDocumentId().startAfter(j(R"([2024, "d1"])")).limit(5), "d3 d5"},
        {"ordered limit counts the matches", q.where("fee", FilterOp::Greater, 100).orderBy("name").limit(3),
         "d1 d3 d2"},
        {"ordered limit past the end", q.orderBy("fee", true).limit(9), "d2 d3 d1 d5"},
    };
    // Twice: a limited query ordered by fields reads the sorted documents when its order comes again.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.query), list(c.expected));
        EXPECT_EQ(run(c.query), list(c.expected));
    }
}

TEST_F(CloudQueries, StartAfterDocumentUsesItsOrderedFieldsAndId)
{
    const auto d1 = wait(store->get(QStringLiteral("pupils/d1")));
    ASSERT_TRUE(d1.has_value());
    // d1 and d3 tie on year 2024: the cursor's id decides.
    EXPECT_EQ(run(students.orderBy("year").startAfterDocument(*d1)), list("d3 d5"));
    EXPECT_EQ(run(students.startAfterDocument(*d1).limit(2)), list("d2 d3"));

    // Paging a whole collection by id visits every document once.
    QStringList seen;
    Query page = students.orderByDocumentId().limit(2);
    for (int i = 0; i < 5; ++i) {
        auto result = wait(store->runQuery(page));
        ASSERT_TRUE(result.has_value());
        if (result->empty()) {
            break;
        }
        seen += ids(*result);
        page = students.orderByDocumentId().limit(2).startAfterDocument(result->docs.back());
    }
    EXPECT_EQ(seen, list("d1 d2 d3 d4 d5"));
}

TEST_F(CloudQueries, CountsAndSeesOnlyItsCollection)
{
    EXPECT_EQ(*wait(store->count(students)), 5);
    EXPECT_EQ(*wait(store->count(students.whereEqualTo("school", "S1"))), 3);
    EXPECT_EQ(*wait(store->count(students.limit(2))), 2);
    EXPECT_EQ(*wait(store->count(Query(QStringLiteral("schools/S1/pupils")))), 1);
    EXPECT_EQ(*wait(store->count(Query(QStringLiteral("empty")))), 0);
}

TEST_F(CloudQueries, SeesWritesOfThisAndOtherConnections)
{
    EXPECT_EQ(run(students.whereEqualTo("school", "S3")), QStringList());
    ASSERT_TRUE(wait(store->update(QStringLiteral("pupils/d2"), j(R"({"school": "S3"})"))));
    EXPECT_EQ(run(students.whereEqualTo("school", "S3")), list("d2"));

    auto other = secondStore();
    ASSERT_TRUE(wait(other->set(QStringLiteral("pupils/d6"), j(R"({"school": "S3"})"))));
    ASSERT_TRUE(wait(other->remove(QStringLiteral("pupils/d2"))));
    EXPECT_EQ(run(students.whereEqualTo("school", "S3")), list("d6"));
}

// Counts (kept in the file once a set of fields has been counted) and queries of several equality filters
// (narrowed by the filter that leaves the fewest documents) follow every change, made on either
// connection: new, changed and removed documents, values that never equal a scalar and one without a key.
TEST_F(CloudQueries, CountsAndEqualityQueriesFollowEveryChange)
{
    const std::vector<Query> queries {
        students.whereEqualTo("school", "S1"),
        students.whereEqualTo("school", "S1").whereEqualTo("grade", 5),
        students.whereEqualTo("grade", 5).whereEqualTo("school", "S1"),
        students.whereEqualTo("grade", 7),
        students.whereEqualTo("grade", "7"),
        students.whereEqualTo("year", nullptr).whereEqualTo("school", "S1"),
    };
    auto other = secondStore();
    const auto check = [&](const char *step) {
        for (size_t q = 0; q < queries.size(); ++q) {
            const qsizetype found = run(queries[q]).size();
            EXPECT_EQ(*wait(store->count(queries[q])), found) << step << " query " << q;
            EXPECT_EQ(*wait(other->count(queries[q])), found) << step << " query " << q << " on the other connection";
        }
    };
    // An "in" read through the same index.
    const Query in = students.where("grade", FilterOp::In, j(R"([5, "7"])"));
    check("first");
    EXPECT_EQ(run(queries[1]), list("d1"));
    EXPECT_EQ(run(in), list("d1 d3 d5"));
    ASSERT_TRUE(wait(store->update(QStringLiteral("pupils/d2"), j(R"({"grade": 5})"))));
    ASSERT_TRUE(wait(other->set(QStringLiteral("pupils/d6"), j(R"({"school": "S1", "grade": 5, "year": null})"))));
    check("added");
    EXPECT_EQ(run(queries[1]), list("d1 d2 d6"));
    EXPECT_EQ(run(in), list("d1 d2 d3 d5 d6"));
    ASSERT_TRUE(wait(other->remove(QStringLiteral("pupils/d1"))));
    ASSERT_TRUE(wait(store->update(QStringLiteral("pupils/d3"), j(R"({"school": "S1"})"))));
    ASSERT_TRUE(wait(store->update(QStringLiteral("pupils/d4"), j(R"({"year": {"from": 2024}})"))));
    check("changed");
    EXPECT_EQ(run(queries[2]), list("d2 d3 d6"));
    EXPECT_EQ(run(queries[5]), list("d6"));
    EXPECT_EQ(run(in), list("d2 d3 d5 d6"));
    // A grade no key stands for: counted the long way from now on, still right.
    ASSERT_TRUE(wait(other->update(QStringLiteral("pupils/d5"), j(R"({"grade": 18446744073709551615})"))));
    check("unkeyable");
    EXPECT_EQ(run(in), list("d2 d3 d6"));
    ASSERT_TRUE(wait(store->update(QStringLiteral("pupils/d5"), j(R"({"grade": 7, "school": "S1"})"))));
    check("keyable again");
    EXPECT_EQ(run(queries[3]), list("d5"));
    EXPECT_EQ(run(in), list("d2 d3 d6"));
    auto third = secondStore();
    for (size_t q = 0; q < queries.size(); ++q) {
        EXPECT_EQ(*wait(third->count(queries[q])), run(queries[q]).size()) << "a new connection, query " << q;
    }
}

// The sorted documents that limited pages read (sorted when a query of an order comes again) are sorted
// again once the documents change, whichever connection changed them.
TEST_F(CloudQueries, SortedPagesFollowChanges)
{
    const Query byName = students.orderBy("name").limit(2);
    const auto twice = [&](const Query &query) {
        const QStringList first = run(query);
        EXPECT_EQ(run(query), first) << "the second reading differs from the first";
        return first;
    };
    EXPECT_EQ(twice(byName), list("d1 d3"));
    ASSERT_TRUE(wait(store->update(QStringLiteral("pupils/d5"), j(R"({"name": "Aarav"})"))));
    EXPECT_EQ(twice(byName), list("d5 d1"));
    auto other = secondStore();
    ASSERT_TRUE(wait(other->remove(QStringLiteral("pupils/d5"))));
    ASSERT_TRUE(wait(other->set(QStringLiteral("pupils/d6"), j(R"({"name": "Ab"})"))));
    EXPECT_EQ(twice(byName), list("d6 d1"));
    EXPECT_EQ(twice(byName.startAfter(j(R"(["Ab"])"))), list("d1 d3"));
}

TEST_F(CloudQueries, RejectsMalformedQueries)
{
    struct Case
    {
        const char *name;
        Query query;
    };
    const std::vector<Case> cases = {
        {"document path", Query(QStringLiteral("pupils/d1"))},
        {"in without array", students.where("grade", FilterOp::In, 5)},
        {"in with too many", students.where("grade", FilterOp::In, Json(std::vector<int>(31, 1)))},
        {"not-in with too many", students.where("grade", FilterOp::NotIn, Json(std::vector<int>(11, 1)))},
        {"more cursor values than orders", students.orderBy("grade").startAfter(j("[1, 2]"))},
        {"negative limit", students.limit(-1)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto result = wait(store->runQuery(c.query));
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(result.error().is("invalid-argument"));
    }
}

TEST(CloudValueOrder, FollowsTheFixedTypeOrder)
{
    const std::vector<Json> ascending = {
        Json(),
        Json(false),
        Json(true),
        Json(-1.5),
        Json(1),
        Json(1.5),
        cloud::timestampValue(Timestamp(10, 0)),
        cloud::timestampValue(Timestamp(10, 1000)),
        Json(""),
        Json("B"),
        Json("a"),
        cloud::referenceValue(QStringLiteral("a/b")),
        cloud::geoPointValue({1, 2}),
        cloud::geoPointValue({1, 3}),
        Json::array({1}),
        Json::array({1, 2}),
        Json {{"a", 1}},
        Json {{"b", 0}},
    };
    for (size_t i = 0; i < ascending.size(); ++i) {
        for (size_t k = 0; k < ascending.size(); ++k) {
            const int expected = i < k ? -1 : (i > k ? 1 : 0);
            EXPECT_EQ(cloud::compareValues(ascending[i], ascending[k]), expected)
                << ascending[i].dump() << " vs " << ascending[k].dump();
        }
    }
    EXPECT_TRUE(cloud::valuesEqual(Json(2), Json(2.0)));
    EXPECT_FALSE(cloud::valuesEqual(Json("2"), Json(2)));
    // A time stamp is not its text.
    EXPECT_FALSE(cloud::valuesEqual(cloud::timestampValue(Timestamp(10, 0)), Json("1970-01-01T00:00:10Z")));
}

TEST_F(CloudQueries, EqualityLookupsTreatNumbersAsNumbersAndFollowChanges)
{
    const Query q(QStringLiteral("values"));
    WriteBatch batch;
    const std::vector<std::pair<const char *, Json>> values = {
        {"int2", Json(2)},
        {"double2", Json(2.0)},
        {"half", Json(2.5)},
        {"zero", Json(0)},
        {"minusZero", Json(-0.0)},
        {"text2", Json("2")},
        {"yes", Json(true)},
        {"nothing", Json()},
        {"list2", Json::array({2})},
        {"map", Json {{"a", 2}}},
        {"big", Json(9007199254740993LL)},
    };
    for (const auto &[id, value] : values) {
        batch.set(QStringLiteral("values/") + QLatin1String(id), Json {{"f", value}});
    }
    ASSERT_TRUE(wait(store->commit(batch)));
    struct Case
    {
        Json operand;
        const char *expected;
    };
    const std::vector<Case> cases = {
        {Json(2), "double2 int2"},     {Json(2.0), "double2 int2"},    {Json(2.5), "half"},
        {Json(0.0), "minusZero zero"}, {Json("2"), "text2"},           {Json(true), "yes"},
        {Json(), "nothing"},           {Json(9007199254740992.0), ""}, {Json(9007199254740993LL), "big"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.operand.dump());
        EXPECT_EQ(run(q.whereEqualTo("f", c.operand)), list(c.expected));
    }
    ASSERT_TRUE(wait(store->update(QStringLiteral("values/half"), Json {{"f", 2}})));
    EXPECT_EQ(run(q.whereEqualTo("f", 2)), list("double2 half int2"));
    EXPECT_EQ(run(q.whereEqualTo("f", 2.5)), QStringList());
}

// Counts over a collection that the counting connection never queried come from the stored texts; they
// must agree with the queries, for every kind of value, through updates, removals and other connections.
TEST_F(CloudQueries, CountsOfUncachedCollectionsAgreeWithTheirQueries)
{
    const Query q(QStringLiteral("counted"));
    WriteBatch batch;
    const std::vector<std::pair<const char *, Json>> values = {
        {"int2", Json(2)},
        {"double2", Json(2.0)},
        {"half", Json(2.5)},
        {"minusZero", Json(-0.0)},
        {"zero", Json(0)},
        {"text2", Json("2")},
        {"yes", Json(true)},
        {"one", Json(1)},
        {"nothing", Json()},
        {"list2", Json::array({2})},
        {"map", Json {{"a", 2}}},
        {"stamp", cloud::timestampValue(Timestamp(10, 0))},
        {"big", Json(9007199254740993LL)},
        {"negative", Json(-7)},
    };
    for (const auto &[id, value] : values) {
        batch.set(QStringLiteral("counted/") + QLatin1String(id),
                  Json {{"f", value}, {"s", id[0] == 'n' ? "N" : "other"}, {"deep", {{"f", value}}}});
    }
    batch.set(QStringLiteral("counted/missing"), Json {{"s", "N"}});
    ASSERT_TRUE(wait(store->commit(batch)));

    const std::vector<Json> operands = {Json(2),    Json(2.0), Json(2.5),  Json(0.0),  Json(0),
                                        Json("2"),  Json(true), Json(1),   Json(),     Json(-7),
                                        Json(9007199254740993LL), Json("1970-01-01T00:00:10Z")};
    auto counter = secondStore();
    const auto agree = [&](const char *step) {
        for (const auto &operand : operands) {
            SCOPED_TRACE(std::string(step) + " " + operand.dump());
            for (const char *field : {"f", "deep.f"}) {
                const Query one = q.whereEqualTo(QString::fromLatin1(field), operand);
                const Query two = one.whereEqualTo("s", "N");
                auto counted = wait(counter->count(one));
                ASSERT_TRUE(counted);
                EXPECT_EQ(*counted, run(one).size()) << field;
                counted = wait(counter->count(two));
                ASSERT_TRUE(counted);
                EXPECT_EQ(*counted, run(two).size()) << field;
            }
        }
    };
    agree("stored");
    ASSERT_TRUE(wait(store->update(QStringLiteral("counted/half"), Json {{"f", 2}, {"s", "N"}})));
    ASSERT_TRUE(wait(store->remove(QStringLiteral("counted/int2"))));
    ASSERT_TRUE(wait(store->set(QStringLiteral("counted/added"), Json {{"f", "2"}, {"s", "N"}})));
    agree("changed");
    // A value that has no key (beyond the signed range) is counted the ordinary way.
    ASSERT_TRUE(wait(store->set(QStringLiteral("counted/huge"), Json {{"f", 18446744073709551615ULL}})));
    agree("unsigned");
}

// Queries and counts are answered on a thread of their own: the event loop keeps turning while a large
// collection is read for the first time and sorted, and the answer is the same as the owning thread's.
TEST_F(CloudQueries, LargeQueriesLeaveTheEventLoopTurning)
{
    if (!backend) {
        GTEST_SKIP() << "the embedded back end's threading: the shared server's store answers on its own threads";
    }
    ASSERT_NO_FATAL_FAILURE(writeMany());
    auto cold = secondStore();
    const Query sorted = Query(QStringLiteral("many")).whereEqualTo("school", "S1").orderBy("name").limit(3);
    auto pending = cold->runQuery(sorted);
    EXPECT_FALSE(pending.isReady()) << "the query was answered before the event loop turned";
    auto counting = cold->count(Query(QStringLiteral("many")).whereEqualTo("school", "S2"));
    EXPECT_FALSE(counting.isReady()) << "the count was answered before the event loop turned";
    test::LoopTurnCounter turns;
    const auto page = wait(std::move(pending));
    const auto counted = wait(std::move(counting));
    turns.stop();
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(ids(*page), list("m17679 m07679 m03037"));
    ASSERT_TRUE(counted.has_value());
    EXPECT_EQ(*counted, 10000);
    EXPECT_GE(turns.turns(), 1) << "the event loop never turned while the answers were read";

    // Paging through a school in the order of names, a page after the last one read, gives each of its
    // documents once, in the order of a full sort.
    std::vector<std::pair<std::string, QString>> expected;
    for (int i = 1; i < 20000; i += 2) {
        expected.emplace_back("Name " + std::to_string((i * 7919) % 20000), QStringLiteral("m%1").arg(i, 5, 10, QLatin1Char('0')));
    }
    std::sort(expected.begin(), expected.end());
    QStringList wanted;
    for (const auto &[name, id] : expected) {
        wanted << id;
    }
    QStringList seen;
    const Query pages = Query(QStringLiteral("many")).whereEqualTo("school", "S1").orderBy("name").limit(1500);
    Query next = pages;
    for (int read = 0; read < 10; ++read) {
        const auto result = wait(cold->runQuery(next));
        ASSERT_TRUE(result.has_value());
        if (result->empty()) {
            break;
        }
        seen += ids(*result);
        next = pages.startAfterDocument(result->docs.back());
    }
    EXPECT_EQ(seen, wanted);
}

// A first query that picks a few documents of a large collection by equality and "in" filters is answered
// without the collection read whole; whatever the engine keeps for that, the answers (filters, orders,
// cursors, limits, counts) are those of a connection that holds the whole collection, through changes from
// either connection and once the picks grow to most of the collection.
TEST_F(CloudQueries, PicksFromALargeCollectionAnswerAsTheWholeCollectionDoes)
{
    if (!backend) {
        GTEST_SKIP() << "the embedded back end's reads: the shared server's store reads through PostgreSQL";
    }
    const Query marks(QStringLiteral("marks"));
    writeMarks(3000, [](int i) {
        return Json {{"schoolId", i % 10 ? "s1" : "s2"}, {"targetId", "t" + std::to_string(i % 300)},
                     {"status", i % 7 ? "present" : "absent"}, {"n", i}};
    });
    // The oracle holds the whole collection from an unfiltered read.
    ASSERT_TRUE(wait(store->runQuery(marks)));
    const std::vector<Query> queries {
        marks.whereEqualTo("schoolId", "s1").where("targetId", FilterOp::In, j(R"(["t1", "t2", "t3"])")),
        marks.where("targetId", FilterOp::In, j(R"(["t5", "t6", 7, null, "t5"])")),
        marks.whereEqualTo("targetId", "t9").whereEqualTo("status", "absent"),
        marks.whereEqualTo("targetId", "t10").orderBy("n", true).limit(3),
        marks.whereEqualTo("targetId", "t11").orderByDocumentId().startAfter(j(R"(["m0011"])")).limit(4),
        marks.whereEqualTo("targetId", "t12").where("n", FilterOp::Greater, 1000),
        marks.whereEqualTo("schoolId", "s2").where("targetId", FilterOp::In, j(R"(["t0", "t20", "t21"])")),
        marks.whereEqualTo("targetId", "t13").where("status", FilterOp::NotEqual, "present").orderBy("n").limit(2),
        marks.whereEqualTo("targetId", "none"),
    };
    auto cold = secondStore();
    const auto agree = [&](const char *step) {
        for (size_t q = 0; q < queries.size(); ++q) {
            SCOPED_TRACE(std::string(step) + ", query " + std::to_string(q));
            expectSameAnswer(cold, queries[q]);
            const auto expected = wait(store->runQuery(queries[q]));
            const auto counted = wait(cold->count(queries[q]));
            ASSERT_TRUE(expected && counted);
            EXPECT_EQ(*counted, qint64(expected->docs.size()));
        }
    };
    agree("stored");
    EXPECT_EQ(ids(*wait(cold->runQuery(queries[2]))), list("m0609 m2709"));
    // Changes to picked documents (already read or not), to one that comes to be picked, from both connections.
    ASSERT_TRUE(wait(store->update(QStringLiteral("marks/m0609"), j(R"({"status": "present"})"))));
    ASSERT_TRUE(wait(cold->update(QStringLiteral("marks/m0010"), j(R"({"n": 5000})"))));
    ASSERT_TRUE(wait(store->update(QStringLiteral("marks/m0004"), j(R"({"targetId": "t9", "status": "absent"})"))));
    ASSERT_TRUE(wait(cold->remove(QStringLiteral("marks/m0312"))));
    ASSERT_TRUE(wait(store->set(QStringLiteral("marks/m9999"), j(R"({"schoolId": "s1", "targetId": "t2", "n": 1})"))));
    ASSERT_TRUE(wait(store->update(QStringLiteral("marks/m0306"), j(R"({"targetId": ["t6"]})"))));
    agree("changed");
    EXPECT_EQ(ids(*wait(cold->runQuery(queries[2]))), list("m0004 m2709"));
    // Most of the collection picked: read whole from here on, with the same answers.
    const Query school = marks.whereEqualTo("schoolId", "s1");
    EXPECT_EQ(ids(*wait(cold->runQuery(school))), ids(*wait(store->runQuery(school))));
    ASSERT_TRUE(wait(store->update(QStringLiteral("marks/m0003"), j(R"({"targetId": "t1"})"))));
    agree("whole");
}

// The field a first query picked by is kept in the file from then on: a session opened afterwards answers
// by it as a connection holding the whole collection does, after changes from other connections, and after
// a value that cannot be kept there.
TEST_F(CloudQueries, AFieldPickedByAnswersLaterSessionsThroughChangesFromOthers)
{
    if (!backend) {
        GTEST_SKIP() << "the embedded back end's reads: the shared server's store reads through PostgreSQL";
    }
    const Query marks(QStringLiteral("marks"));
    writeMarks(3000, [](int i) { return Json {{"schoolId", "s1"}, {"targetId", "t" + std::to_string(i % 300)}, {"n", i}}; });
    ASSERT_TRUE(wait(store->runQuery(marks)));
    const std::vector<Query> queries {
        marks.whereEqualTo("schoolId", "s1").where("targetId", FilterOp::In, j(R"(["t1", "t2", "t3"])")),
        marks.whereEqualTo("targetId", "t4").orderBy("n").limit(2),
        marks.whereEqualTo("targetId", "t5").orderByDocumentId().startAfter(j(R"(["m2405"])")).limit(3),
        marks.where("targetId", FilterOp::In, j(R"(["t6", "t7", 7])")),
    };
    const auto agree = [&](const char *step) {
        auto session = secondStore();
        for (size_t q = 0; q < queries.size(); ++q) {
            SCOPED_TRACE(std::string(step) + ", query " + std::to_string(q));
            expectSameAnswer(session, queries[q]);
        }
    };
    agree("first session");
    // Written by the connection that holds the whole collection, read by sessions opened afterwards.
    ASSERT_TRUE(wait(store->update(QStringLiteral("marks/m0001"), j(R"({"targetId": "t4"})"))));
    ASSERT_TRUE(wait(store->update(QStringLiteral("marks/m0002"), j(R"({"n": -1})"))));
    ASSERT_TRUE(wait(store->remove(QStringLiteral("marks/m0305"))));
    ASSERT_TRUE(wait(store->set(QStringLiteral("marks/m9999"), j(R"({"schoolId": "s1", "targetId": "t5", "n": 9})"))));
    ASSERT_TRUE(wait(store->update(QStringLiteral("marks/m0006"), j(R"({"targetId": ["t6"]})"))));
    ASSERT_TRUE(wait(store->update(QStringLiteral("marks/m0007"), Json {{"targetId", 7}})));
    agree("changed");
    EXPECT_EQ(ids(*wait(secondStore()->runQuery(queries[1]))), list("m0001 m0004"));
    EXPECT_EQ(ids(*wait(secondStore()->runQuery(queries[2]))), list("m2705 m9999"));
    // A value without a key: the field is no longer kept, and the answers stay right.
    ASSERT_TRUE(wait(store->update(QStringLiteral("marks/m0008"), Json {{"targetId", std::numeric_limits<quint64>::max()}})));
    ASSERT_TRUE(wait(store->update(QStringLiteral("marks/m0017"), j(R"({"targetId": "t4"})"))));
    agree("unkeyable");
}

// A limited query of a large collection that a connection has not read whole (pages in id order after a
// cursor, the best few in the order of fields) answers exactly as a connection holding the whole collection
// does: filters that pick all, some or none, missing and null ordered fields, values of different kinds and
// cloud values, ties across a page's end, cursors, and after documents changed or went.
TEST_F(CloudQueries, LimitedQueriesOfALargeCollectionAnswerAsTheWholeCollectionDoes)
{
    if (!backend) {
        GTEST_SKIP() << "the embedded back end's reads: the shared server's store reads through PostgreSQL";
    }
    const Query marks(QStringLiteral("marks"));
    writeMarks(3000, [](int i) {
        Json data {{"schoolId", i % 10 ? "s1" : "s2"}, {"tag", "t" + std::to_string(i % 9)}, {"at", cloud::timestampValue(Timestamp(1 + i % 50, 0))},
                   {"deep", i % 11 ? Json {{"v", i % 7}} : Json("flat")}};
        if (i % 19 == 0) {
            data["n"] = "x" + std::to_string(i);
        } else if (i % 17 == 0) {
            data["n"] = nullptr;
        } else if (i % 23 == 0) {
            data["n"] = -0.0;
        } else if (i % 13 != 0) {
            data["n"] = i % 97;
        }
        return data;
    });
    // The oracle holds the whole collection from an unfiltered read.
    ASSERT_TRUE(wait(store->runQuery(marks)));
    const Query s1 = marks.whereEqualTo("schoolId", "s1");
    const Query byN = marks.orderBy("n").limit(16);
    const std::vector<Query> queries {
        s1.orderByDocumentId().limit(200),
        s1.orderByDocumentId().startAfter(j(R"(["m1500"])")).limit(200),
        marks.orderByDocumentId().startAfter(j(R"(["m2990"])")).limit(50),
        marks.limit(7),
        marks.whereEqualTo("schoolId", "s2").startAfter(j(R"(["m0100"])")).limit(5),
        marks.where("n", FilterOp::Greater, 95).limit(3),
        marks.where("n", FilterOp::Greater, 1000).orderByDocumentId().limit(3),
        marks.whereEqualTo("tag", "none").limit(10),
        s1.where("at", FilterOp::Greater, cloud::timestampValue(Timestamp::fromMicros(0))).orderBy("at", true).limit(1),
        byN,
        marks.orderBy("n", true).limit(5),
        s1.orderBy("n", true).orderByDocumentId(true).limit(16),
        marks.whereEqualTo("tag", "t3").orderBy("n").limit(3),
        marks.orderBy("n").startAfter(j("[5]")).limit(4),
        marks.orderBy("deep.v").limit(3),
        marks.where("n", FilterOp::In, j("[3, 4]")).orderBy("at").orderBy("n", true).limit(2),
        marks.where("n", FilterOp::Equal, 0).orderBy("at").limit(5),
    };
    const auto agree = [&](const char *step) {
        for (size_t q = 0; q < queries.size(); ++q) {
            SCOPED_TRACE(std::string(step) + ", query " + std::to_string(q));
            expectSameAnswer(secondStore(), queries[q]);
        }
        // A page after the last of the previous one, among documents of the same ordered value.
        const auto first = wait(store->runQuery(byN));
        ASSERT_TRUE(first && first->docs.size() == 16);
        expectSameAnswer(secondStore(), byN.startAfterDocument(first->docs.back()));
        // Paging through a school in id order from a connection that stays cold gives each of its documents.
        auto cold = secondStore();
        QStringList seen;
        const Query pages = s1.orderByDocumentId().limit(200);
        for (Query next = pages;;) {
            const auto page = wait(cold->runQuery(next));
            ASSERT_TRUE(page.has_value());
            if (page->empty()) {
                break;
            }
            seen += ids(*page);
            next = pages.startAfter(Json::array({page->docs.back().id.toStdString()}));
        }
        EXPECT_EQ(seen, ids(*wait(store->runQuery(s1))));
    };
    agree("stored");
    ASSERT_TRUE(wait(store->remove(QStringLiteral("marks/m0001"))));
    ASSERT_TRUE(wait(store->remove(QStringLiteral("marks/m1501"))));
    ASSERT_TRUE(wait(store->update(QStringLiteral("marks/m0002"), j(R"({"n": -5, "schoolId": "s2"})"))));
    ASSERT_TRUE(wait(store->update(QStringLiteral("marks/m2995"), Json {{"at", cloud::timestampValue(Timestamp(99, 0))}})));
    ASSERT_TRUE(wait(store->set(QStringLiteral("marks/m1500a"), j(R"({"schoolId": "s1", "n": 5, "deep": {"v": -1}})"))));
    agree("changed");
}
