// The student list on screen follows what a synchronisation run downloads, without a Refresh.

#include "students_test_support.h"

#include "core/providers/provider_container.h"
#include "core/sync/synced_table_provider.h"
#include "core/session/auth_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/students/presentation/student_providers.h"
#include "veltra/platform/preferences.h"

#include <QObject>

namespace veltra::students {
namespace {

using database::LocalEntityType;

class StudentSyncedListTest : public test::StudentsBackendTest
{
protected:
    void SetUp() override
    {
        StudentsBackendTest::SetUp();
        std::vector<providers::Override> overrides;
        overrides.push_back(saas::firebaseFirestoreInstanceProvider.overrideWithValue(
            std::static_pointer_cast<platform::DocumentStore>(platform->cloud)));
        overrides.push_back(studentSchoolIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("s1"))));
        overrides.push_back(studentUserIdProvider.overrideWithValue(QStringLiteral("u1")));
        overrides.push_back(studentOfflineBootstrapProvider.overrideWithValue(bootstrap.get()));
        overrides.push_back(auth::authPreferencesProvider.overrideWithValue(
            std::static_pointer_cast<platform::Preferences>(std::make_shared<platform::MemoryPreferences>())));
        container = std::make_unique<providers::ProviderContainer>(std::move(overrides));
        // As the program's root widget does once the local-first layer is up.
        sync::bindSyncedTables(*bootstrap->syncManager(), *container, &context);
    }

    void TearDown() override
    {
        container.reset();
        StudentsBackendTest::TearDown();
    }

    // The names the list shows, once it has settled.
    QStringList listed()
    {
        EXPECT_TRUE(test::waitUntil([&] { return !container->read(studentListProvider).isLoading(); }));
        QStringList names;
        const auto list = container->read(studentListProvider);
        if (const auto &value = list.valueOrPrevious()) {
            for (const Student &student : *value) {
                names << student.firstName;
            }
        }
        names.sort();
        return names;
    }

    QObject context;
    std::unique_ptr<providers::ProviderContainer> container;
};

TEST_F(StudentSyncedListTest, AListOpenedDuringTheFirstDownloadShowsEveryStudentWhenTheRunEnds)
{
    putDoc(QStringLiteral("students/a"), Json {{"schoolId", "s1"}, {"firstName", "Asha"}});
    putDoc(QStringLiteral("students/b"), Json {{"schoolId", "s1"}, {"firstName", "Bela"}});
    putDoc(QStringLiteral("students/c"), Json {{"schoolId", "s1"}, {"firstName", "Chitra"}});
    // The first page of the download had arrived when the list was opened.
    const Json asha {{"schoolId", "s1"}, {"firstName", "Asha"}, {"id", "a"}};
    wait(bootstrap->localDb()->put(LocalEntityType::student,
                                   Json {{"id", "a"}, {"schoolId", "s1"}, {"name", "Asha"}, {"payload", asha},
                                         {"dirty", false}, {"syncStatus", "synced"}}));
    auto shown = container->listen(studentListProvider, [](const auto &, const auto &) {});
    EXPECT_EQ(listed(), QStringList {QStringLiteral("Asha")});

    // The rest arrives with the run; the list is not refreshed by hand.
    setOnline(true);
    const auto manager = bootstrap->syncManager();
    ASSERT_TRUE(test::waitUntil([&] { return !manager->status().isRunning; }));
    wait(manager->syncAll(false, QStringLiteral("s1")));

    EXPECT_TRUE(test::waitUntil([&] { return listed().size() == 3; })) << listed().join(',').toStdString();
    EXPECT_EQ(listed(), (QStringList {QStringLiteral("Asha"), QStringLiteral("Bela"), QStringLiteral("Chitra")}));
}

} // namespace
} // namespace veltra::students
