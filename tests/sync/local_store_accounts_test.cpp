// Whose records the local store holds on a computer shared by several accounts: the signed-in account's
// only, each account finding its own again (unsent changes included) when it signs in again, and the
// tables written before accounts were kept apart going to the first account that signs in.
#include "local_store_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace veltra;
using namespace veltra::database;
using veltra::test::run;

namespace {

Json studentRow(const char *id, const char *name)
{
    return Json {{"id", id}, {"schoolId", "s1"}, {"name", name}};
}

LocalDatabaseIo &files(LocalDatabase &db)
{
    return dynamic_cast<LocalDatabaseIo &>(db.store());
}

std::optional<Json> student(LocalDatabase &db, const char *id)
{
    return run(db.getById(LocalEntityType::student, QString::fromLatin1(id)));
}

} // namespace

TEST(LocalStoreAccountsTest, EachAccountSeesOnlyItsOwnRecordsAndFindsThemAgain)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    auto db = veltra::test::openStore(home.path());

    files(*db).useAccount(QStringLiteral("admin-uid"));
    run(db->put(LocalEntityType::student, studentRow("st1", "Asha")));
    // Not waited for: the change of account writes it out before it forgets it.
    auto pending = db->put(LocalEntityType::student, studentRow("st2", "Ravi"));

    files(*db).useAccount(QStringLiteral("teacher-uid"));
    run(std::move(pending));
    EXPECT_EQ(db->count(LocalEntityType::student), 0);
    EXPECT_FALSE(student(*db, "st1"));
    run(db->put(LocalEntityType::student, studentRow("st9", "Teacher's own")));

    files(*db).useAccount(std::nullopt);
    EXPECT_EQ(db->count(LocalEntityType::student), 0) << "signed out, nobody's records are shown";

    files(*db).useAccount(QStringLiteral("admin-uid"));
    EXPECT_EQ(db->count(LocalEntityType::student), 2);
    ASSERT_TRUE(student(*db, "st2"));
    EXPECT_EQ((*student(*db, "st2"))["name"], "Ravi");
    EXPECT_FALSE(student(*db, "st9"));

    // A new start of the program signed in as the teacher opens the teacher's tables only.
    run(db->flush());
    db.reset();
    auto again = LocalDatabase::createForTest(std::make_unique<LocalDatabaseIo>(home.path()));
    files(*again).useAccount(QStringLiteral("teacher-uid"));
    run(again->initialize());
    EXPECT_EQ(again->count(LocalEntityType::student), 1);
    EXPECT_TRUE(student(*again, "st9"));

    // No account id names a folder of its own choosing.
    const QString folder = *files(*again).folder();
    EXPECT_TRUE(folder.startsWith(QDir(home.path()).filePath(QStringLiteral("local_store/v1/accounts/"))));
    EXPECT_FALSE(LocalDatabaseIo::accountFolderName(QStringLiteral("../../etc")).contains(QLatin1Char('/')));
}

TEST(LocalStoreAccountsTest, TablesFromBeforeAccountsWereKeptApartGoToTheFirstAccountOnly)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    {
        auto shared = veltra::test::openStore(home.path());
        run(shared->put(LocalEntityType::student, studentRow("old1", "Kept from before")));
        run(shared->flush());
    }

    auto db = LocalDatabase::createForTest(std::make_unique<LocalDatabaseIo>(home.path()));
    files(*db).useAccount(QStringLiteral("first-uid"));
    run(db->initialize());
    EXPECT_TRUE(student(*db, "old1"));

    files(*db).useAccount(QStringLiteral("second-uid"));
    EXPECT_FALSE(student(*db, "old1"));
    files(*db).useAccount(std::nullopt);
    EXPECT_FALSE(student(*db, "old1")) << "the shared tables were moved, not copied";
    files(*db).useAccount(QStringLiteral("first-uid"));
    EXPECT_TRUE(student(*db, "old1"));
}
