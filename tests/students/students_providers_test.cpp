/*
 * Runs the student providers in containers whose outer dependencies are replaced by the fixture's
 * own: document store, school, user, offline bootstrap and preferences. A test puts its documents
 * or preferences in place, builds a container, then reads providers or calls their notifiers.
 * Provider state belongs to one container, while the preferences object is shared by the
 * containers of a test. A second container therefore shows what was really stored and not what was
 * merely held in memory.
 */
#include "students_test_support.h"

#include "core/providers/provider_container.h"
#include "core/session/auth_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/structure/presentation/structure_providers.h"
#include "features/students/presentation/student_providers.h"
#include "support/provider_wait.h"
#include "veltra/platform/preferences.h"

namespace veltra::students {
namespace {

using test::loaded;
using providers::ProviderContainer;

class StudentProvidersTest : public test::StudentsBackendTest
{
protected:
    // An empty `school` stands for a user without one. The same value goes to the student and the
    // structure provider, so the two cannot disagree. The user id matters to tests that look at
    // stored keys, since it ends the key of the column choice.
    std::unique_ptr<ProviderContainer> container(std::optional<QString> school, QString user = QStringLiteral("u1"))
    {
        std::vector<providers::Override> overrides;
        overrides.push_back(saas::firebaseFirestoreInstanceProvider.overrideWithValue(
            std::static_pointer_cast<platform::DocumentStore>(platform->cloud)));
        overrides.push_back(studentSchoolIdProvider.overrideWithValue(school));
        overrides.push_back(structure::structureSchoolIdProvider.overrideWithValue(school));
        overrides.push_back(studentUserIdProvider.overrideWithValue(user));
        // A plain pointer: the fixture keeps ownership and has to outlive the container.
        // Containers local to a test body meet this, as they are destroyed before the fixture.
        overrides.push_back(studentOfflineBootstrapProvider.overrideWithValue(bootstrap.get()));
        overrides.push_back(auth::authPreferencesProvider.overrideWithValue(
            std::static_pointer_cast<platform::Preferences>(preferences)));
        return std::make_unique<ProviderContainer>(std::move(overrides));
    }

