// Rows loaded from a table file are kept as their text until read: they must answer every read and query
// exactly as rows written in this run do, a table file in any valid JSON layout must load, and any
// malformation must leave only its own table empty.
#include "core/database/detail/local_table.h"
#include "core/database/local_database_memory.h"
#include "local_store_fixture.h"
#include "veltra/foundation/timestamp.h"

#include <QFileInfo>

using namespace veltra;
using namespace veltra::database;
using veltra::test::run;

namespace {

// Collects Qt messages for as long as an instance lives, then puts the previous handler back. The
// lines sit in a function-local static because qInstallMessageHandler takes a plain function
// pointer, so the lambda cannot capture the object. All instances therefore share one list, and a
// second one made while the first lives would clear it.
class RowsTestLog
{
public:
    RowsTestLog()
    {
        // The static list outlives the instance, so messages of an earlier case would otherwise be
        // counted in this one.
        lines().clear();
        m_previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &text) { lines() << text; });
    }
    ~RowsTestLog() { qInstallMessageHandler(m_previous); }
    static QStringList &lines()
    {
        static QStringList logged;
        return logged;
    }

private:
    QtMessageHandler m_previous = nullptr;
};

// Writes one table file before a store is opened on the folder, so the folder has to be made here.
// The function returns void because ASSERT_TRUE needs that, and a failed open leaves just this
// helper: the caller goes on unless it checks for fatal failures.
void rowsTestWriteTable(const QString &home, const QByteArray &text, const char *member = "student")
{
    QDir().mkpath(QDir(home).filePath(QStringLiteral("local_store/v1")));
    QFile f(test::tableFile(home, QString::fromLatin1(member)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// Whether the JSON text has white space outside its texts.
bool rowsTestSpaced(const QByteArray &text)
{
    bool inText = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inText) {
            // The character after a backslash is skipped whatever it is, so that an escaped quote
            // does not end the text. In "a\" b" the blank is still inside the text and does not
            // count.
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inText = false;
            }
        } else if (c == '"') {
            inText = true;
        } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            return true;
        }
    }
    return false;
}

// Rows of every value type, each carrying the store's own fields so that writing them changes nothing.
std::vector<Json> rowsTestRows()
{
    // The stamps are set last and so override the same keys of the row passed in.
    const auto stamped = [](Json row, const char *updatedAt) {
        row["createdAt"] = "2025-01-01T00:00:00.000";
        row["updatedAt"] = updatedAt;
        row["syncStatus"] = "synced";
        row["dirty"] = false;
        row["version"] = 1;
        return row;
    };
    // The ids are met again by name in the tests. Row e has a text in deletedAt and is deleted,
    // while f has a null there and is live, which leaves six live rows of seven. Row d has a
    // number as its schoolId, and c has a payload that is not an object.
    return {
        stamped({{"id", "a"}, {"schoolId", "S1"}, {"name", "Ravi Kumar"}, {"n", 1}, {"flag", true},
                 {"payload", {{"name", "Ravi"}, {"roll", 12}}}},
                "2025-03-01T00:00:00.000"),
        stamped({{"id", "b"}, {"schoolId", "S1"}, {"name", "ÉMILE Ñandú"}, {"n", 1.0}, {"flag", false},
                 {"tags", {"x", 2, nullptr}}, {"payload", {{"name", "Émile"}, {"roll", -3}}}},
                "2025-02-01T00:00:00.000Z"),
        stamped({{"id", "c"}, {"schoolId", "S2"}, {"name", nullptr}, {"n", -1}, {"nested", {{"k", "v"}}},
                 {"payload", "not an object"}},
                "2025-04-01T00:00:00.000"),
        stamped({{"id", "d"}, {"schoolId", 7}, {"name", "Quote \" and \\ slash / tab\t"}, {"n", 2.5},
                 {"payload", {{"name", nullptr}}}},
                "2025-01-15T00:00:00.000"),
        stamped({{"id", "e"}, {"schoolId", "S1"}, {"name", "Deleted"}, {"deletedAt", "2025-01-02T00:00:00.000"}},
                "2025-05-01T00:00:00.000"),
        stamped({{"id", "f"}, {"schoolId", "S1"}, {"name", "Kept"}, {"deletedAt", nullptr}, {"n", 18446744073709551615u}},
                "2025-01-20T00:00:00.000"),
        stamped({{"id", "g"}, {"schoolId", "S1"}, {"name", "Numbered updatedAt"}}, "x"),
    };
}

