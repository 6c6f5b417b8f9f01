/*
 * Pins down how the local database stamps, merges, queries and persists rows, with one JSON file
 * per entity type. Tests drive it through its asynchronous calls, wait with run(), and then
 * compare rows in memory with the text on disk. Fixture tests share a temporary folder and a fake
 * clock, which makes the stamps exact; the tests that must prepare files before the store opens,
 * or need another store, build their own. Closing a store and opening another on the same folder
 * stands for a program restart. The later tests damage files or make writes fail and check that
 * the other tables keep working.
 */
#include "core/database/local_database_memory.h"
#include "local_store_fixture.h"
#include "veltra/foundation/atomic_file.h"
#include "veltra/platform/cloud_values.h"

#include <QFileInfo>
#include <QThread>

using namespace veltra;
using namespace veltra::database;
using veltra::test::run;

namespace {

// Half past nine, with no zone given, so Qt takes it as local time. The expected stamps in the
// tests are this moment plus whatever the test advances the clock by.
const QDateTime kNine(QDate(2025, 4, 1), QTime(9, 30));

class LocalDatabaseTest : public ::testing::Test
{
protected:
    // The order of these three members matters: the store is opened in the folder and under the
    // fake clock, so both must exist first. Destruction runs backwards, so the store goes away
    // before its clock and folder.
    QTemporaryDir home;
    test::FakeClockScope clock {kNine};
    std::shared_ptr<LocalDatabase> db = test::openStore(home.path());