    // GoogleTest builds a new fixture object for each test, so choices stored by one test do not
    // reach another.
    std::shared_ptr<platform::MemoryPreferences> preferences = std::make_shared<platform::MemoryPreferences>();
};

TEST_F(StudentProvidersTest, TheListIsScopedToTheUsersSchool)
{
    putDoc(QStringLiteral("students/a"), Json {{"schoolId", "s1"}, {"firstName", "Asha"}});
    putDoc(QStringLiteral("students/b"), Json {{"schoolId", "s2"}, {"firstName", "Bela"}});
    setOnline(true);
    auto c = container(QStringLiteral("s1"));
    // The provider hands out a more general type; the cast shows that the hybrid repository was
    // the one chosen.
    EXPECT_TRUE(std::dynamic_pointer_cast<HybridStudentRepository>(c->read(studentRepositoryProvider)) != nullptr);
    const auto list = loaded(*c, studentListProvider);
    ASSERT_TRUE(list.isData());
    ASSERT_EQ(list.valueOrPrevious()->size(), 1U);
    EXPECT_EQ(list.valueOrPrevious()->front().firstName, "Asha");

    // Student `b` exists but belongs to `s2`, so for school `s1` the detail must end as not found.
    const auto other = loaded(*c, studentDetailProvider(QStringLiteral("b")));
    ASSERT_TRUE(other.error().has_value());
    EXPECT_EQ(other.error()->failure(), GenericFailure(kStudentNotFound));

    // Without any school the read is refused with the system's words.
    auto none = container(std::nullopt);
    const auto refused = loaded(*none, studentListProvider);
    ASSERT_TRUE(refused.error().has_value());
    EXPECT_EQ(refused.error()->failure(), ServerFailure(kStudentNoSchool));
}

TEST_F(StudentProvidersTest, ClassStatisticsAndSectionPagesFollowTheRoster)
{
    // Indexes 0 to 109 go to Class 5 and the last ten have an empty class. Of those 110, the 55
    // odd ones are boys. Numbers are padded to three digits so that text order equals number
    // order; without padding, `Kid100` would sort before `Kid11`.
    for (int i = 0; i < 120; ++i) {
        putDoc(QStringLiteral("students/s%1").arg(i, 3, 10, QLatin1Char('0')),
               Json {{"schoolId", "s1"},
                     {"firstName", QStringLiteral("Kid%1").arg(i, 3, 10, QLatin1Char('0')).toStdString()},
                     {"classId", i < 110 ? "Class 5" : ""},
                     {"sectionId", "A"},
                     {"gender", i % 2 ? "Male" : "Female"}});
    }
    setOnline(true);
    auto c = container(QStringLiteral("s1"));
    const auto stats = loaded(*c, studentClassStatsProvider);
    ASSERT_TRUE(stats.isData()) << (stats.error() ? stats.error()->message().toStdString() : "");
    const auto &list = *stats.valueOrPrevious();
    // Found by name, so its position is free, while the checks on `back()` below require the group
    // without a class to come last.
    const auto fifth = std::find_if(list.begin(), list.end(), [](const auto &s) { return s.className == "Class 5"; });
    ASSERT_NE(fifth, list.end());
    EXPECT_EQ(fifth->total, 110);
    EXPECT_EQ(fifth->boys, 55);
    EXPECT_EQ(list.back().classId, "_unassigned");
    EXPECT_EQ(list.back().total, 10);

    // Page 2 of a section starts at the 101st student.
    const auto page = loaded(*c, sectionStudentsProvider(SectionPageKey {QStringLiteral("Class 5"), QStringLiteral("A"), 2}));
    ASSERT_TRUE(page.isData());
    ASSERT_EQ(page.valueOrPrevious()->size(), 10U);
    EXPECT_EQ(page.valueOrPrevious()->front().firstName, "Kid100");
}

TEST_F(StudentProvidersTest, TheSelectionTogglesAndClears)
{
    auto c = container(QStringLiteral("s1"));
    auto &selection = c->read(selectedStudentsProvider.notifier());
    // The set goes from {a} to {a, b} and then to {b}, because toggling an id already in it takes
    // it out.
    selection.toggle(QStringLiteral("a"));
    selection.toggle(QStringLiteral("b"));
    selection.toggle(QStringLiteral("a"));
    EXPECT_EQ(c->read(selectedStudentsProvider), QSet<QString>({QStringLiteral("b")}));
    selection.clear();
    EXPECT_TRUE(c->read(selectedStudentsProvider).isEmpty());
}

TEST_F(StudentProvidersTest, ColumnChoicesPersistPerUser)
{
    // Defines a custom student field for this school; its key becomes a column key. It has to
    // exist before the container loads the columns.
    putDoc(QStringLiteral("entity_custom_fields/f1"),
           Json {{"schoolId", "s1"}, {"entityType", "student"}, {"fieldKey", "cf_bus"}, {"label", "Bus Route"}});
    auto c = container(QStringLiteral("s1"));
    // Held until the end of the test, so the provider has a listener while its stored choice is
    // loading.
    auto subscription = c->listen(studentColumnPrefsProvider, [](const auto &, const auto &) {});
    auto &prefs = c->read(studentColumnPrefsProvider.notifier());
    // Loading ends some time after the first read. The order is only compared and changed once it
    // is complete, custom column included.
    ASSERT_TRUE(test::waitUntil([&] { return prefs.loaded(); }));
    EXPECT_TRUE(c->read(studentColumnPrefsProvider).order.contains(QStringLiteral("cf_bus")));

    const QStringList before = c->read(studentColumnPrefsProvider).order;
    // The target counts positions before the item is taken out, so moving 0 to 3 leaves it at
    // index 2. `QList::move` takes the final index, hence the 2 below.
    prefs.reorder(0, 3); // [a, b, c, d] -> [b, c, a, d]
    QStringList expected = before;
    expected.move(0, 2);
    EXPECT_EQ(c->read(studentColumnPrefsProvider).order, expected);
    // The size is one past the last valid index, the smallest source index that must be ignored.
    prefs.reorder(int(before.size()), 0); // out of range: nothing
    EXPECT_EQ(c->read(studentColumnPrefsProvider).order, expected);
    // One built-in column hidden, one custom column hidden and one column shown: the three
    // outcomes checked after the reload.
    prefs.setVisible(QStringLiteral("gender"), false);
    prefs.setVisible(QStringLiteral("cf_bus"), false);
    prefs.setVisible(QStringLiteral("religion"), true);
    EXPECT_TRUE(preferences->getString(QStringLiteral("student_grid_columns_v1_u1")).has_value());

    // The same user sees the choice again, except that custom columns come back; another user has defaults.
    auto again = container(QStringLiteral("s1"));
    auto sub2 = again->listen(studentColumnPrefsProvider, [](const auto &, const auto &) {});
    ASSERT_TRUE(test::waitUntil([&] { return again->read(studentColumnPrefsProvider.notifier()).loaded(); }));
    const auto restored = again->read(studentColumnPrefsProvider);
    // The order comes back whole, with the custom column in its moved place, even though its
    // hidden state does not.
    EXPECT_EQ(restored.order, expected);
    EXPECT_FALSE(restored.visible.contains(QStringLiteral("gender")));
    EXPECT_TRUE(restored.visible.contains(QStringLiteral("religion")));
    EXPECT_TRUE(restored.visible.contains(QStringLiteral("cf_bus")));

    auto other = container(QStringLiteral("s1"), QStringLiteral("u2"));
    auto sub3 = other->listen(studentColumnPrefsProvider, [](const auto &, const auto &) {});
    ASSERT_TRUE(test::waitUntil([&] { return other->read(studentColumnPrefsProvider.notifier()).loaded(); }));
    // `u1` hid this column, so seeing it here proves that the two users do not share a stored
    // choice.
    EXPECT_TRUE(other->read(studentColumnPrefsProvider).visible.contains(QStringLiteral("gender")));

    // A stored choice that cannot be read leaves the defaults.
    preferences->setString(QStringLiteral("student_grid_columns_v1_u3"), QStringLiteral("{not json"));
    auto broken = container(QStringLiteral("s1"), QStringLiteral("u3"));
    auto sub4 = broken->listen(studentColumnPrefsProvider, [](const auto &, const auto &) {});
    ASSERT_TRUE(test::waitUntil([&] { return broken->read(studentColumnPrefsProvider.notifier()).loaded(); }));
    EXPECT_EQ(broken->read(studentColumnPrefsProvider).visible, StudentColumnPrefs::defaults().visible);
}

TEST_F(StudentProvidersTest, TheModuleViewIsRemembered)
{
    auto c = container(QStringLiteral("s1"));
    EXPECT_EQ(c->read(studentModuleViewProvider), StudentModuleView::list);
    c->read(studentModuleViewProvider.notifier()).setView(StudentModuleView::classView);
    // Read without waiting, so `setView` must have stored the choice by the time it returns.
    // Unlike the column key, this one carries no user id.
    EXPECT_EQ(preferences->getString(QStringLiteral("student_module_view_v1")), QStringLiteral("class"));
    EXPECT_EQ(container(QStringLiteral("s1"))->read(studentModuleViewProvider), StudentModuleView::classView);
    // A stored word that names no known view falls back to the list.
    preferences->setString(QStringLiteral("student_module_view_v1"), QStringLiteral("grid"));
    EXPECT_EQ(container(QStringLiteral("s1"))->read(studentModuleViewProvider), StudentModuleView::list);
}

} // namespace
} // namespace veltra::students
