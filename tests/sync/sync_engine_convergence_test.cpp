#include "sync_engine_fixture.h"
#include "support/test_env.h"

#include <QTest>

using namespace veltra;
using namespace veltra::sync;
using database::LocalEntityType;
using test::run;

namespace {

// Two installations sharing one back-end file, each with its own local store and queue.
class ConvergenceTest : public test::TwoDeskSyncTest
{
protected:
    static Json localPayload(test::SyncStack &app, LocalEntityType table, const QString &id)
    {
        const auto row = run(app.db->getById(table, id));
        return row ? (*row)["payload"] : Json();
    }
};

TEST_F(ConvergenceTest, ARecordWrittenOnOneAppearsOnTheOther)
{
    write(a, LocalEntityType::student, "student", "INSERT", "st1",
          Json {{"name", "Asha"}, {"classId", "C1"}});
    run(a.manager->syncAll(true, QStringLiteral("S1")));
    run(b.manager->syncAll(true, QStringLiteral("S1")));
    const auto row = run(b.db->getById(LocalEntityType::student, QStringLiteral("st1")));
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)["name"], "Asha");
    EXPECT_EQ((*row)["classId"], "C1");
    EXPECT_EQ((*row)["payload"]["clientDeviceId"], "device-A");
    EXPECT_EQ((*row)["payload"]["tenantId"], "T1");
    EXPECT_EQ((*row)["dirty"], false);

    // A fee payment the other way round lands under its prefixed local id.
    write(b, LocalEntityType::fee, "fee_payment", "INSERT", "p1", Json {{"amount", 500.0}});
    run(b.manager->syncAll(true, QStringLiteral("S1")));
    run(a.manager->syncAll(true, QStringLiteral("S1")));
    EXPECT_EQ(localPayload(a, LocalEntityType::fee, QStringLiteral("payment_p1"))["amount"], 500.0);
}

TEST_F(ConvergenceTest, AFollowedSchoolTakesAnotherProgramsChangeWithoutBeingAsked)
{
    // b downloaded a moment ago, so its next runs would hold the download back until the throttle lapses.
    run(b.manager->syncAll(true, QStringLiteral("S1")));
    QList<LocalEntityType> written;
    QObject::connect(b.manager.get(), &SyncManager::localTablesWritten,
                     [&](const QList<LocalEntityType> &tables) { written += tables; });
    b.manager->followLive(QStringLiteral("S1"));
    ASSERT_TRUE(test::waitUntil([&] { return b.manager->followingLive(); }, 20000));

    write(a, LocalEntityType::student, "student", "INSERT", "st7", Json {{"name", "Meena"}});
    run(a.manager->syncAll(true, QStringLiteral("S1")));
    EXPECT_TRUE(test::waitUntil(
        [&] { return run(b.db->getById(LocalEntityType::student, QStringLiteral("st7"))).has_value(); }, 30000))
        << "b never took the change a committed";
    EXPECT_TRUE(test::waitUntil([&] { return written.contains(LocalEntityType::student); }, 10000))
        << "the open lists of b were not told";
}

// A deletion leaves the collection's newest document as it was: the followed school takes it all the same.
TEST_F(ConvergenceTest, AFollowedSchoolTakesAnotherProgramsDeletionWithoutBeingAsked)
{
    write(a, LocalEntityType::student, "student", "INSERT", "st1", Json {{"name", "Asha"}});
    write(a, LocalEntityType::student, "student", "INSERT", "st2", Json {{"name", "Meena"}});
    run(a.manager->syncAll(true, QStringLiteral("S1")));
    run(b.manager->syncAll(true, QStringLiteral("S1")));
    ASSERT_TRUE(run(b.db->getById(LocalEntityType::student, QStringLiteral("st1"))).has_value());
    QList<LocalEntityType> written;
    QObject::connect(b.manager.get(), &SyncManager::localTablesWritten,
                     [&](const QList<LocalEntityType> &tables) { written += tables; });
    int runsEnded = 0;
    bool running = false;
    QObject::connect(b.manager.get(), &SyncManager::statusChanged, [&](const HybridSyncStatus &status) {
        runsEnded += running && !status.isRunning ? 1 : 0;
        running = status.isRunning;
    });
    b.manager->followLive(QStringLiteral("S1"));
    ASSERT_TRUE(test::waitUntil([&] { return b.manager->followingLive(); }, 20000));
    // The listeners' first answers start a run; the deletion comes after it, and after one more run that takes
    // any first answer that came late.
    ASSERT_TRUE(test::waitUntil([&] { return runsEnded > 0 && !b.manager->status().isRunning; }, 20000));
    run(b.manager->syncAll(false, QStringLiteral("S1")));
    written.clear();

    // st1 was written first: st2 stays the newest student.
    run(a.db->softDelete(LocalEntityType::student, QStringLiteral("st1")));
    a.enqueue("student", "DELETE", "st1", Json {{"id", "st1"}}, "S1");
    run(a.manager->syncAll(true, QStringLiteral("S1")));
    ASSERT_TRUE(cloudDoc(QStringLiteral("students/st1")).is_null());
    EXPECT_TRUE(test::waitUntil(
        [&] { return !run(b.db->getById(LocalEntityType::student, QStringLiteral("st1"))).has_value(); }, 30000))
        << "b never took the deletion a committed";
    EXPECT_TRUE(test::waitUntil([&] { return written.contains(LocalEntityType::student); }, 10000))
        << "the open lists of b were not told";
    EXPECT_TRUE(run(b.db->getById(LocalEntityType::student, QStringLiteral("st2"))).has_value());
}

