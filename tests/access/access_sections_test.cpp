// Sections carry no school id: the rules place them in the school of their class.
#include "access_test_support.h"

#include "veltra/platform/cloud_values.h"

using namespace veltra;
using namespace veltra::platform;

namespace {

// Checks who may read, create, edit, move and delete sections, using callers of different roles
// and two schools, S1 and S2. The fixture stores three classes and one section of S2; the tests
// then sign callers in and judge each operation by whether its result holds a value. A sign-in
// sets the caller for what follows it, so the order of sign-ins and operations within a test
// matters.
class AccessSectionsTest : public test::AccessTest
{
protected:
    void SetUp() override
    {
        test::AccessTest::SetUp();
        put(QStringLiteral("classes/cls_s1_nursery"), Json {{"schoolId", "S1"}, {"name", "Nursery"}});
        put(QStringLiteral("classes/cls_s1_class_1"), Json {{"schoolId", "S1"}, {"name", "Class 1"}});
        put(QStringLiteral("classes/cls_s2_nursery"), Json {{"schoolId", "S2"}, {"name", "Nursery"}});
        // Stored before a test signs anyone in, so the attempts of S1 callers to read, overwrite
        // or delete it meet an existing record of S2.
        put(QStringLiteral("sections/sec_cls_s2_nursery_a"), section("cls_s2_nursery", "A"));
    }

    // A section as the once-per-school seeding writes it.
    static Json section(const char *classId, const char *name)
    {
        return Json {{"classId", classId}, {"name", name}, {"active", true}, {"seeded", true},
                     {"createdAt", cloud::serverTimestamp()}};
    }

    PlatformResult<void> write(const QString &path, Json data)
    {
        return writeAsRead(path, std::move(data));
    }
};

} // namespace

TEST_F(AccessSectionsTest, TheSchoolsAdministratorSeedsAndEditsTheSectionsOfItsClasses)
{
    signInAs(QStringLiteral("admin1"), Json {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true}});
    // The seeding looks first, then writes.
    EXPECT_TRUE(wait(store->get(QStringLiteral("sections/sec_cls_s1_nursery_a"))).has_value());
    const auto seeded = write(QStringLiteral("sections/sec_cls_s1_nursery_a"), section("cls_s1_nursery", "A"));
    ASSERT_TRUE(seeded.has_value()) << seeded.error().toString().toStdString();
    // Sends the name alone. The query that follows still has to find the section by its classId,
    // so this write must leave that field in place.
    EXPECT_TRUE(writeAsRead(QStringLiteral("sections/sec_cls_s1_nursery_a"), Json {{"name", "Rose"}}, true).has_value());
    const auto read = wait(store->runQuery(
        Query(QStringLiteral("sections")).where(QStringLiteral("classId"), FilterOp::In, Json::array({"cls_s1_nursery"}))));
    ASSERT_TRUE(read.has_value()) << read.error().toString().toStdString();
    ASSERT_EQ(read->size(), 1u);

    // Another school's sections are neither read nor written, nor is a section moved into or out of a class.
    struct Refused
    {
        const char *what;
        PlatformResult<void> result;
    };
    // All six attempts run here, in order, while the array is filled; the loop only judges them
    // afterwards. The take-over names a class of S1, so its refusal rests on the class already
    // stored. The move goes between two classes of S1: even within one school a section stays in
    // its class.
    const Refused refused[] = {
        {"section of another school's class", write(QStringLiteral("sections/x1"), section("cls_s2_nursery", "B"))},
        {"section of a missing class", write(QStringLiteral("sections/x2"), section("cls_nowhere", "A"))},
        {"section without a class", write(QStringLiteral("sections/x3"), Json {{"name", "A"}})},
        {"another school's section taken over",
         write(QStringLiteral("sections/sec_cls_s2_nursery_a"), section("cls_s1_nursery", "A"))},
        {"moved to another class",
         wait(store->update(QStringLiteral("sections/sec_cls_s1_nursery_a"), Json {{"classId", "cls_s1_class_1"}}))},
        {"another school's section deleted", wait(store->remove(QStringLiteral("sections/sec_cls_s2_nursery_a")))},
    };
    for (const Refused &r : refused) {
        // Has to end the test on failure, because error() may be read only from a result that
        // holds no value.
        ASSERT_FALSE(r.result.has_value()) << r.what;
        EXPECT_TRUE(denied(r.result.error())) << r.what;
    }
    EXPECT_FALSE(wait(store->get(QStringLiteral("sections/sec_cls_s2_nursery_a"))).has_value());
    // The refused move left the section in cls_s1_nursery, so the administrator of S1 can still
    // delete it.
    EXPECT_TRUE(wait(store->remove(QStringLiteral("sections/sec_cls_s1_nursery_a"))).has_value());
}

TEST_F(AccessSectionsTest, MembersReadTheirSchoolsSectionsAndOnlyAdministratorsWriteThem)
{
    put(QStringLiteral("sections/sec_cls_s1_nursery_a"), section("cls_s1_nursery", "A"));
    signInAs(QStringLiteral("teacher1"), Json {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", true}});
    EXPECT_TRUE(wait(store->get(QStringLiteral("sections/sec_cls_s1_nursery_a"))).has_value());
    // The class exists and lies in the teacher's own school, so the refusal comes from the role.
    EXPECT_FALSE(write(QStringLiteral("sections/sec_cls_s1_nursery_b"), section("cls_s1_nursery", "B")).has_value());
    EXPECT_FALSE(wait(store->get(QStringLiteral("sections/sec_cls_s2_nursery_a"))).has_value());

    // Role and school equal those of admin1, yet with approved false both the read and the write
    // fail.
    signInAs(QStringLiteral("waiting1"), Json {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", false}});
    EXPECT_FALSE(wait(store->get(QStringLiteral("sections/sec_cls_s1_nursery_a"))).has_value());
    EXPECT_FALSE(write(QStringLiteral("sections/sec_cls_s1_nursery_b"), section("cls_s1_nursery", "B")).has_value());

    // Carries neither schoolId nor approved and still writes into a class of S2: the role is
    // enough.
    signInAs(QStringLiteral("root"), Json {{"role", "superadmin"}});
    EXPECT_TRUE(write(QStringLiteral("sections/sec_cls_s2_nursery_b"), section("cls_s2_nursery", "B")).has_value());
}
