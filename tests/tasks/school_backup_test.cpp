// The school's JSON backup and its restore: what the file holds, what a restore writes and skips, in
// batches, with time stamps kept, and refused without administrator access.
#include "core/session/app_user.h"
#include "features/settings/data/school_backup_service.h"
#include "tasks_test_support.h"
#include "veltra/foundation/json_text.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace veltra;
using veltra::settings::SchoolBackupService;

namespace {

auth::AppUser userOf(auth::UserRole role, const QString &school = QStringLiteral("S1"))
{
    auth::AppUser user;
    user.uid = QStringLiteral("u_admin");
    user.role = role;
    user.schoolId = school;
    user.approved = true;
    return user;
}

class SchoolBackupTest : public test::TasksTest
{
protected:
    SchoolBackupService service() { return SchoolBackupService(writes, folder.path(), [] { return qint64(1700000000000); }); }

    Json readFile(const QString &path)
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return json::parseTextOrThrow(file.readAll().toStdString());
    }

    // A backup file of `count` students of `school`.
    static QByteArray studentsFile(int count, const QString &school)
    {
        Json list = Json::array();
        for (int i = 0; i < count; ++i) {
            list.push_back(Json {{"id", "st" + std::to_string(i)},
                                 {"data", Json {{"schoolId", school.toStdString()}, {"name", "Student " + std::to_string(i)}}}});
        }
        return SchoolBackupService::encodeFile(Json {{"students", list}});
    }

    Result<settings::RestoreOutcome> restoreBytes(const QByteArray &bytes, const auth::AppUser &user)
    {
        auto svc = service();
        auto plan = wait(svc.planRestore(user, bytes));
        if (!plan) {
            return std::unexpected(plan.error());
        }
        return wait(svc.restore(user, std::move(*plan), {}));
    }

    QTemporaryDir folder;
    const auth::AppUser admin = userOf(auth::UserRole::schoolAdmin);
};

