// A busy journal has room of zeros ahead of its records and takes each record in place: appends leave the
// file's size alone, a crash in the middle of an append or bytes left from an earlier use of the room never
// bring back a change that is not there, and damage in the middle of the journal is still reported.
#include "local_store_fixture.h"

#include "core/database/detail/table_journal.h"

#include <QFileInfo>

#include <string>
#include <utility>
#include <vector>

using namespace veltra;
using namespace veltra::database;
using veltra::test::run;
namespace journal = veltra::database::detail::journal;

namespace {

constexpr qint64 kRoom = 4096;

// Every write of these stores goes to the journal, which has room from its first append on.
LocalStoreJournalPolicy roomPolicy(qint64 compactionMinBytes = qint64(1) << 40)
{
    LocalStoreJournalPolicy policy;
    policy.rewriteUpToRows = 0;
    policy.compactionMinBytes = compactionMinBytes;
    policy.roomAfterAppends = 0;
    policy.roomBytes = kRoom;
    return policy;
}

std::shared_ptr<LocalDatabase> roomOpen(const QString &home, LocalStoreJournalPolicy policy = roomPolicy())
{
    return test::openStore(home, policy);
}

QString roomJournal(const QString &home)
{
    return test::tableFile(home, QStringLiteral("student")) + QStringLiteral(".journal");
}

using RoomRows = test::NumberedRows;

// A record numbered `sequence` that puts {id, n}.
QByteArray roomRecord(int sequence, const char *id, int n)
{
    return test::journalFrame(QStringLiteral(R"([%1,["p","%2",{"id":"%2","n":%3}]])")
                         .arg(sequence)
                         .arg(QString::fromLatin1(id))
                         .arg(n)
                         .toUtf8());
}

QByteArray roomFlipped(QByteArray record)
{
    record[12] = char(record[12] ^ 0x04);
    return record;
}

// Fills the journal up to the end of its room with zeros.
QByteArray roomWithZeros(const QByteArray &records)
{
    return records + QByteArray(kRoom - records.size(), '\0');
}

class LocalStoreRoomLines
{
public:
    LocalStoreRoomLines()
    {
        lines().clear();
        m_previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &text) { lines() << text; });
    }
    ~LocalStoreRoomLines() { qInstallMessageHandler(m_previous); }
    static QStringList &lines()
    {
        static QStringList logged;
        return logged;
    }

private:
    QtMessageHandler m_previous = nullptr;
};

TEST(LocalStoreRoom, AppendsWriteInPlaceAndAKilledCopyReloadsExactly)
{
    QTemporaryDir home;
    QTemporaryDir killed;
    auto db = roomOpen(home.path());
    run(db->put(LocalEntityType::student, Json {{"id", "a"}, {"n", 1}}));
    const QString path = roomJournal(home.path());
    EXPECT_EQ(QFileInfo(path).size(), kRoom);
    for (int i = 2; i <= 6; ++i) {
        run(db->put(LocalEntityType::student, Json {{"id", std::string(1, char('a' + i - 1))}, {"n", i}}));
    }
    run(db->hardDelete(LocalEntityType::student, QStringLiteral("b")));
    run(db->put(LocalEntityType::student, Json {{"id", "b"}, {"n", 22}}));
    // The records filled part of the room; the file did not grow.
    const qint64 records = static_cast<LocalDatabaseIo &>(db->store()).journalBytes(LocalEntityType::student);
    EXPECT_GT(records, 0);
    EXPECT_EQ(QFileInfo(path).size(), kRoom);
    EXPECT_EQ(test::readAll(path).mid(int(records)), QByteArray(int(kRoom - records), '\0'));

    const RoomRows expected {{"a", 1}, {"c", 3}, {"d", 4}, {"e", 5}, {"f", 6}, {"b", 22}};
    ASSERT_EQ(test::numberedRows(*db), expected);
    QDir().mkpath(QDir(killed.path()).filePath(QStringLiteral("local_store/v1")));
    ASSERT_TRUE(QFile::copy(path, roomJournal(killed.path())));
    {
        LocalStoreRoomLines log;
        auto reopened = roomOpen(killed.path());
        EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(test::numberedRows(*reopened), expected);
        // Loading cuts the room off; the next record follows the last one.
        EXPECT_EQ(QFileInfo(roomJournal(killed.path())).size(), records);
        run(reopened->put(LocalEntityType::student, Json {{"id", "g"}, {"n", 7}}));
    }
    auto expectedAfter = expected;
    expectedAfter.emplace_back("g", 7);
    EXPECT_EQ(test::numberedRows(*roomOpen(killed.path())), expectedAfter);
}