// Puts the same rows into two stores, one through a table file and one through writes, and asks
// both the same questions. The memory store gives the expected answers, so a change that alters
// both alike passes here unless a count or an emptiness check catches it.
TEST(LocalStoreRows, RowsLoadedFromTheFileAnswerAsWrittenRows)
{
    // Both stores stamp from this clock, so the later put and softDelete on each give equal times;
    // with the real clock they would differ.
    test::FakeClockScope clock {QDateTime(QDate(2025, 4, 1), QTime(9, 30))};
    const std::vector<Json> rows = rowsTestRows();
    QTemporaryDir home;
    Json table = Json::object();
    for (const Json &row : rows) {
        table[row["id"].get<std::string>()] = row;
    }
    table["g"]["updatedAt"] = 20250101; // a number where a text is expected
    rowsTestWriteTable(home.path(), QByteArray::fromStdString(table.dump()));
    auto loaded = test::openStore(home.path());

    auto written = LocalDatabase::createForTest(std::make_unique<LocalDatabaseMemory>());
    run(written->initialize());
    run(written->putAll(LocalEntityType::student, rows));
    // The list still has the text "x" as the updatedAt of g, since the number was set in the table
    // alone. This second write brings the number, so that both stores hold the same g.
    run(written->put(LocalEntityType::student, table["g"]));

    for (const Json &row : rows) {
        const QString id = QString::fromStdString(row["id"].get<std::string>());
        EXPECT_EQ(loaded->store().rowNow(LocalEntityType::student, id),
                  written->store().rowNow(LocalEntityType::student, id))
            << id.toStdString();
    }
    // Seven rows less e. Row f counts, since its deletedAt is null.
    EXPECT_EQ(loaded->count(LocalEntityType::student), 6);
    EXPECT_EQ(written->count(LocalEntityType::student), 6);

    const auto search = [](const char *text, QStringList fields) {
        LocalQuery q;
        q.search = QString::fromUtf8(text);
        q.searchFields = std::move(fields);
        return q;
    };
    // The value keeps its JSON type, which several queries depend on: 1.0 has to find the integer
    // 1 of row a as well as the 1.0 of row b.
    const auto filter = [](const char *field, Json value) {
        LocalQuery q;
        q.filters = {{QString::fromLatin1(field), std::move(value)}};
        return q;
    };
    LocalQuery school;
    school.schoolId = QStringLiteral("S1");
    LocalQuery page;
    page.offset = 2;
    page.limit = 3;
    // The first member is a label for failure messages, but "text against number" is also compared
    // by name in the loop below, so renaming it there alone would bring back the check for an
    // empty result.
    const std::vector<std::pair<const char *, LocalQuery>> queries {
        {"all", LocalQuery {}},
        {"school", school},
        {"page", page},
        {"int equals float", filter("n", Json(1.0))},
        {"negative", filter("n", Json(-1))},
        {"largest unsigned", filter("n", Json(18446744073709551615u))},
        {"bool", filter("flag", Json(false))},
        {"text", filter("name", Json("Ravi Kumar"))},
        {"text against number", filter("schoolId", Json("7"))},
        {"null matches null and missing", filter("name", Json(nullptr))},
        {"object", filter("nested", Json {{"k", "v"}})},
        {"list", filter("tags", Json {"x", 2, nullptr})},
        {"search top and payload", search(" RAVI ", {QStringLiteral("name")})},
        {"search non-ASCII", search("émile", {QStringLiteral("name")})},
        {"search numbers", search("12", {QStringLiteral("roll"), QStringLiteral("n")})},
        {"search negative in payload", search("-3", {QStringLiteral("roll")})},
        {"search escapes", search("\" and \\", {QStringLiteral("name")})},
        {"search lists and objects", search("\"k\":\"v\"", {QStringLiteral("nested"), QStringLiteral("tags")})},
        {"search float", search("2.5", {QStringLiteral("n")})},
    };
    for (const auto &[name, query] : queries) {
        const auto fromFile = loaded->store().queryNow(LocalEntityType::student, query);
        EXPECT_EQ(fromFile, written->store().queryNow(LocalEntityType::student, query)) << name;
        // That query asks for the text "7" while row d holds the number 7. Here the two stores
        // merely have to agree; the other queries must also find something, since two empty
        // answers would prove nothing.
        if (std::string(name) != "text against number") {
            EXPECT_FALSE(fromFile.empty()) << name;
        }
        // The same query over a snapshot of the rows, as a worker thread runs it.
        for (const auto &store : {loaded, written}) {
            EXPECT_EQ(LocalDatabaseBase::queryRowsOf(store->store().rowSnapshot(LocalEntityType::student), query),
                      store->store().queryRowsNow(LocalEntityType::student, query))
                << name;
        }
    }

    // Changing a loaded row merges into it as into a written one, and the file stays compact.
    const Json change {{"id", "b"}, {"name", "Changed"}, {"n", nullptr}};
    run(loaded->put(LocalEntityType::student, change));
    run(written->put(LocalEntityType::student, change));
    run(loaded->softDelete(LocalEntityType::student, QStringLiteral("a")));
    run(written->softDelete(LocalEntityType::student, QStringLiteral("a")));
    EXPECT_EQ(loaded->store().queryNow(LocalEntityType::student, LocalQuery {}),
              written->store().queryNow(LocalEntityType::student, LocalQuery {}));
    EXPECT_EQ(LocalDatabaseBase::queryRowsOf(loaded->store().rowSnapshot(LocalEntityType::student), LocalQuery {}),
              loaded->store().queryRowsNow(LocalEntityType::student, LocalQuery {}));
    // The store is let go before its file is read, so that the two changes above have reached the
    // disk.
    loaded.reset();
    const QByteArray text = test::readAll(test::tableFile(home.path(), QStringLiteral("student")));
    // Just a and b were changed, so the other rows must come back as they were loaded, including
    // the numeric updatedAt of g. The texts are compared whole, which also checks the order of
    // rows and keys and that no white space was added.
    Json expected = table;
    expected["a"] = *written->store().rowNow(LocalEntityType::student, QStringLiteral("a"));
    expected["b"] = *written->store().rowNow(LocalEntityType::student, QStringLiteral("b"));
    EXPECT_EQ(text.toStdString(), expected.dump());
}

