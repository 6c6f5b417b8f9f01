#include "sync_engine_fixture.h"
#include "core/services/hybrid/local_store_upgrades.h"
#include "support/test_env.h"
#include "veltra/foundation/clock.h"
#include "veltra/platform/deletion_mark_purge.h"
#include "veltra/platform/deletion_marks.h"

using namespace veltra;
using namespace veltra::sync;
using database::LocalEntityType;
using test::run;

namespace {

// Two desks of one school sharing one back-end file: deletions made on one reach the other, and a change is
// weighed against the back-end version it was made from.
class DeletionsAndVersionsTest : public test::TwoDeskSyncTest
{
protected:
    void TearDown() override { Clock::setInstance(std::make_shared<SystemClock>()); }

    // A deletion as the repositories make it: the row marked deleted, then the queue item.
    static void remove(test::SyncStack &desk, LocalEntityType table, const QString &type, const QString &rowId,
                       const QString &id)
    {
        run(desk.db->softDelete(table, rowId));
        desk.enqueue(type, QStringLiteral("DELETE"), id, Json {{"id", id.toStdString()}}, "S1");
    }

    static void sync(test::SyncStack &desk) { run(desk.manager->syncAll(true, QStringLiteral("S1"))); }

    // A child's mark written absent on A and brought to both desks; 10 s later both change it offline from that
    // version (A present, B late), and the clock moves on 10 s more.
    void bothChangeAMarkFromOneVersion(FakeClock &clock)
    {
        write(a, LocalEntityType::attendance, "attendance", "INSERT", "att1", "att1",
              Json {{"status", "absent"}, {"updatedAt", Timestamp::now().toLocalIso().toStdString()}});
        sync(a);
        sync(b);
        clock.advanceSeconds(10);
        write(a, LocalEntityType::attendance, "attendance", "UPDATE", "att1", "att1",
              Json {{"status", "present"}, {"updatedAt", Timestamp::now().toLocalIso().toStdString()}});
        write(b, LocalEntityType::attendance, "attendance", "UPDATE", "att1", "att1",
              Json {{"status", "late"}, {"updatedAt", Timestamp::now().toLocalIso().toStdString()}});
        clock.advanceSeconds(10);
    }

    static bool holds(test::SyncStack &desk, LocalEntityType table, const QString &rowId)
    {
        return run(desk.db->getById(table, rowId)).has_value();
    }

    static std::vector<SyncLogEntry> conflicts(test::SyncStack &desk)
    {
        std::vector<SyncLogEntry> found;
        for (SyncLogEntry &entry : run(desk.observability->log().entries())) {
            if (entry.event == QLatin1String("sync.conflict")) {
                found.push_back(std::move(entry));
            }
        }
        return found;
    }
};

TEST_F(DeletionsAndVersionsTest, ADeletionReachesTheOtherDesk)
{
    write(a, LocalEntityType::homework, "homework", "INSERT", "h1", "h1", Json {{"title", "Fractions"}});
    write(a, LocalEntityType::homework, "homework", "INSERT", "h2", "h2", Json {{"title", "Decimals"}});
    write(a, LocalEntityType::fee, "fee_payment", "INSERT", "payment_p1", "p1", Json {{"amount", 500.0}});
    sync(a);
    sync(b);
    ASSERT_TRUE(holds(b, LocalEntityType::homework, "h1"));
    ASSERT_TRUE(holds(b, LocalEntityType::fee, "payment_p1"));

    // A record of a table of its own and one of a shared table, under its prefixed row id.
    remove(a, LocalEntityType::homework, "homework", "h1", "h1");
    remove(a, LocalEntityType::fee, "fee_payment", "payment_p1", "p1");
    sync(a);
    EXPECT_TRUE(cloudDoc(QStringLiteral("homeworks/h1")).is_null());
    QList<LocalEntityType> written;
    QObject::connect(b.manager.get(), &SyncManager::localTablesWritten,
                     [&](const QList<LocalEntityType> &tables) { written += tables; });
    sync(b);
    EXPECT_FALSE(holds(b, LocalEntityType::homework, "h1"));
    EXPECT_FALSE(holds(b, LocalEntityType::fee, "payment_p1"));
    EXPECT_TRUE(holds(b, LocalEntityType::homework, "h2"));
    EXPECT_TRUE(written.contains(LocalEntityType::homework));
    EXPECT_TRUE(written.contains(LocalEntityType::fee));

    // The next pass reads only the marks made since: a deletion after it arrives too.
    remove(a, LocalEntityType::homework, "homework", "h2", "h2");
    sync(a);
    sync(b);
    EXPECT_FALSE(holds(b, LocalEntityType::homework, "h2"));
    const auto checkpoint = run(b.checkpoints->get(QStringLiteral("S1"), QStringLiteral("homeworks__deletions")));
    ASSERT_TRUE(checkpoint.has_value());
    EXPECT_TRUE(checkpoint->lastModifiedAt.has_value());
    EXPECT_EQ(run(b.queue->count()), 0);
}

TEST_F(DeletionsAndVersionsTest, AnEditOfARecordDeletedElsewhereDoesNotBringItBack)
{
    write(a, LocalEntityType::homework, "homework", "INSERT", "h1", "h1", Json {{"title", "Fractions"}});
    sync(a);
    sync(b);
    remove(a, LocalEntityType::homework, "homework", "h1", "h1");
    sync(a);

    // B has not heard of the deletion and edits the record.
    write(b, LocalEntityType::homework, "homework", "UPDATE", "h1", "h1", Json {{"title", "Fractions, part 2"}});
    sync(b);
    EXPECT_TRUE(cloudDoc(QStringLiteral("homeworks/h1")).is_null());
    EXPECT_FALSE(holds(b, LocalEntityType::homework, "h1"));
    EXPECT_EQ(run(b.queue->count()), 0);
    // The office reads the edit that was not applied.
    const auto logged = conflicts(b);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].entityId.value_or(QString()), QStringLiteral("h1"));
    EXPECT_EQ(logged[0].level, SyncLogLevel::warning);
    EXPECT_EQ(logged[0].details["lostChange"]["title"], "Fractions, part 2");
    EXPECT_TRUE(logged[0].details["remoteDeletedAt"].is_string());

    sync(a);
    EXPECT_FALSE(holds(a, LocalEntityType::homework, "h1"));
    EXPECT_TRUE(cloudDoc(QStringLiteral("homeworks/h1")).is_null());
}

