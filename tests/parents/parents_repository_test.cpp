/*
 * Exercises the parent JSON mapping on its own, then the parent repository over the embedded back
 * end. Repository calls pass through the fault decorator. The fixture's putDoc and doc go straight
 * to the store beneath it, so set-up and checks do not depend on the code under test. The
 * repository belongs to school "s1"; records of "s2" are laid down beside its own to show where
 * its reach ends. Failures are compared by value, so both their type and their text matter.
 */
#include "parents/people_test_support.h"

#include "veltra/platform/cloud_values.h"

namespace veltra::parents {
namespace {

using test::parentNamed;

using ParentRepositoryTest = test::PeopleBackendTest;

// Reduces a listing to father names in the order the repository returned them. A failed result is
// reported here and then read as an empty list, so a caller that expects an empty list still fails
// on an error.
QStringList fathers(const Result<std::vector<Parent>> &result)
{
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message().toStdString());
    QStringList out;
    for (const auto &p : result.value_or(std::vector<Parent> {})) {
        out << p.fatherName;
    }
    return out;
}

// Needs no back end. One complete record is written to JSON and read back, then damaged copies of
// that JSON show which gaps the reader fills and which it refuses.
TEST(ParentRecordTest, JsonRoundTripAndStrictReader)
{
    Parent p = parentNamed(QStringLiteral("Arun"));
    p.id = QStringLiteral("p1");
    // Empty text and an unset text must stay apart: this one is written as "", while
    // fatherOccupation, which is left unset, is written as null.
    p.fatherMobile = QStringLiteral("");
    p.linkedStudentIds = {QStringLiteral("s-1"), QStringLiteral("s-2")};
    p.createdAt = QDateTime(QDate(2025, 4, 1), QTime(9, 30), Qt::UTC);
    const Json json = ParentDto::fromDomain(p).toJson();
    EXPECT_EQ(json.size(), 22U);
    // The key order is part of the check: an object sorted by name would put "active" ahead of
    // "id".
    EXPECT_EQ(json.begin().key(), "id");
    EXPECT_TRUE(json.at("fatherOccupation").is_null());
    EXPECT_EQ(json.at("fatherMobile"), "");
    EXPECT_EQ(json.at("createdAt"), "2025-04-01T09:30:00.000Z");
    EXPECT_EQ(ParentDto::fromJson(json).toDomain(), p);
    EXPECT_TRUE(p.toString().startsWith(QStringLiteral("Parent(id: p1, parentId: P-Arun")));
    EXPECT_TRUE(ParentQueryParams {}.toString().startsWith(QStringLiteral("ParentQueryParams(searchQuery: null")));

    // Missing flags and children take their defaults; required texts and dates are strict.
    Json loose = json;
    loose.erase("linkedStudentIds");
    loose.erase("active");
    // A null flag counts as a missing one, so archived reads as false.
    loose["archived"] = nullptr;
    const Parent read = ParentDto::fromJson(loose).toDomain();
    EXPECT_TRUE(read.linkedStudentIds.isEmpty());
    EXPECT_TRUE(read.active);
    EXPECT_FALSE(read.archived);
    // Each case has the wrong kind of value for its field: null for a required text, a number for
    // a pincode, a number inside the list of ids, a number or a word that is no date, and text for
    // a flag.
    for (const auto &[key, value] : std::vector<std::pair<const char *, Json>> {
             {"fatherName", nullptr}, {"pincode", 411001}, {"linkedStudentIds", Json::array({1})},
             {"createdAt", 1700000000}, {"updatedAt", "yesterday"}, {"active", "yes"}}) {
        // A new copy for each case leaves one bad field at a time, so the key printed on failure
        // is the one that was let through.
        Json bad = json;
        bad[key] = value;
        EXPECT_THROW(ParentDto::fromJson(bad), std::invalid_argument) << key;
    }
}

// Follows one document from creation to deletion, looking at the stored JSON after each change
// instead of relying on the repository's own answer.
TEST_F(ParentRepositoryTest, CreateStampsTheSchoolAndUpdateKeepsIt)
{
    // The school has a tenantId, which gives the later check that the parent document carries none
    // something to catch.
    putDoc(QStringLiteral("schools/s1"), Json {{"tenantId", "t1"}});
    Parent fresh = parentNamed(QStringLiteral("Arun"));
    fresh.linkedStudentIds = {QStringLiteral("stu-1")};
    auto created = wait(parentRepo->createParent(fresh));
    ASSERT_TRUE(created.has_value()) << created.error().message().toStdString();
    EXPECT_EQ(created->id.size(), 20);
    // The returned record has no creation time, though the stored document has one; a caller that
    // needs it has to read the parent again.
    EXPECT_FALSE(created->createdAt.has_value());
    const auto stored = doc(QStringLiteral("parents/") + created->id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->at("schoolId"), "s1");
    EXPECT_FALSE(stored->contains("id"));
    EXPECT_FALSE(stored->contains("tenantId"));
    EXPECT_TRUE(platform::cloud::asTimestamp(stored->at("createdAt")).has_value());
    EXPECT_TRUE(platform::cloud::asTimestamp(stored->at("updatedAt")).has_value());

    auto read = wait(parentRepo->getParentById(created->id));
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->createdAt.has_value()); // the server time, read back as a date
    Parent changed = *read;
    changed.motherName = QStringLiteral("Lata");
    ASSERT_TRUE(wait(parentRepo->updateParent(changed)).has_value());
    const auto after = doc(QStringLiteral("parents/") + created->id);
    // The test never sets a school on the record it sends, so the stored schoolId has to survive
    // the update.
    EXPECT_EQ(after->at("schoolId"), "s1");
    EXPECT_EQ(after->at("motherName"), "Lata");
    EXPECT_EQ(after->at("linkedStudentIds"), Json::array({"stu-1"}));

