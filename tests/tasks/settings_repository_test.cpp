// The school profile and settings: the cloud reader as a member of S1 behind the access rules, and the
// local-first wrapper over the local store and the cache.
#include "core/cache/app_cache.h"
#include "core/cache/memory_cache.h"
#include "features/settings/data/hybrid_settings_repository.h"
#include "features/settings/data/settings_repository_impl.h"
#include "tasks_test_support.h"
#include "veltra/platform/faulty_document_store.h"
#include "veltra/platform/preferences.h"
#include "veltra/platform/record_catalogue.h"

#include <QTemporaryDir>

using namespace veltra;
using namespace veltra::settings;

namespace {

// Reads a school's profile and settings through two layers: a cloud reader bound to one school id,
// and a hybrid reader that goes to the cloud when online and falls back to the cache or the local
// store. Test documents go straight into the base fixture's store, while the fixture's cloud
// reader sees that store through a wrapper that can be made unreachable. The tests steer the path
// with two switches, the online flag and the wrapper. Copies come into being as a side effect of a
// successful online read, so a test reads online first, or writes local rows itself, before it
// goes offline.
class SettingsRepositoryTest : public test::TasksTest
{
protected:
    void SetUp() override
    {
        // The base set-up has to run first, because the sign-in and the store wrapped below both
        // come from the base fixture.
        TasksTest::SetUp();
        signInRole(QStringLiteral("teacher"));
        // Sits between the cloud reader and the store, so a test can make cloud reads fail while
        // the documents, the cache and the local store stay as they are.
        faulty = std::make_shared<platform::FaultyDocumentStore>(store);
        cloud = std::make_shared<SettingsRepositoryImpl>(faulty, QStringLiteral("S1"));
        localDb = test::openStore(folder.path());
        cache = std::make_shared<cache::AppCache>(std::make_shared<cache::MemoryCache>());
        // The preferences exist already, since their member initialiser ran when the fixture was
        // constructed. The cache is initialised from them before the hybrid reader receives it.
        test::run(cache->initialize(preferences));
        // The lambda captures the fixture and reads the flag at each call, so a test can flip
        // online on a repository that is already built. A copy of the flag would stay true.
        hybrid = std::make_shared<HybridSettingsRepository>(
            HybridSettingsRepository::Collaborators {cloud, localDb, [this] { return online; }, cache});
    }

    bool online = true;
    // Members are destroyed in reverse order, so the directory, declared before the local store
    // and the hybrid reader that share it, is removed only after the fixture has let go of both.
    QTemporaryDir folder;
    std::shared_ptr<platform::FaultyDocumentStore> faulty;
    std::shared_ptr<SettingsRepositoryImpl> cloud;
    std::shared_ptr<database::LocalDatabase> localDb;
    std::shared_ptr<platform::MemoryPreferences> preferences = std::make_shared<platform::MemoryPreferences>();
    std::shared_ptr<cache::AppCache> cache;
    std::shared_ptr<HybridSettingsRepository> hybrid;
};

TEST_F(SettingsRepositoryTest, ProfileFieldsWithTheirFallbacks)
{
    // The phone is stored as a number too large for 32 bits and must come back as the ten digits
    // of a string. Absent fields are expected as empty strings, not as a failure.
    put(QStringLiteral("schools/S1"), Json {{"schoolName", "Green Valley"}, {"phone", 9876543210LL}, {"primaryEmail", "office@gv.in"},
                                            {"schoolCode", "GV01"}, {"schoolId", "S1"}});
    const auto profile = wait(cloud->getSchoolProfile());
    ASSERT_TRUE(profile.has_value()) << profile.error().message().toStdString();
    // "primaryEmail" is the owner's sign-in address: the profile has no contact until the office sets one.
    EXPECT_EQ(*profile, (SchoolProfile {QStringLiteral("S1"), QStringLiteral("Green Valley"), QString(), QString(),
                                        QStringLiteral("9876543210"), QString(), QStringLiteral("GV01")}));
    // When both names are stored, "name" wins over "schoolName", so "Old" is ignored.
    put(QStringLiteral("schools/S1"), Json {{"name", "Main"}, {"schoolName", "Old"}, {"schoolId", "S1"}});
    EXPECT_EQ(wait(cloud->getSchoolProfile())->name, QStringLiteral("Main"));
    // With neither name stored the read still succeeds and the name is empty. This relies on put
    // replacing the whole document, otherwise "Main" from the step before would remain.
    put(QStringLiteral("schools/S1"), Json {{"address", "Pune"}, {"schoolId", "S1"}});
    EXPECT_EQ(wait(cloud->getSchoolProfile())->name, QString());
}

TEST_F(SettingsRepositoryTest, FailuresOfTheProfileRead)
{
    // No document has been put under schools/S1 yet, so the read reaches the store and finds
    // nothing. That is a Generic failure, unlike the Server failure of an unreachable store
    // further down.
    const auto missing = wait(cloud->getSchoolProfile());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), Failure::Kind::Generic);
    EXPECT_EQ(missing.error().message(), QStringLiteral("School profile not found"));
    // A school id of blanks counts as no school, just like an empty one.
    for (const QString &school : {QString(), QStringLiteral("   ")}) {
        SettingsRepositoryImpl none(faulty, school);
        EXPECT_EQ(wait(none.getSchoolProfile()).error().message(),
                  QStringLiteral("No school selected — cannot load school profile."));
        // This wrapper is offline, yet it must pass on the message about the absent school and not
        // the "not found" answer that an offline read without copies gives at the end of this
        // test.
        HybridSettingsRepository wrapped({std::make_shared<SettingsRepositoryImpl>(faulty, school), localDb, [] { return false; }, cache});
        EXPECT_EQ(wait(wrapped.getSchoolProfile()).error().message(),
                  QStringLiteral("No school selected — cannot load school profile."));
        EXPECT_EQ(wait(none.getSettingsByCategory(QStringLiteral("General"))).error().message(), QStringLiteral("No school selected"));
    }
    faulty->setUnreachable(true);
    const auto unreachable = wait(cloud->getSchoolProfile());
    ASSERT_FALSE(unreachable.has_value());
    EXPECT_EQ(unreachable.error().kind(), Failure::Kind::Server);
    // Offline with nothing stored locally.
    online = false;
    // Without any copy the offline answer has the same message as a missing cloud document, so a
    // caller cannot tell the two apart by the text.
    EXPECT_EQ(wait(hybrid->getSchoolProfile()).error().message(), QStringLiteral("School profile not found"));
}