TEST_F(DeletionsAndVersionsTest, AnEditNotSentYetGivesWayToADeletionDownloaded)
{
    write(a, LocalEntityType::homework, "homework", "INSERT", "h1", "h1", Json {{"title", "Fractions"}});
    sync(a);
    sync(b);
    remove(a, LocalEntityType::homework, "homework", "h1", "h1");
    sync(a);
    write(b, LocalEntityType::homework, "homework", "UPDATE", "h1", "h1", Json {{"title", "Edited offline"}});
    // Only the download runs: the row goes, and the waiting edit then finds the deletion when it goes up.
    run(b.manager->downloadLatest(true, QStringLiteral("S1")));
    EXPECT_FALSE(holds(b, LocalEntityType::homework, "h1"));
    run(b.manager->uploadPending());
    EXPECT_TRUE(cloudDoc(QStringLiteral("homeworks/h1")).is_null());
    EXPECT_EQ(conflicts(b).size(), 1u);
}

TEST_F(DeletionsAndVersionsTest, ACorrectionMadeRightAfterItsUploadReachesTheBackEnd)
{
    auto clock = std::make_shared<FakeClock>(QDateTime(QDate(2026, 12, 1), QTime(10, 0)));
    Clock::setInstance(clock);
    write(a, LocalEntityType::attendance, "attendance", "INSERT", "att1", "att1",
          Json {{"status", "absent"}, {"updatedAt", Timestamp::now().toLocalIso().toStdString()}});
    sync(a);
    sync(b);
    // Corrected a moment later by this machine's clock, which runs behind the back end's: the times say the
    // back end's copy is newer, yet it is the very copy the correction was made from.
    clock->advanceSeconds(-30);
    write(a, LocalEntityType::attendance, "attendance", "UPDATE", "att1", "att1",
          Json {{"status", "present"}, {"updatedAt", Timestamp::now().toLocalIso().toStdString()}});
    sync(a);
    EXPECT_EQ(cloudDoc(QStringLiteral("attendance/att1"))["status"], "present");
    EXPECT_EQ(run(a.queue->count()), 0);
    EXPECT_TRUE(conflicts(a).empty());
    sync(b);
    const auto row = run(b.db->getById(LocalEntityType::attendance, QStringLiteral("att1")));
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ((*row)["payload"]["status"], "present");
}

TEST_F(DeletionsAndVersionsTest, AChangeMadeFromAnOlderVersionIsAConflictForThePolicy)
{
    auto clock = std::make_shared<FakeClock>(QDateTime(QDate(2026, 12, 1), QTime(10, 0)));
    Clock::setInstance(clock);
    // Both change it offline from one version; A's goes up first, a little later.
    bothChangeAMarkFromOneVersion(*clock);
    sync(a);
    EXPECT_TRUE(conflicts(a).empty());
    sync(b);
    // B's change was made from the version A replaced: the newest time stamp decides, and the back end's
    // copy, stamped when A's change went up, is newer than B's change.
    const auto logged = conflicts(b);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].message.startsWith(QStringLiteral("winner=remote")))
        << logged[0].message.toStdString();
    EXPECT_EQ(cloudDoc(QStringLiteral("attendance/att1"))["status"], "present");
}

