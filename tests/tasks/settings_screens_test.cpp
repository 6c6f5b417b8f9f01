// The settings dashboard's cards by permission and the backup and restore screen: refused without
// settings management, a restore that asks first and writes nothing when cancelled.
#include "core/presentation/desktop_services.h"
#include "core/providers/provider_container.h"
#include "core/theme/appearance_controller.h"
#include "core/session/auth_notifier.h"
#include "core/session/auth_providers.h"
#include "features/reports/data/export_service.h"
#include "features/reports/presentation/report_providers.h"
#include "features/settings/data/school_backup_service.h"
#include "features/settings/presentation/settings_screens.h"
#include "support/test_env.h"
#include "veltra/platform/file_dialogs.h"
#include "task_screens_support.h"
#include "tasks_test_support.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

using namespace veltra;

namespace {

// Checks which settings cards a role is offered, and drives the backup, restore and appearance
// screens as real widgets over the base fixture's store. The container overrides the export
// service with one that writes into a temporary folder, so backups land there. A restore reads a
// file, puts its question through the confirmRestore hook and writes only after a yes. Backup and
// restore finish asynchronously, so the tests wait until the screen is no longer busy before they
// look at the status text or the store.
class SettingsScreensTest : public test::TasksTest
{
protected:
    // Screens keep working with the container they are given by reference, so each test creates it
    // before the screen, which makes it outlive the screen at the end of the test.
    std::unique_ptr<providers::ProviderContainer> container(auth::UserRole role)
    {
        return test::screensContainer(
            store, test::schoolMember(QStringLiteral("u1"), role),
            {reports::exportServiceProvider.overrideWithValue(std::make_shared<reports::ExportService>(folder.path(), nullptr))});
    }