    QString file(const QString &member = QStringLiteral("student")) const
    {
        return test::tableFile(home.path(), member);
    }
    Json get(const char *id)
    {
        // For rows that must exist: value() throws on an empty result, which fails the test
        // instead of comparing against nothing. Soft-deleted rows are found too.
        return run(db->getById(LocalEntityType::student, QString::fromLatin1(id))).value();
    }
};

Json row(const char *id, const char *name, const char *school = "S1")
{
    // The name is stored twice, at the top level and in the payload, because a search looks in
    // both. A test that wants to tell the two apart overwrites one of them.
    return Json {{"id", id}, {"schoolId", school}, {"name", name}, {"payload", {{"name", name}}}};
}

TEST_F(LocalDatabaseTest, FirstPutStampsAndLaterPutsMerge)
{
    run(db->put(LocalEntityType::student, Json {{"id", "a"}, {"name", "Asha"}, {"classId", "c1"}}));
    Json first = get("a");
    EXPECT_EQ(first["createdAt"], "2025-04-01T09:30:00.000");
    EXPECT_EQ(first["updatedAt"], first["createdAt"]);
    EXPECT_EQ(first["syncStatus"], "pending");
    // A plain put leaves a new row pending but not dirty; softDelete, by contrast, sets dirty.
    EXPECT_EQ(first["dirty"], false);
    EXPECT_EQ(first["version"], 1);

    clock->advanceSeconds(60);
    // The second put carries only three fields. Those it leaves out stay as stored, while an
    // explicit null replaces the old value: classId becomes null instead of remaining "c1".
    run(db->put(LocalEntityType::student, Json {{"id", "a"}, {"name", "Asha K"}, {"classId", nullptr}}));
    Json second = get("a");
    EXPECT_EQ(second["createdAt"], "2025-04-01T09:30:00.000");
    // A minute has passed, but put fills in updatedAt only where it is missing or null, so the
    // first stamp survives the merge.
    EXPECT_EQ(second["updatedAt"], "2025-04-01T09:30:00.000");
    EXPECT_EQ(second["name"], "Asha K");
    EXPECT_TRUE(second["classId"].is_null());
    EXPECT_EQ(second["version"], 1);

    // A row that brings its own state keeps it; microseconds appear only when not zero.
    clock->advanceMicros(250);
    run(db->put(LocalEntityType::student, Json {{"id", "b"}, {"syncStatus", "synced"}, {"dirty", false}}));
    Json synced = get("b");
    EXPECT_EQ(synced["syncStatus"], "synced");
    // 09:30 plus the 60 seconds from before plus 250 microseconds. Whole milliseconds would print
    // three digits, as in the stamps above.
    EXPECT_EQ(synced["createdAt"], "2025-04-01T09:31:00.000250");
}

// A merge into a row that nothing else holds reuses the stored row instead of copying it: it must give
// what the copying merge gives a row that a reader holds, byte for byte, and never change what that
// reader sees; the files must hold the same.
TEST_F(LocalDatabaseTest, MergesIntoARowNothingElseHoldsAsIntoAHeldOne)
{
    // Gives both rows identical content in identical field order, apart from the id. The byte
    // comparison below depends on that.
    const auto stored = [](const char *id) {
        return Json {{"id", id},
                     {"schoolId", "S1"},
                     {"status", "pending"},
                     {"markedAt", nullptr},
                     {"deletedAt", nullptr},
                     {"payload", {{"name", "Asha"}, {"roll", 3}}}};
    };
    run(db->putAll(LocalEntityType::attendance, {stored("held"), stored("free")}));
    const Json stamp = platform::cloud::timestampValue(Timestamp(1700000000, 0));
    const std::vector<Json> merges {
        // Fields the row has: only these are normalised.
        Json {{"status", "inProgress"}, {"markedAt", stamp}},
        Json {{"payload", {{"name", "Asha K"}, {"at", stamp}}}, {"status", nullptr}},
        // A field the row lacks, and a stamp the store must set again.
        Json {{"remarks", "late"}, {"status", "done"}},
        Json {{"updatedAt", nullptr}, {"dirty", nullptr}},
        // A cloud value in place of a whole field, and a soft delete.
        Json {{"schoolId", stamp}, {"deletedAt", "2025-04-01T10:00:00.000"}},
    };
    // Takes the row by value, so the shared merge is left alone. Assigning to an id that already
    // exists keeps its place in the field order, so two rows can be compared as text after their
    // ids are made equal.
    const auto withId = [](Json row, const char *id) {
        row["id"] = id;
        return row;
    };
    // Each change goes to both rows, the held one while a reader holds it; the last one marks them clean.
    const auto changeBoth = [&](const Json &merge) {
        // Holding this pointer is what makes the row "held": the store may not alter a row in
        // place while someone else refers to it. Nothing refers to "free", so its merge may reuse
        // the stored row. The pointer is dropped when the lambda returns, and each change takes a
        // new one.
        const database::detail::RowPtr reading
            = db->store().storedRowNow(LocalEntityType::attendance, QStringLiteral("held"));
        // An ASSERT returns only from this lambda; the loop over the merges would go on.
        ASSERT_TRUE(reading);
        const std::string readBefore = reading->row.dump();
        for (const char *id : {"held", "free"}) {
            // A null merge stands for markClean, so that call goes through the same held-or-free
            // comparison as the puts.
            run(merge.is_null() ? db->markClean(LocalEntityType::attendance, QString::fromLatin1(id))
                                : db->put(LocalEntityType::attendance, withId(merge, id)));
        }
        // The reader's snapshot must still be the row as it was before the change, even though the
        // table has moved on.
        EXPECT_EQ(reading->row.dump(), readBefore) << merge.dump();
        const Json held = db->store().rowNow(LocalEntityType::attendance, QStringLiteral("held")).value();
        const Json free = db->store().rowNow(LocalEntityType::attendance, QStringLiteral("free")).value();
        EXPECT_EQ(withId(free, "held").dump(), held.dump()) << merge.dump();
    };
    // Moves the clock away from the creation time, so that a stamp set again during the merges can
    // be told from the original one: 09:31 against 09:30.
    clock->advanceSeconds(60);
    for (const Json &merge : merges) {
        changeBoth(merge);
    }
    changeBoth(Json());
    // Both rows are hidden because deletedAt is not null. Its value, 10:00, is still ahead of the
    // fake clock at 09:31, so presence decides and not the time. This is why the rows are read
    // with rowNow below.
    EXPECT_EQ(db->count(LocalEntityType::attendance), 0);
    const Json last = db->store().rowNow(LocalEntityType::attendance, QStringLiteral("free")).value();
    EXPECT_EQ(last["syncStatus"], "synced");
    // 1700000000 is 22:13:20 UTC on 14 November 2023; the stored text is 5 hours 30 minutes ahead
    // of that and carries no zone. The expectation holds only with that local offset.
    EXPECT_EQ(last["markedAt"], "2023-11-15T03:43:20.000");
    EXPECT_EQ(last["payload"]["at"], "2023-11-15T03:43:20.000");
    EXPECT_EQ(last["updatedAt"], "2025-04-01T09:31:00.000");

    db.reset();
    auto reopened = test::openStore(home.path());
    // Comparing whole dumps also proves that the file kept the field order and the converted cloud
    // values, not just the fields checked above.
    EXPECT_EQ(reopened->store().rowNow(LocalEntityType::attendance, QStringLiteral("free")).value().dump(),
              last.dump());
    EXPECT_EQ(reopened->count(LocalEntityType::attendance), 0);
}

TEST_F(LocalDatabaseTest, CloudTimeStampsAreStoredAsText)
{
    run(db->put(LocalEntityType::attendance,
                Json {{"id", "a"}, {"markedAt", platform::cloud::timestampValue(Timestamp(1700000000, 0))}}));
    EXPECT_EQ(run(db->getById(LocalEntityType::attendance, QStringLiteral("a")))->at("markedAt"),
              "2023-11-15T03:43:20.000");
}

TEST_F(LocalDatabaseTest, PutWithoutIdIsRefused)
{
    // Missing, empty and null ids are all refused with the same error, and no row is left behind.
    // A single put reports this to the caller, whereas putAll drops such rows silently.
    for (const Json &bad : {Json {{"name", "x"}}, Json {{"id", ""}}, Json {{"id", nullptr}}}) {
        const auto error = test::errorOf(db->put(LocalEntityType::student, bad));
        EXPECT_EQ(error, "Local entity requires id") << bad.dump();
    }
    EXPECT_EQ(db->count(LocalEntityType::student), 0);
}

TEST_F(LocalDatabaseTest, PutAllSkipsRowsWithoutIdAndAlwaysWrites)
{
    // An empty list still writes the table, so a file appears where there was none.
    run(db->putAll(LocalEntityType::teacher, {}));
    EXPECT_EQ(test::readAll(file(QStringLiteral("teacher"))), "{}");

    run(db->putAll(LocalEntityType::student, {row("a", "A"), Json {{"name", "no id"}}, row("b", "B")}));
    EXPECT_EQ(db->count(LocalEntityType::student), 2);
    const Json onDisk = Json::parse(test::readAll(file()).toStdString());
    ASSERT_EQ(onDisk.size(), 2u);
    // Rows keep the order in which they were put, so "a" has to be the first key in the file.
    EXPECT_EQ(onDisk.begin().key(), "a");
}

TEST(LocalDatabaseQuery, FiltersSearchesAndOrdersNewestFirst)
{
    // The file is written before the store opens because put would stamp every row with an
    // updatedAt, and this test needs chosen times and one row with none. The shared fixture opens
    // its store too early for that.
    QTemporaryDir home;
    QDir().mkpath(home.filePath(QStringLiteral("local_store/v1")));
    Json table = Json::object();
    table["old"] = row("old", "Ravi Kumar");
    table["old"]["updatedAt"] = "2024-01-01T00:00:00.000";
    // Found through its payload only.
    table["new"] = row("new", "Meena");
    table["new"]["updatedAt"] = "2025-01-01T00:00:00.000Z";
    table["new"]["payload"]["name"] = "Ravi's sister";
    table["other"] = row("other", "Ravi", "S2");
    table["other"]["updatedAt"] = "2025-02-01T00:00:00.000";
    // No updatedAt: sorts after every row that has one.
    table["none"] = row("none", "ravi");
    QFile f(test::tableFile(home.path(), QStringLiteral("student")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromStdString(table.dump()));
    // Closing flushes the buffered bytes; otherwise the store could open on a partly written
    // table.
    f.close();
    auto db = test::openStore(home.path());

    LocalQuery q;
    q.schoolId = QStringLiteral("S1");
    // The blanks and capitals must not matter: the text is trimmed and compared without regard to
    // case, so it matches "Ravi Kumar", "ravi" and the payload name "Ravi's sister". The row
    // "other" matches as well but belongs to school S2.
    q.search = QStringLiteral("  RAVI ");
    q.searchFields = {QStringLiteral("name")};
    std::vector<std::string> ids;
    for (const Json &r : run(db->query(LocalEntityType::student, q))) {
        ids.push_back(r["id"]);
    }
    EXPECT_EQ(ids, (std::vector<std::string> {"new", "old", "none"}));

    // Filters are added to the search, not put in its place. The row "new" passes both: its
    // top-level name equals "Meena", and its payload name still satisfies the search.
    q.filters = {{QStringLiteral("name"), Json("Meena")}};
    EXPECT_EQ(run(db->query(LocalEntityType::student, q)).size(), 1u);
    // No row has this field. A null filter matches an absent field, so all three rows found by the
    // search remain.
    q.filters = {{QStringLiteral("missing"), Json(nullptr)}};
    EXPECT_EQ(run(db->query(LocalEntityType::student, q)).size(), 3u);

    // Without a school or search all four rows take part, in the order other, new, old, none.
    // Skipping one and taking two gives new and old.
    LocalQuery paged;
    paged.offset = 1;
    paged.limit = 2;
    auto page = run(db->query(LocalEntityType::student, paged));
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0]["id"], "new");
    EXPECT_EQ(page[1]["id"], "old");
    // Offset 4 is exactly the number of rows, the first value past the end. From there on a page
    // is empty, not an error.
    for (int offset : {4, 5, 1000}) {
        paged.offset = offset;
        EXPECT_TRUE(run(db->query(LocalEntityType::student, paged)).empty()) << offset;
    }
    EXPECT_EQ(run(db->getAll(LocalEntityType::student, QStringLiteral("S2"))).size(), 1u);
}