TEST_F(DeletionsAndVersionsTest, AQueuedChangeOfThePreviousVersionStillGoesUp)
{
    write(a, LocalEntityType::student, "student", "INSERT", "st1", "st1", Json {{"name", "Asha"}});
    sync(a);
    // A queue row as the previous version stored it: no base version.
    const QString id = a.enqueue("student", "UPDATE", "st1", Json {{"name", "Asha K"}}, "S1");
    auto stored = run(a.db->getById(LocalEntityType::syncQueue, id));
    ASSERT_TRUE(stored.has_value());
    (*stored)["baseRevision"] = nullptr;
    run(a.db->put(LocalEntityType::syncQueue, *stored));
    const auto items = run(a.queue->allItems());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_FALSE(items[0].baseRevision.has_value());
    sync(a);
    EXPECT_EQ(cloudDoc(QStringLiteral("students/st1"))["name"], "Asha K");
    EXPECT_EQ(run(a.queue->count()), 0);
    // Without a base version the entity's policy weighed it, as before.
    EXPECT_EQ(conflicts(a).size(), 1u);
}

} // namespace

namespace {

TEST_F(DeletionsAndVersionsTest, ADeskBehindTheKeptMarksReadsTheCollectionWholeAgain)
{
    auto clock = std::make_shared<FakeClock>(QDateTime(QDate(2026, 1, 10), QTime(9, 0)));
    Clock::setInstance(clock);
    write(a, LocalEntityType::homework, "homework", "INSERT", "h1", "h1", Json {{"title", "Fractions"}});
    write(a, LocalEntityType::homework, "homework", "INSERT", "h2", "h2", Json {{"title", "Decimals"}});
    sync(a);
    sync(b);
    ASSERT_TRUE(holds(b, LocalEntityType::homework, "h1"));

    // B stays away longer than the back end keeps marks; h1 is deleted and its mark purged meanwhile.
    clock->advanceSeconds(qint64(platform::documentpath::kDeletionMarksKeptDays + 1) * 86400);
    remove(a, LocalEntityType::homework, "homework", "h1", "h1");
    sync(a);
    ASSERT_TRUE(run(cloudStore->remove(QStringLiteral("homeworks__deletions/h1"))).has_value());
    // A change of its own waiting on B stays whatever the pass finds.
    write(b, LocalEntityType::homework, "homework", "INSERT", "h3", "h3", Json {{"title", "Offline"}});
    run(b.manager->downloadLatest(true, QStringLiteral("S1")));
    EXPECT_FALSE(holds(b, LocalEntityType::homework, "h1"));
    EXPECT_TRUE(holds(b, LocalEntityType::homework, "h2"));
    EXPECT_TRUE(holds(b, LocalEntityType::homework, "h3"));
}

// A desk of the version before deletion marks downloaded by time and never looked at marks. h1 was deleted on
// the back end before marks existed (so it has none): the first start of this version makes the desk's next pass
// whole, which lets h1 go; h2 and a change of its own waiting for its upload stay.
TEST_F(DeletionsAndVersionsTest, ADeskOfAnEarlierVersionLetsGoOfRecordsDeletedBeforeMarks)
{
    write(a, LocalEntityType::homework, "homework", "INSERT", "h1", "h1", Json {{"title", "Fractions"}});
    write(a, LocalEntityType::homework, "homework", "INSERT", "h2", "h2", Json {{"title", "Decimals"}});
    sync(a);
    sync(b);
    ASSERT_TRUE(holds(b, LocalEntityType::homework, "h1"));
    // The earlier version: no look at any marks on B, and h1's deletion left no mark.
    database::LocalQuery all;
    all.limit = std::numeric_limits<int>::max();
    for (const Json &row : b.db->store().queryNow(LocalEntityType::syncMeta, all)) {
        const QString id = QString::fromStdString(row.value("id", std::string()));
        if (id.startsWith(QStringLiteral("checkpoint_")) && id.endsWith(QLatin1String(platform::documentpath::kDeletionMarksSuffix))) {
            run(b.db->hardDelete(LocalEntityType::syncMeta, id));
        }
    }
    remove(a, LocalEntityType::homework, "homework", "h1", "h1");
    sync(a);
    ASSERT_TRUE(run(cloudStore->remove(QStringLiteral("homeworks__deletions/h1"))).has_value());
    write(b, LocalEntityType::homework, "homework", "INSERT", "h3", "h3", Json {{"title", "Offline"}});

    EXPECT_TRUE(run(hybrid::LocalStoreUpgrades::run(b.db)).contains(QStringLiteral("deletion_mark_looks")));
    run(b.manager->downloadLatest(true, QStringLiteral("S1")));
    EXPECT_FALSE(holds(b, LocalEntityType::homework, "h1"));
    EXPECT_TRUE(holds(b, LocalEntityType::homework, "h2"));
    EXPECT_TRUE(holds(b, LocalEntityType::homework, "h3"));
    // The look is current again: the following passes read by time.
    const auto looked = run(b.checkpoints->get(QStringLiteral("S1"), QStringLiteral("homeworks__deletions")));
    ASSERT_TRUE(looked.has_value());
    EXPECT_GT(looked->updatedAt.instant.toMicros(), 0);
}

} // namespace