// Opens a store on a student table in the given layout beside a valid teacher table. Layouts that
// parse must load without a message and be written back compact; the others must give one message
// and an empty student table, with the teacher row still there.
TEST(LocalStoreRows, TableFilesInAnyLayoutLoadAndMalformedOnesEmptyOnlyTheirTable)
{
    // A count of 0 and a count of -1 both leave the table empty, but 0 means that the file was
    // read without complaint. A null firstId ends the case after the count, and a null firstName
    // leaves out the check of the name.
    struct Case
    {
        const char *name;
        QByteArray text;
        int rows; // -1: the file cannot be parsed
        const char *firstId = nullptr;
        const char *firstName = nullptr;
    };
    // The cases with raw bytes use ordinary literals, because a raw string would keep the
    // backslashes. A hex escape takes in every hex digit that follows, so an escape such as \xff
    // must be followed by something else, here the escaped quote; a letter from a to f would
    // change the byte.
    const std::vector<Case> cases {
        {"compact", R"({"a":{"id":"a","name":"A"},"b":{"id":"b"}})", 2, "a", "A"},
        {"spaced and indented", "\n {\n  \"a\" : { \"id\" : \"a\", \"name\" : \"A B\" } ,\r\n\t\"b\":{\"id\":\"b\"}\n}\n ",
         2, "a", "A B"},
        {"empty object", " {} ", 0},
        {"values that are not objects are skipped", R"({"x":5,"y":[1,{"z":2}],"s":"t","a":{"id":"a"},"n":null})",
         1, "a"},
        {"escaped and non-ASCII ids", R"({"\u00e9\"q":{"id":"é\"q","name":"\u00c9"},"ü":{"id":"ü"}})", 2, "é\"q",
         "É"},
        {"a repeated id keeps its first place and last row", R"({"a":{"id":"a","name":"1"},"b":{"id":"b"},"a":{"id":"a","name":"2"}})",
         2, "a", "2"},
        {"a list instead of an object", R"([{"id":"a"}])", 0},
        {"cut short", R"({"a":{"id":"a"},"b":{"id":)", -1},
        {"cut short inside a text", R"({"a":{"id":"a"},"b":{"id":"b)", -1},
        {"no closing brace", R"({"a":{"id":"a"})", -1},
        {"closed twice", R"({"a":{"id":"a"}}})", -1},
        {"mismatched brackets", R"({"a":{"id":"a"]})", -1},
        {"trailing comma", R"({"a":{"id":"a"},})", -1},
        {"missing colon", R"({"a" {"id":"a"}})", -1},
        {"unquoted id", R"({a:{"id":"a"}})", -1},
        {"bad number", R"({"a":{"id":"a","n":1.2.3}})", -1},
        {"bad literal", R"({"a":{"id":"a","f":tru}})", -1},
        {"control character in a text", QByteArray("{\"a\":{\"id\":\"a\x01\"}}"), -1},
        {"invalid UTF-8 in a row", QByteArray("{\"a\":{\"id\":\"\xff\"}}"), -1},
        {"invalid UTF-8 in an id", QByteArray("{\"\xc3\":{\"id\":\"a\"}}"), -1},
        {"text after the table", R"({"a":{"id":"a"}} x)", -1},
        {"empty file", "", -1},
        {"only white space", "  \n", -1},
    };
    for (const Case &c : cases) {
        QTemporaryDir home;
        rowsTestWriteTable(home.path(), c.text);
        rowsTestWriteTable(home.path(), R"({"t":{"id":"t"}})", "teacher");
        // Installed before the store opens, so that messages of the load are caught. Being
        // declared before db, it is also destroyed after it, and so still listens while the store
        // closes.
        RowsTestLog log;
        auto db = test::openStore(home.path());
        EXPECT_EQ(db->count(LocalEntityType::teacher), 1) << c.name;
        if (c.rows < 0) {
            EXPECT_EQ(db->count(LocalEntityType::student), 0) << c.name;
            // An assertion that stops the test, since the next line reads the first entry. The
            // exact count also shows that the valid teacher table gave no message.
            ASSERT_EQ(log.lines().size(), 1) << c.name;
            EXPECT_TRUE(log.lines()[0].startsWith(QStringLiteral("LocalDatabaseIo load student failed: cannot parse ")))
                << c.name << ": " << log.lines()[0].toStdString();
            // Files that cannot be parsed have no first row to look at, and no write over them is
            // tried.
            continue;
        }
        EXPECT_TRUE(log.lines().isEmpty()) << c.name << ": " << log.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(db->count(LocalEntityType::student), c.rows) << c.name;
        if (!c.firstId) {
            continue;
        }
        const auto all = db->store().queryNow(LocalEntityType::student, LocalQuery {});
        ASSERT_FALSE(all.empty()) << c.name;
        const auto first = db->store().rowNow(LocalEntityType::student, QString::fromUtf8(c.firstId));
        ASSERT_TRUE(first) << c.name;
        if (c.firstName) {
            EXPECT_EQ(first->at("name"), c.firstName) << c.name;
        }
        // Written back, the table is compact and keeps the rows in their order.
        run(db->put(LocalEntityType::student, Json {{"id", "new"}}));
        db.reset();
        const QByteArray text = test::readAll(test::tableFile(home.path(), QStringLiteral("student")));
        const Json parsed = Json::parse(text.toStdString());
        // The indented case is the telling one: its rows came in with blanks between their tokens,
        // and these must be gone after the write, while the blank inside "A B" stays.
        EXPECT_FALSE(rowsTestSpaced(text)) << c.name << ": " << text.toStdString();
        // The new row has to come after the loaded ones. The case with é"q and ü shows this best,
        // as an object sorted by key would begin with "new".
        EXPECT_EQ(parsed.begin().key(), c.firstId) << c.name;
        // One more than was loaded, for the row just put. Values skipped at loading are not
        // written back: the case with x, y, s and n loaded one row and ends with two.
        EXPECT_EQ(parsed.size(), size_t(c.rows + 1)) << c.name;
    }
}

} // namespace