TEST(LocalStoreRoom, CrashImagesOfAJournalWithRoom)
{
    const QByteArray r1 = roomRecord(1, "a", 1);
    const QByteArray r2 = roomRecord(2, "b", 2);
    const QByteArray r3 = roomRecord(3, "c", 3);
    // A table file that holds the records up to 5, and records left in the room from before it was written.
    const QByteArray heldFile = R"({"#journal":5,"a":{"id":"a","n":1},"b":{"id":"b","n":2}})";
    const QByteArray r6 = roomRecord(6, "c", 6);
    const QByteArray stale = roomRecord(3, "b", 3) + roomRecord(4, "d", 4) + roomRecord(5, "a", 5);
    const struct
    {
        const char *name;
        QByteArray table; // empty: no table file
        QByteArray journal;
        RoomRows rows;
        int intactBytes; // the journal's size after loading; -1: left as it is (damage)
        int logLines;
    } cases[] = {
        {"the room after the last record", {}, roomWithZeros(r1 + r2), {{"a", 1}, {"b", 2}}, int((r1 + r2).size()), 0},
        {"a record cut short after its header", {}, roomWithZeros(r1 + r2 + r3.left(8)), {{"a", 1}, {"b", 2}},
         int((r1 + r2).size()), 0},
        {"a record cut short in its body", {}, roomWithZeros(r1 + r2 + r3.left(20)), {{"a", 1}, {"b", 2}},
         int((r1 + r2).size()), 0},
        {"the last record failing its checksum before the room", {}, roomWithZeros(r1 + r2 + roomFlipped(r3)),
         {{"a", 1}, {"b", 2}}, int((r1 + r2).size()), 0},
        {"a damaged record with a record after it", {}, roomWithZeros(r1 + roomFlipped(r2) + r3), {{"a", 1}}, -1, 1},
        {"stale records behind the zeroed start", heldFile, roomWithZeros(QByteArray(8, '\0') + stale),
         {{"a", 1}, {"b", 2}}, 0, 0},
        {"stale records behind a new record", heldFile, roomWithZeros(r6 + stale), {{"a", 1}, {"b", 2}, {"c", 6}},
         int(r6.size()), 0},
        {"a new record cut short over stale records", heldFile, roomWithZeros(r6.left(20) + stale.mid(20)),
         {{"a", 1}, {"b", 2}}, 0, 0},
        {"stale records behind a new record, the table file unreadable", "{\"a\":", roomWithZeros(r6 + stale),
         {{"c", 6}}, int(r6.size()), 1},
        {"an unnumbered record after numbered ones", {},
         roomWithZeros(r1 + r2 + test::journalFrame(R"([["p","x",{"id":"x","n":9}]])")), {{"a", 1}, {"b", 2}},
         int((r1 + r2).size()), 0},
    };
    for (const auto &c : cases) {
        QTemporaryDir home;
        if (!c.table.isEmpty()) {
            test::writeWholeFile(test::tableFile(home.path(), QStringLiteral("student")), c.table);
        }
        test::writeWholeFile(roomJournal(home.path()), c.journal);
        LocalStoreRoomLines log;
        auto db = roomOpen(home.path());
        EXPECT_EQ(test::numberedRows(*db), c.rows) << c.name;
        EXPECT_EQ(log.lines().size(), c.logLines) << c.name << ": " << log.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(QFileInfo(roomJournal(home.path())).size(), c.intactBytes < 0 ? c.journal.size() : c.intactBytes)
            << c.name;
        // Writing on and reloading keeps what was loaded, with the new row after it.
        run(db->put(LocalEntityType::student, Json {{"id", "z"}, {"n", 26}}));
        db.reset();
        auto expected = c.rows;
        expected.emplace_back("z", 26);
        EXPECT_EQ(test::numberedRows(*roomOpen(home.path())), expected) << c.name;
    }
}