namespace {

// A desk upgraded from the version before marks holds more of a collection than one run reads (here a run reads
// one page of 200 documents). Its whole pass goes on from where each run left it, whatever is written meanwhile,
// and ends once, in the run that reads its last page: the rows of documents deleted before marks existed go
// then, and nothing written between the runs is lost.
TEST_F(DeletionsAndVersionsTest, AWholePassLargerThanARunGoesOnAcrossRunsAndEndsOnce)
{
    const auto docId = [](int i) { return QStringLiteral("h%1").arg(i, 3, 10, QLatin1Char('0')); };
    platform::WriteBatch batch;
    for (int i = 0; i < 450; ++i) {
        batch.set(QStringLiteral("homeworks/") + docId(i),
                  Json {{"schoolId", "S1"}, {"title", "Homework " + std::to_string(i)},
                        {"updatedAt", platform::cloud::serverTimestamp()}});
    }
    ASSERT_TRUE(run(cloudStore->commit(batch)).has_value());
    sync(b);
    ASSERT_EQ(b.db->count(LocalEntityType::homework), 450);

    // Deleted before marks existed: one behind where the first run stops, one after it.
    for (const QString &gone : {QStringLiteral("h100"), QStringLiteral("h300")}) {
        ASSERT_TRUE(run(cloudStore->remove(QStringLiteral("homeworks/") + gone)).has_value());
        ASSERT_TRUE(run(cloudStore->remove(QStringLiteral("homeworks__deletions/") + gone)).has_value());
    }
    // The upgrade dates the desk's look at the marks long ago.
    const QString marks = QStringLiteral("homeworks__deletions");
    SyncCheckpoint look = SyncCheckpoint::fresh(marks, QStringLiteral("S1")).copyWith(true);
    look.updatedAt = database::DateTimeValue {Timestamp::fromMicros(0), true};
    run(b.checkpoints->save(look));
    b.manager->setMaxDownloadPages(1);
    const auto pass = [&] { return run(b.checkpoints->get(QStringLiteral("S1"), QStringLiteral("homeworks"))).value(); };

    run(b.manager->downloadLatest(true, QStringLiteral("S1")));
    EXPECT_EQ(pass().cursor.value_or(QString()), QStringLiteral("h200"));
    EXPECT_TRUE(pass().wholePassSince.has_value());
    // Nothing goes before the pass has read everything.
    EXPECT_TRUE(holds(b, LocalEntityType::homework, "h100"));
    EXPECT_TRUE(holds(b, LocalEntityType::homework, "h300"));

    // Between the runs, behind the pass's position: a record deleted (its mark kept), one written, one changed on
    // another desk, and one this desk wrote and uploaded; ahead of it, a change of this desk not uploaded yet.
    ASSERT_TRUE(run(cloudStore->remove(QStringLiteral("homeworks/h050"))).has_value());
    putCloud(QStringLiteral("homeworks/h000a"),
             Json {{"schoolId", "S1"}, {"title", "Written later"}, {"updatedAt", platform::cloud::serverTimestamp()}});
    putCloud(QStringLiteral("homeworks/h020"),
             Json {{"schoolId", "S1"}, {"title", "Changed later"}, {"updatedAt", platform::cloud::serverTimestamp()}});
    write(b, LocalEntityType::homework, "homework", "INSERT", "h010x", "h010x", Json {{"title", "Uploaded here"}});
    run(b.manager->uploadPending());
    ASSERT_EQ(cloudDoc(QStringLiteral("homeworks/h010x"))["title"], "Uploaded here");
    ASSERT_EQ(run(b.db->getById(LocalEntityType::homework, QStringLiteral("h010x")))->value("dirty", true), false);
    write(b, LocalEntityType::homework, "homework", "INSERT", "h400x", "h400x", Json {{"title", "Not sent"}});

    // Each run reads the pages not read yet: the second one the next page, the third the last one.
    run(b.manager->downloadLatest(true, QStringLiteral("S1")));
    EXPECT_EQ(pass().cursor.value_or(QString()), QStringLiteral("h401"));
    EXPECT_TRUE(holds(b, LocalEntityType::homework, "h300"));
    run(b.manager->downloadLatest(true, QStringLiteral("S1")));
    EXPECT_FALSE(pass().wholePassSince.has_value());
    EXPECT_TRUE(pass().completed);
    for (const char *gone : {"h100", "h300", "h050"}) {
        EXPECT_FALSE(holds(b, LocalEntityType::homework, gone)) << gone;
    }
    for (const char *kept : {"h000", "h000a", "h010x", "h199", "h200", "h400x", "h449"}) {
        EXPECT_TRUE(holds(b, LocalEntityType::homework, kept)) << kept;
    }
    EXPECT_EQ(run(b.db->getById(LocalEntityType::homework, QStringLiteral("h020")))->value("payload", Json())["title"],
              "Changed later");
    EXPECT_EQ(b.db->count(LocalEntityType::homework), 450 - 3 + 3);
    // The look at the marks is current: the next runs read by time what changed.
    const auto looked = run(b.checkpoints->get(QStringLiteral("S1"), marks));
    ASSERT_TRUE(looked.has_value());
    EXPECT_GT(looked->updatedAt.instant.toMicros(), 0);
    putCloud(QStringLiteral("homeworks/h001a"),
             Json {{"schoolId", "S1"}, {"title", "Written after"}, {"updatedAt", platform::cloud::serverTimestamp()}});
    run(b.manager->downloadLatest(true, QStringLiteral("S1")));
    EXPECT_TRUE(holds(b, LocalEntityType::homework, "h001a"));
    EXPECT_FALSE(pass().wholePassSince.has_value());
    EXPECT_TRUE(pass().completed);
}

// A whole pass that a run cannot finish, left unfinished for longer than the back end keeps deletion marks: a
// record deleted after the pass read its row has a mark only until the purge, so the pass begins again and its
// end lets that row go.
TEST_F(DeletionsAndVersionsTest, AWholePassSpanningTheMarksKeepWindowBeginsAgain)
{
    auto clock = std::make_shared<FakeClock>(QDateTime(QDate(2026, 1, 10), QTime(9, 0)));
    Clock::setInstance(clock);
    const auto docId = [](int i) { return QStringLiteral("h%1").arg(i, 3, 10, QLatin1Char('0')); };
    platform::WriteBatch batch;
    for (int i = 0; i < 450; ++i) {
        batch.set(QStringLiteral("homeworks/") + docId(i),
                  Json {{"schoolId", "S1"}, {"title", "Homework " + std::to_string(i)},
                        {"updatedAt", platform::cloud::serverTimestamp()}});
    }
    ASSERT_TRUE(run(cloudStore->commit(batch)).has_value());
    sync(b);
    ASSERT_TRUE(holds(b, LocalEntityType::homework, "h050"));
    const QString marks = QStringLiteral("homeworks__deletions");
    SyncCheckpoint look = SyncCheckpoint::fresh(marks, QStringLiteral("S1")).copyWith(true);
    look.updatedAt = database::DateTimeValue {Timestamp::fromMicros(0), true};
    run(b.checkpoints->save(look));
    b.manager->setMaxDownloadPages(1);
    const auto pass = [&] { return run(b.checkpoints->get(QStringLiteral("S1"), QStringLiteral("homeworks"))).value(); };
    run(b.manager->downloadLatest(true, QStringLiteral("S1")));
    ASSERT_TRUE(pass().wholePassSince.has_value());
    ASSERT_FALSE(pass().completed);

    // Behind the pass's position h050 is deleted; the desk stays away until its mark is purged.
    ASSERT_TRUE(run(cloudStore->remove(QStringLiteral("homeworks/h050"))).has_value());
    clock->advanceSeconds(qint64(platform::documentpath::kDeletionMarksKeptDays + 1) * 86400);
    const auto purged = run(platform::purgeDeletionMarks(cloudStore, {marks}, platform::deletionMarksKeptSince()));
    ASSERT_TRUE(purged.has_value());
    ASSERT_EQ(purged->removed, 1);

    for (int runs = 0; runs < 8 && !pass().completed; ++runs) {
        run(b.manager->downloadLatest(true, QStringLiteral("S1")));
    }
    ASSERT_TRUE(pass().completed);
    EXPECT_FALSE(pass().wholePassSince.has_value());
    EXPECT_FALSE(holds(b, LocalEntityType::homework, "h050"));
    for (const char *kept : {"h000", "h049", "h051", "h449"}) {
        EXPECT_TRUE(holds(b, LocalEntityType::homework, kept)) << kept;
    }
    EXPECT_EQ(b.db->count(LocalEntityType::homework), 449);
}

// A back end that lets something happen after it answered a query: the first query `when` accepts runs `then`
// before its answer is given.
class AfterQuery : public platform::FaultyDocumentStore
{
public:
    using FaultyDocumentStore::FaultyDocumentStore;