TEST_F(SchoolBackupTest, EmptySchoolGivesAnEmptyListPerBackedUpCollectionInAPrivateFile)
{
    QStringList statuses;
    auto svc = service();
    const auto path = wait(svc.backup(admin, [&](const QString &s) { statuses << s; }));
    ASSERT_TRUE(path.has_value()) << path.error().message().toStdString();
    EXPECT_EQ(QFileInfo(*path).fileName(), QStringLiteral("school_backup_1700000000000.json"));
    const auto mode = QFile::permissions(*path);
    EXPECT_EQ(mode & 0x00FF, 0) << "group and others have no access";
    EXPECT_TRUE(mode.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const Json file = readFile(*path);
    ASSERT_EQ(file.size(), size_t(SchoolBackupService::collections().size()));
    int i = 0;
    for (auto it = file.begin(); it != file.end(); ++it, ++i) {
        EXPECT_EQ(QString::fromStdString(it.key()), SchoolBackupService::collections().at(i));
        EXPECT_EQ(it.value(), Json::array());
    }
    EXPECT_EQ(statuses.first(), QStringLiteral("Starting backup..."));
    EXPECT_TRUE(statuses.contains(QStringLiteral("Backing up library_books...")));
}

TEST_F(SchoolBackupTest, TimeStampsAreTaggedAndRestoredEqual)
{
    const Json stamp = platform::cloud::timestampValue(Timestamp::fromMicros(1765000000123456));
    const Json original {{"schoolId", "S1"}, {"name", "Asha"}, {"admittedAt", stamp}, {"history", Json::array({Json {{"at", stamp}}})}};
    put(QStringLiteral("students/a1"), original);
    put(QStringLiteral("students/b2"), Json {{"schoolId", "S2"}, {"name", "Other"}});
    auto svc = service();
    const auto path = wait(svc.backup(admin, {}));
    ASSERT_TRUE(path.has_value()) << path.error().message().toStdString();
    const Json file = readFile(*path);
    ASSERT_EQ(file["students"].size(), 1u);
    EXPECT_EQ(file["students"][0]["data"]["admittedAt"], (Json {{"__timestamp", "2025-12-06T05:46:40.123456Z"}}));

    wait(raw->remove(QStringLiteral("students/a1")));
    QFile read(*path);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    const auto restored = restoreBytes(read.readAll(), admin);
    ASSERT_TRUE(restored.has_value());
    EXPECT_EQ(restored->restored, 1);
    EXPECT_EQ(doc(QStringLiteral("students/a1")), original);
}

TEST_F(SchoolBackupTest, RestoresInBatchesOfFourHundred)
{
    struct Case { int count; QString school; qsizetype restored; int commits; };
    const Case cases[] = {{450, QStringLiteral("S1"), 450, 2}, {400, QStringLiteral("S1"), 400, 1}, {30, QStringLiteral("S2"), 0, 0}};
    for (const Case &c : cases) {
        writes->commits = 0;
        const auto outcome = restoreBytes(studentsFile(c.count, c.school), admin);
        ASSERT_TRUE(outcome.has_value()) << c.count;
        EXPECT_EQ(outcome->restored, c.restored) << c.count;
        EXPECT_EQ(writes->commits, c.commits) << c.count;
        EXPECT_EQ(outcome->skipped, c.school == QLatin1String("S1") ? 0 : c.count);
    }
    EXPECT_EQ(docsWhere(QStringLiteral("students"), "schoolId", "S1").size(), 450u);
    EXPECT_TRUE(docsWhere(QStringLiteral("students"), "schoolId", "S2").empty());
}

TEST_F(SchoolBackupTest, CraftedKeysAndOtherSchoolsDocumentsAreSkipped)
{
    put(QStringLiteral("students/theirs"), Json {{"schoolId", "S2"}, {"name", "Kept"}});
    put(QStringLiteral("students/mine"), Json {{"schoolId", "S1"}, {"name", "Old"}, {"roll", 7}});
    const Json crafted {
        {"users", Json::array({Json {{"id", "u_admin"}, {"data", Json {{"schoolId", "S1"}, {"role", "superadmin"}}}}})},
        {"students", Json::array({
                         Json {{"id", "theirs"}, {"data", Json {{"schoolId", "S1"}, {"name", "Taken"}}}},
                         Json {{"id", "mine"}, {"data", Json {{"schoolId", "S1"}, {"name", "New"}}}},
                         Json {{"id", "x"}, {"data", Json {{"schoolId", "S2"}}}},
                         Json {{"id", "a/b"}, {"data", Json {{"schoolId", "S1"}}}},
                         Json {{"id", "inc"}, {"data", Json {{"schoolId", "S1"}, {"n", platform::cloud::increment(qint64(5))}}}},
                     })},
    };
    const auto outcome = restoreBytes(SchoolBackupService::encodeFile(crafted), admin);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message().toStdString();
    EXPECT_EQ(outcome->restored, 1);
    EXPECT_EQ(outcome->skipped, 5);
    EXPECT_EQ(doc(QStringLiteral("students/theirs")), (Json {{"schoolId", "S2"}, {"name", "Kept"}}));
    // Merged: the roll number absent from the backup stays.
    EXPECT_EQ(doc(QStringLiteral("students/mine")), (Json {{"schoolId", "S1"}, {"name", "New"}, {"roll", 7}}));
    EXPECT_EQ(doc(QStringLiteral("users/u_admin")), std::nullopt);
}

// The backup holds the collections the program writes a school's attendance and marks into; a collection the
// store refuses fails the backup instead of leaving an empty list.
TEST_F(SchoolBackupTest, AttendanceAndMarksAreBackedUpAndARefusedCollectionFails)
{
    put(QStringLiteral("attendance/a1"), Json {{"schoolId", "S1"}, {"status", "present"}});
    put(QStringLiteral("student_marks/m1"), Json {{"schoolId", "S1"}, {"marksObtained", 40}});
    put(QStringLiteral("report_cards/r1"), Json {{"schoolId", "S1"}, {"percentage", 80}});
    put(QStringLiteral("students/st1"), Json {{"schoolId", "S1"}, {"name", "Asha"}});
    // The dues of a restored school come from its ledgers and structures, not from the payments alone.
    put(QStringLiteral("fee_structures/fs1"), Json {{"schoolId", "S1"}, {"tuitionFee", 20000}});
    put(QStringLiteral("fee_ledgers/l1"), Json {{"schoolId", "S1"}, {"totalAmount", 24000}, {"paidAmount", 6000}});
    auto svc = service();
    const auto path = wait(svc.backup(admin, {}));
    ASSERT_TRUE(path.has_value()) << path.error().message().toStdString();
    const Json file = readFile(*path);
    for (const char *collection : {"attendance", "student_marks", "report_cards", "students", "fee_structures", "fee_ledgers"}) {
        ASSERT_TRUE(file.contains(collection)) << collection;
        EXPECT_EQ(file[collection].size(), 1u) << collection;
    }
    EXPECT_FALSE(file.contains("student_attendance"));
    EXPECT_FALSE(file.contains("exam_results"));

    writes->refuseQuery = QStringLiteral("student_marks");
    const auto refused = wait(svc.backup(admin, {}));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message().contains(QLatin1String("student_marks"))) << refused.error().message().toStdString();
}