    ASSERT_TRUE(wait(parentRepo->bulkArchive({created->id})).has_value());
    EXPECT_EQ(doc(QStringLiteral("parents/") + created->id)->at("archived"), true);
    ASSERT_TRUE(wait(parentRepo->restoreParent(created->id)).has_value());
    EXPECT_EQ(doc(QStringLiteral("parents/") + created->id)->at("archived"), false);
    ASSERT_TRUE(wait(parentRepo->bulkDelete({created->id})).has_value());
    EXPECT_FALSE(doc(QStringLiteral("parents/") + created->id));
    EXPECT_EQ(wait(parentRepo->getParentById(created->id)).error(), GenericFailure(kParentNotFound));
}

TEST_F(ParentRepositoryTest, ListsEveryParentSkipMalformedSearchAndPage)
{
    // Numbers are padded to two digits so that ids sort as the numbers do, p02 before p10. The
    // last two, 25 and 26, are archived.
    for (int i = 0; i < 27; ++i) {
        putParent(QStringLiteral("p%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("Rohan%1").arg(i, 2, 10, QLatin1Char('0')),
                  QStringLiteral("s1"), i >= 25);
    }
    putParent(QStringLiteral("other"), QStringLiteral("Elsewhere"), QStringLiteral("s2"));
    Json broken = ParentDto::fromDomain(parentNamed(QStringLiteral("Broken"))).toJson();
    // The missing fatherName is what makes this record malformed; missing children alone are
    // accepted, as the next record shows.
    broken.erase("fatherName");
    broken.erase("linkedStudentIds");
    broken["schoolId"] = "s1";
    putDoc(QStringLiteral("parents/zz"), broken);
    Json childless = ParentDto::fromDomain(parentNamed(QStringLiteral("Childless"))).toJson();
    childless.erase("linkedStudentIds");
    childless["schoolId"] = "s1";
    putDoc(QStringLiteral("parents/zy"), childless);

    // Has to exist before the listing, which is when the skipped record is logged.
    test::LogCapture console;
    const auto all = wait(parentRepo->getParents({}));
    EXPECT_EQ(fathers(all).size(), 26); // 25 working parents and the childless one, not cut at 20
    EXPECT_EQ(console.count(QStringLiteral("[ParentRepository] skipping malformed parent doc zz: ")), 1);
    ParentQueryParams archived;
    archived.archived = true;
    EXPECT_EQ(fathers(wait(parentRepo->getParents(archived))), (QStringList {"Rohan25", "Rohan26"}));

    ParentQueryParams page;
    // Skipping 23 passes Rohan00 to Rohan22. Sorted by father's name, Childless would come first
    // and the page would be Rohan22 and Rohan23, so this also pins the order.
    page.offset = 23;
    page.limit = 2;
    EXPECT_EQ(fathers(wait(parentRepo->getParents(page))), (QStringList {"Rohan23", "Rohan24"}));
    ParentQueryParams search;
    search.searchQuery = QStringLiteral("ROHAN07");
    EXPECT_EQ(fathers(wait(parentRepo->getParents(search))), QStringList {"Rohan07"});
    // Matches the parentId "P-Childless" made by parentNamed, so the search covers more than names
    // and ignores case there too.
    search.searchQuery = QStringLiteral("p-childless");
    EXPECT_EQ(fathers(wait(parentRepo->getParents(search))), QStringList {"Childless"});
    search.searchQuery = QStringLiteral("rohan07 "); // not trimmed: the name ends where the letters end
    EXPECT_TRUE(fathers(wait(parentRepo->getParents(search))).isEmpty());
    // The mother's name is the same in all 26 listed parents, so only the limit brings the answer
    // down to three.
    search.searchQuery = QStringLiteral("MEERA");
    search.limit = 3;
    EXPECT_EQ(fathers(wait(parentRepo->getParents(search))).size(), 3);
}

// Another school's id gets the same answer as an id that does not exist, for reads, updates and
// batches alike.
TEST_F(ParentRepositoryTest, AnotherSchoolsParentIsNeitherReadNorChanged)
{
    putParent(QStringLiteral("theirs"), QStringLiteral("Other"), QStringLiteral("s2"));
    putParent(QStringLiteral("ours"), QStringLiteral("Ours"));
    const QString theirs = QStringLiteral("theirs");
    EXPECT_EQ(wait(parentRepo->getParentById(theirs)).error(), GenericFailure(kParentNotFound));
    Parent forged = parentNamed(QStringLiteral("Forged"));
    forged.id = theirs;
    EXPECT_EQ(wait(parentRepo->updateParent(forged)).error(), GenericFailure(kParentNotFound));
    EXPECT_EQ(wait(parentRepo->restoreParent(theirs)).error(), GenericFailure(kParentNotFound));
    // The braced list deduces a single type, so the three batch methods must keep the same
    // signature.
    for (auto op : {&ParentRepository::bulkArchive, &ParentRepository::bulkRestore, &ParentRepository::bulkDelete}) {
        // The permitted id comes first, so a batch that worked through its ids one by one would
        // already have changed it before reaching the foreign one.
        EXPECT_EQ(wait(((*parentRepo).*op)({QStringLiteral("ours"), theirs})).error(), GenericFailure(kParentNotFound));
    }
    EXPECT_EQ(doc(QStringLiteral("parents/ours"))->at("archived"), false);
    EXPECT_EQ(doc(QStringLiteral("parents/theirs"))->at("fatherName"), "Other");
    // A missing id in a batch changes nothing either.
    EXPECT_EQ(wait(parentRepo->bulkArchive({QStringLiteral("ours"), QStringLiteral("gone")})).error(),
              GenericFailure(kParentNotFound));
    EXPECT_EQ(doc(QStringLiteral("parents/ours"))->at("archived"), false);
    // An empty batch succeeds.
    EXPECT_TRUE(wait(parentRepo->bulkDelete({})).has_value());

    // An injected failure changes no id and is the failure's text.
    faulty->setPermissionDenied(true);
    const auto denied = wait(parentRepo->bulkArchive({QStringLiteral("ours")}));
    ASSERT_FALSE(denied.has_value());
    EXPECT_TRUE(denied.error().message().contains(QStringLiteral("permission-denied")));
    // The repository made below shares this decorator, so a fault left on would hide its own
    // refusals.
    faulty->clearFaults();
    EXPECT_EQ(doc(QStringLiteral("parents/ours"))->at("archived"), false);

    // Without a school nothing is listed, created, read or changed.
    ParentRepositoryImpl noSchool(faulty, QStringLiteral("  "));
    // A school id of blanks counts as no school. Listing, creating and changing each have their
    // own message, while reading by id answers as for a missing parent.
    EXPECT_EQ(wait(noSchool.getParents({})).error(), ServerFailure(kParentNoSchool));
    EXPECT_EQ(wait(noSchool.createParent(parentNamed(QStringLiteral("X")))).error(), ServerFailure(kParentCreateNoSchool));
    EXPECT_EQ(wait(noSchool.getParentById(QStringLiteral("ours"))).error(), GenericFailure(kParentNotFound));
    Parent ours = parentNamed(QStringLiteral("Changed"));
    ours.id = QStringLiteral("ours");
    EXPECT_EQ(wait(noSchool.updateParent(ours)).error(), ServerFailure(kParentChangeNoSchool));
    EXPECT_EQ(wait(noSchool.bulkDelete({QStringLiteral("ours")})).error(), ServerFailure(kParentChangeNoSchool));
    EXPECT_EQ(doc(QStringLiteral("parents/ours"))->at("fatherName"), "Ours");
}

} // namespace
} // namespace veltra::parents