    std::function<bool(const platform::Query &)> when;
    std::function<QCoro::Task<>()> then;

    QCoro::Task<platform::PlatformResult<platform::QuerySnapshot>> runQuery(platform::Query query) override
    {
        const bool hooked = then && when && when(query);
        auto answer = co_await FaultyDocumentStore::runQuery(query);
        if (hooked && then) {
            auto step = std::exchange(then, {});
            co_await step();
        }
        co_return answer;
    }
};

// A whole pass lets go of the rows it did not read, but not of rows written after its last read: one this desk
// uploaded meanwhile and one written online both stay, while a record deleted before marks existed goes.
TEST_F(DeletionsAndVersionsTest, AWholePassKeepsRowsWrittenAfterItsLastRead)
{
    auto second = backend->openAnotherConnection();
    ASSERT_TRUE(second.has_value());
    auto hooked = std::make_shared<AfterQuery>(std::make_shared<platform::EmbeddedDocumentStore>(*second));
    b = test::SyncStack::create(hooked, QStringLiteral("device-B"));
    write(a, LocalEntityType::homework, "homework", "INSERT", "h1", "h1", Json {{"title", "Fractions"}});
    write(a, LocalEntityType::homework, "homework", "INSERT", "h2", "h2", Json {{"title", "Decimals"}});
    sync(a);
    sync(b);
    ASSERT_TRUE(holds(b, LocalEntityType::homework, "h2"));
    ASSERT_TRUE(run(cloudStore->remove(QStringLiteral("homeworks/h2"))).has_value());
    ASSERT_TRUE(run(cloudStore->remove(QStringLiteral("homeworks__deletions/h2"))).has_value());
    // The desk's look at the marks dates long ago: its next run reads the homework whole.
    SyncCheckpoint look = SyncCheckpoint::fresh(QStringLiteral("homeworks__deletions"), QStringLiteral("S1")).copyWith(true);
    look.updatedAt = database::DateTimeValue {Timestamp::fromMicros(0), true};
    run(b.checkpoints->save(look));

    // After the pass's read by time, its last one: an upload from this desk and a write made online.
    bool wrote = false;
    hooked->when = [](const platform::Query &query) {
        return query.collectionPath() == QLatin1String("homeworks") && !query.orders().empty()
            && query.orders().front().field == QLatin1String("updatedAt") && query.limitCount().value_or(0) > 1;
    };
    const auto queueH3 = [&] {
        write(b, LocalEntityType::homework, "homework", "INSERT", "h3", "h3", Json {{"title", "Uploaded here"}});
    };
    const auto writeH4Online = [&] {
        putCloud(QStringLiteral("homeworks/h4"), Json {{"schoolId", "S1"}, {"title", "Written online"},
                                                       {"updatedAt", platform::cloud::serverTimestamp()}});
        return b.db->put(LocalEntityType::homework, Json {{"id", "h4"}, {"schoolId", "S1"}, {"dirty", false},
                                                          {"payload", Json {{"id", "h4"}, {"title", "Written online"}}}});
    };
    hooked->then = [&]() -> QCoro::Task<> {
        queueH3();
        co_await b.manager->uploadPending();
        co_await writeH4Online();
        wrote = true;
    };
    run(b.manager->downloadLatest(true, QStringLiteral("S1")));
    ASSERT_TRUE(wrote);
    ASSERT_EQ(cloudDoc(QStringLiteral("homeworks/h3"))["title"], "Uploaded here");
    const auto pass = run(b.checkpoints->get(QStringLiteral("S1"), QStringLiteral("homeworks")));
    ASSERT_TRUE(pass.has_value());
    EXPECT_TRUE(pass->completed);
    EXPECT_FALSE(pass->wholePassSince.has_value());
    EXPECT_FALSE(holds(b, LocalEntityType::homework, "h2"));
    for (const char *kept : {"h1", "h3", "h4"}) {
        EXPECT_TRUE(holds(b, LocalEntityType::homework, kept)) << kept;
    }
}

// A back end that lets something happen between an upload's read of one document and its write: after the
// first read of `path`, `between` runs before the read is answered.
class HeldAfterRead : public platform::FaultyDocumentStore
{
public:
    HeldAfterRead(std::shared_ptr<platform::DocumentStore> inner, QString path)
        : FaultyDocumentStore(std::move(inner))
        , m_path(std::move(path))
    {
    }

