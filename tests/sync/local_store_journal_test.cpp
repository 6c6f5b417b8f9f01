// The journal of the file-backed store: replay after a clean close and after a kill, torn and damaged
// records, compaction while writes go on, and a restart between every step.
#include "local_store_fixture.h"

#include <QDirIterator>
#include <QFileInfo>

#include <functional>
#include <map>

using namespace veltra;
using namespace veltra::database;
using veltra::test::run;

namespace {

const QDateTime kJournalNine(QDate(2025, 4, 1), QTime(9, 30));

// Every write of these stores goes to the journal; compaction only when a test asks for it.
LocalStoreJournalPolicy journalOnly(qint64 compactionMinBytes = qint64(1) << 40)
{
    LocalStoreJournalPolicy policy;
    policy.rewriteUpToRows = 0;
    policy.compactionMinBytes = compactionMinBytes;
    return policy;
}

std::shared_ptr<LocalDatabase> openJournalled(const QString &home,
                                              LocalStoreJournalPolicy policy = journalOnly())
{
    auto db = LocalDatabase::createForTest(std::make_unique<LocalDatabaseIo>(home, policy));
    run(db->initialize());
    return db;
}

LocalDatabaseIo &journalStore(LocalDatabase &db)
{
    return static_cast<LocalDatabaseIo &>(db.store());
}

QString journalFile(const QString &home, const char *member = "student")
{
    return test::tableFile(home, QString::fromLatin1(member)) + QStringLiteral(".journal");
}

// What a process killed now would leave: a copy of the files as they are (every finished write is in the
// page cache, so a kill -9 loses none of it).
QString copyAsIfKilled(const QString &home, const QString &into)
{
    const QString from = QDir(home).filePath(QStringLiteral("local_store/v1"));
    const QString to = QDir(into).filePath(QStringLiteral("local_store/v1"));
    QDir().mkpath(to);
    for (const QString &name : QDir(from).entryList(QDir::Files)) {
        QFile::remove(QDir(to).filePath(name));
        EXPECT_TRUE(QFile::copy(QDir(from).filePath(name), QDir(to).filePath(name)));
    }
    return into;
}

// The rows of a table by id, soft-deleted ones included.
std::map<std::string, Json> journalRowsOf(LocalDatabase &db, LocalEntityType type,
                                          const std::vector<std::string> &ids)
{
    std::map<std::string, Json> rows;
    for (const auto &id : ids) {
        if (auto row = db.store().rowNow(type, QString::fromStdString(id))) {
            rows[id] = *row;
        }
    }
    return rows;
}

std::vector<std::string> journalIds(int n)
{
    std::vector<std::string> ids;
    for (int i = 0; i < n; ++i) {
        ids.push_back("s" + std::to_string(i));
    }
    return ids;
}

Json journalStudentRow(int i, int round = 0)
{
    return Json {{"id", "s" + std::to_string(i)},
                 {"schoolId", "S1"},
                 {"name", "Student " + std::to_string(i)},
                 {"round", round},
                 {"payload", {{"name", "Student " + std::to_string(i)}}}};
}

std::vector<Json> journalStudentRows(int from, int n, int round = 0)
{
    std::vector<Json> rows;
    for (int i = from; i < from + n; ++i) {
        rows.push_back(journalStudentRow(i, round));
    }
    return rows;
}

class LocalStoreLines
{
public:
    LocalStoreLines()
    {
        lines().clear();
        m_previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &text) { lines() << text; });
    }
    ~LocalStoreLines() { qInstallMessageHandler(m_previous); }
    static QStringList &lines()
    {
        static QStringList logged;
        return logged;
    }

private:
    QtMessageHandler m_previous = nullptr;
};

class LocalStoreJournalTest : public ::testing::Test
{
protected:
    QTemporaryDir home;
    QTemporaryDir killed;
    test::FakeClockScope clock {kJournalNine};

    // A few writes of every kind, all finished.
    void writeSome(LocalDatabase &db)
    {
        run(db.putAll(LocalEntityType::student, journalStudentRows(0, 40)));
        run(db.put(LocalEntityType::student, Json {{"id", "s3"}, {"name", "Changed"}}));
        run(db.softDelete(LocalEntityType::student, QStringLiteral("s4")));
        run(db.markClean(LocalEntityType::student, QStringLiteral("s5")));
        run(db.hardDelete(LocalEntityType::student, QStringLiteral("s6")));
        run(db.put(LocalEntityType::student, journalStudentRow(6, 1))); // back, at the end
    }
};