namespace {

// A row held as an object is written as its compact JSON text, the same bytes whatever it holds; a row
// that cannot be written (a text that is not UTF-8) adds nothing to what was there.
TEST(LocalStoreRows, RowsAreWrittenAsTheirCompactJson)
{
    // Holds the values where a writer of its own could differ from dump: the largest unsigned and
    // smallest signed 64-bit integers, -0.0, 1e-300, empty containers, control characters and
    // escapes in a key. The smallest integer is written as a subtraction because its positive
    // counterpart does not fit a signed 64-bit literal.
    const std::vector<Json> rows = {
        Json {{"id", "a"}, {"name", "Asha"}, {"n", -42}, {"u", std::uint64_t(18446744073709551615ULL)}, {"f", 2.5},
              {"yes", true}, {"no", false}, {"none", nullptr}, {"empty", Json::object()}, {"list", Json::array()}},
        Json {{"id", "b"}, {"quote \" and \\", "tab\tnew\nline\u0001\u007f"}, {"name", "Ānanya ✓"},
              {"said", "she said \"hi\""}, {"nested", Json {{"deep", Json::array({1, "two", Json {{"x", -0.0}}, nullptr})}}}},
        Json {{"id", "c"}, {"big", std::int64_t(-9223372036854775807LL - 1)}, {"small", 1e-300}, {"zero", 0}},
    };
    for (const Json &row : rows) {
        const detail::StoredRow stored {row["id"].get<std::string>(), row, {}, false};
        // Starts with something in it, to show that appendTo adds to the text and does not replace
        // it.
        std::string out = "x";
        stored.appendTo(out);
        EXPECT_EQ(out, "x" + row.dump());
    }
    // The id comes before the broken name, so part of the row may already be written when the
    // failure shows. That part has to be taken back, or the buffer would end in half a row.
    const detail::StoredRow broken {"d", Json {{"id", "d"}, {"name", std::string("\xff\xfe")}}, {}, false};
    std::string out = "kept";
    EXPECT_ANY_THROW(broken.appendTo(out));
    EXPECT_EQ(out, "kept");
}

// Rows brought in to be read (a download's) are held as the text their write made, through a rewrite of the
// table file, journal appends and a compaction alike: they answer as rows held as objects, rows put
// otherwise stay objects, and the files they leave load the same.
TEST(LocalStoreRows, DownloadedRowsAreHeldAsTheirWrittenTextAndAnswerAsWrittenRows)
{
    test::FakeClockScope clock {QDateTime(QDate(2025, 4, 1), QTime(9, 30))};
    const std::vector<Json> rows = rowsTestRows();
    const Json other {{"id", "h"}, {"schoolId", "S1"}, {"name", "Put one at a time"}};

    // The two limits choose how the writes reach the disk. With 64 the few rows here go by a
    // rewrite of the table file, and with 0 they go to the journal. A minimum of 1 << 40 bytes,
    // about a million million, keeps compaction away, and 1 lets it come at once. The cast to
    // qint64 is needed, as an int cannot be shifted by 40.
    struct Case
    {
        const char *name;
        int rewriteUpToRows;
        qint64 compactionMinBytes;
    };
    for (const Case &c : {Case {"table file rewritten", 64, qint64(1) << 40}, Case {"journal", 0, qint64(1) << 40},
                          Case {"journal compacted", 0, 1}}) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, because the change to b further down is also put into this
        // store.
        auto written = LocalDatabase::createForTest(std::make_unique<LocalDatabaseMemory>());
        run(written->initialize());
        run(written->putAllNormalized(LocalEntityType::student, rows));
        run(written->putNormalized(LocalEntityType::student, other));
        QTemporaryDir home;
        LocalStoreJournalPolicy policy;
        policy.rewriteUpToRows = c.rewriteUpToRows;
        policy.compactionMinBytes = c.compactionMinBytes;
        // Used twice in a case, with the same folder and policy, so that the second store reads
        // what the first one left.
        const auto open = [&] {
            auto db = LocalDatabase::createForTest(std::make_unique<LocalDatabaseIo>(home.path(), policy));
            run(db->initialize());
            return db;
        };
        auto store = open();
        // In two writes, so that the second of a journal's appends follows a first one.
        run(store->putAllDownloaded(LocalEntityType::student, std::vector<Json>(rows.begin(), rows.begin() + 3)));
        run(store->putAllDownloaded(LocalEntityType::student, std::vector<Json>(rows.begin() + 3, rows.end())));
        run(store->putNormalized(LocalEntityType::student, other));
        // The texts come from the writes, so these have to be finished before isText is asked.
        run(store->flush());

        for (const Json &row : rows) {
            const QString id = QString::fromStdString(row["id"].get<std::string>());
            const auto stored = store->store().storedRowNow(LocalEntityType::student, id);
            ASSERT_TRUE(stored) << id.toStdString();
            EXPECT_TRUE(stored->isText()) << id.toStdString();
            EXPECT_EQ(store->store().rowNow(LocalEntityType::student, id),
                      written->store().rowNow(LocalEntityType::student, id))
                << id.toStdString();
        }
        // The contrast to the loop above: h was put by putNormalized and has to stay an object.
        EXPECT_FALSE(store->store().storedRowNow(LocalEntityType::student, QStringLiteral("h"))->isText());
        LocalQuery school;
        school.schoolId = QStringLiteral("S1");
        LocalQuery named;
        named.filters = {{QStringLiteral("name"), Json("Ravi Kumar")}};
        for (const LocalQuery &query : {LocalQuery {}, school, named}) {
            EXPECT_EQ(store->store().queryNow(LocalEntityType::student, query),
                      written->store().queryNow(LocalEntityType::student, query));
        }
        EXPECT_EQ(store->count(LocalEntityType::student), written->count(LocalEntityType::student));

        // A row held as text changes as any other, and the store reopens to the same rows.
        const Json change {{"id", "b"}, {"name", "Changed"}};
        run(store->put(LocalEntityType::student, change));
        run(written->put(LocalEntityType::student, change));
        // The old store is closed before the new one opens. Assigning open() directly would open
        // the second store while the first still had the folder.
        store.reset();
        store = open();
        EXPECT_EQ(store->store().queryNow(LocalEntityType::student, LocalQuery {}),
                  written->store().queryNow(LocalEntityType::student, LocalQuery {}));

        // A downloaded row marked clean before its write (changed in place) still ends as text.
        auto again = store->putAllDownloaded(LocalEntityType::student, {rows[0]});
        // The task of the download is kept and awaited after this call, so that the row changes
        // between its filing and the end of its write. The flush then lets both writes finish
        // before the row is looked at.
        run(store->markClean(LocalEntityType::student, QStringLiteral("a")));
        run(std::move(again));
        run(store->flush());
        EXPECT_TRUE(store->store().storedRowNow(LocalEntityType::student, QStringLiteral("a"))->isText());
    }
}