    std::function<QCoro::Task<>()> between;

    QCoro::Task<platform::PlatformResult<platform::DocumentSnapshot>> get(QString documentPath) override
    {
        auto answer = co_await FaultyDocumentStore::get(documentPath);
        if (documentPath == m_path && between) {
            auto step = std::exchange(between, {});
            co_await step();
        }
        co_return answer;
    }

private:
    QString m_path;
};

// Two desks change a record from the same version; B's change goes up while A's upload is between its read
// of the record and its write. A's write then meets B's version: the entity's policy weighs the two and the
// conflict is logged, as when B's change had gone up before A read.
TEST_F(DeletionsAndVersionsTest, AChangeUploadedBetweenAnotherDesksReadAndWriteIsWeighedNotOverwritten)
{
    auto clock = std::make_shared<FakeClock>(QDateTime(QDate(2026, 12, 1), QTime(10, 0)));
    Clock::setInstance(clock);
    auto held = std::make_shared<HeldAfterRead>(cloudStore, QStringLiteral("attendance/att1"));
    a = test::SyncStack::create(held, QStringLiteral("device-A"));
    bothChangeAMarkFromOneVersion(*clock);
    bool bWentUp = false;
    held->between = [&]() -> QCoro::Task<> {
        co_await b.manager->uploadPending();
        bWentUp = true;
    };
    run(a.manager->uploadPending());
    ASSERT_TRUE(bWentUp);
    EXPECT_TRUE(conflicts(b).empty());

    // B's change went up after A's was made: the newest time stamp decides, and B's copy is stamped later.
    const auto logged = conflicts(a);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].message.startsWith(QStringLiteral("winner=remote"))) << logged[0].message.toStdString();
    EXPECT_EQ(cloudDoc(QStringLiteral("attendance/att1"))["status"], "late");
    EXPECT_EQ(run(a.queue->count()), 0);
    EXPECT_EQ(run(b.queue->count()), 0);
    const auto row = run(a.db->getById(LocalEntityType::attendance, QStringLiteral("att1")));
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ((*row)["status"], "late");
}