TEST_F(LocalDatabaseTest, SoftDeletedRowsAreHiddenButReadableById)
{
    run(db->putAll(LocalEntityType::student, {row("a", "Asha"), row("b", "Bala")}));
    clock->advanceSeconds(5);
    run(db->softDelete(LocalEntityType::student, QStringLiteral("a")));
    Json deleted = get("a");
    // Deletion sets both stamps to the current time, five seconds after the start, and marks the
    // row as a change still to be synced.
    EXPECT_EQ(deleted["deletedAt"], "2025-04-01T09:30:05.000");
    EXPECT_EQ(deleted["updatedAt"], "2025-04-01T09:30:05.000");
    EXPECT_EQ(deleted["dirty"], true);
    EXPECT_EQ(deleted["syncStatus"], "pending");

    LocalQuery q;
    // Search and filter both match the deleted row, so only its deletion can keep it out of the
    // result.
    q.search = QStringLiteral("asha");
    q.searchFields = {QStringLiteral("name")};
    q.filters = {{QStringLiteral("schoolId"), Json("S1")}};
    EXPECT_TRUE(run(db->query(LocalEntityType::student, q)).empty());
    EXPECT_EQ(run(db->getAll(LocalEntityType::student)).size(), 1u);
    EXPECT_EQ(db->count(LocalEntityType::student), 1);

    run(db->markClean(LocalEntityType::student, QStringLiteral("b")));
    EXPECT_EQ(get("b")["syncStatus"], "synced");
    EXPECT_EQ(get("b")["dirty"], false);
}