// A restore backs the school up first, leaves copies on the shelf to the open loans, and a failure says how
// far it got and where the backup of the school before it is.
TEST_F(SchoolBackupTest, RestoreKeepsAPreRestoreBackupAndRecountsCopiesOnTheShelf)
{
    put(QStringLiteral("library_books/b1"), Json {{"schoolId", "S1"}, {"title", "Atlas"}, {"quantity", 5}, {"availableCopies", 5}});
    auto svc = service();
    const auto path = wait(svc.backup(admin, {}));
    ASSERT_TRUE(path.has_value());
    QFile saved(*path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    for (const char *loan : {"l1", "l2"}) {
        put(QStringLiteral("library_transactions/") + QLatin1String(loan),
            Json {{"schoolId", "S1"}, {"bookId", "b1"}, {"status", "Issued"}});
    }
    put(QStringLiteral("library_books/b1"), Json {{"schoolId", "S1"}, {"title", "Atlas"}, {"quantity", 5}, {"availableCopies", 3}});
    const auto restored = restoreBytes(bytes, admin);
    ASSERT_TRUE(restored.has_value()) << restored.error().message().toStdString();
    EXPECT_EQ((*doc(QStringLiteral("library_books/b1")))["availableCopies"], 3);
    ASSERT_FALSE(restored->preRestoreBackup.isEmpty());
    const Json before = readFile(restored->preRestoreBackup);
    ASSERT_EQ(before["library_books"].size(), 1u);
    EXPECT_EQ(before["library_books"][0]["data"]["availableCopies"], 3);

    writes->writesLeft = 1;
    const auto failed = restoreBytes(studentsFile(450, QStringLiteral("S1")), admin);
    ASSERT_FALSE(failed.has_value());
    const QString message = failed.error().message();
    EXPECT_TRUE(message.startsWith(QStringLiteral("Restored 400 of 450 records before the error; the pre-restore backup is ")
                                   + folder.path()))
        << message.toStdString();
}

TEST_F(SchoolBackupTest, MalformedFilesAndRefusedUsersWriteNothing)
{
    struct Case { QByteArray bytes; std::optional<auth::AppUser> user; const char *message; };
    const Case cases[] = {
        {"{not json", admin, "not valid JSON"},
        {"[1,2]", admin, "top level is not an object"},
        {R"({"students": [], "classes": {"id": 1}})", admin, "is not a list"},
        {studentsFile(3, QStringLiteral("S1")), userOf(auth::UserRole::teacher), "permission-denied"},
        {studentsFile(3, QStringLiteral("S1")), std::nullopt, "Not authenticated"},
    };
    for (const Case &c : cases) {
        const auto outcome = restoreBytes(c.bytes, c.user ? *c.user : auth::AppUser {});
        ASSERT_FALSE(outcome.has_value()) << c.message;
        EXPECT_TRUE(outcome.error().message().contains(QLatin1String(c.message))) << outcome.error().message().toStdString();
    }
    auto svc = service();
    EXPECT_FALSE(wait(svc.backup(userOf(auth::UserRole::teacher), {})).has_value());
    EXPECT_EQ(writes->commits, 0);
    EXPECT_TRUE(docsWhere(QStringLiteral("students"), "schoolId", "S1").empty());
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files).isEmpty());
}

} // namespace