TEST_F(ConvergenceTest, ADateKeyKeepsItsFormThroughTheCloud)
{
    write(a, LocalEntityType::attendance, "attendance", "INSERT", "att1",
          Json {{"dateKey", "2025-04-01"}, {"status", "present"}, {"markedAt", "2025-04-01T09:30:00.000"}});
    run(a.manager->syncAll(true, QStringLiteral("S1")));
    const Json doc = cloudDoc(QStringLiteral("attendance/att1"));
    EXPECT_EQ(doc["dateKey"], "2025-04-01");
    EXPECT_TRUE(platform::cloud::asTimestamp(doc["markedAt"]).has_value());

    run(b.manager->syncAll(true, QStringLiteral("S1")));
    database::LocalQuery sameDay;
    sameDay.schoolId = QStringLiteral("S1");
    sameDay.filters = {{QStringLiteral("dateKey"), Json("2025-04-01")}};
    const auto rows = run(b.db->query(LocalEntityType::attendance, sameDay));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["payload"]["dateKey"], "2025-04-01");
    EXPECT_EQ(rows[0]["payload"]["markedAt"], "2025-04-01T09:30:00.000");
}

TEST_F(ConvergenceTest, ConcurrentEditsResolveByTheEntityPolicy)
{
    write(a, LocalEntityType::student, "student", "INSERT", "st1", Json {{"name", "Asha"}});
    write(a, LocalEntityType::attendance, "attendance", "INSERT", "att1", Json {{"status", "absent"}});
    run(a.manager->syncAll(true, QStringLiteral("S1")));
    run(b.manager->syncAll(true, QStringLiteral("S1")));

    // Both edit offline, then A synchronises first.
    write(a, LocalEntityType::student, "student", "UPDATE", "st1",
          Json {{"name", "Asha A"}, {"phone", "111"}});
    write(b, LocalEntityType::student, "student", "UPDATE", "st1",
          Json {{"name", "Asha B"}, {"house", "Blue"}});
    // Each edit carries the time it was made on its machine.
    write(a, LocalEntityType::attendance, "attendance", "UPDATE", "att1",
          Json {{"status", "present"}, {"updatedAt", Timestamp::now().toLocalIso().toStdString()}});
    QTest::qWait(5);
    write(b, LocalEntityType::attendance, "attendance", "UPDATE", "att1",
          Json {{"status", "late"}, {"updatedAt", Timestamp::now().toLocalIso().toStdString()}});
    run(a.manager->syncAll(true, QStringLiteral("S1")));
    run(b.manager->syncAll(true, QStringLiteral("S1")));
    run(a.manager->syncAll(true, QStringLiteral("S1")));

    // Students merge field by field, the later upload winning where both changed a field.
    const Json student = cloudDoc(QStringLiteral("students/st1"));
    EXPECT_EQ(student["name"], "Asha B");
    EXPECT_EQ(student["phone"], "111");
    EXPECT_EQ(student["house"], "Blue");
    // Attendance keeps the newest time stamp: A's upload carries the server's time, newer than B's edit,
    // so B's later edit gives way.
    EXPECT_EQ(cloudDoc(QStringLiteral("attendance/att1"))["status"], "present");
    for (auto *app : {&a, &b}) {
        const Json payload = localPayload(*app, LocalEntityType::student, QStringLiteral("st1"));
        EXPECT_EQ(payload["name"], "Asha B");
        EXPECT_EQ(payload["phone"], "111");
        EXPECT_EQ(payload["house"], "Blue");
        EXPECT_EQ(localPayload(*app, LocalEntityType::attendance, QStringLiteral("att1"))["status"],
                  "present");
        EXPECT_EQ(run(app->queue->count()), 0);
    }
}

TEST_F(ConvergenceTest, ALosingOfflineEditDoesNotLingerInTheLocalRecord)
{
    write(a, LocalEntityType::fee, "fee_payment", "INSERT", "p1", Json {{"amount", 500.0}});
    run(a.manager->syncAll(true, QStringLiteral("S1")));
    run(b.manager->syncAll(true, QStringLiteral("S1")));
    // A changes the payment on the back end; B, not having downloaded that, edits the version before it:
    // a conflict, which the server wins, and B downloads nothing new.
    write(a, LocalEntityType::fee, "fee_payment", "UPDATE", "p1", Json {{"amount", 600.0}});
    run(a.manager->uploadPending());
    run(b.db->put(
        LocalEntityType::fee,
        Json {{"id", "payment_p1"}, {"amount", 700.0}, {"dirty", true}, {"payload", {{"amount", 700.0}}}}));
    b.enqueue("fee_payment", "UPDATE", "p1", Json {{"amount", 700.0}}, "S1");
    run(b.manager->uploadPending());
    const auto row = run(b.db->getById(LocalEntityType::fee, QStringLiteral("payment_p1")));
    EXPECT_EQ((*row)["amount"], 600.0);
    EXPECT_EQ((*row)["payload"]["amount"], 600.0);
    EXPECT_EQ((*row)["payload"]["id"], "p1");
    EXPECT_EQ((*row)["dirty"], false);
}

} // namespace