TEST(LocalStoreRoom, ACompactionKeepsTheRoomAndTheNextRecordStartsIt)
{
    QTemporaryDir home;
    auto db = roomOpen(home.path(), roomPolicy(1024));
    // Small records, then one that takes the journal past its threshold: the compaction starts after the
    // last append, so that it folds in the whole journal.
    for (int i = 0; i < 6; ++i) {
        const size_t note = i < 5 ? 10 : 1000;
        run(db->put(LocalEntityType::student,
                    Json {{"id", "s" + std::to_string(i)}, {"n", i}, {"note", std::string(note, 'x')}}));
    }
    run(db->flush());
    auto &store = static_cast<LocalDatabaseIo &>(db->store());
    ASSERT_TRUE(QFileInfo::exists(test::tableFile(home.path(), QStringLiteral("student"))));
    // Folded into the table file: no records, and the room with the old records in it stays.
    ASSERT_EQ(store.journalBytes(LocalEntityType::student), 0);
    const QString path = roomJournal(home.path());
    EXPECT_EQ(QFileInfo(path).size(), kRoom);
    EXPECT_EQ(test::readAll(path).left(8), QByteArray(8, '\0'));

    // A kill now and a kill after the next record: what is left in the room never counts again.
    const auto copyKilled = [&](const QString &into) {
        const QString from = QDir(home.path()).filePath(QStringLiteral("local_store/v1"));
        const QString to = QDir(into).filePath(QStringLiteral("local_store/v1"));
        QDir().mkpath(to);
        for (const QString &name : QDir(from).entryList(QDir::Files)) {
            QFile::copy(QDir(from).filePath(name), QDir(to).filePath(name));
        }
        return into;
    };
    {
        QTemporaryDir killed;
        EXPECT_EQ(test::numberedRows(*roomOpen(copyKilled(killed.path()), roomPolicy(1024))), test::numberedRows(*db));
    }
    run(db->hardDelete(LocalEntityType::student, QStringLiteral("s1")));
    run(db->put(LocalEntityType::student, Json {{"id", "s1"}, {"n", 11}}));
    EXPECT_EQ(QFileInfo(path).size(), kRoom);
    const RoomRows expected {{"s0", 0}, {"s2", 2}, {"s3", 3}, {"s4", 4}, {"s5", 5}, {"s1", 11}};
    ASSERT_EQ(test::numberedRows(*db), expected);
    QTemporaryDir killed;
    EXPECT_EQ(test::numberedRows(*roomOpen(copyKilled(killed.path()), roomPolicy(1024))), expected);
}

TEST(LocalStoreRoom, AFailedAppendInPlaceIsUndoneOrMovesTheJournalAside)
{
    const struct
    {
        const char *name;
        bool cutBackFails;
    } cases[] = {{"the record's place is zeroed again", false}, {"zeroing fails too", true}};
    for (const auto &c : cases) {
        QTemporaryDir home;
        auto db = roomOpen(home.path());
        run(db->put(LocalEntityType::student, Json {{"id", "a"}, {"n", 1}}));
        const bool cutBackFails = c.cutBackFails;
        journal::setFaultHook([cutBackFails](journal::JournalFault fault) {
            return fault == journal::JournalFault::Write || cutBackFails;
        });
        const std::string error = test::errorOf(db->put(LocalEntityType::student, Json {{"id", "b"}, {"n", 2}}));
        journal::setFaultHook({});
        EXPECT_NE(error.find("Cannot append to"), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(test::errorOf(db->put(LocalEntityType::student, Json {{"id", "c"}, {"n", 3}})), "none") << c.name;
        const RoomRows expected {{"a", 1}, {"b", 2}, {"c", 3}};
        EXPECT_EQ(test::numberedRows(*db), expected) << c.name;
        QTemporaryDir killed;
        const QString from = QDir(home.path()).filePath(QStringLiteral("local_store/v1"));
        const QString to = QDir(killed.path()).filePath(QStringLiteral("local_store/v1"));
        QDir().mkpath(to);
        for (const QString &name : QDir(from).entryList(QDir::Files)) {
            QFile::copy(QDir(from).filePath(name), QDir(to).filePath(name));
        }
        LocalStoreRoomLines log;
        EXPECT_EQ(test::numberedRows(*roomOpen(killed.path())), expected) << c.name;
        EXPECT_TRUE(log.lines().isEmpty()) << c.name << ": " << log.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(QDir(to).entryList({QStringLiteral("student.json.journal.corrupt-*")}).size(), c.cutBackFails ? 1 : 0)
            << c.name;
    }
}

} // namespace

