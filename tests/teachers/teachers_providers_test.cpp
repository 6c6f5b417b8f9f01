/*
 * Checks the teacher list and the selection through the real providers, with only the outer
 * services replaced. container() builds a ProviderContainer for one school over the fixture's back
 * end, local storage and in-memory preferences. Documents are put in first and the connection is
 * switched on before the list is read, as the first load with an empty local table takes its
 * teachers from the cloud. A second container with an empty school id shows the failing side.
 */
#include "teachers_test_support.h"

#include "core/providers/provider_container.h"
#include "core/session/auth_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/teachers/presentation/teacher_providers.h"
#include "support/provider_wait.h"
#include "veltra/platform/preferences.h"

namespace veltra::teachers {
namespace {

using test::loaded;
using providers::ProviderContainer;

class TeacherProvidersTest : public test::TeachersBackendTest
{
protected:
    // The school is the only thing that differs between containers of one test; the back end, the
    // bootstrap and the preferences are shared between them.
    std::unique_ptr<ProviderContainer> container(const QString &school)
    {
        std::vector<providers::Override> overrides;
        // The cast names the interface type the provider holds, as the fixture's member has the
        // concrete type.
        overrides.push_back(saas::firebaseFirestoreInstanceProvider.overrideWithValue(
            std::static_pointer_cast<platform::DocumentStore>(platform->cloud)));
        overrides.push_back(teacherSchoolIdProvider.overrideWithValue(school));
        overrides.push_back(teacherOfflineBootstrapProvider.overrideWithValue(bootstrap.get()));
        overrides.push_back(auth::authPreferencesProvider.overrideWithValue(
            std::static_pointer_cast<platform::Preferences>(preferences)));
        return std::make_unique<ProviderContainer>(std::move(overrides));
    }

    std::shared_ptr<platform::MemoryPreferences> preferences = std::make_shared<platform::MemoryPreferences>();
};

TEST_F(TeacherProvidersTest, TheDefaultListHoldsEveryTeacherOfTheSchool)
{
    // The numbers are padded to two digits (t00 to t24) so that ids sort in counting order.
    // Twenty-five is more than a page of 20, so a hidden default limit would show.
    for (int i = 0; i < 25; ++i) {
        putTeacher(QStringLiteral("t%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("T%1").arg(i, 2, 10, QLatin1Char('0')));
    }
    // A teacher of another school, who must not be in the count below.
    putTeacher(QStringLiteral("x"), QStringLiteral("Else"), QStringLiteral("s2"));
    setOnline(true);
    auto c = container(QStringLiteral("s1"));
    // With a bootstrap and a school the provider must give the local-first repository, not the
    // plain cloud one.
    EXPECT_TRUE(std::dynamic_pointer_cast<HybridTeacherRepository>(c->read(teacherRepositoryProvider)) != nullptr);
    const auto list = loaded(*c, teacherListProvider);
    ASSERT_TRUE(list.isData());
    EXPECT_EQ(list.valueOrPrevious()->size(), 25U);

    auto &selection = c->read(selectedTeachersProvider.notifier());
    selection.toggle(QStringLiteral("t01"));
    selection.toggle(QStringLiteral("t02"));
    // The second toggle of t01 takes it out again, which leaves t02 alone.
    selection.toggle(QStringLiteral("t01"));
    EXPECT_EQ(c->read(selectedTeachersProvider), QSet<QString> {QStringLiteral("t02")});
    selection.clear();
    EXPECT_TRUE(c->read(selectedTeachersProvider).isEmpty());

    // Without a school the list is the failure itself.
    auto none = container(QString());
    // An empty school id must end in an error that the screen can show, not in an empty list that
    // looks like a school without teachers.
    const auto refused = loaded(*none, teacherListProvider);
    ASSERT_TRUE(refused.error().has_value());
    EXPECT_EQ(refused.error()->failure(), ServerFailure(kTeacherNoSchool));
}

} // namespace
} // namespace veltra::teachers