TEST_F(LocalStoreJournalTest, ReplayAfterACleanCloseAndAfterAKill)
{
    const auto ids = journalIds(40);
    auto db = openJournalled(home.path());
    writeSome(*db);
    const auto expected = journalRowsOf(*db, LocalEntityType::student, ids);
    EXPECT_EQ(expected.at("s3")["name"], "Changed");
    EXPECT_FALSE(QFileInfo::exists(test::tableFile(home.path(), QStringLiteral("student"))));
    EXPECT_GT(QFileInfo(journalFile(home.path())).size(), 0);
    EXPECT_EQ(journalStore(*db).journalBytes(LocalEntityType::student),
              QFileInfo(journalFile(home.path())).size());

    // After a kill: the table is rebuilt from the journal alone, in table order.
    {
        auto reopened = openJournalled(copyAsIfKilled(home.path(), killed.path()));
        EXPECT_EQ(journalRowsOf(*reopened, LocalEntityType::student, ids), expected);
        const auto all = reopened->store().queryNow(LocalEntityType::student, LocalQuery {});
        EXPECT_EQ(all.size(), 39u);
        EXPECT_EQ(reopened->count(LocalEntityType::student), 39);
    }

    // A clean close folds the journal into the table file, which is then complete on its own.
    db.reset();
    EXPECT_FALSE(QFileInfo::exists(journalFile(home.path())));
    const Json onDisk
        = Json::parse(test::readAll(test::tableFile(home.path(), QStringLiteral("student"))).toStdString());
    // The rows, and first the number of the last journal record they hold (not a row: not an object).
    ASSERT_EQ(onDisk.size(), 41u);
    EXPECT_EQ(onDisk.begin().key(), "#journal");
    EXPECT_TRUE(onDisk.begin().value().is_number_unsigned());
    EXPECT_EQ((--onDisk.end()).key(), "s6");
    auto reopened = openJournalled(home.path());
    EXPECT_EQ(journalRowsOf(*reopened, LocalEntityType::student, ids), expected);
}

TEST_F(LocalStoreJournalTest, TornLastRecordIsDroppedAndTheJournalGoesOn)
{
    const auto ids = journalIds(40);
    auto db = openJournalled(home.path());
    writeSome(*db);
    const auto expected = journalRowsOf(*db, LocalEntityType::student, ids);
    copyAsIfKilled(home.path(), killed.path());
    db.reset();

    // A crash in the middle of an append: a header that promises more than follows, then a few bytes.
    const QString journal = journalFile(killed.path());
    const QByteArray intact = test::readAll(journal);
    const QByteArray torn[] = {QByteArray::fromHex("e803"), QByteArray::fromHex("e8030000"),
                               QByteArray::fromHex("e803000012345678") + "[[\"p\"", QByteArray(12, '\0')};
    for (const QByteArray &tail : torn) {
        QFile::remove(test::tableFile(killed.path(), QStringLiteral("student")));
        QFile f(journal);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(intact + tail);
        f.close();

        LocalStoreLines log;
        auto reopened = openJournalled(killed.path());
        EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(journalRowsOf(*reopened, LocalEntityType::student, ids), expected)
            << tail.toHex().toStdString();
        // The torn end is cut off, so the next record follows the last intact one.
        EXPECT_EQ(QFileInfo(journal).size(), intact.size());
        run(reopened->put(LocalEntityType::student, journalStudentRow(99)));
        QTemporaryDir copy;
        auto afterKill = openJournalled(copyAsIfKilled(killed.path(), copy.path()));
        EXPECT_TRUE(afterKill->store().rowNow(LocalEntityType::student, QStringLiteral("s99")));
        EXPECT_EQ(afterKill->count(LocalEntityType::student), 40);
    }
}