TEST_F(SettingsRepositoryTest, SettingsKeyedByDocumentId)
{
    // This document has no "key", so its id "theme" serves as the key. The next one has both, and
    // there the stored key "currency" wins over the id "x". The last two must be left out, one for
    // its category and one for its school.
    put(QStringLiteral("settings/theme"), Json {{"schoolId", "S1"}, {"category", "General"}, {"value", "dark"}, {"dataType", "String"}});
    put(QStringLiteral("settings/x"), Json {{"schoolId", "S1"}, {"key", "currency"}, {"category", "General"}, {"value", "INR"}});
    put(QStringLiteral("settings/y"), Json {{"schoolId", "S1"}, {"key", "fy"}, {"category", "Accounts"}, {"value", "April"}});
    put(QStringLiteral("settings/z"), Json {{"schoolId", "S2"}, {"key", "other"}, {"category", "General"}, {"value", "no"}});
    const auto general = wait(cloud->getSettingsByCategory(QStringLiteral("General")));
    ASSERT_TRUE(general.has_value()) << general.error().message().toStdString();
    QStringList keys;
    for (const AppSetting &s : *general) {
        keys << s.key;
    }
    // Sorted so that the comparison does not depend on the order in which the query returns the
    // documents.
    keys.sort();
    EXPECT_EQ(keys, (QStringList {QStringLiteral("currency"), QStringLiteral("theme")}));

    // The value is a number where text is expected. One such document fails the read of the whole
    // category, and the two good settings are not returned without it.
    put(QStringLiteral("settings/bad"), Json {{"schoolId", "S1"}, {"category", "General"}, {"value", 3}});
    const auto bad = wait(cloud->getSettingsByCategory(QStringLiteral("General")));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind(), Failure::Kind::Server);
}

