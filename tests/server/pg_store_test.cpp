// What only the store over PostgreSQL has to get right: the rows its JSONB copy cannot hold, and the
// database narrowing a query never leaving out a document the shared evaluator takes.
#include "server/server_test_support.h"
#include "store/pg_connection.h"
#include "veltra/platform/cloud_values.h"

#include <nlohmann/json.hpp>

#include <poll.h>

#include <chrono>
#include <functional>
#include <set>
#include <map>

using namespace veltra;
using namespace veltra::platform;
using veltra::test::ServerTest;

namespace {

QStringList idsOf(const PlatformResult<QuerySnapshot> &result)
{
    QStringList ids;
    if (!result) {
        ids << QStringLiteral("<error: %1>").arg(result.error().toString());
        return ids;
    }
    for (const auto &doc : result->docs) {
        ids << doc.id;
    }
    return ids;
}

} // namespace

TEST_F(ServerTest, QueriesFindRowsThatJsonbCannotHoldAndNumbersOfEitherKind)
{
    put(QStringLiteral("students/a"), Json {{"schoolId", "S1"}, {"name", "plain"}, {"fee", 100}});
    put(QStringLiteral("students/b"), Json {{"schoolId", "S1"}, {"name", std::string("with\0nul", 8)}, {"fee", 100.0}});
    put(QStringLiteral("students/c"), Json {{"schoolId", "S1"}, {"name", "other"}, {"fee", 7}, {"tags", {"x", 5}}});
    put(QStringLiteral("students/d"), Json {{"schoolId", "S2"}, {"name", std::string("\0", 1)}, {"fee", 100}});
    ASSERT_TRUE(stored(QStringLiteral("students/b")).has_value());
    const Query s1 = Query(QStringLiteral("students")).whereEqualTo(QStringLiteral("schoolId"), "S1");
    struct Case
    {
        const char *name;
        Query query;
        const char *expected;
    };
    const std::vector<Case> cases {
        {"school, id order", s1.orderByDocumentId(), "a b c"},
        {"school, id order, limit", s1.orderByDocumentId().limit(2), "a b"},
        {"school, descending ids", s1.orderByDocumentId(true).limit(2), "c b"},
        {"school, after a cursor", s1.orderByDocumentId().startAfter(Json::array({"a"})), "b c"},
        {"integer equals double", Query(QStringLiteral("students")).whereEqualTo(QStringLiteral("fee"), 100), "a b d"},
        {"double equals integer", Query(QStringLiteral("students")).whereEqualTo(QStringLiteral("fee"), 100.0), "a b d"},
        {"array contains a number", Query(QStringLiteral("students")).where(QStringLiteral("tags"), FilterOp::ArrayContains, 5), "c"},
        {"ordered by a field", s1.orderBy(QStringLiteral("fee")), "c a b"},
        {"equality on the text with a NUL", Query(QStringLiteral("students")).whereEqualTo(QStringLiteral("name"), std::string("\0", 1)), "d"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(idsOf(QCoro::waitFor(raw->runQuery(c.query))).join(QLatin1Char(' ')), QString::fromLatin1(c.expected))
            << c.name;
    }
}

TEST_F(ServerTest, AFailedStatementAnswersItsKindWithoutTheDatabasesOwnText)
{
    auto connection = server::PgConnection::open(conninfo);
    ASSERT_TRUE(connection.has_value()) << connection.error().toString().toStdString();
    struct Case
    {
        const char *sql;
        const char *code;
    };
    const Case cases[] = {
        {"SELECT secret_column FROM secret_table_name", "unavailable"},
        {"SELECT 'abc'::integer AS secret_column", "invalid-argument"},
    };
    for (const Case &c : cases) {
        const auto failed = (*connection)->exec(c.sql);
        ASSERT_FALSE(failed.has_value()) << c.sql;
        EXPECT_EQ(failed.error().code.toStdString(), c.code) << c.sql;
        for (const char *hidden : {"secret", "PostgreSQL", "ERROR", "abc"}) {
            EXPECT_FALSE(failed.error().message.contains(QLatin1String(hidden))) << c.sql << ": " << failed.error().message.toStdString();
        }
    }
}

// Statements built from a request's shape are prepared once while they are in use, and the session never
// holds more of them than the bound, whatever the number of texts; a transaction around them, or one that
// failed, or a reset session, changes no answer.
TEST_F(ServerTest, RecentStatementsArePreparedOnceAndTheSessionKeepsNoMoreThanItsBound)
{
    auto opened = server::PgConnection::open(conninfo);
    ASSERT_TRUE(opened.has_value()) << opened.error().toString().toStdString();
    server::PgConnection &c = **opened;
    const auto statement = [](int n) { return "SELECT $1::int + " + std::to_string(n); };
    const auto run = [&](int n) {
        const auto rows = c.execRecent(statement(n), {std::string("1")});
        return rows && rows->rows() == 1 ? rows->int64(0, 0) : -1;
    };
    const auto kept = [&] {
        const auto rows = c.exec("SELECT count(*) FROM pg_prepared_statements WHERE name LIKE 'veltra_r%'");
        return rows ? rows->int64(0, 0) : -1;
    };
    const int bound = int(server::PgConnection::kRecentStatements);
    for (int n = 0; n < bound + 8; ++n) {
        for (int again = 0; again < 3; ++again) {
            ASSERT_EQ(run(n), n + 1) << n;
        }
        EXPECT_EQ(kept(), std::min(n + 1, bound)) << n;
    }

    // Statements that give up their place inside a transaction are let go after it, and it commits.
    ASSERT_TRUE(c.run("BEGIN").has_value());
    for (int n = 100; n < 105; ++n) {
        ASSERT_EQ(run(n), n + 1);
    }
    EXPECT_EQ(kept(), bound + 5);
    ASSERT_TRUE(c.run("COMMIT").has_value());
    ASSERT_EQ(run(104), 105);
    EXPECT_EQ(kept(), bound);

    // In a failed transaction a statement fails as any other, and answers again after the rollback.
    ASSERT_TRUE(c.run("BEGIN").has_value());
    ASSERT_EQ(run(200), 201);
    ASSERT_FALSE(c.exec("SELECT 'x'::integer").has_value());
    EXPECT_EQ(run(104), -1);
    ASSERT_TRUE(c.run("ROLLBACK").has_value());
    EXPECT_EQ(run(104), 105);
    EXPECT_EQ(run(200), 201);
    EXPECT_EQ(kept(), bound);

    ASSERT_TRUE(c.reset());
    EXPECT_EQ(kept(), 0);
    EXPECT_EQ(run(104), 105);
    EXPECT_EQ(kept(), 1);
}

// A transaction's commit is made from the documents as it read them, its time stamps put in by the database
// in place of a stand-in value: the real stamp lands in the text and in the JSONB copy the queries filter
// on, and a document that itself holds the stand-in value keeps it.
TEST_F(ServerTest, ATransactionsServerTimesAreTheDatabasesAndStoredValuesStayAsWritten)
{
    put(QStringLiteral("students/t"), Json {{"schoolId", "S1"}, {"n", 1}});
    // The value the store writes before the database's stamp replaces it.
    const Json standIn = cloud::timestampValue(Timestamp(240000000017, 987654000));
    const auto before = raw->serverTimeMicros();
    ASSERT_TRUE(before.has_value());
    struct Case
    {
        const char *name;
        Json written;
        Json kept;
    };
    const std::vector<Case> cases {
        {"stamps only", Json {{"schoolId", "S1"}, {"at", cloud::serverTimestamp()}}, Json()},
        {"a stored stand-in beside the stamp",
         Json {{"schoolId", "S1"}, {"at", cloud::serverTimestamp()}, {"kept", standIn}, {"note", standIn.dump()}},
         Json {{"kept", standIn}, {"note", standIn.dump()}}},
    };
    for (const auto &c : cases) {
        const Json written = c.written;
        const auto done = wait(raw->runTransaction([written](Transaction &tx) -> QCoro::Task<PlatformResult<void>> {
            // Both written documents are read first, as the access rules' checked writes read them.
            for (const char *path : {"students/t", "students/u"}) {
                auto read = co_await tx.get(QString::fromLatin1(path));
                if (!read) {
                    co_return std::unexpected(read.error());
                }
            }
            tx.set(QStringLiteral("students/t"), Json {{"n", cloud::increment(qint64(1))}, {"at", cloud::serverTimestamp()}},
                   SetOptions {true});
            tx.set(QStringLiteral("students/u"), written);
            co_return PlatformResult<void> {};
        }));
        ASSERT_TRUE(done.has_value()) << c.name << ": " << done.error().toString().toStdString();
        const auto after = raw->serverTimeMicros();
        ASSERT_TRUE(after.has_value());
        for (const char *path : {"students/t", "students/u"}) {
            const auto doc = stored(QString::fromLatin1(path));
            ASSERT_TRUE(doc.has_value()) << c.name << " " << path;
            const auto at = cloud::asTimestamp(doc->value("at", Json()));
            ASSERT_TRUE(at.has_value()) << c.name << " " << path << ": " << doc->dump();
            EXPECT_GE(at->toMicros(), *before) << c.name << " " << path;
            EXPECT_LE(at->toMicros(), *after) << c.name << " " << path;
            // The JSONB copy holds the same stamp.
            const auto found = wait(raw->runQuery(
                Query(QStringLiteral("students")).whereEqualTo(QStringLiteral("at"), doc->at("at"))));
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(idsOf(found).join(QLatin1Char(' ')), QStringLiteral("t u")) << c.name << " " << path;
        }
        const auto u = stored(QStringLiteral("students/u"));
        for (const auto &[key, value] : c.kept.items()) {
            EXPECT_EQ(u->value(key, Json()), value) << c.name << " " << key;
        }
    }
    EXPECT_EQ(stored(QStringLiteral("students/t"))->value("n", 0), 3);
}

// A write that names no version of a document the desks hold copies of (a whole or merged set, an update, a
// transaction's writes after its reads) makes it a version the database store names anew; one that names a version
// keeps it; an account's document stays as written.
TEST_F(ServerTest, AWriteThatNamesNoVersionOfADeskCopiedDocumentGetsANewOne)
{
    // A ledger: desks hold copies of it, and its writers are not held to the version they read.
    const QString doc = QStringLiteral("fee_ledgers/l1");
    const auto revisionOf = [&] { return stored(doc).value_or(Json::object()).value("syncRevision", Json()); };
    struct Case
    {
        const char *name;
        std::function<PlatformResult<void>()> write;
    };
    const std::vector<Case> cases {
        {"whole set", [&] { return wait(raw->set(doc, Json {{"schoolId", "S1"}, {"name", "Unit Test 1"}})); }},
        {"merged set", [&] { return wait(raw->set(doc, Json {{"name", "Unit Test 2"}}, SetOptions {true})); }},
        {"update", [&] { return wait(raw->update(doc, Json {{"name", "Unit Test 3"}})); }},
        {"transaction", [&] {
             return wait(raw->runTransaction([doc](Transaction &tx) -> QCoro::Task<PlatformResult<void>> {
                 auto read = co_await tx.get(doc);
                 if (!read) {
                     co_return std::unexpected(read.error());
                 }
                 const Json renamed {{"name", "Unit Test 4"}, {"at", cloud::serverTimestamp()}};
                 tx.set(doc, renamed, SetOptions {true});
                 co_return PlatformResult<void> {};
             }));
         }},
    };
    std::set<std::string> seen;
    for (const Case &c : cases) {
        ASSERT_TRUE(c.write().has_value()) << c.name;
        const Json revision = revisionOf();
        ASSERT_TRUE(revision.is_string()) << c.name;
        EXPECT_TRUE(seen.insert(revision.get<std::string>()).second) << c.name << ": " << revision.dump();
    }
    // A version a write names is the one the record keeps (a desk's upload names the version it makes).
    ASSERT_TRUE(wait(raw->set(doc, Json {{"name", "Unit Test 5"}, {"syncRevision", "r1"}}, SetOptions {true})).has_value());
    EXPECT_EQ(revisionOf(), "r1");
    put(QStringLiteral("users/u1"), Json {{"name", "Asha"}});
    EXPECT_EQ(stored(QStringLiteral("users/u1")), (Json {{"name", "Asha"}}));
}

// Each commit's collections are announced to the other connections on the database once it has committed
// (the listeners of every server process hear of it), also when the writing store closes right after.
TEST_F(ServerTest, EveryCommitIsAnnouncedAfterItCommitsEvenWhenItsStoreClosesAtOnce)
{
    auto listening = server::PgConnection::open(conninfo);
    ASSERT_TRUE(listening.has_value());
    ASSERT_TRUE((*listening)->run("LISTEN veltra_documents").has_value());
    auto reader = server::PgConnection::open(conninfo);
    ASSERT_TRUE(reader.has_value());
    {
        // A connection string of its own: nothing else in this process shares the store's notices.
        auto writer = server::PgDocumentStore::open(conninfo + QStringLiteral(" connect_timeout=30"));
        ASSERT_TRUE(writer.has_value());
        for (const char *path : {"students/a", "classes/b", "students/c"}) {
            const auto done = wait((*writer)->set(QString::fromLatin1(path), Json {{"schoolId", "S1"}}));
            ASSERT_TRUE(done.has_value()) << path;
        }
    }
    // What each notice announces is in the database when it arrives; the last of each collection finds all.
    const std::map<std::string, qint64> everything {{"classes", 1}, {"students", 2}};
    std::map<std::string, qint64> heard;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (heard != everything && std::chrono::steady_clock::now() < deadline) {
        pollfd watch {(*listening)->socket(), POLLIN, 0};
        ::poll(&watch, 1, 100);
        for (const auto &[channel, payload] : (*listening)->takeNotifications()) {
            const auto rows = (*reader)->exec("SELECT count(*) FROM cloud_documents WHERE collection = $1", {payload});
            ASSERT_TRUE(rows.has_value());
            EXPECT_GT(rows->int64(0, 0), 0) << payload << " announced before its commit";
            heard[payload] = std::max(heard[payload], rows->int64(0, 0));
        }
    }
    EXPECT_EQ(heard, everything);
}