// Rows prepared on another thread are filed as their texts and read, query, count, merge into stored rows
// and reopen exactly as the same rows stored by putAllDownloaded: stamps given to new rows only, fields of a
// stored row kept (and a null that came passed on), held-back rows left out, rows without an id skipped.
TEST(LocalStoreRows, PreparedDownloadedRowsAreStoredAsPutAllDownloadedStoresThem)
{
    // The two stores are filled one after the other, and new rows are stamped on the way. A clock
    // that moved would give them different times.
    test::FakeClockScope clock {QDateTime(QDate(2025, 4, 1), QTime(9, 30))};
    std::vector<Json> rows = rowsTestRows();
    // Each added row has its own purpose: n comes without stamps for a row already stored, the
    // next has no id, v brings nulls against a stored version of 3, and the last is held back.
    // That one must stay last, since held.back() marks it and asPlain leaves it out by position.
    rows.push_back({{"id", "n"}, {"schoolId", "S1"}, {"name", "Never stamped"}});
    rows.push_back({{"schoolId", "S1"}, {"name", "No id"}});
    rows.push_back({{"id", "v"}, {"schoolId", "S1"}, {"version", nullptr}, {"createdAt", nullptr}});
    rows.push_back({{"id", "held"}, {"schoolId", "S1"}, {"name", "Held back"}});
    // The note is missing from the incoming b and the createdAt differs from the incoming one, so
    // the merge has both a field to keep and a field to decide on.
    const Json stored {{"id", "b"}, {"schoolId", "S1"}, {"note", "kept"}, {"createdAt", "2024-06-01T00:00:00.000"}};
    const Json storedBare {{"id", "n"},       {"schoolId", "S1"}, {"note", "kept too"}, {"syncStatus", "pending"},
                           {"dirty", true},   {"version", 3},     {"createdAt", "2024-01-01T00:00:00.000"}};
    const Json storedVersioned {{"id", "v"}, {"schoolId", "S1"}, {"version", 3}, {"createdAt", "2024-01-01T00:00:00.000"}};
    const Json replacing {{"id", "held"}, {"schoolId", "S1"}, {"name", "Merged instead"}};

    QTemporaryDir home;
    QTemporaryDir otherHome;
    const auto open = [](const QString &folder) {
        auto db = LocalDatabase::createForTest(std::make_unique<LocalDatabaseIo>(folder));
        run(db->initialize());
        return db;
    };
    auto prepared = open(home.path());
    auto plain = open(otherHome.path());
    for (auto *db : {prepared.get(), plain.get()}) {
        run(db->putNormalized(LocalEntityType::student, stored));
        run(db->putNormalized(LocalEntityType::student, storedBare));
        run(db->putNormalized(LocalEntityType::student, storedVersioned));
    }
    // One flag per row, in the order of rows: seven from rowsTestRows and four added make eleven,
    // and index 10 is the one held back.
    std::vector<bool> held(rows.size(), false);
    held.back() = true;
    auto ready = LocalDatabaseBase::prepareDownloaded(rows, LocalDatabaseBase::stampNow());
    // The task is not awaited yet, because the lookup that follows checks that a new row is in the
    // store, as text, as soon as the call returns. The last argument brings the row that takes the
    // place of the held-back one.
    auto filing = prepared->putPreparedDownloaded(LocalEntityType::student, ready, held, {replacing});
    const auto fresh = prepared->store().storedRowNow(LocalEntityType::student, QStringLiteral("a"));
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->isText()) << "a new row is filed as its text";
    run(std::move(filing));
    // Gives the plain store the same result by the ordinary way: all rows but the held-back one,
    // then its replacement.
    std::vector<Json> asPlain(rows.begin(), rows.end() - 1);
    asPlain.push_back(replacing);
    run(plain->putAllDownloaded(LocalEntityType::student, asPlain));

    // Takes both stores by reference, so the second call looks at the reopened ones. The row
    // without an id cannot be looked up; the query and the count would show it if it had been
    // stored in one of them.
    const auto same = [&](const char *when) {
        SCOPED_TRACE(when);
        for (const char *id : {"a", "b", "c", "d", "e", "f", "n", "v", "held"}) {
            EXPECT_EQ(prepared->store().rowNow(LocalEntityType::student, QString::fromLatin1(id)),
                      plain->store().rowNow(LocalEntityType::student, QString::fromLatin1(id)))
                << id;
        }
        LocalQuery school;
        school.schoolId = QStringLiteral("S1");
        for (const LocalQuery &query : {LocalQuery {}, school}) {
            EXPECT_EQ(prepared->store().queryNow(LocalEntityType::student, query),
                      plain->store().queryNow(LocalEntityType::student, query));
        }
        EXPECT_EQ(prepared->count(LocalEntityType::student), plain->count(LocalEntityType::student));
    };
    same("as stored");
    // Fixed values beside the comparison, which would not notice both stores going wrong alike.
    // The version of n is the stored 3, not one stamped as for a new row.
    EXPECT_EQ((*prepared->store().rowNow(LocalEntityType::student, QStringLiteral("b")))["note"], "kept");
    EXPECT_EQ((*prepared->store().rowNow(LocalEntityType::student, QStringLiteral("n")))["version"], 3);
    EXPECT_EQ((*prepared->store().rowNow(LocalEntityType::student, QStringLiteral("held")))["name"], "Merged instead");
    run(prepared->flush());
    run(plain->flush());
    prepared.reset();
    plain.reset();
    prepared = open(home.path());
    plain = open(otherHome.path());
    same("reopened");
}