// A record deleted on the back end whose mark is gone (purged after the keep window, or deleted before marks
// were kept), edited on a desk whose last look at the marks is older than the window: the edit is a logged
// conflict and does not make the record again. A record made on that desk and never uploaded still goes up.
TEST_F(DeletionsAndVersionsTest, AnEditOfARecordGoneWithoutItsMarkDoesNotBringItBack)
{
    struct Case
    {
        const char *name;
        // The desk's edit is queued by the version before marks (no base version), and the desk is of that
        // version (its looks at marks are dated long ago by the upgrade); else the desk is away longer than
        // marks are kept.
        bool earlierVersion;
    };
    for (const Case &c : {Case {"away longer than marks are kept", false}, Case {"queued before the upgrade", true}}) {
        SCOPED_TRACE(c.name);
        auto clock = std::make_shared<FakeClock>(QDateTime(QDate(2026, 1, 10), QTime(9, 0)));
        Clock::setInstance(clock);
        a = test::SyncStack::create(cloudStore, QStringLiteral("device-A"));
        b = test::SyncStack::create(cloudStore, QStringLiteral("device-B"));
        write(a, LocalEntityType::homework, "homework", "INSERT", "h1", "h1", Json {{"title", "Fractions"}});
        sync(a);
        sync(b);
        ASSERT_TRUE(holds(b, LocalEntityType::homework, "h1"));

        if (c.earlierVersion) {
            database::LocalQuery all;
            all.limit = std::numeric_limits<int>::max();
            for (const Json &row : b.db->store().queryNow(LocalEntityType::syncMeta, all)) {
                const QString id = QString::fromStdString(row.value("id", std::string()));
                if (id.startsWith(QStringLiteral("checkpoint_"))
                    && id.endsWith(QLatin1String(platform::documentpath::kDeletionMarksSuffix))) {
                    run(b.db->hardDelete(LocalEntityType::syncMeta, id));
                }
            }
            run(hybrid::LocalStoreUpgrades::run(b.db));
        } else {
            clock->advanceSeconds(qint64(platform::documentpath::kDeletionMarksKeptDays + 1) * 86400);
        }
        write(b, LocalEntityType::homework, "homework", "UPDATE", "h1", "h1", Json {{"title", "Fractions, part 2"}});
        if (c.earlierVersion) {
            const auto queued = run(b.queue->allItems());
            ASSERT_EQ(queued.size(), 1u);
            auto stored = run(b.db->getById(LocalEntityType::syncQueue, queued[0].id));
            ASSERT_TRUE(stored.has_value());
            (*stored)["baseRevision"] = nullptr;
            run(b.db->put(LocalEntityType::syncQueue, *stored));
        }
        // A record B makes meanwhile and has never uploaded (queued as an update, as attendance is).
        write(b, LocalEntityType::homework, "homework", "UPDATE", "h2", "h2", Json {{"title", "New here"}});
        remove(a, LocalEntityType::homework, "homework", "h1", "h1");
        sync(a);
        ASSERT_TRUE(run(cloudStore->remove(QStringLiteral("homeworks__deletions/h1"))).has_value());

        run(b.manager->uploadPending());
        EXPECT_TRUE(cloudDoc(QStringLiteral("homeworks/h1")).is_null());
        EXPECT_EQ(cloudDoc(QStringLiteral("homeworks/h2"))["title"], "New here");
        EXPECT_EQ(run(b.queue->count()), 0);
        EXPECT_FALSE(holds(b, LocalEntityType::homework, "h1"));
        const auto logged = conflicts(b);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].entityId.value_or(QString()), QStringLiteral("h1"));
        EXPECT_EQ(logged[0].level, SyncLogLevel::warning);
        EXPECT_EQ(logged[0].details["lostChange"]["title"], "Fractions, part 2");
        ASSERT_TRUE(run(cloudStore->remove(QStringLiteral("homeworks/h2"))).has_value());
        ASSERT_TRUE(run(cloudStore->remove(QStringLiteral("homeworks__deletions/h2"))).has_value());
    }
}