TEST_F(LocalStoreJournalTest, DamagedRecordEndsTheReplayAndTheJournalIsKeptAside)
{
    auto db = openJournalled(home.path());
    run(db->putAll(LocalEntityType::student, journalStudentRows(0, 10)));
    const qint64 firstRecord = journalStore(*db).journalBytes(LocalEntityType::student);
    run(db->put(LocalEntityType::student, Json {{"id", "s1"}, {"name", "Second record"}}));
    run(db->put(LocalEntityType::student, journalStudentRow(10)));
    copyAsIfKilled(home.path(), killed.path());
    db.reset();

    // A flipped bit inside the second record's body.
    const QString journal = journalFile(killed.path());
    QFile f(journal);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    bytes[firstRecord + 20] = char(bytes[firstRecord + 20] ^ 0x04);
    f.seek(0);
    f.write(bytes);
    f.close();

    LocalStoreLines log;
    {
        auto reopened = openJournalled(killed.path());
        ASSERT_EQ(log.lines().size(), 1);
        EXPECT_EQ(log.lines()[0],
                  QStringLiteral(
                      "LocalDatabaseIo load student failed: journal record at byte %1 fails its checksum")
                      .arg(firstRecord));
        // The records before it count, the ones from it on do not.
        EXPECT_EQ(reopened->count(LocalEntityType::student), 10);
        EXPECT_EQ(reopened->store().rowNow(LocalEntityType::student, QStringLiteral("s1"))->at("name"),
                  "Student 1");
        // Until the table is written, the damaged journal stays where it is.
        EXPECT_EQ(test::readAll(journal), bytes);
        run(reopened->put(LocalEntityType::student, journalStudentRow(20)));
        EXPECT_FALSE(QFileInfo::exists(journal));
    }
    const QStringList aside
        = QFileInfo(journal).dir().entryList({QStringLiteral("student.json.journal.corrupt-*")});
    ASSERT_EQ(aside, QStringList {QStringLiteral("student.json.journal.corrupt-20250401T093000000")});
    EXPECT_EQ(test::readAll(QFileInfo(journal).dir().filePath(aside[0])), bytes);
    auto again = openJournalled(killed.path());
    EXPECT_EQ(again->count(LocalEntityType::student), 11);
    EXPECT_EQ(log.lines().size(), 1);
}

TEST_F(LocalStoreJournalTest, CompactionWhileWritesGoOnLosesNothing)
{
    // A journal of more than a quarter of the table file (and 16 KiB) is folded into the file.
    auto db = openJournalled(home.path(), journalOnly(16 * 1024));
    run(db->putAll(LocalEntityType::student, journalStudentRows(0, 600)));
    run(db->flush());
    const qint64 tableBytes = QFileInfo(test::tableFile(home.path(), QStringLiteral("student"))).size();
    EXPECT_GT(tableBytes, 0) << "the first large journal was not folded in";

    int compactions = 0;
    qint64 previous = journalStore(*db).journalBytes(LocalEntityType::student);
    for (int round = 1; round <= 30; ++round) {
        // A burst that is not awaited, then one that is: every finished write must survive a kill.
        for (int i = 0; i < 40; ++i) {
            db->put(LocalEntityType::student, journalStudentRow((round * 53 + i * 7) % 600, round));
        }
        run(db->put(LocalEntityType::student, journalStudentRow(600 + round, round)));
        const qint64 now = journalStore(*db).journalBytes(LocalEntityType::student);
        compactions += now < previous ? 1 : 0;
        previous = now;
        if (round % 10 == 0) {
            run(db->flush());
            QTemporaryDir copy;
            auto reopened = openJournalled(copyAsIfKilled(home.path(), copy.path()));
            EXPECT_EQ(journalRowsOf(*reopened, LocalEntityType::student, journalIds(631)),
                      journalRowsOf(*db, LocalEntityType::student, journalIds(631)))
                << "round " << round;
        }
    }
    EXPECT_GT(compactions, 0);
    const auto expected = journalRowsOf(*db, LocalEntityType::student, journalIds(631));
    db.reset();
    EXPECT_EQ(journalRowsOf(*openJournalled(home.path()), LocalEntityType::student, journalIds(631)),
              expected);
}

