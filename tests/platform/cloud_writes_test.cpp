/*
 * Exercises writes against a document store and reads the result back, so what is checked is the
 * stored state as well as the returned result. The tests start with merges, dotted updates and
 * field transforms, then go on to batches, their limits and the input they refuse. The later ones
 * follow what a write leaves beside the document: deletion marks and their purge, version names,
 * and preconditions on a version. Most go through the fixture's store; a second store stands for
 * another connection where a change has to be seen across both. Time comes from a process-wide
 * clock that some tests replace.
 */
#include "cloud_test_support.h"
#include "veltra/foundation/clock.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/deletion_mark_purge.h"
#include "veltra/platform/deletion_marks.h"
#include "veltra/platform/faulty_document_store.h"
#include "veltra/foundation/timestamp.h"

#include <functional>
#include <set>

using namespace veltra;
using namespace veltra::platform;
using veltra::test::j;
using veltra::test::CloudStoreTest;

namespace {
// Puts a fake clock in place of the process-wide one for as long as the object lives, so that
// times written by a commit can be compared exactly. Keep it as a local of the test: code that
// asks for the time after its scope ends gets the system clock again.
class FixedClock
{
public:
    explicit FixedClock(qint64 micros)
        : m_clock(std::make_shared<FakeClock>(micros))
    {
        // The instance is shared with m_clock, so advancing the clock through clock() is seen by
        // whoever reads the global one.
        Clock::setInstance(m_clock);
    }
    // Installs a fresh system clock rather than the one found at construction, so nesting two of
    // these would not bring the outer fake back.
    ~FixedClock() { Clock::setInstance(std::make_shared<SystemClock>()); }
    FakeClock &clock() { return *m_clock; }

private:
    std::shared_ptr<FakeClock> m_clock;
};
} // namespace

using CloudWrites = CloudStoreTest;