// A written text stands in only for the very row that was written: a newer row of the id, or a row that
// does not ask for it, stays as it is.
TEST(LocalStoreRows, AWrittenTextReplacesOnlyTheRowItWasMadeFrom)
{
    detail::LocalTable table;
    // The last argument is what matters here: a and c ask to be held as text, and b does not.
    table.set("a", Json {{"id", "a"}, {"n", 1}}, true, true);
    table.set("b", Json {{"id", "b"}, {"n", 1}}, true, false);
    table.set("c", Json {{"id", "c"}, {"deletedAt", "2025-01-01"}}, true, true);
    const detail::RowPtr a = table.findRow("a");
    const detail::RowPtr b = table.findRow("b");
    const detail::RowPtr c = table.findRow("c");
    auto texts = std::make_shared<std::string>();
    texts->reserve(256);
    for (const auto &row : {a, b, c}) {
        row->appendTo(*texts);
    }
    // The rows lie in the buffer without separators, so their places follow from their lengths.
    // {"id":"a","n":1} has 16 characters, hence a is at 0 to 15, b at 16 to 31, and c from 32 to
    // the end.
    const size_t aSize = a->row.dump().size();
    const size_t bSize = b->row.dump().size();
    // The views point into the string, so nothing may be appended to it from here on: growth could
    // move the characters. The shared pointer is handed over along with them.
    const std::string_view all(*texts);
    const std::vector<std::pair<detail::RowPtr, std::string_view>> encoded {
        {a, all.substr(0, aSize)}, {b, all.substr(aSize, bSize)}, {c, all.substr(aSize + bSize)}};

    table.set("a", Json {{"id", "a"}, {"n", 2}}, true, true); // newer than what was written
    const quint64 generation = table.generation();
    // Just c is exchanged: a has been replaced since, and b did not ask. The generation must stay
    // the same, because the content of the table has not changed.
    EXPECT_EQ(table.holdAsText(encoded, texts), 1u);
    EXPECT_EQ(table.generation(), generation);
    EXPECT_EQ(table.findRow("a")->row, (Json {{"id", "a"}, {"n", 2}}));
    // Compares pointers, so b has to be the same object and not merely an equal one.
    EXPECT_EQ(table.findRow("b"), b);
    const detail::RowPtr held = table.findRow("c");
    ASSERT_TRUE(held->isText());
    // The deletion mark has to survive the exchange. The local c still holds the earlier object,
    // which allows the text to be compared with what it was made from.
    EXPECT_TRUE(held->deleted);
    EXPECT_EQ(held->id, "c");
    EXPECT_EQ(held->json(), c->row);
}