TEST_F(LocalStoreJournalTest, ARestartBetweenEveryStep)
{
    // Each step changes the store; after each, a killed copy and a closed-and-reopened store both hold
    // exactly what the running one holds.
    const std::vector<std::function<void(LocalDatabase &)>> steps {
        [](LocalDatabase &db) { run(db.putAll(LocalEntityType::student, journalStudentRows(0, 30))); },
        [](LocalDatabase &db) {
            run(db.put(LocalEntityType::student, Json {{"id", "s2"}, {"name", nullptr}}));
        },
        [](LocalDatabase &db) { run(db.softDelete(LocalEntityType::student, QStringLiteral("s7"))); },
        [](LocalDatabase &db) { run(db.markClean(LocalEntityType::student, QStringLiteral("s8"))); },
        [](LocalDatabase &db) { run(db.hardDelete(LocalEntityType::student, QStringLiteral("s9"))); },
        [](LocalDatabase &db) { run(db.putAll(LocalEntityType::student, journalStudentRows(25, 15, 2))); },
        [](LocalDatabase &db) {
            db.hardDelete(LocalEntityType::student, QStringLiteral("s10"));
            run(db.put(LocalEntityType::student, journalStudentRow(10, 3)));
        },
        [](LocalDatabase &db) { run(db.putAll(LocalEntityType::student, {})); },
    };
    const auto ids = journalIds(40);
    auto db = openJournalled(home.path(), journalOnly(2048));
    for (size_t i = 0; i < steps.size(); ++i) {
        steps[i](*db);
        run(db->flush());
        const auto expected = journalRowsOf(*db, LocalEntityType::student, ids);
        const auto order = db->store().queryNow(LocalEntityType::student, LocalQuery {});
        {
            QTemporaryDir copy;
            auto afterKill = openJournalled(copyAsIfKilled(home.path(), copy.path()));
            EXPECT_EQ(journalRowsOf(*afterKill, LocalEntityType::student, ids), expected)
                << "kill after step " << i;
        }
        db.reset();
        db = openJournalled(home.path(), journalOnly(2048));
        EXPECT_EQ(journalRowsOf(*db, LocalEntityType::student, ids), expected) << "restart after step " << i;
        EXPECT_EQ(db->store().queryNow(LocalEntityType::student, LocalQuery {}), order)
            << "order after step " << i;
    }
}

TEST_F(LocalStoreJournalTest, BurstsShareOneAppend)
{
    auto db = openJournalled(home.path());
    run(db->put(LocalEntityType::syncQueue, Json {{"id", "first"}}));
    const qint64 one = journalStore(*db).journalBytes(LocalEntityType::syncQueue);
    std::vector<QCoro::Task<>> writes;
    for (int i = 0; i < 500; ++i) {
        writes.push_back(db->put(LocalEntityType::syncQueue, Json {{"id", "q" + std::to_string(i)}}));
    }
    for (auto &write : writes) {
        run(std::move(write));
    }
    // One record holds the whole burst: one header, not 500.
    const QByteArray journal = test::readAll(journalFile(home.path(), "syncQueue"));
    EXPECT_EQ(journal.count("[\"p\","), 501);
    qint64 records = 0;
    for (qint64 at = 0; at + 8 <= journal.size(); ++records) {
        at += 8
            + qint64(quint32(uchar(journal[at])) | quint32(uchar(journal[at + 1])) << 8
                     | quint32(uchar(journal[at + 2])) << 16 | quint32(uchar(journal[at + 3])) << 24);
    }
    EXPECT_LE(records, 3);
    EXPECT_GT(journalStore(*db).journalBytes(LocalEntityType::syncQueue), one);
}

