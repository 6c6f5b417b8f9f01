// The providers of the task, compliance and settings repositories: bound to the session's school and the
// checked back end; the profile and a settings category as asynchronous values.
#include "core/providers/async_value.h"
#include "core/providers/provider_container.h"
#include "features/compliance/data/compliance_repository.h"
#include "features/reports/presentation/report_providers.h"
#include "features/tasks/data/task_data_providers.h"
#include "features/tasks/data/task_repository.h"
#include "tasks_test_support.h"

using namespace veltra;

namespace {

// Checks that the task, compliance and settings providers build their repositories for the school
// that the session's school provider names. The container replaces just that school id and the
// back end, and the other providers derive from them. Repositories can be read at once, while the
// profile and the settings list load asynchronously and are polled until they hold a value or an
// error.
class TaskDataProvidersTest : public test::TasksTest
{
protected:
    std::unique_ptr<providers::ProviderContainer> container(const QString &school)
    {
        std::vector<providers::Override> overrides;
        overrides.push_back(reports::reportsCloudProvider.overrideWithValue(std::static_pointer_cast<platform::DocumentStore>(store)));
        overrides.push_back(reports::reportsSchoolIdProvider.overrideWithValue(school));
        return std::make_unique<providers::ProviderContainer>(std::move(overrides));
    }
};

TEST_F(TaskDataProvidersTest, RepositoriesOfTheSessionsSchool)
{
    auto c = container(QStringLiteral("S1"));
    EXPECT_EQ(c->read(tasks::taskRepositoryProvider)->schoolId(), QStringLiteral("S1"));
    EXPECT_EQ(c->read(compliance::complianceRepositoryProvider)->schoolId(), QStringLiteral("S1"));

    put(QStringLiteral("schools/S1"), Json {{"name", "Green Valley"}, {"schoolId", "S1"}});
    put(QStringLiteral("settings/theme"), Json {{"schoolId", "S1"}, {"category", "General"}, {"value", "dark"}});
    // Each poll reads the provider again until the load has delivered. The documents are stored
    // beforehand, so the load finds them.
    ASSERT_TRUE(test::waitUntil([&] { return c->read(settings::schoolProfileProvider).hasValue(); }));
    EXPECT_EQ(c->read(settings::schoolProfileProvider).valueOrPrevious()->name, QStringLiteral("Green Valley"));
    const auto &general = settings::settingsListProvider(QStringLiteral("General"));
    ASSERT_TRUE(test::waitUntil([&] { return c->read(general).hasValue(); }));
    // QList's value(0) gives a default item for an empty list, so an empty result fails the
    // comparison and does not crash.
    EXPECT_EQ(c->read(general).valueOrPrevious()->value(0).key, QStringLiteral("theme"));

    // An empty school id must end in the error state, with the repository's own failure and its
    // message still inside.
    auto none = container(QString());
    ASSERT_TRUE(test::waitUntil([&] { return none->read(settings::schoolProfileProvider).hasError(); }));
    ASSERT_TRUE(none->read(settings::schoolProfileProvider).error()->failure().has_value());
    EXPECT_EQ(none->read(settings::schoolProfileProvider).error()->failure()->message(),
              QStringLiteral("No school selected — cannot load school profile."));
}

} // namespace