TEST_F(LocalDatabaseTest, ChangesOfUnknownIdsWriteOnlyForHardDelete)
{
    // Nothing is found to change, so no write happens and the table file is not even created.
    // hardDelete writes the table regardless, which leaves an empty object.
    run(db->softDelete(LocalEntityType::fee, QStringLiteral("x")));
    run(db->markClean(LocalEntityType::fee, QStringLiteral("x")));
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("fee"))));
    run(db->hardDelete(LocalEntityType::fee, QStringLiteral("x")));
    EXPECT_EQ(test::readAll(file(QStringLiteral("fee"))), "{}");
}

TEST_F(LocalDatabaseTest, TablesSurviveARestartInOrder)
{
    run(db->putAll(LocalEntityType::schoolProfile, {row("z", "Z"), row("a", "A"), row("m", "M")}));
    // Updating z must not move it to the end. With m removed, the file order is z, a; sorted keys
    // would give a, z and fail the check below.
    run(db->put(LocalEntityType::schoolProfile, Json {{"id", "z"}, {"name", "Zed"}}));
    run(db->hardDelete(LocalEntityType::schoolProfile, QStringLiteral("m")));
    const QByteArray text = test::readAll(file(QStringLiteral("schoolProfile")));
    // The table is written in compact form, without line breaks or a space after the colon.
    EXPECT_FALSE(text.contains('\n'));
    EXPECT_FALSE(text.contains(": "));

    db.reset();
    auto reopened = test::openStore(home.path());
    std::vector<std::string> order;
    const Json parsed = Json::parse(text.toStdString());
    for (const auto &item : parsed.items()) {
        order.push_back(item.key());
    }
    EXPECT_EQ(order, (std::vector<std::string> {"z", "a"}));
    EXPECT_EQ(run(reopened->getById(LocalEntityType::schoolProfile, QStringLiteral("z")))->at("name"), "Zed");
    // Only the folder of this path is used. A single entry shows that finished writes leave no
    // temporary file behind and that untouched tables get no file.
    const QStringList files = QDir(QFileInfo(file()).path()).entryList(QDir::Files);
    EXPECT_EQ(files, QStringList {QStringLiteral("schoolProfile.json")});
}