TEST_F(LocalStoreJournalTest, ATableGrownPageByPageIsWrittenAsItIsHeld)
{
    // Pages of new rows, as a download stores them (two at a time, not awaited one by one), with earlier
    // rows changed, replaced at the end and removed between the pages: every table file and journal written
    // on the way, by rewrites and compactions alike, holds the rows as the running store holds them.
    struct Case
    {
        const char *name;
        LocalStoreJournalPolicy policy;
    };
    LocalStoreJournalPolicy rewriteAlways;
    rewriteAlways.rewriteUpToRows = 1 << 30;
    const std::vector<Case> cases {
        {"as the program runs", LocalStoreJournalPolicy {}},
        {"journal with compactions", journalOnly(8 * 1024)},
        {"table file rewritten at every write", rewriteAlways},
    };
    for (const Case &c : cases) {
        QTemporaryDir folder;
        const auto ids = journalIds(1300);
        auto db = openJournalled(folder.path(), c.policy);
        for (int round = 0; round < 8; ++round) {
            auto first = db->putAll(LocalEntityType::student, journalStudentRows(round * 160, 80, round));
            auto second = db->putAll(LocalEntityType::student, journalStudentRows(round * 160 + 80, 80, round));
            if (round > 0) {
                for (int i = 0; i < 25; ++i) {
                    db->put(LocalEntityType::student, journalStudentRow((round * 37 + i * 11) % (round * 160), 100 + round));
                }
                db->hardDelete(LocalEntityType::student, QString::fromStdString("s" + std::to_string(round * 3)));
                db->hardDelete(LocalEntityType::student, QString::fromStdString("s" + std::to_string(round * 5 + 1)));
                run(db->put(LocalEntityType::student, journalStudentRow(round * 5 + 1, 200 + round)));
            }
            run(std::move(first));
            run(std::move(second));
            run(db->flush());
            if (round % 3 == 2) {
                QTemporaryDir copy;
                auto afterKill = openJournalled(copyAsIfKilled(folder.path(), copy.path()), c.policy);
                EXPECT_EQ(journalRowsOf(*afterKill, LocalEntityType::student, ids),
                          journalRowsOf(*db, LocalEntityType::student, ids))
                    << c.name << ", kill after round " << round;
                EXPECT_EQ(afterKill->store().queryNow(LocalEntityType::student, LocalQuery {}),
                          db->store().queryNow(LocalEntityType::student, LocalQuery {}))
                    << c.name << ", order after a kill in round " << round;
            }
        }
        const auto expected = journalRowsOf(*db, LocalEntityType::student, ids);
        const auto order = db->store().queryNow(LocalEntityType::student, LocalQuery {});
        EXPECT_EQ(expected.at("s36")["round"], 207) << c.name;
        EXPECT_EQ(expected.count("s21"), 0u) << c.name;
        db.reset();
        auto reopened = openJournalled(folder.path(), c.policy);
        EXPECT_EQ(journalRowsOf(*reopened, LocalEntityType::student, ids), expected) << c.name;
        EXPECT_EQ(reopened->store().queryNow(LocalEntityType::student, LocalQuery {}), order) << c.name;
    }
}

TEST_F(LocalStoreJournalTest, ASmallTableWrittenOftenAppendsToItsJournal)
{
    // A table of a few rows is rewritten whole by its first writes; written again and again (a checkpoint
    // per downloaded page), it appends instead, and loses nothing to a kill or a close.
    auto db = openJournalled(home.path(), LocalStoreJournalPolicy {});
    run(db->put(LocalEntityType::syncMeta, Json {{"id", "S1_students"}, {"page", 0}}));
    EXPECT_EQ(journalStore(*db).journalBytes(LocalEntityType::syncMeta), 0);
    for (int page = 1; page <= 20; ++page) {
        run(db->put(LocalEntityType::syncMeta, Json {{"id", "S1_students"}, {"page", page}}));
    }
    EXPECT_GT(journalStore(*db).journalBytes(LocalEntityType::syncMeta), 0);
    {
        auto afterKill = openJournalled(copyAsIfKilled(home.path(), killed.path()), LocalStoreJournalPolicy {});
        EXPECT_EQ(afterKill->store().rowNow(LocalEntityType::syncMeta, QStringLiteral("S1_students")).value()["page"], 20);
    }
    db.reset();
    EXPECT_FALSE(QFileInfo::exists(journalFile(home.path(), "syncMeta")));
    auto reopened = openJournalled(home.path(), LocalStoreJournalPolicy {});
    EXPECT_EQ(reopened->store().rowNow(LocalEntityType::syncMeta, QStringLiteral("S1_students")).value()["page"], 20);
}

} // namespace

namespace {

QCoro::Task<> journalFlagged(QCoro::Task<> write, bool *done)
{
    co_await std::move(write);
    *done = true;
}

// Saves a row, then, as a screen that opens a modal dialog after its save, turns the event loop while it asks
// for another write; answers whether that write was done while the loop turned.
QCoro::Task<bool> journalSaveThenTurnTheLoop(std::shared_ptr<LocalDatabase> db)
{
    co_await db->put(LocalEntityType::student, journalStudentRow(1));
    bool done = false;
    auto second = journalFlagged(db->put(LocalEntityType::student, journalStudentRow(2)), &done);
    const bool writtenMeanwhile = test::waitUntil([&done] { return done; }, 10000);
    co_await std::move(second);
    co_return writtenMeanwhile;
}

} // namespace

TEST_F(LocalStoreJournalTest, ACoroutineThatTurnsTheEventLoopAfterItsWriteDoesNotHoldTheWriter)
{
    auto db = openJournalled(home.path());
    EXPECT_TRUE(run(journalSaveThenTurnTheLoop(db)));
    EXPECT_TRUE(db->store().rowNow(LocalEntityType::student, QStringLiteral("s2")).has_value());
}
