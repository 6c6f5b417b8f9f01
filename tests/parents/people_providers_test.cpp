/*
 * Checks the parent and staff list providers from the container down to the embedded store.
 * Records are seeded first, then a container is built for one school and its lists are loaded and
 * counted. The selection providers are driven through their notifiers in the same container. A
 * second container without a school shows that a repository failure reaches the provider's error
 * unchanged.
 */
#include "parents/people_test_support.h"

#include "core/providers/provider_container.h"
#include "features/parents/presentation/parent_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/staff/presentation/staff_providers.h"
#include "support/provider_wait.h"

namespace veltra::test {
namespace {

using test::loaded;
using providers::ProviderContainer;

class PeopleProvidersTest : public PeopleBackendTest
{
protected:
    // Builds a container whose two lists read the same store for the same school. It is given the
    // store itself, not the fault decorator, so faults set on the fixture have no effect here.
    std::unique_ptr<ProviderContainer> container(const QString &school)
    {
        std::vector<providers::Override> overrides;
        overrides.push_back(saas::firebaseFirestoreInstanceProvider.overrideWithValue(
            std::static_pointer_cast<platform::DocumentStore>(platform->cloud)));
        overrides.push_back(parents::parentSchoolIdProvider.overrideWithValue(school));
        overrides.push_back(staff::staffSchoolIdProvider.overrideWithValue(school));
        return std::make_unique<ProviderContainer>(std::move(overrides));
    }

};

TEST_F(PeopleProvidersTest, TheDefaultListsHoldEveryRecordOfTheSchool)
{
    // Ids need no padding, as only the number of records is checked.
    for (int i = 0; i < 25; ++i) {
        putParent(QStringLiteral("p%1").arg(i), QStringLiteral("F%1").arg(i));
        putStaff(QStringLiteral("s%1").arg(i), QStringLiteral("S%1").arg(i));
    }
    // Makes 26 stored parents, of which the list for "s1" must hold 25.
    putParent(QStringLiteral("x"), QStringLiteral("Else"), QStringLiteral("s2"));
    auto c = container(QStringLiteral("s1"));
    const auto parentList = loaded(*c, parents::parentListProvider);
    ASSERT_TRUE(parentList.isData());
    EXPECT_EQ(parentList.valueOrPrevious()->size(), 25U);
    const auto staffList = loaded(*c, staff::staffListProvider);
    ASSERT_TRUE(staffList.isData());
    EXPECT_EQ(staffList.valueOrPrevious()->size(), 25U);

    auto &selection = c->read(parents::selectedParentsProvider.notifier());
    // Toggling p1 twice selects it and then drops it, which leaves only p2.
    selection.toggle(QStringLiteral("p1"));
    selection.toggle(QStringLiteral("p2"));
    selection.toggle(QStringLiteral("p1"));
    EXPECT_EQ(c->read(parents::selectedParentsProvider), QSet<QString> {QStringLiteral("p2")});
    auto &staffSelection = c->read(staff::selectedStaffsProvider.notifier());
    staffSelection.toggle(QStringLiteral("s1"));
    staffSelection.clear();
    EXPECT_TRUE(c->read(staff::selectedStaffsProvider).isEmpty());

    // Without a school each list is the failure itself.
    auto none = container(QString());
    const auto refusedParents = loaded(*none, parents::parentListProvider);
    ASSERT_TRUE(refusedParents.error().has_value());
    // The provider's error wraps the repository's failure, which is taken out here to compare type
    // and text.
    EXPECT_EQ(refusedParents.error()->failure(), ServerFailure(parents::kParentNoSchool));
    const auto refusedStaff = loaded(*none, staff::staffListProvider);
    ASSERT_TRUE(refusedStaff.error().has_value());
    EXPECT_EQ(refusedStaff.error()->failure(), ServerFailure(staff::kStaffNoSchool));
}

} // namespace
} // namespace veltra::test