TEST_F(LocalDatabaseTest, CoalescedWritesEndWithTheLatestTable)
{
    for (int i = 0; i < 200; ++i) {
        // The returned tasks are deliberately not awaited, so many changes pile up while writes
        // are under way; flush() then waits for them. Each id is put four times: 49 gets 49, 99,
        // 149 and finally 199, the value the file must end with.
        db->put(LocalEntityType::attendance, Json {{"id", std::to_string(i % 50)}, {"n", i}});
    }
    run(db->flush());
    const Json onDisk = Json::parse(test::readAll(file(QStringLiteral("attendance"))).toStdString());
    ASSERT_EQ(onDisk.size(), 50u);
    EXPECT_EQ(onDisk["49"]["n"], 199);
}

TEST_F(LocalDatabaseTest, FailedWriteIsRetriedOnceThenReachesTheCaller)
{
    run(db->put(LocalEntityType::fee, Json {{"id", "kept"}}));
    int failures = 0;
    // Fails every rename and counts the attempts; the increment makes the second condition true
    // each time. Failing at the rename leaves the new text unpublished, so the existing file stays
    // as it was.
    veltra::detail::setAtomicWriteFaultHook([&failures](veltra::detail::AtomicWriteStep step) {
        return step == veltra::detail::AtomicWriteStep::Rename && ++failures > 0;
    });
    // A Qt message handler is a plain function pointer and its lambda can capture nothing, so the
    // list has to be static.
    static QStringList logged;
    logged.clear();
    const auto previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &text) { logged << text; });
    const std::string error = test::errorOf(db->put(LocalEntityType::fee, Json {{"id", "new"}}));
    // Both hooks are global. They are taken out before the checks so that later tests write
    // normally, and because the fault hook refers to a local variable of this test.
    qInstallMessageHandler(previous);
    veltra::detail::setAtomicWriteFaultHook({});

    EXPECT_EQ(error.rfind("other: ", 0), 0u) << error;
    // One rename for the first try and one for the retry. Only the first failure is logged; the
    // second is handed to the caller as the error.
    EXPECT_EQ(failures, 2);
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged[0].startsWith(QStringLiteral("LocalDatabaseIo persist fee failed (")));
    EXPECT_TRUE(logged[0].endsWith(QStringLiteral(") — sanitizing table and retrying")));
    // The new row stays in memory although its write failed, so memory holds two rows and the file
    // one.
    EXPECT_EQ(db->count(LocalEntityType::fee), 2);
    // The file still holds the table of the last finished write.
    const Json onDisk = Json::parse(test::readAll(file(QStringLiteral("fee"))).toStdString());
    EXPECT_EQ(onDisk.size(), 1u);
}

// Collects the debug lines logged while it lives.
class LocalStoreLogCapture
{
public:
    // The lines are shared by all instances, so each capture starts by clearing them. Only one
    // should live at a time.
    LocalStoreLogCapture()
    {
        lines().clear();
        m_previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &text) { lines() << text; });
    }
    // Puts back the handler found at construction, so output is not swallowed once the capture is
    // gone.
    ~LocalStoreLogCapture() { qInstallMessageHandler(m_previous); }
    static QStringList &lines()
    {
        static QStringList logged;
        return logged;
    }