TEST_F(SettingsRepositoryTest, OfflineAnswersFromTheCacheAndTheLocalStore)
{
    put(QStringLiteral("schools/S1"), Json {{"name", "Green Valley"}, {"phone", "020-555"}, {"schoolId", "S1"}});
    put(QStringLiteral("settings/theme"), Json {{"schoolId", "S1"}, {"category", "General"}, {"value", "dark"}, {"dataType", "String"}});
    // These two online reads are what fill the cache and the local store. Everything after the
    // switch to offline depends on them.
    ASSERT_TRUE(wait(hybrid->getSchoolProfile()).has_value());
    ASSERT_TRUE(wait(hybrid->getSettingsByCategory(QStringLiteral("General"))).has_value());
    EXPECT_TRUE(test::run(cache->settings(QStringLiteral("S1"))).has_value());

    online = false;
    // Making the store unreachable as well proves that the answers below cannot have come from the
    // cloud.
    faulty->setUnreachable(true);
    const auto cached = wait(hybrid->getSchoolProfile());
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->name, QStringLiteral("Green Valley"));
    EXPECT_EQ(cached->contactPhone, QStringLiteral("020-555"));

    // Without the cache entry the local store answers.
    test::run(cache->invalidate(QStringLiteral("cache.settings::_school_profile")));
    const auto local = wait(hybrid->getSchoolProfile());
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(local->id, QStringLiteral("S1"));
    EXPECT_EQ(local->name, QStringLiteral("Green Valley"));

    // Online but failing: the copies answer too.
    online = true;
    // The wrapper is still unreachable from above, so the online attempt fails and the copies must
    // take over. Without that fallback this would be a failure, not a list.
    const auto settings = wait(hybrid->getSettingsByCategory(QStringLiteral("General")));
    ASSERT_TRUE(settings.has_value());
    ASSERT_EQ(settings->size(), 1);
    EXPECT_EQ(settings->at(0), (AppSetting {QStringLiteral("theme"), QStringLiteral("dark"), QStringLiteral("General"),
                                            QStringLiteral("String")}));

    // Another school's copies never stand in.
    HybridSettingsRepository other({std::make_shared<SettingsRepositoryImpl>(faulty, QStringLiteral("S2")), localDb,
                                    [] { return false; }, cache});
    EXPECT_EQ(wait(other.getSchoolProfile()).error().message(), QStringLiteral("School profile not found"));
    // The two reads differ when no copy fits the school: the profile is a failure, but the
    // settings are a successful empty list.
    EXPECT_TRUE(wait(other.getSettingsByCategory(QStringLiteral("General")))->isEmpty());
}

// Two schools' settings opened on one desktop keep their own local rows, keys alike.
TEST_F(SettingsRepositoryTest, LocalRowsOfTwoSchoolsWithTheSameKeysStayApart)
{
    put(QStringLiteral("settings/a_theme"), Json {{"schoolId", "S1"}, {"key", "theme"}, {"category", "General"}, {"value", "dark"}, {"dataType", "String"}});
    put(QStringLiteral("settings/b_theme"), Json {{"schoolId", "S2"}, {"key", "theme"}, {"category", "General"}, {"value", "light"}, {"dataType", "String"}});
    HybridSettingsRepository second({std::make_shared<SettingsRepositoryImpl>(raw, QStringLiteral("S2")), localDb,
                                     [this] { return online; }, cache});
    // Both schools have to be read online first, because each read stores its rows in the same
    // local store and cache. If rows were told apart by key alone, the second read would replace
    // "dark" with "light".
    ASSERT_EQ(wait(hybrid->getSettingsByCategory(QStringLiteral("General")))->size(), 1);
    ASSERT_EQ(wait(second.getSettingsByCategory(QStringLiteral("General")))->size(), 1);
    // Both repositories look at this one flag, so a single assignment takes the two of them
    // offline.
    online = false;
    const struct
    {
        HybridSettingsRepository *repo;
        const char *value;
    } cases[] = {{hybrid.get(), "dark"}, {&second, "light"}};
    for (const auto &c : cases) {
        const auto offline = wait(c.repo->getSettingsByCategory(QStringLiteral("General")));
        ASSERT_TRUE(offline.has_value());
        ASSERT_EQ(offline->size(), 1) << c.value;
        EXPECT_EQ(offline->at(0).value, QLatin1String(c.value));
    }
}