// A copy that names no version (the back end's document was restored, or written by another writer) is still a
// copy the back end held: a desk away longer than marks are kept, editing it after it was deleted without a mark,
// does not bring it back, while a record it makes meanwhile still goes up.
TEST_F(DeletionsAndVersionsTest, AnEditOfACopyThatNamesNoVersionDoesNotBringItsRecordBack)
{
    auto clock = std::make_shared<FakeClock>(QDateTime(QDate(2026, 1, 10), QTime(9, 0)));
    Clock::setInstance(clock);
    a = test::SyncStack::create(cloudStore, QStringLiteral("device-A"));
    b = test::SyncStack::create(cloudStore, QStringLiteral("device-B"));
    write(a, LocalEntityType::homework, "homework", "INSERT", "h1", "h1", Json {{"title", "Fractions"}});
    sync(a);
    // Restored: the document as it was, without the version an upload names (the restore's writer gives it one
    // the desks never held).
    Json restored = cloudDoc(QStringLiteral("homeworks/h1"));
    restored.erase("syncRevision");
    platform::WriteBatch restore;
    restore.replace(QStringLiteral("homeworks/h1"), restored, QStringLiteral("restore"));
    ASSERT_TRUE(run(cloudStore->commit(std::move(restore))).has_value());
    sync(b);
    ASSERT_TRUE(holds(b, LocalEntityType::homework, "h1"));

    clock->advanceSeconds(qint64(platform::documentpath::kDeletionMarksKeptDays + 1) * 86400);
    write(b, LocalEntityType::homework, "homework", "UPDATE", "h1", "h1", Json {{"title", "Fractions, part 2"}});
    write(b, LocalEntityType::homework, "homework", "UPDATE", "h2", "h2", Json {{"title", "New here"}});
    remove(a, LocalEntityType::homework, "homework", "h1", "h1");
    sync(a);
    ASSERT_TRUE(run(cloudStore->remove(QStringLiteral("homeworks__deletions/h1"))).has_value());

    run(b.manager->uploadPending());
    EXPECT_TRUE(cloudDoc(QStringLiteral("homeworks/h1")).is_null());
    EXPECT_EQ(cloudDoc(QStringLiteral("homeworks/h2"))["title"], "New here");
    EXPECT_EQ(run(b.queue->count()), 0);
    EXPECT_FALSE(holds(b, LocalEntityType::homework, "h1"));
    const auto logged = conflicts(b);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].details["lostChange"]["title"], "Fractions, part 2");
}

// A change queued whole by the earlier version of the program (no fields and base values) still goes up over the
// back end's copy, and the back-end values it replaces are kept in the sync log with its own.
TEST_F(DeletionsAndVersionsTest, AWholeRecordQueuedByTheEarlierVersionKeepsWhatItReplacesInTheLog)
{
    write(a, LocalEntityType::student, "student", "INSERT", "st1", "st1", Json {{"name", "Asha"}, {"mobile", "9800000001"}});
    sync(a);
    sync(b);
    write(a, LocalEntityType::student, "student", "UPDATE", "st1", "st1", Json {{"name", "Asha"}, {"mobile", "9800000002"}});
    sync(a);
    const QString id = b.enqueue("student", "UPDATE", "st1", Json {{"name", "Asha K"}, {"mobile", "9800000001"}}, "S1");
    auto stored = run(b.db->getById(LocalEntityType::syncQueue, id));
    ASSERT_TRUE(stored.has_value());
    (*stored)["baseRevision"] = nullptr;
    (*stored).erase("baseValues");
    run(b.db->put(LocalEntityType::syncQueue, *stored));
    run(b.manager->uploadPending());
    EXPECT_EQ(cloudDoc(QStringLiteral("students/st1"))["name"], "Asha K");
    EXPECT_EQ(run(b.queue->count()), 0);
    const auto logged = conflicts(b);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].details.value("overwritten", Json()),
              Json::array({Json {{"field", "name"}, {"here", "Asha K"}, {"elsewhere", "Asha"}},
                           Json {{"field", "mobile"}, {"here", "9800000001"}, {"elsewhere", "9800000002"}}}));
}

} // namespace