TEST(LocalStoreRows, StampsAreTheClocksLocalText)
{
    const QDateTime nine(QDate(2025, 4, 1), QTime(9, 30));
    test::FakeClockScope clock {nine};
    auto db = LocalDatabase::createForTest(std::make_unique<LocalDatabaseMemory>());
    run(db->initialize());
    // The clock is set in microseconds, the date gives milliseconds. The offsets lie around the
    // places where a formatted time could slip: 999999 is the last microsecond of the first
    // second, 1000000 begins the next, 59999999 ends the minute, and 86400000000 is a whole day.
    const qint64 base = nine.toMSecsSinceEpoch() * 1000;
    const std::vector<qint64> offsets {0, 7000, 123456, 999999, 1000000, 1000001, 59999999, 86400000000};
    for (size_t i = 0; i < offsets.size(); ++i) {
        // The clock stands still until the next round, so Timestamp::now() in the check below
        // gives the same moment as the put.
        clock->setMicros(base + offsets[i]);
        const std::string id = "r" + std::to_string(i);
        run(db->put(LocalEntityType::student, Json {{"id", id}}));
        const auto row = db->store().rowNow(LocalEntityType::student, QString::fromStdString(id));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->at("createdAt"), Timestamp::now().toLocalIso().toStdString()) << offsets[i];
        EXPECT_EQ(row->at("updatedAt"), row->at("createdAt"));
    }
    // Row r2 has the offset 123456. The written-out text checks the format itself, which the loop
    // cannot do, as it compares with the result of toLocalIso.
    EXPECT_EQ(db->store().rowNow(LocalEntityType::student, QStringLiteral("r2"))->at("createdAt"),
              "2025-04-01T09:30:00.123456");
}

} // namespace