private:
    QtMessageHandler m_previous = nullptr;
};

void writeTableText(const QString &home, const char *member, const QByteArray &text)
{
    // Creates the folder as well, so a table can be planted before any store has been opened
    // there.
    QDir().mkpath(QDir(home).filePath(QStringLiteral("local_store/v1")));
    QFile f(test::tableFile(home, QString::fromLatin1(member)));
    // A failed open leaves only this helper; the calling test continues without the file. The
    // destructor of f closes it and flushes the text.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

TEST(LocalDatabaseFiles, ListShapedFileLoadsEmptyAndCorruptFileEmptiesOnlyItsTable)
{
    QTemporaryDir home;
    // Both files are valid JSON of the wrong shape. A list where an object is expected counts as
    // an empty table, and an entry that is not an object is skipped, so only t1 remains. Neither
    // case is logged.
    writeTableText(home.path(), "student", R"([{"id":"a"}])");
    writeTableText(home.path(), "teacher", R"({"t1":{"id":"t1"},"bad":5})");
    LocalStoreLogCapture log;
    {
        auto db = test::openStore(home.path());
        EXPECT_TRUE(db->isReady());
        EXPECT_EQ(db->count(LocalEntityType::student), 0);
        EXPECT_EQ(db->count(LocalEntityType::teacher), 1);
        EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(QLatin1Char('\n')).toStdString();
    }

    // Cut off after the comma, so this one cannot be parsed at all, unlike the files above.
    writeTableText(home.path(), "parent", R"({"p1":{"id":"p1"},)");
    writeTableText(home.path(), "fee", R"({"f0":{"id":"f0"}})");
    {
        auto db = test::openStore(home.path());
        EXPECT_TRUE(db->isReady());
        EXPECT_EQ(db->count(LocalEntityType::teacher), 1);
        EXPECT_EQ(db->count(LocalEntityType::parent), 0);
        EXPECT_EQ(db->count(LocalEntityType::fee), 1); // loaded after the broken table
        ASSERT_EQ(log.lines().size(), 1);
        EXPECT_TRUE(log.lines()[0].startsWith(QStringLiteral("LocalDatabaseIo load parent failed: ")));
        EXPECT_TRUE(log.lines()[0].contains(QStringLiteral("parent.json"))) << log.lines()[0].toStdString();
        // The store still has its folder: one unreadable table must not turn it into a memory-only
        // store. The unchecked cast relies on openStore using a LocalDatabaseIo.
        EXPECT_TRUE(static_cast<LocalDatabaseIo &>(db->store()).folder().has_value());
        run(db->put(LocalEntityType::fee, Json {{"id", "f1"}}));
        EXPECT_TRUE(
            Json::parse(test::readAll(test::tableFile(home.path(), QStringLiteral("fee"))).toStdString())
                .contains("f1"));
        // Writing another table leaves the unreadable file where it is.
        EXPECT_EQ(test::readAll(test::tableFile(home.path(), QStringLiteral("parent"))),
                  R"({"p1":{"id":"p1"},)");
    }
}

TEST(LocalDatabaseFiles, TruncatedTableAmongGoodOnesThenWritesAndARestartKeepsEveryTable)
{
    QTemporaryDir home;
    test::FakeClockScope clock {kNine};
    const std::vector<LocalEntityType> members {LocalEntityType::student, LocalEntityType::attendance,
                                                LocalEntityType::syncQueue, LocalEntityType::syncMeta,
                                                LocalEntityType::studentLifecycle};
    {
        auto db = test::openStore(home.path());
        for (const LocalEntityType type : members) {
            run(db->putAll(type, {row("old1", "One"), row("old2", "Two")}));
        }
    }
    // A crash of some earlier program cut the attendance file short.
    const QString attendance = test::tableFile(home.path(), QStringLiteral("attendance"));
    const QByteArray full = test::readAll(attendance);
    // Half of the text lacks the closing braces, so parsing is bound to fail.
    const QByteArray truncated = full.left(full.size() / 2);
    writeTableText(home.path(), "attendance", truncated);

    LocalStoreLogCapture log;
    {
        auto db = test::openStore(home.path());
        ASSERT_EQ(log.lines().size(), 1);
        EXPECT_TRUE(log.lines()[0].startsWith(QStringLiteral("LocalDatabaseIo load attendance failed: ")));
        ASSERT_TRUE(static_cast<LocalDatabaseIo &>(db->store()).folder().has_value());
        for (const LocalEntityType type : members) {
            EXPECT_EQ(db->count(type), type == LocalEntityType::attendance ? 0 : 2)
                << localEntityTypeName(type).toStdString();
            // For attendance this is the first write since the failed load. It must move the
            // unreadable file aside before a table with only the new row takes its name.
            run(db->put(type, row("new", "New")));
        }
    }
    // The unreadable file was kept beside the table, stamped with the time of the write that replaced it.
    const QStringList aside = QDir(QFileInfo(attendance).path())
                                  .entryList({QStringLiteral("attendance.json.corrupt-*")}, QDir::Files);
    // The clock never advances in this test, so the suffix is 09:30:00.000 written without
    // separators.
    ASSERT_EQ(aside, QStringList {QStringLiteral("attendance.json.corrupt-20250401T093000000")});
    EXPECT_EQ(test::readAll(QFileInfo(attendance).dir().filePath(aside[0])), truncated);

    auto reopened = test::openStore(home.path());
    for (const LocalEntityType type : members) {
        const QString name = localEntityTypeName(type);
        EXPECT_TRUE(run(reopened->getById(type, QStringLiteral("new")))) << name.toStdString();
        // Attendance restarts from the one new row; the others have their two old rows and the new
        // one.
        EXPECT_EQ(reopened->count(type), type == LocalEntityType::attendance ? 1 : 3) << name.toStdString();
    }
    // Still the single line from the earlier open: the replaced file parses, and the copy set
    // aside is not loaded as a table.
    EXPECT_EQ(log.lines().size(), 1) << log.lines().join(QLatin1Char('\n')).toStdString();
}

TEST(LocalDatabaseFiles, UncreatableFolderLeavesAReadyMemoryStore)
{
    QTemporaryDir home;
    // An ordinary file stands where the home folder should be, so no folder can be created beneath
    // it.
    const QString blocker = home.filePath(QStringLiteral("not_a_folder"));
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    {
        auto db = test::openStore(blocker);
        EXPECT_TRUE(db->isReady());
        run(db->put(LocalEntityType::student, Json {{"id", "a"}}));
        EXPECT_EQ(db->count(LocalEntityType::student), 1);
    }
    // The row lived only as long as the first store, so a second one starts empty.
    auto again = test::openStore(blocker);
    EXPECT_EQ(again->count(LocalEntityType::student), 0);
}

TEST(LocalDatabaseFiles, DefaultFolderIsUnderTheApplicationFolder)
{
    auto db = LocalDatabase::createForTest(std::make_unique<LocalDatabaseIo>());
    // Put before initialize(), when no file has been loaded yet. Loading must add to what is
    // already in memory instead of replacing it, or this row would be lost.
    run(db->put(LocalEntityType::settings, Json {{"id", "before-start"}}));
    run(db->initialize());
    run(db->put(LocalEntityType::settings, Json {{"id", "after-start"}}));
    const Json onDisk = Json::parse(
        test::readAll(test::tableFile(test::veltraHome(), QStringLiteral("settings"))).toStdString());
    // Looks only for the two keys, since this folder is not a temporary one of the test and may
    // hold other rows.
    EXPECT_TRUE(onDisk.contains("before-start"));
    EXPECT_TRUE(onDisk.contains("after-start"));
}

TEST(LocalDatabaseMemoryStore, WorksWithoutFiles)
{
    auto db = LocalDatabase::createForTest(std::make_unique<LocalDatabaseMemory>());
    // Even without files to load, the store becomes ready only through initialize().
    EXPECT_FALSE(db->isReady());
    run(db->initialize());
    EXPECT_TRUE(db->isReady());
    run(db->put(LocalEntityType::homework, Json {{"id", "h"}}));
    EXPECT_EQ(db->count(LocalEntityType::homework), 1);
    // No other test here writes the homework table, so such a file could not be blamed on one of
    // them.
    EXPECT_FALSE(QFileInfo::exists(test::tableFile(test::veltraHome(), QStringLiteral("homework"))));
}

} // namespace