    // Builds entries of the form id plus data, with ids s0, s1 and so on, next to an empty users
    // list, and encodes them with the service's own encoder. The file name is fixed, so a second
    // call replaces the first file. The file is closed when the function returns, which flushes it
    // before the caller opens the path.
    QString backupFile(int students)
    {
        Json list = Json::array();
        for (int i = 0; i < students; ++i) {
            list.push_back(Json {{"id", "s" + std::to_string(i)}, {"data", Json {{"schoolId", "S1"}, {"name", "N"}}}});
        }
        const QString path = folder.filePath(QStringLiteral("in.json"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(settings::SchoolBackupService::encodeFile(Json {{"students", list}, {"users", Json::array()}}));
        return path;
    }

    QTemporaryDir folder;
};

TEST_F(SettingsScreensTest, DashboardCardsFollowPermissions)
{
    // The cards offered without a user. The same three, in this order, must also open the list of
    // each role tested below.
    const QStringList base {QStringLiteral("School Profile"), QStringLiteral("App Settings"), QStringLiteral("Appearance")};
    EXPECT_EQ(settings::settingsDashboardCards(nullptr), base);
    struct Case { auth::UserRole role; bool backup; bool gateways; };
    const Case cases[] = {{auth::UserRole::superAdmin, true, true}, {auth::UserRole::schoolAdmin, true, true},
                          {auth::UserRole::teacher, false, false}};
    for (const Case &c : cases) {
        auth::AppUser user;
        user.role = c.role;
        const QStringList cards = settings::settingsDashboardCards(&user);
        // Compares the first three by position, so further cards may only follow the base cards,
        // not mix with them.
        EXPECT_TRUE(cards.mid(0, 3) == base);
        EXPECT_EQ(cards.contains(QStringLiteral("Backup & Restore")), c.backup) << int(c.role);
        EXPECT_EQ(cards.contains(QStringLiteral("Comm Gateways")), c.gateways) << int(c.role);
    }
}

TEST_F(SettingsScreensTest, BackupScreenIsRefusedWithoutSettingsManagement)
{
    auto c = container(auth::UserRole::teacher);
    settings::BackupRestoreScreen screen(*c);
    // Without the permission the screen is built differently: it has no restore button at all, and
    // a refusal widget stands in its place.
    EXPECT_EQ(screen.findChild<QPushButton *>(QStringLiteral("restoreButton")), nullptr);
    EXPECT_NE(screen.findChild<QWidget *>(QStringLiteral("backupAccessDenied")), nullptr);
    // Calls the method directly, as the button is absent, so the refusal has to be in the method
    // too. The file is a valid one with two students, so a bad file cannot be the reason that
    // nothing is written. The refusal is immediate, hence no waiting before the check.
    screen.startRestore(backupFile(2));
    EXPECT_FALSE(screen.isBusy());
    EXPECT_TRUE(docsWhere(QStringLiteral("students"), "schoolId", "S1").empty());
}

TEST_F(SettingsScreensTest, RestoreAsksFirstAndCancelWritesNothing)
{
    auto c = container(auth::UserRole::schoolAdmin);
    settings::BackupRestoreScreen screen(*c);
    QString asked;
    bool answer = false;
    // Stands in for the question box, which would otherwise need someone to answer it. Both
    // variables are captured by reference, so the same hook declines the first restore and accepts
    // the second once the answer is changed.
    screen.confirmRestore = [&](QWidget *, const QString &message) {
        asked = message;
        return answer;
    };
    const QString path = backupFile(3);
    screen.startRestore(path);
    ASSERT_TRUE(test::waitUntil([&] { return !screen.isBusy(); }));
    // The three are the students; the empty users list adds nothing to the count.
    EXPECT_TRUE(asked.startsWith(QStringLiteral("Restore 3 records from \"in.json\""))) << asked.toStdString();
    EXPECT_EQ(screen.statusText(), QStringLiteral("Restore cancelled. Nothing was written."));
    EXPECT_TRUE(docsWhere(QStringLiteral("students"), "schoolId", "S1").empty());

    // The same file is restored again with a yes, so the difference between no records and three
    // comes from the answer alone.
    answer = true;
    screen.startRestore(path);
    ASSERT_TRUE(test::waitUntil([&] { return !screen.isBusy(); }));
    EXPECT_TRUE(screen.statusText().startsWith(
        QStringLiteral("Restore completed successfully! Restored 3 records, skipped 0. The pre-restore backup is ")))
        << screen.statusText().toStdString();
    EXPECT_EQ(docsWhere(QStringLiteral("students"), "schoolId", "S1").size(), 3u);

    // Backs up what the restore above has just written, so the count of three students in the
    // status text depends on that step.
    screen.startBackup();
    ASSERT_TRUE(test::waitUntil([&] { return !screen.isBusy(); }));
    EXPECT_TRUE(screen.statusText().startsWith(QStringLiteral("Backup completed successfully! Saved to ") + folder.path()))
        << screen.statusText().toStdString();
    // What the file holds, counted, and what a backup leaves out.
    EXPECT_TRUE(screen.statusText().contains(QStringLiteral("3 students, 0 parents"))) << screen.statusText().toStdString();
    const auto *leftOut = screen.findChild<QLabel *>(QStringLiteral("backupLeftOut"));
    ASSERT_NE(leftOut, nullptr);
    EXPECT_TRUE(leftOut->text().startsWith(QStringLiteral("Not in the backup: files kept in storage")));
}

// Another school's backup (the school as it was on a lost back end): the question names both schools as the
// office knows them, never by their ids, and once confirmed the records become the signed-in school's.
TEST_F(SettingsScreensTest, RestoreOfAnotherSchoolsBackupNamesBothSchoolsAndAsksFirst)
{
    put(QStringLiteral("schools/S1"), Json {{"schoolName", "Green Valley"}, {"schoolCode", "GV01"}});
    const QString path = folder.filePath(QStringLiteral("lakeside.json"));
    {
        // The inner scope closes the file, so its content is on disk before the restore reads it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The heading entry has the same foreign school id as the student and supplies the name
        // and code that the question shows for it. It is not a record itself, so the question
        // speaks of 1 record.
        file.write(settings::SchoolBackupService::encodeFile(Json {
            {"students", Json::array({Json {{"id", "st1"}, {"data", Json {{"schoolId", "x7Hq2"}, {"name", "Asha"}}}}})},
            {settings::SchoolBackupService::kHeadingKey,
             Json::array({Json {{"schoolId", "x7Hq2"}, {"schoolName", "Lakeside School"}, {"schoolCode", "LK01"}}})}}));
    }
    auto c = container(auth::UserRole::schoolAdmin);
    settings::BackupRestoreScreen screen(*c);
    QString asked;
    screen.confirmRestore = [&](QWidget *, const QString &message) {
        asked = message;
        return true;
    };
    screen.startRestore(path);
    ASSERT_TRUE(test::waitUntil([&] { return !screen.isBusy(); }));
    EXPECT_TRUE(asked.startsWith(QStringLiteral("This file is the backup of another school: Lakeside School (code LK01). "
                                                "Its records will be restored as records of Green Valley (code GV01). "
                                                "This school keeps its own profile, settings, payment settings and tenant; "
                                                "its records and receipts are not overwritten, and the file's receipts whose "
                                                "numbers this school has already issued are numbered after this school's."
                                                "\n\nRestore 1 records from \"lakeside.json\" into Green Valley (code GV01)?")))
        << asked.toStdString();
    EXPECT_FALSE(asked.contains(QLatin1String("x7Hq2")));
    // This check can work on plain text because neither school code, GV01 or LK01, contains "S1".
    EXPECT_FALSE(asked.contains(QLatin1String("S1")));
    EXPECT_TRUE(screen.statusText().startsWith(QStringLiteral("Restore completed successfully! Restored 1 records")))
        << screen.statusText().toStdString();
    // The student's data in the file names school x7Hq2. Finding it by school S1 shows that the
    // restore rewrote the school id.
    const auto students = docsWhere(QStringLiteral("students"), "schoolId", "S1");
    ASSERT_EQ(students.size(), 1u);
    EXPECT_EQ(students.front().value("name", std::string()), "Asha");
}

// The file chooser opens in the documents folder, where backups are written; a backup of the same school made
// again (same name and code) is said to be so, not named twice; and the outcome says what was skipped.
TEST_F(SettingsScreensTest, RestoreOpensInDocumentsSaysTheSchoolWasMadeAgainAndNamesWhatItSkipped)
{
    // Name and code equal those in the file's heading while the school ids differ. That
    // combination is what the question reports as the school made again.
    put(QStringLiteral("schools/S1"), Json {{"schoolName", "Green Valley School"}, {"schoolCode", "GVS"}});
    const QString path = folder.filePath(QStringLiteral("green.json"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Of three entries one is restored: st1 belongs to the heading's school, st2 belongs to a
        // third school, and the users entry is skipped for its section although its school id
        // fits. This gives the 1 restored and 2 skipped below.
        file.write(settings::SchoolBackupService::encodeFile(Json {
            {"students", Json::array({Json {{"id", "st1"}, {"data", Json {{"schoolId", "x7Hq2"}, {"name", "Asha"}}}},
                                      Json {{"id", "st2"}, {"data", Json {{"schoolId", "Zz9"}, {"name", "Other"}}}}})},
            {"users", Json::array({Json {{"id", "u1"}, {"data", Json {{"schoolId", "x7Hq2"}}}}})},
            {settings::SchoolBackupService::kHeadingKey,
             Json::array({Json {{"schoolId", "x7Hq2"}, {"schoolName", "Green Valley School"}, {"schoolCode", "GVS"}}})}}));
    }
    // Answers the file chooser with the queued path instead of opening a window, and records each
    // request so that the starting directory can be checked.
    auto dialogs = std::make_shared<platform::ScriptedFileDialogs>();
    dialogs->queueAnswer(QStringList {path});
    // Built here and not by the fixture's helper, because the file dialogs need an override too.
    // The cast gives the provider a pointer to the interface type.
    auto c = test::screensContainer(
        store, test::schoolMember(QStringLiteral("u1"), auth::UserRole::schoolAdmin),
        {reports::exportServiceProvider.overrideWithValue(std::make_shared<reports::ExportService>(folder.path(), nullptr)),
         presentation::fileDialogsProvider.overrideWithValue(std::static_pointer_cast<platform::FileDialogs>(dialogs))});
    settings::BackupRestoreScreen screen(*c);
    QString asked;
    screen.confirmRestore = [&](QWidget *, const QString &message) {
        asked = message;
        return true;
    };
    screen.findChild<QPushButton *>(QStringLiteral("restoreButton"))->click();
    // The question is awaited as well as the end of the work. Waiting for the busy state alone
    // could end before the restore has begun.
    ASSERT_TRUE(test::waitUntil([&] { return !asked.isEmpty() && !screen.isBusy(); }));
    ASSERT_EQ(dialogs->requests().size(), 1);
    EXPECT_EQ(dialogs->requests().front().options.directory, folder.path());
    EXPECT_TRUE(asked.startsWith(QStringLiteral("This file is the backup of Green Valley School (code GVS) as it was before "
                                                "the school was made again")))
        << asked.toStdString();
    // Once for the school in the file and once more in the rest of the question. A higher count
    // would mean that the old and the new school are named as if they were two.
    EXPECT_EQ(asked.count(QStringLiteral("Green Valley School (code GVS)")), 2) << asked.toStdString();
    EXPECT_TRUE(asked.contains(QStringLiteral("Skipped: 1 entry under \"users\", which holds no school records, 1 record "
                                              "of another school.")))
        << asked.toStdString();
    // The outcome repeats the reasons the question gave before the restore, now with their total:
    // one users entry and one foreign record make 2.
    EXPECT_TRUE(screen.statusText().startsWith(QStringLiteral(
        "Restore completed successfully! Restored 1 records, skipped 2 (1 entry under \"users\", which holds no school "
        "records, 1 record of another school). The pre-restore backup is ")))
        << screen.statusText().toStdString();
}

TEST_F(SettingsScreensTest, AppearanceShowsOnlyTheThemeModeToANonOperator)
{
    for (const auto role : {auth::UserRole::schoolAdmin, auth::UserRole::superAdmin}) {
        auto c = container(role);
        settings::AppearanceManagerScreen screen(*c);
        const bool operatorView = role == auth::UserRole::superAdmin;
        // Turns the presence of the widget into a yes or no, so one line covers both roles:
        // present for the super admin, absent for the school admin.
        EXPECT_EQ(screen.findChild<QWidget *>(QStringLiteral("operatorAppearance")) != nullptr, operatorView);
        // Both roles have the theme mode buttons. The controller is read right after the click, so
        // the change must be in place when click returns.
        screen.findChild<QPushButton *>(QStringLiteral("themeMode_Light"))->click();
        EXPECT_EQ(c->read(theme::appearanceControllerProvider).themeMode, theme::ThemeMode::light);
        // A second choice shows that the mode follows the button pressed and did not merely start
        // out as light.
        screen.findChild<QPushButton *>(QStringLiteral("themeMode_System"))->click();
        EXPECT_EQ(c->read(theme::appearanceControllerProvider).themeMode, theme::ThemeMode::system);
    }
}

} // namespace