TEST_F(CloudWrites, MergeKeepsUnsentFieldsAndMergesNestedMaps)
{
    const QString path = QStringLiteral("platform_stats/S1");
    ASSERT_TRUE(wait(store->set(path, j(R"({"name": "A", "address": {"city": "Pune", "pin": "411001"},
                                             "tags": ["x"], "keep": 1})")))
                    .has_value());
    // Maps are merged member by member but arrays are values: address keeps its unsent pin and
    // gains state, while tags becomes ["y"] and not ["x", "y"].
    ASSERT_TRUE(wait(store->set(path, j(R"({"address": {"city": "Mumbai", "state": "MH"}, "tags": ["y"]})"),
                                SetOptions {.merge = true}))
                    .has_value());
    EXPECT_EQ(wait(store->get(path))->data,
              j(R"({"name": "A", "address": {"city": "Mumbai", "pin": "411001", "state": "MH"},
                   "tags": ["y"], "keep": 1})"));

    // Without merge the document is replaced whole.
    ASSERT_TRUE(wait(store->set(path, j(R"({"only": true})"))).has_value());
    EXPECT_EQ(wait(store->get(path))->data, j(R"({"only": true})"));

    // Merge onto a missing document creates it.
    ASSERT_TRUE(wait(store->set(QStringLiteral("platform_stats/S2"), j(R"({"a": {"b": 1}})"), SetOptions {true})));
    EXPECT_EQ(wait(store->get(QStringLiteral("platform_stats/S2")))->data, j(R"({"a": {"b": 1}})"));
}

// Compares the dumped text instead of the values, which makes the order of members part of the
// expectation: a stored member keeps its place and a new one goes to the end.
TEST_F(CloudWrites, MergedSetsResolveOntoMissingAndStoredDocuments)
{
    struct Case
    {
        const char *name;
        Json stored; // null: no document
        Json sent;
        Json expected; // member order included
    };
    // In the second case b holds the number 5, which is no map, so it is replaced by a map where
    // the increment starts from nothing and gives 2. In e the stored k is deleted and m added, z
    // becomes 0 + 4 = 4, x disappears, and n, the one new member, ends up last although it was
    // sent second.
    const std::vector<Case> cases = {
        {"missing: deletes dropped, nested maps resolved, order kept", Json(),
         Json {{"a", cloud::deleteField()},
               {"b", {{"c", cloud::increment(qint64(2))}, {"d", cloud::deleteField()}, {"e", "x"}}},
               {"f", Json::object()},
               {"g", cloud::arrayUnion(j("[1, 1]"))},
               {"h", {{"i", {{"k", cloud::deleteField()}}}}}},
         j(R"({"b": {"c": 2, "e": "x"}, "f": {}, "g": [1], "h": {"i": {}}})")},
        {"stored: replaced in place, new members last", j(R"({"x": 1, "b": 5, "e": {"k": 1}, "z": 0})"),
         Json {{"b", {{"c", cloud::increment(qint64(2))}}},
               {"n", cloud::arrayUnion(j("[1]"))},
               {"e", {{"m", 2}, {"k", cloud::deleteField()}}},
               {"x", cloud::deleteField()},
               {"z", cloud::increment(qint64(4))}},
         j(R"({"b": {"c": 2}, "e": {"m": 2}, "z": 4, "n": [1]})")},
        {"stored empty map", Json::object(), Json {{"a", 1}, {"b", cloud::deleteField()}}, j(R"({"a": 1})")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The index comes from the address of the element, giving merges/0, merges/1 and merges/2.
        // It works only because c is a reference into the vector; a copy would have an unrelated
        // address.
        const QString path = QStringLiteral("merges/%1").arg(&c - cases.data());
        // Null means that nothing is stored first, so the merge has to create the document. The
        // empty map of the third case is not null and is stored, which tests a merge onto a
        // document without members.
        if (!c.stored.is_null()) {
            ASSERT_TRUE(wait(store->set(path, c.stored)));
        }
        ASSERT_TRUE(wait(store->set(path, c.sent, SetOptions {true})));
        const auto read = wait(store->get(path));
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->data.dump(), c.expected.dump());
    }
    // A whole-document write resolves its nested transforms alike.
    ASSERT_TRUE(wait(store->set(QStringLiteral("merges/whole"),
                                Json {{"n", {{"i", cloud::increment(qint64(3))}, {"j", {{"k", true}}}}}})));
    EXPECT_EQ(wait(store->get(QStringLiteral("merges/whole")))->data.dump(),
              j(R"({"n": {"i": 3, "j": {"k": true}}})").dump());
}

// Commits 95 operations at once, 85 sets, 5 removals and 5 updates, and expects both connections
// to read the same 90 documents afterwards.
TEST_F(CloudWrites, LargeBatchReachesTheFileAndEveryCachedQuery)
{
    // Sizes that need statements of every number of rows, and queries cached before the commit on this
    // connection and another: each must see every change.
    WriteBatch first;
    for (int i = 0; i < 10; ++i) {
        first.set(QStringLiteral("bulk/d%1").arg(i), Json {{"i", i}});
    }
    ASSERT_TRUE(wait(store->commit(first)));
    auto other = secondStore();
    const Query all(QStringLiteral("bulk"));
    // These two reads have to come before the large commit: they give each connection an answer of
    // 10 documents that the commit then makes out of date.
    ASSERT_EQ(wait(store->runQuery(all))->size(), 10);
    ASSERT_EQ(wait(other->runQuery(all))->size(), 10);

    std::map<QString, Json> expected;
    WriteBatch batch;
    for (int i = 0; i < 85; ++i) {
        // Every tenth id, from 7 to 77, holds a non-ASCII letter, so ids whose UTF-8 form is
        // longer than their count of characters are mixed into the same batch.
        const QString id = (i % 10 == 7 ? QStringLiteral("né%1") : QStringLiteral("n%1")).arg(i);
        Json data {{"i", i}, {"name", "Näme " + std::to_string(i)}};
        // Even numbers are merged and odd ones written whole. The documents do not exist yet, so
        // both ways must store the same data.
        batch.set(QStringLiteral("bulk/") + id, data, SetOptions {i % 2 == 0});
        expected[id] = std::move(data);
    }
    for (int i = 0; i < 10; ++i) {
        const QString id = QStringLiteral("d%1").arg(i);
        if (i < 5) {
            batch.remove(QStringLiteral("bulk/") + id);
        } else {
            // An update keeps the fields it does not name, so d5 to d9 hold their old i beside the
            // new u.
            batch.update(QStringLiteral("bulk/") + id, Json {{"u", true}});
            expected[id] = Json {{"i", i}, {"u", true}};
        }
    }
    ASSERT_TRUE(wait(store->commit(batch)));

    for (const auto &reader : {store, other}) {
        const auto result = wait(reader->runQuery(all));
        ASSERT_TRUE(result.has_value());
        std::map<QString, Json> found;
        for (const auto &doc : result->docs) {
            // emplace reports false for an id already in the map, so a document returned twice,
            // say once from an old answer and once from the new rows, fails here instead of being
            // folded into one.
            EXPECT_TRUE(found.emplace(doc.id, doc.data).second) << doc.id.toStdString();
        }
        EXPECT_EQ(found, expected);
        EXPECT_EQ(*wait(reader->count(all)), qint64(expected.size()));
    }
    for (const auto &[id, data] : expected) {
        // Reads by path on the connection that did not write, which checks single documents apart
        // from the query results above.
        EXPECT_EQ(wait(other->get(QStringLiteral("bulk/") + id))->data, data) << id.toStdString();
    }
    EXPECT_FALSE(wait(other->get(QStringLiteral("bulk/d0")))->exists);
}

TEST_F(CloudWrites, UpdateWritesDottedPathsAndFailsOnMissingDocument)
{
    const QString path = QStringLiteral("users/U1");
    ASSERT_TRUE(wait(store->set(path, j(R"({"profile": {"name": "A", "age": 9}, "role": "teacher"})"))));
    ASSERT_TRUE(wait(store->update(path, j(R"({"profile.age": 10, "settings.theme": "dark",
                                               "role": {"primary": "principal"}})"))));
    EXPECT_EQ(wait(store->get(path))->data,
              j(R"({"profile": {"name": "A", "age": 10}, "role": {"primary": "principal"},
                   "settings": {"theme": "dark"}})"));

    auto missing = wait(store->update(QStringLiteral("users/none"), j(R"({"a": 1})")));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, QStringLiteral("not-found"));
    EXPECT_TRUE(missing.error().toString().startsWith(QStringLiteral("not-found: ")));
    // The refused update must not have created the document, which is where it differs from a
    // merged set.
    EXPECT_FALSE(wait(store->get(QStringLiteral("users/none")))->exists);
}

// Runs each transform against a stored value, an absent field or a value of the wrong type,
// through both an update and a merged set, and expects both ways to agree.
TEST_F(CloudWrites, TransformsResolveAtCommit)
{
    struct Case
    {
        const char *name;
        Json stored; // field "f" before, or null for absent
        std::function<Json()> transform;
        Json expected; // field "f" after, or null for removed
    };
    const std::vector<Case> cases = {
        {"increment integer", Json(5), [] { return cloud::increment(qint64(3)); }, Json(8)},
        {"increment double onto integer", Json(5), [] { return cloud::increment(0.5); }, Json(5.5)},
        {"increment absent", Json(), [] { return cloud::increment(qint64(2)); }, Json(2)},
        {"increment text replaces", Json("x"), [] { return cloud::increment(qint64(2)); }, Json(2)},
        {"array union skips present", j(R"([1, "a"])"), [] { return cloud::arrayUnion(j(R"(["a", 2, 2])")); },
         j(R"([1, "a", 2])")},
        {"array union absent", Json(), [] { return cloud::arrayUnion(j(R"([3])")); }, j(R"([3])")},
        {"array remove every equal", j(R"([1, 2, 1, 3])"), [] { return cloud::arrayRemove(j(R"([1, 3])")); },
         j(R"([2])")},
        {"array remove absent", Json(), [] { return cloud::arrayRemove(j(R"([1])")); }, Json::array()},
        {"delete field", Json(4), [] { return cloud::deleteField(); }, Json()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QStringLiteral("t/%1").arg(QString::fromLatin1(c.name).replace(' ', '_'));
        Json doc = j(R"({"other": 1})");
        // An absent field is left out of the document altogether, since a stored null would be a
        // different starting point from no field.
        if (!c.stored.is_null()) {
            doc["f"] = c.stored;
        }
        ASSERT_TRUE(wait(store->set(path, doc)));
        Json fields = Json::object();
        fields["f"] = c.transform();
        // The same result through update and through a merged set.
        ASSERT_TRUE(wait(store->update(path, fields)));
        auto read = wait(store->get(path));
        ASSERT_TRUE(read.has_value());
        if (c.expected.is_null()) {
            EXPECT_FALSE(read->data.contains("f"));
        } else {
            EXPECT_EQ(read->data.at("f"), c.expected);
            // The JSON library treats 8 and 8.0 as equal, so the comparison above would not notice
            // an integer turned into a double. This one does: 5 + 3 must stay an integer, 5 + 0.5
            // must be a double.
            EXPECT_EQ(read->data.at("f").is_number_float(), c.expected.is_number_float());
        }
        // Puts the starting document back with a whole set. Without it the second transform would
        // build on the first result, and the integer increment would give 11 instead of 8.
        ASSERT_TRUE(wait(store->set(path, doc)));
        ASSERT_TRUE(wait(store->set(path, fields, SetOptions {true})));
        EXPECT_EQ(wait(store->get(path))->data, read->data);
        // The field next to the transformed one must come through untouched.
        EXPECT_EQ(read->data.at("other"), Json(1));
    }
}

// Expects one commit to resolve its server times to a single value, at the top level, inside a
// nested map and across documents, and a later commit to read the clock afresh.
TEST_F(CloudWrites, ServerTimeIsOneValuePerCommit)
{
    // The value has a fraction of 123456 microseconds, so a time cut to whole seconds or
    // milliseconds on its way through the store would fail the comparison.
    FixedClock clock(1'700'000'000'123'456);
    WriteBatch batch;
    batch.set(QStringLiteral("a/1"),
              Json {{"at", cloud::serverTimestamp()}, {"n", {{"at", cloud::serverTimestamp()}}}});
    batch.set(QStringLiteral("a/2"), Json {{"at", cloud::serverTimestamp()}});
    ASSERT_TRUE(wait(store->commit(batch)));
    const auto first = wait(store->get(QStringLiteral("a/1")))->data;
    const auto second = wait(store->get(QStringLiteral("a/2")))->data;
    ASSERT_EQ(cloud::kindOf(first.at("at")), cloud::ValueKind::Timestamp);
    EXPECT_EQ(cloud::asTimestamp(first.at("at"))->toMicros(), 1'700'000'000'123'456);
    EXPECT_EQ(first.at("n").at("at"), first.at("at"));
    EXPECT_EQ(second.at("at"), first.at("at"));

    // Only the seconds move: 1'700'000'000'123'456 plus 5'000'000 microseconds is
    // 1'700'000'005'123'456.
    clock.clock().advanceSeconds(5);
    ASSERT_TRUE(wait(store->update(QStringLiteral("a/2"), Json {{"at", cloud::serverTimestamp()}})));
    EXPECT_EQ(cloud::asTimestamp(wait(store->get(QStringLiteral("a/2")))->data.at("at"))->toMicros(),
              1'700'000'005'123'456);
}

// Covers both sides of a batch: a failure in its last operation undoes the ones before it, and
// within a successful batch each operation works on the outcome of those before.
TEST_F(CloudWrites, BatchIsAllOrNothing)
{
    ASSERT_TRUE(wait(store->set(QStringLiteral("items/keep"), j(R"({"v": 1})"))));
    WriteBatch batch;
    batch.set(QStringLiteral("items/new"), j(R"({"v": 1})"));
    batch.update(QStringLiteral("items/keep"), j(R"({"v": 2})"));
    batch.remove(QStringLiteral("items/keep"));
    batch.update(QStringLiteral("items/missing"), j(R"({"v": 3})")); // fails the whole batch
    auto result = wait(store->commit(batch));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is("not-found"));
    EXPECT_FALSE(wait(store->get(QStringLiteral("items/new")))->exists);
    // The value is still 1, so neither the update to 2 nor the removal that followed it in the
    // batch was kept.
    EXPECT_EQ(wait(store->get(QStringLiteral("items/keep")))->data, j(R"({"v": 1})"));

    // Later operations see earlier ones of the same batch.
    WriteBatch chained;
    chained.set(QStringLiteral("items/c"), j(R"({"v": 1})"));
    // Needs the set just before it: against the store alone this update would fail with
    // "not-found". Seeing v as 1, the increment gives 2.
    chained.update(QStringLiteral("items/c"), Json {{"v", cloud::increment(qint64(1))}});
    chained.remove(QStringLiteral("items/keep"));
    ASSERT_TRUE(wait(store->commit(chained)));
    EXPECT_EQ(wait(store->get(QStringLiteral("items/c")))->data, j(R"({"v": 2})"));
    EXPECT_FALSE(wait(store->get(QStringLiteral("items/keep")))->exists);

    // A batch without operations is a success, so callers need not check for one before they
    // commit.
    EXPECT_TRUE(wait(store->commit(WriteBatch())).has_value());
}

// Tests the limit from both sides: a batch of exactly kMaxOperations is stored, and one more
// operation gets the whole batch refused.
TEST_F(CloudWrites, BatchHoldsAtMostFiveHundredOperations)
{
    WriteBatch batch;
    for (int i = 0; i < WriteBatch::kMaxOperations; ++i) {
        batch.set(QStringLiteral("bulk/%1").arg(i), Json {{"i", i}});
    }
    ASSERT_TRUE(wait(store->commit(batch)).has_value());
    // The literal 500 pins the constant as well, since the loop above follows whatever
    // kMaxOperations is.
    EXPECT_EQ(*wait(store->count(Query(QStringLiteral("bulk")))), 500);

    // The batch still holds its 500 operations after the commit, so this makes 501. The first 500
    // would be valid again on their own, which leaves the count as the reason for the refusal.
    batch.set(QStringLiteral("bulk/extra"), Json {{"i", -1}});
    auto over = wait(store->commit(batch));
    ASSERT_FALSE(over.has_value());
    EXPECT_TRUE(over.error().is("invalid-argument"));
    EXPECT_FALSE(wait(store->get(QStringLiteral("bulk/extra")))->exists);
}

// Each case builds a batch with a single bad write and expects the commit to answer
// "invalid-argument". The error comes back from the commit, not from building the batch.
TEST_F(CloudWrites, RejectsInvalidWrites)
{
    struct Case
    {
        const char *name;
        std::function<WriteBatch()> batch;
    };
    const std::vector<Case> cases = {
        {"collection path", [] { return WriteBatch().set(QStringLiteral("a"), j("{}")); }},
        {"empty segment", [] { return WriteBatch().set(QStringLiteral("a//b/c"), j("{}")); }},
        {"data not a map", [] { return WriteBatch().set(QStringLiteral("a/b"), j("[1]")); }},
        {"delete field in plain set",
         [] {
             // Deleting a field makes sense only against stored fields, as in an update or a
             // merge; a plain set replaces the document and has none to delete from.
             return WriteBatch().set(QStringLiteral("a/b"), Json {{"x", cloud::deleteField()}});
         }},
        {"transform inside array",
         [] {
             // Transforms are resolved as members of maps, at any depth tried above, but not as
             // elements of an array.
             return WriteBatch().set(QStringLiteral("a/b"),
                                     Json {{"x", Json::array({cloud::serverTimestamp()})}});
         }},
        {"empty field path", [] { return WriteBatch().update(QStringLiteral("a/b"), j(R"({"x..y": 1})")); }},
    };
    // The document has to exist, or the update with the empty field path could fail for being
    // "not-found" and never show that its path is refused.
    ASSERT_TRUE(wait(store->set(QStringLiteral("a/b"), j("{}"))));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto result = wait(store->commit(c.batch()));
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(result.error().is("invalid-argument")) << result.error().toString().toStdString();
    }
}

// Follows one document through its deletion, its return and its second deletion. The mark lives
// under the same id in a sibling collection named with "__deletions" at the end, and exists only
// while the document itself is gone.
TEST_F(CloudWrites, ADeletedDocumentLeavesAMarkUntilItIsWrittenAgain)
{
    const QString doc = QStringLiteral("homeworks/h1");
    const QString mark = QStringLiteral("homeworks__deletions/h1");
    ASSERT_TRUE(wait(store->set(doc, j(R"({"schoolId": "S1", "title": "Fractions", "classId": "C1"})"))));
    EXPECT_FALSE(wait(store->get(mark))->exists);

    ASSERT_TRUE(wait(store->remove(doc)));
    const auto marked = wait(store->get(mark));
    ASSERT_TRUE(marked.has_value());
    ASSERT_TRUE(marked->exists);
    // The school and the links of the document, with the time of its deletion.
    EXPECT_EQ(marked->data["schoolId"], "S1");
    EXPECT_EQ(marked->data["classId"], "C1");
    const auto deletedAt = cloud::asTimestamp(marked->data["deletedAt"]);
    ASSERT_TRUE(deletedAt.has_value());
    // Both times are equal, so a reader that orders by updatedAt meets the deletion at the moment
    // it took place.
    EXPECT_EQ(marked->data["updatedAt"], marked->data["deletedAt"]);

    // A reader that downloads by time finds it with the query it uses for the documents.
    const auto changedAfter = [&](qint64 micros) {
        // Uses EXPECT and returns 0 when the query fails, because the ASSERT macros return without
        // a value and cannot stand in a lambda that returns one.
        const auto found = wait(store->runQuery(Query(QStringLiteral("homeworks__deletions"))
                                                    .whereEqualTo(QStringLiteral("schoolId"), "S1")
                                                    .where(QStringLiteral("updatedAt"), FilterOp::Greater,
                                                           cloud::timestampValue(Timestamp::fromMicros(micros)))
                                                    .orderBy(QStringLiteral("updatedAt"))
                                                    .orderByDocumentId()));
        EXPECT_TRUE(found.has_value());
        return found ? found->docs.size() : size_t(0);
    };
    // The filter is strictly greater: a reader whose last seen time lies one microsecond before
    // the deletion gets the mark, and one that already reached that time does not get it twice.
    EXPECT_EQ(changedAfter(deletedAt->toMicros() - 1), 1u);
    EXPECT_EQ(changedAfter(deletedAt->toMicros()), 0u);

    // Neither a document that never was outside one commit, nor a missing one, nor a mark leaves a mark.
    ASSERT_TRUE(wait(store->commit(WriteBatch()
                                       .set(QStringLiteral("homeworks/h2"), j(R"({"schoolId": "S1"})"))
                                       .remove(QStringLiteral("homeworks/h2")))));
    ASSERT_TRUE(wait(store->remove(QStringLiteral("homeworks/h3"))));
    EXPECT_FALSE(wait(store->get(QStringLiteral("homeworks__deletions/h2")))->exists);
    EXPECT_FALSE(wait(store->get(QStringLiteral("homeworks__deletions/h3")))->exists);

    // Written again (a record with an id of its own, marked again): the mark goes.
    ASSERT_TRUE(wait(store->set(doc, j(R"({"schoolId": "S1", "title": "Again"})"), SetOptions {true})));
    EXPECT_FALSE(wait(store->get(mark))->exists);
    ASSERT_TRUE(wait(store->remove(doc)));
    ASSERT_TRUE(wait(store->get(mark))->exists);
    // A mark is removed like any document here, and the two checks below make sure that this does
    // not start a chain of marks about marks.
    ASSERT_TRUE(wait(store->remove(mark)));
    EXPECT_FALSE(wait(store->get(QStringLiteral("homeworks__deletions__deletions/h1")))->exists);
    // A failed count gives -1, so it cannot pass for an empty collection.
    EXPECT_EQ(wait(store->count(Query(QStringLiteral("homeworks__deletions__deletions")))).value_or(-1), 0);
}

// A mark keeps what its rule and a reader's query need (school, links, times), nothing of the person; the
// back end's housekeeping removes the marks past the keep window, top-level and nested alike, and trims what an
// earlier version's mark held beyond that, leaving its times (desks that read it do not read it again).
TEST_F(CloudWrites, AMarkKeepsOnlyItsLinksAndMarksPastTheWindowArePurged)
{
    const QString older = QStringLiteral("students/st_old");
    const QString nested = QStringLiteral("schools/S1/inventory_items/it1");
    const QString younger = QStringLiteral("students/st_new");
    for (const QString &path : {older, nested, younger}) {
        ASSERT_TRUE(wait(store->set(path, j(R"({"schoolId": "S1", "classId": "C1", "userId": "u1", "firstName": "Asha",
                                               "phone": "9876543210", "address": {"city": "Pune"}})"))));
    }
    // These two go in one commit and the younger in a later one, since the purge below takes the
    // younger deletion's time as its limit.
    ASSERT_TRUE(wait(store->commit(WriteBatch().remove(older).remove(nested))));
    ASSERT_TRUE(wait(store->remove(younger)));
    const auto markOf = [&](const QString &path) { return wait(store->get(documentpath::deletionMarkPath(path))); };
    const auto young = markOf(younger);
    ASSERT_TRUE(young.has_value() && young->exists);
    // Compares the whole mark, so a name, phone or address that slipped into it would fail the
    // test, not only a missing link.
    EXPECT_EQ(young->data, (Json {{"schoolId", "S1"}, {"classId", "C1"}, {"userId", "u1"},
                                  {"updatedAt", young->data["deletedAt"]}, {"deletedAt", young->data["deletedAt"]}}));
    const auto old = markOf(older);
    ASSERT_TRUE(old.has_value() && old->exists);
    const auto oldAt = cloud::asTimestamp(old->data["deletedAt"]);
    const auto youngAt = cloud::asTimestamp(young->data["deletedAt"]);
    // The rest of the test rests on this order: with equal times the older marks would not lie
    // before the window and would not be removed.
    ASSERT_TRUE(oldAt && youngAt && oldAt->toMicros() < youngAt->toMicros());

    // A mark as an earlier version wrote it: the document whole.
    const QString legacy = QStringLiteral("students__deletions/st_legacy");
    Json whole = j(R"({"schoolId": "S1", "classId": "C1", "firstName": "Ravi", "phone": "9123456780"})");
    // Takes the times of the younger mark, which places this one inside the window. It must
    // therefore be trimmed and not removed.
    whole["updatedAt"] = young->data["deletedAt"];
    whole["deletedAt"] = young->data["deletedAt"];
    ASSERT_TRUE(wait(store->set(legacy, whole)));

    const auto collections = deletionMarkCollections();
    ASSERT_TRUE(collections.has_value()) << collections.error().toString().toStdString();
    EXPECT_TRUE(collections->contains(QStringLiteral("students__deletions")));
    // A nested collection is listed by its full path, since the purge is handed these paths and
    // has to reach the marks below a school too.
    EXPECT_TRUE(collections->contains(QStringLiteral("schools/S1/inventory_items__deletions")));
    EXPECT_FALSE(collections->contains(QStringLiteral("students")));

    // The window starts at the younger deletion: the older marks go, the younger stay.
    const auto purged = wait(purgeDeletionMarks(store, *collections, *youngAt));
    ASSERT_TRUE(purged.has_value()) << purged.error().toString().toStdString();
    // The two removed are the marks of st_old and it1, and the one trimmed is st_legacy. The
    // younger mark has exactly the limit as its time and stays, so the limit itself belongs to the
    // window.
    EXPECT_EQ(purged->removed, 2);
    EXPECT_EQ(purged->trimmed, 1);
    EXPECT_FALSE(markOf(older)->exists);
    EXPECT_FALSE(markOf(nested)->exists);
    EXPECT_EQ(markOf(younger)->data, young->data);
    const auto trimmed = wait(store->get(legacy));
    ASSERT_TRUE(trimmed.has_value() && trimmed->exists);
    // Only the links and the two times are left, and the times are the ones it had before: a trim
    // that set updatedAt anew would send the mark to each reader again.
    EXPECT_EQ(trimmed->data, (Json {{"schoolId", "S1"}, {"classId", "C1"}, {"updatedAt", whole["updatedAt"]},
                                    {"deletedAt", whole["deletedAt"]}}));
    // A second run finds nothing to do, so a trimmed mark is not taken for one that still needs
    // trimming.
    const auto again = wait(purgeDeletionMarks(store, *collections, *youngAt));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->removed + again->trimmed, 0);
}

namespace {
// A store that runs `then` once, after it answered the first query of `collection`.
class PurgeRacingStore : public FaultyDocumentStore
{
public:
    PurgeRacingStore(std::shared_ptr<DocumentStore> inner, QString collection)
        : FaultyDocumentStore(std::move(inner))
        , m_collection(std::move(collection))
    {
    }

    // Set by the test after construction, and emptied once it has run, so an empty function
    // afterwards shows that the hook was reached.
    std::function<void()> then;

    QCoro::Task<PlatformResult<QuerySnapshot>> runQuery(Query query) override
    {
        // Has to be worked out before the query is moved from on the next line.
        const bool hooked = query.collectionPath() == m_collection;
        auto answer = co_await FaultyDocumentStore::runQuery(std::move(query));
        if (hooked && then) {
            // The answer is already held at this point, so the caller goes on with data that the
            // hook has just made stale. The exchange empties the member before the call, so a
            // later query of the collection does not run the hook again.
            std::exchange(then, {})();
        }
        co_return answer;
    }

private:
    QString m_collection;
};
} // namespace

// The purge holds each write to the mark it read: a mark past the window whose document is written and deleted
// again between the purge's read and its write is the later deletion's, and stays.
TEST_F(CloudWrites, APurgeLeavesAMarkWrittenAgainAfterItsRead)
{
    FixedClock fixed(Timestamp::parseIso(QStringLiteral("2026-01-10T09:00:00Z"))->toMicros());
    const QString doc = QStringLiteral("homeworks/h1");
    ASSERT_TRUE(wait(store->set(doc, j(R"({"schoolId": "S1", "title": "Fractions"})"))));
    ASSERT_TRUE(wait(store->remove(doc)));
    // One day more than the marks are kept puts the first deletion outside the window. The cast
    // comes before the multiplication, so the seconds are computed in 64 bits.
    fixed.clock().advanceSeconds(qint64(documentpath::kDeletionMarksKeptDays + 1) * 86400);
    auto racing = std::make_shared<PurgeRacingStore>(store, QStringLiteral("homeworks__deletions"));
    // Writes through the inner store, not the racing one. The set takes the first mark away and
    // the removal leaves a new one under the same path, with the advanced time.
    racing->then = [&] {
        ASSERT_TRUE(wait(store->set(doc, j(R"({"schoolId": "S1", "title": "Again"})"))));
        ASSERT_TRUE(wait(store->remove(doc)));
    };
    const auto purged = wait(purgeDeletionMarks(racing, {QStringLiteral("homeworks__deletions")},
                                                deletionMarksKeptSince()));
    ASSERT_TRUE(purged.has_value()) << purged.error().toString().toStdString();
    EXPECT_FALSE(racing->then);
    // The purge succeeds and simply leaves the mark out of its count: a mark that changed after it
    // was read is no error.
    EXPECT_EQ(purged->removed, 0);
    const auto mark = wait(store->get(documentpath::deletionMarkPath(doc)));
    ASSERT_TRUE(mark.has_value());
    EXPECT_TRUE(mark->exists);
}

// A write that names no version of a document the desks hold copies of (a restore, seeding, a repository writing
// the back end directly: a merge, a whole set, an update, alone or in a batch) makes it a version the store names
// anew; a write that names one keeps it; a collection the desks do not copy is left as written.
// (A collection of desk copies not written from opened copies: an unnamed write is not refused there; see
// record_write_rules_test.cpp for those that are.)
TEST_F(CloudWrites, AWriteThatNamesNoVersionOfADeskCopiedDocumentGetsANewOne)
{
    const QString doc = QStringLiteral("fee_payments/m1");
    // Gives null both for a missing document and for one without a version, so the checks for a
    // string below fail in either case.
    const auto revisionOf = [&](const QString &path) {
        const auto read = wait(store->get(path));
        return read && read->exists ? read->data.value("syncRevision", Json()) : Json();
    };
    ASSERT_TRUE(wait(store->set(doc, j(R"({"amount": 60, "syncRevision": "r1"})"), SetOptions {true})));
    EXPECT_EQ(revisionOf(doc), "r1");
    ASSERT_TRUE(wait(store->set(doc, j(R"({"amount": 75, "syncRevision": "r2"})"), SetOptions {true})));
    EXPECT_EQ(revisionOf(doc), "r2");
    struct Case
    {
        const char *name;
        std::function<PlatformResult<void>()> write;
    };
    // The cases run in this order on the same document, each starting from what the one before
    // left. The whole set sends no version and drops the stored fields, yet a version has to be
    // there afterwards.
    const Case cases[] = {
        {"update", [&] { return wait(store->update(doc, j(R"({"remarks": "checked"})"))); }},
        {"merged set", [&] { return wait(store->set(doc, j(R"({"grade": "A"})"), SetOptions {true})); }},
        {"whole set", [&] { return wait(store->set(doc, j(R"({"amount": 80})"))); }},
        {"batch", [&] {
             WriteBatch batch;
             batch.set(doc, j(R"({"amount": 81})"), SetOptions {true});
             batch.set(QStringLiteral("fee_payments/m2"), j(R"({"amount": 40})"));
             return wait(store->commit(batch));
         }},
    };
    // Starts with the last version named by a write, so a case that merely kept r2 fails as well
    // as one that repeats a version given earlier.
    std::set<std::string> seen {"r2"};
    for (const Case &c : cases) {
        ASSERT_TRUE(c.write().has_value()) << c.name;
        const Json revision = revisionOf(doc);
        ASSERT_TRUE(revision.is_string()) << c.name;
        EXPECT_TRUE(seen.insert(revision.get<std::string>()).second) << c.name << ": " << revision.dump();
    }
    // The second document of the batch was new and named no version either, so naming is not
    // limited to documents that already existed.
    EXPECT_TRUE(revisionOf(QStringLiteral("fee_payments/m2")).is_string());
    ASSERT_TRUE(wait(store->set(doc, j(R"({"amount": 90, "syncRevision": "r3"})"), SetOptions {true})));
    EXPECT_EQ(revisionOf(doc), "r3");
    EXPECT_EQ(wait(store->get(doc))->data["amount"], 90);
    // The school's account document is no copy a desk holds: it stays as written.
    ASSERT_TRUE(wait(store->set(QStringLiteral("users/u1"), j(R"({"name": "Asha"})"))));
    // Compares the whole document, so an added syncRevision would be noticed.
    EXPECT_EQ(wait(store->get(QStringLiteral("users/u1")))->data, j(R"({"name": "Asha"})"));
}

namespace {

// Builds a merging write with a condition attached. It sets the fields of the operation directly,
// as the batch's write() takes a finished operation.
WriteOperation heldTo(const char *path, Json data, WritePrecondition precondition)
{
    WriteOperation op;
    op.path = QString::fromLatin1(path);
    op.data = std::move(data);
    op.merge = true;
    op.precondition = std::move(precondition);
    return op;
}

// Expects the document to exist with this version. A null pointer stands for a document that
// exists but holds no version, which is not the same as a missing one; it is tested first because
// a JSON text cannot be made from a null pointer.
WritePrecondition version(const char *revision)
{
    return WritePrecondition {true, QStringLiteral("syncRevision"), revision ? Json(revision) : Json()};
}

} // namespace

// A write held to a version of its document applies only while the document is that version; otherwise the
// whole commit fails "failed-precondition" and writes nothing, its other writes included.
TEST_F(CloudWrites, AWriteHeldToAVersionAppliesOnlyWhileTheDocumentIsThatVersion)
{
    ASSERT_TRUE(wait(store->set(QStringLiteral("students/st1"), j(R"({"name": "Asha", "syncRevision": "r1"})"))));
    // A document no version names: one of a collection the desks do not copy (the store names every other).
    ASSERT_TRUE(wait(store->set(QStringLiteral("users/st2"), j(R"({"name": "Ravi"})"))));
    struct Case
    {
        const char *name;
        const char *path;
        WritePrecondition precondition;
        bool applies;
    };
    // The order of the rows matters. The second row moves st1 from r1 to w2, which is why the
    // third, held to r1 again, is refused. The seventh creates st3 with version w7, and the part
    // after the loop builds on that.
    const std::vector<Case> cases {
        {"another version", "students/st1", version("r0"), false},
        {"the version", "students/st1", version("r1"), true},
        {"the version replaced by the write before", "students/st1", version("r1"), false},
        {"no version expected, one held", "students/st1", version(nullptr), false},
        {"no version held", "users/st2", version(nullptr), true},
        {"missing expected, one exists", "users/st2", WritePrecondition {false, {}, Json()}, false},
        {"missing expected and missing", "students/st3", WritePrecondition {false, {}, Json()}, true},
        {"one expected, missing", "students/st4", version(nullptr), false},
    };
    int written = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new value for each row, w1 to w8, lets the checks tell this row's write from one left
        // by an earlier row.
        const std::string revision = "w" + std::to_string(++written);
        WriteBatch batch;
        // Carries no condition and comes first in the batch, so when the held write is refused
        // this one must be undone with it.
        batch.set(QStringLiteral("fee_payments/other"), Json {{"touched", revision}}, SetOptions {true});
        batch.write(heldTo(c.path, Json {{"edit", revision}, {"syncRevision", revision}}, c.precondition));
        const auto committed = wait(store->commit(std::move(batch)));
        EXPECT_EQ(committed.has_value(), c.applies);
        if (!committed) {
            EXPECT_TRUE(committed.error().is("failed-precondition")) << committed.error().toString().toStdString();
        }
        const auto doc = wait(store->get(QString::fromLatin1(c.path)));
        ASSERT_TRUE(doc.has_value());
        // Existence is tested first, since a missing document may have no map to look the field up
        // in. A refused row leaves an older edit or none, and the comparison is then false, as
        // expected.
        EXPECT_EQ(doc->exists && doc->data.value("edit", std::string()) == revision, c.applies);
        const auto other = wait(store->get(QStringLiteral("fee_payments/other")));
        ASSERT_TRUE(other.has_value());
        EXPECT_EQ(other->exists && other->data.value("touched", std::string()) == revision, c.applies);
    }
    // A change written over another connection in between is seen by the check as well.
    auto elsewhere = secondStore();
    WriteBatch first;
    // Held to w7, the version the seventh row left, so it applies and moves the document on to x1.
    first.write(heldTo("students/st3", j(R"({"edit": "elsewhere", "syncRevision": "x1"})"), version("w7")));
    ASSERT_TRUE(wait(elsewhere->commit(std::move(first))));
    WriteBatch late;
    // Names the version this side last saw. The document is at x1 by now, so the check has to read
    // the stored state and not what this connection remembers.
    late.write(heldTo("students/st3", j(R"({"edit": "late"})"), version("w7")));
    const auto refused = wait(store->commit(std::move(late)));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().is("failed-precondition"));
    EXPECT_EQ(wait(store->get(QStringLiteral("students/st3")))->data["edit"], "elsewhere");
}
