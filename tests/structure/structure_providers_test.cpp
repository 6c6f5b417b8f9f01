/*
 * Exercises the structure providers through a real container placed over the fixture's document
 * store. The first test checks how a school id is taken from the sign-in state; the others feed a
 * school id, or none, into the container and wait for the lists to settle. Reading a list for a
 * school can itself write that school's starting structure, so the tests look at the store as well
 * as at the returned values.
 */
#include "structure_test_support.h"

#include "core/providers/provider_container.h"
#include "core/session/auth_state.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/structure/domain/structure_master_catalog.h"
#include "features/structure/presentation/structure_providers.h"
#include "support/provider_wait.h"

namespace veltra::structure {
namespace {

using test::loaded;
using providers::AsyncValue;
using providers::ProviderContainer;

class StructureProvidersTest : public test::StructureBackendTest
{
protected:
    // Containers made in one test share the fixture's store, so two schools can be compared within
    // one database. Passing nullopt stands for a user without a school.
    std::unique_ptr<ProviderContainer> container(std::optional<QString> schoolId)
    {
        std::vector<providers::Override> overrides;
        overrides.push_back(saas::firebaseFirestoreInstanceProvider.overrideWithValue(
            std::static_pointer_cast<platform::DocumentStore>(store)));
        overrides.push_back(structureSchoolIdProvider.overrideWithValue(schoolId));
        return std::make_unique<ProviderContainer>(std::move(overrides));
    }

};

TEST_F(StructureProvidersTest, SchoolIdComesFromTheSignedInUserOnly)
{
    // A missing id and one made of blanks both count as no school, and a usable id is trimmed: "
    // s1 " gives "s1".
    auth::AppUser user;
    user.uid = QStringLiteral("u1");
    EXPECT_EQ(resolveStructureSchoolId(auth::AuthState::authenticated(user)), std::nullopt);
    user.schoolId = QStringLiteral("   ");
    EXPECT_EQ(resolveStructureSchoolId(auth::AuthState::authenticated(user)), std::nullopt);
    user.schoolId = QStringLiteral(" s1 ");
    EXPECT_EQ(resolveStructureSchoolId(auth::AuthState::authenticated(user)), QStringLiteral("s1"));
    EXPECT_EQ(resolveStructureSchoolId(auth::AuthState::unauthenticated()), std::nullopt);
    EXPECT_EQ(resolveStructureSchoolId(auth::AuthState::initial()), std::nullopt);
}

TEST_F(StructureProvidersTest, ListsOfANewSchoolShowItsSeededStructure)
{
    auto c = container(QStringLiteral("s1"));
    const auto years = loaded(*c, academicYearListProvider);
    ASSERT_TRUE(years.isData());
    QStringList names;
    for (const auto &year : *years.valueOrPrevious()) {
        names << year.name;
    }
    // These are the five names the catalog gives for 15 May 2027, turned newest first.
    EXPECT_EQ(names, QStringList({"2028-29", "2027-28", "2026-27", "2025-26", "2024-25"}));

    const auto classes = loaded(*c, classListProvider);
    ASSERT_TRUE(classes.isData());
    // Nursery, LKG and UKG plus Class 1 to Class 12 make 15.
    ASSERT_EQ(classes.valueOrPrevious()->size(), 15U);
    EXPECT_EQ(classes.valueOrPrevious()->front().name, QStringLiteral("Nursery"));
    EXPECT_EQ(classes.valueOrPrevious()->back().name, QStringLiteral("Class 12"));

    const auto sections = loaded(*c, sectionListProvider);
    ASSERT_TRUE(sections.isData());
    // Four sections for each of the 15 classes.
    EXPECT_EQ(sections.valueOrPrevious()->size(), 60U);

    // Another school's structure in the same database stays out of these lists.
    auto other = container(QStringLiteral("s2"));
    // Loading the second school's classes is what adds its structure to the shared store. The raw
    // collection then holds 2 x 60 = 120 sections, while the first school's list stays at 60.
    // Section documents as sectionDocument writes them hold a class id but no school id, so the
    // class has to tell the schools apart.
    ASSERT_TRUE(loaded(*other, classListProvider).isData());
    const auto again = loaded(*c, sectionListProvider);
    EXPECT_EQ(again.valueOrPrevious()->size(), 60U);
    EXPECT_EQ(all("sections").size(), 120U);
}

TEST_F(StructureProvidersTest, WithoutASchoolListsFailClearlyAndNothingIsWritten)
{
    auto c = container(std::nullopt);
    // Readiness answers with a plain false here, whereas the lists below end in an error. Callers
    // therefore have to check the value and not just that data arrived.
    const auto ready = loaded(*c, structureMasterReadyProvider);
    ASSERT_TRUE(ready.isData());
    EXPECT_FALSE(*ready.valueOrPrevious());

    const auto classes = loaded(*c, classListProvider);
    ASSERT_EQ(classes.kind(), AsyncValue<std::vector<ClassEntity>>::Kind::Error);
    EXPECT_EQ(classes.error()->failure(), missingSchoolFailure());
    EXPECT_EQ(loaded(*c, subjectListProvider).kind(), AsyncValue<std::vector<Subject>>::Kind::Error);
    EXPECT_EQ(loaded(*c, sectionListProvider).kind(), AsyncValue<std::vector<Section>>::Kind::Error);
    // Checks that no write was recorded, and then that the collection itself is empty.
    EXPECT_TRUE(store->writtenPaths.isEmpty());
    EXPECT_TRUE(all("classes").empty());
}

} // namespace
} // namespace veltra::structure