// A setting has one local row whoever stores it: the download and this reader both store it under
// "<school>_<document id>", so offline it is listed once. A copy an earlier version's reader left under
// "<school>_<key>" beside it is listed once too, and goes at this reader's next online read.
TEST_F(SettingsRepositoryTest, ASettingHasOneLocalRowWhoeverStoredIt)
{
    // The document id differs from the key on purpose: a row named after the id is "S1_doc-theme"
    // and one named after the key is "S1_theme", so the two can be told apart.
    put(QStringLiteral("settings/doc-theme"), Json {{"schoolId", "S1"}, {"key", "theme"}, {"category", "General"},
                                                    {"value", "dark"}, {"dataType", "String"}});
    const platform::CatalogueEntry &entry = platform::RecordCatalogue::standard().at(QStringLiteral("settings"));
    // The row the synchronisation's download stores for the document.
    const Json data {{"id", "doc-theme"}, {"schoolId", "S1"}, {"key", "theme"}, {"category", "General"},
                     {"value", "dark"}, {"dataType", "String"}, {"dirty", false}, {"syncStatus", "synced"}};
    // The row repeats the document's fields at its top level, with the id replaced by the local
    // row id, while the payload keeps the plain document id "doc-theme".
    Json downloaded = data;
    downloaded["id"] = entry.localRowId(QStringLiteral("S1"), QStringLiteral("doc-theme")).toStdString();
    downloaded["payload"] = data;
    wait(localDb->put(database::LocalEntityType::settings, downloaded));
    // Counts the school's rows by querying the local store directly, so a duplicate that the
    // reader leaves out of its list still shows up here.
    const auto schoolRows = [&] {
        database::LocalQuery query;
        query.schoolId = QStringLiteral("S1");
        return wait(localDb->query(database::LocalEntityType::settings, query)).size();
    };
    // Puts the flag back before returning, so the direct reads between calls are online again. A
    // gtest ASSERT cannot be used in a lambda that returns a value, hence the EXPECT and the empty
    // list on failure.
    const auto offline = [&] {
        online = false;
        const auto listed = wait(hybrid->getSettingsByCategory(QStringLiteral("General")));
        online = true;
        EXPECT_TRUE(listed.has_value());
        return listed ? *listed : QList<AppSetting> {};
    };

    // The downloaded row is already there, so this online read has to write to the same row id.
    // The count below would be 2 if it chose another.
    ASSERT_EQ(wait(hybrid->getSettingsByCategory(QStringLiteral("General")))->size(), 1);
    EXPECT_EQ(schoolRows(), 1u);
    ASSERT_EQ(offline().size(), 1);

    // The earlier reader's copy under the key, with an older value.
    wait(localDb->put(database::LocalEntityType::settings,
                      Json {{"id", "S1_theme"}, {"schoolId", "S1"}, {"key", "theme"}, {"valueJson", "light"},
                            {"category", "General"}, {"dataType", "String"}, {"dirty", false},
                            {"payload", {{"key", "theme"}, {"value", "light"}, {"category", "General"}, {"dataType", "String"}}}}));
    // Two rows now carry the key "theme", one with "dark" and one with "light". The list must show
    // one setting, with the value from the row named after the document id.
    const QList<AppSetting> listed = offline();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.front().value, QStringLiteral("dark"));
    // Listing offline hides the leftover row but does not promise to delete it. The online read
    // does, which brings the count back to one.
    ASSERT_EQ(wait(hybrid->getSettingsByCategory(QStringLiteral("General")))->size(), 1);
    EXPECT_EQ(schoolRows(), 1u);
    // Checks which row went: the one named after the key, not the one the download and the reader
    // share.
    EXPECT_FALSE(wait(localDb->getById(database::LocalEntityType::settings, QStringLiteral("S1_theme"))).has_value());
}

TEST_F(SettingsRepositoryTest, OfflineReadsTheFirstThousandByChange)
{
    std::vector<Json> rows;
    // Each row is changed one second after the one before, from midnight for k0000 to 00:19:59 for
    // k1199, so the order by change is the order by number.
    for (int i = 0; i < 1200; ++i) {
        const QString key = QStringLiteral("k%1").arg(i, 4, 10, QLatin1Char('0'));
        rows.push_back(Json {{"id", key.toStdString()},
                             {"schoolId", "S1"},
                             {"key", key.toStdString()},
                             {"valueJson", "v"},
                             {"category", "General"},
                             {"updatedAt", toLocalIsoString(at(QDate(2026, 1, 1), 0).addSecs(i)).toStdString()},
                             {"payload", Json {{"key", key.toStdString()}, {"category", "General"}}}});
    }
    // A row of another category, which must neither appear in the list nor take up one of its
    // places.
    rows.push_back(Json {{"id", "acc"}, {"schoolId", "S1"}, {"category", "Accounts"}, {"payload", Json::object()}});
    test::run(localDb->putAll(database::LocalEntityType::settings, rows));
    online = false;
    const auto settings = wait(hybrid->getSettingsByCategory(QStringLiteral("General")));
    ASSERT_TRUE(settings.has_value());
    // Of the 1200 matching rows the list stops at 1000, and it keeps the earliest changed ones:
    // k1000 to k1199 are dropped, not k0000 to k0199.
    ASSERT_EQ(settings->size(), 1000);
    EXPECT_EQ(settings->first().key, QStringLiteral("k0000"));
    EXPECT_EQ(settings->last().key, QStringLiteral("k0999"));
    // The payloads hold no value and no data type. The value therefore comes from the row's
    // "valueJson", and the type falls back to "String".
    EXPECT_EQ(settings->first().value, QStringLiteral("v"));
    EXPECT_EQ(settings->first().dataType, QStringLiteral("String"));
}

} // namespace
