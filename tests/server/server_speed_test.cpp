// What the server keeps between requests (verified tokens, callers' profiles) and the shortcuts of its
// store (pages ordered by a field, whole batches in one statement) answer exactly as before: a caller's
// change counts at once, and every page matches the embedded store's.
#include "http/caller_cache.h"
#include "http/request_guard.h"
#include "server/server_test_support.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace veltra::test {

using namespace veltra::platform;

namespace {

const Json kTeacher {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", true}, {"approvalStatus", "approved"}};

// The server of the fixture, started again keeping what it learns of callers for ten minutes: only a
// change of the caller, never the lapse of time, can make it read them again during a test.
class ServerCallers : public ServerTest
{
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        server.reset();
        server::BackendServerOptions options;
        options.conninfo = conninfo;
        options.dataFolder = folder.filePath(QStringLiteral("server"));
        options.callerLifetime = std::chrono::minutes(10);
        server = std::make_unique<server::BackendServer>(options);
        ASSERT_TRUE(server->open().has_value());
        port = server->listen(QHostAddress::LocalHost, port);
        ASSERT_NE(port, 0);
        put(QStringLiteral("students/st_S1"), Json {{"schoolId", "S1"}, {"name", "Asha"}, {"classId", "C1"}});
        teacherUid = account(QStringLiteral("t@s1.in"), kTeacher);
        put(QStringLiteral("teachers/") + teacherUid,
            Json {{"schoolId", "S1"}, {"userId", teacherUid.toStdString()}, {"assignedClassIds", {"C1"}}});
    }

    bool reads(Desktop &d) { return wait(d.store->get(QStringLiteral("students/st_S1"))).has_value(); }

    QString teacherUid;
};

} // namespace

TEST_F(ServerCallers, ADesktopKeepsItsIdTokenBetweenRequests)
{
    auto teacher = desktop(QStringLiteral("t@s1.in"));
    const auto first = wait(teacher.identity->getIdToken(false));
    ASSERT_TRUE(first.has_value() && !first->isEmpty());
    // With the server gone, only the kept token can answer.
    stopServer();
    for (int i = 0; i < 2; ++i) {
        const auto again = wait(teacher.identity->getIdToken(false));
        ASSERT_TRUE(again.has_value()) << again.error().toString().toStdString();
        EXPECT_EQ(*again, *first);
    }
}

TEST_F(ServerCallers, AProfileChangedByAnotherProcessCountsAtTheNextRequests)
{
    auto teacher = desktop(QStringLiteral("t@s1.in"));
    ASSERT_TRUE(reads(teacher));
    // Another process moves the teacher to another school, straight in the database.
    put(QStringLiteral("users/") + teacherUid, Json {{"role", "teacher"}, {"schoolId", "S2"}, {"approved", true},
                                                     {"approvalStatus", "approved"}, {"email", "t@s1.in"}});
    EXPECT_TRUE(waitUntil([&] { return !reads(teacher); }));
}

TEST_F(ServerCallers, AnAccountEndedByAnotherProcessIsRefusedAtTheNextRequests)
{
    auto teacher = desktop(QStringLiteral("t@s1.in"));
    ASSERT_TRUE(reads(teacher));
    // Another server process disables the account in the accounts and announces it.
    ASSERT_TRUE(admin->setDisabled(teacherUid, true).has_value());
    ASSERT_TRUE(raw->announceCallerChanged(teacherUid).has_value());
    EXPECT_TRUE(waitUntil([&] { return !reads(teacher); }));
}

// An answer is written in parts; a connection that held a short last part back until the client acknowledged
// the rest would make every answer of some sizes wait for the client's delayed acknowledgement.
TEST(ServerConnections, SendEveryPartOfAnAnswerAtOnce)
{
    server::RequestLimits limits;
    limits.bodyLimit = [](const QString &) { return qint64(1024); };
    std::unique_ptr<QTcpServer> listening(server::makeGuardedServer(limits, nullptr, nullptr));
    ASSERT_TRUE(listening->listen(QHostAddress::LocalHost, 0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, listening->serverPort());
    ASSERT_TRUE(listening->waitForNewConnection(5000));
    std::unique_ptr<QTcpSocket> accepted(listening->nextPendingConnection());
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(accepted->socketOption(QAbstractSocket::LowDelayOption).toInt(), 1);
}

TEST(CallerCache, KeepsWhatItWasToldUntilTheCallerChanges)
{
    server::CallerCache cache(std::chrono::minutes(10));
    DocumentSnapshot profile;
    profile.path = QStringLiteral("users/u1");
    profile.id = QStringLiteral("u1");
    profile.exists = true;
    profile.data = Json {{"role", "teacher"}};

    cache.rememberToken("t1", {QStringLiteral("u1"), QStringLiteral("a@b.in")}, 1000, cache.generation());
    cache.rememberToken("t2", {QStringLiteral("u2"), QStringLiteral("c@d.in")}, 1000, cache.generation());
    cache.rememberProfile(QStringLiteral("u1"), profile, cache.generation());
    ASSERT_TRUE(cache.token("t1", 999).has_value());
    EXPECT_EQ(cache.token("t1", 999)->uid, QStringLiteral("u1"));
    // A token is never kept past its own expiry.
    EXPECT_FALSE(cache.token("t1", 1000).has_value());
    cache.rememberToken("t1", {QStringLiteral("u1"), QStringLiteral("a@b.in")}, 1000, cache.generation());
    ASSERT_TRUE(cache.profile(QStringLiteral("u1")).has_value());
    EXPECT_EQ(cache.profile(QStringLiteral("u1"))->data, profile.data);

    // A value read before a change and remembered after it is not kept.
    const quint64 before = cache.generation();
    cache.forget(QStringLiteral("u1"));
    cache.rememberProfile(QStringLiteral("u1"), profile, before);
    cache.rememberToken("t1", {QStringLiteral("u1"), QStringLiteral("a@b.in")}, 1000, before);
    EXPECT_FALSE(cache.profile(QStringLiteral("u1")).has_value());
    EXPECT_FALSE(cache.token("t1", 0).has_value());
    // Another caller's stays; "*" drops everyone's.
    EXPECT_TRUE(cache.token("t2", 0).has_value());
    cache.forget(QStringLiteral("*"));
    EXPECT_FALSE(cache.token("t2", 0).has_value());
}

namespace {

// The same documents in the store over PostgreSQL and in the embedded store.
class PgPagesMatchEmbedded : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString whyNot;
        PgTestCluster *cluster = PgTestCluster::shared(&whyNot);
        if (!cluster) {
            GTEST_SKIP() << whyNot.toStdString();
        }
        auto opened = server::PgDocumentStore::open(cluster->freshDatabase());
        ASSERT_TRUE(opened.has_value()) << opened.error().toString().toStdString();
        pg = *opened;
        ASSERT_TRUE(folder.isValid());
        auto backend = EmbeddedBackend::open(folder.filePath(QStringLiteral("cloud.sqlite")));
        ASSERT_TRUE(backend.has_value());
        embedded = std::make_shared<EmbeddedDocumentStore>(*backend);
    }

    void write(const WriteBatch &batch)
    {
        ASSERT_TRUE(QCoro::waitFor(pg->commit(batch)).has_value());
        ASSERT_TRUE(QCoro::waitFor(embedded->commit(batch)).has_value());
    }

    static std::vector<std::string> ids(DocumentStore &store, const Query &query)
    {
        auto page = QCoro::waitFor(store.runQuery(query));
        EXPECT_TRUE(page.has_value()) << (page ? "" : page.error().toString().toStdString());
        std::vector<std::string> out;
        if (page) {
            for (const auto &doc : page->docs) {
                out.push_back(doc.id.toStdString());
            }
        }
        return out;
    }

    QTemporaryDir folder;
    std::shared_ptr<server::PgDocumentStore> pg;
    std::shared_ptr<EmbeddedDocumentStore> embedded;
};

} // namespace

TEST_F(PgPagesMatchEmbedded, PagesOrderedByAFieldOrByIdAnswerAlike)
{
    // Texts (each many times: the pages cut inside runs of equal ones; case, accents, a prefix of another,
    // the empty text), a few numbers, null, booleans, time stamps, maps and lists, and missing values, over
    // two schools.
    const std::vector<Json> texts {"Ravi", "ravi", "Émile", "Zoe", "Asha", "Ash", "", "Meena", "meena"};
    const std::vector<Json> others {42, 7.5, nullptr, true, false,
                                    cloud::timestampValue(Timestamp::fromMicros(1700000000000000)),
                                    Json {{"first", "A"}}, Json::array({"x"})};
    const auto valueFor = [&](int i) {
        return i % 40 == 5 ? others[size_t(i / 40) % others.size()] : texts[size_t(i) % texts.size()];
    };
    // In batches of 500 (the most one batch takes).
    WriteBatch batch;
    for (int i = 0; i < 1500; ++i) {
        if (i > 0 && i % 500 == 0) {
            write(batch);
            batch = WriteBatch();
        }
        Json data {{"schoolId", i % 3 == 0 ? "S2" : "S1"}, {"rollNumber", i}, {"classId", "C" + std::to_string(i % 4)},
                   {"meta", {{"rank", valueFor(i * 7)}}}};
        if (i % 37 != 0) {
            data["name"] = valueFor(i);
        }
        batch.set(QStringLiteral("students/s%1").arg((i * 37) % 1500, 4, 10, QLatin1Char('0')), data);
    }
    write(batch);

    const Query s1 = Query(QStringLiteral("students")).whereEqualTo(QStringLiteral("schoolId"), "S1");
    struct Case
    {
        const char *name;
        Query query;
    };
    const std::vector<Case> cases {
        {"by name", s1.orderBy(QStringLiteral("name")).limit(25)},
        {"by name, descending", s1.orderBy(QStringLiteral("name"), true).limit(25)},
        {"by name past most texts", s1.orderBy(QStringLiteral("name")).limit(700)},
        {"by name, more than there are", s1.orderBy(QStringLiteral("name")).limit(1000)},
        {"by name, a filter the database cannot apply",
         s1.where(QStringLiteral("rollNumber"), FilterOp::In, Json::array({1351, 1352, 1353, 1355, 1356, 1358, 1359, 1361, 1362, 1364, 1365, 1367})).orderBy(QStringLiteral("name")).limit(5)},
        {"by name, descending, with that filter",
         s1.where(QStringLiteral("rollNumber"), FilterOp::In, Json::array({1351, 1352, 1353, 1355, 1356, 1358, 1359, 1361, 1362, 1364, 1365, 1367})).orderBy(QStringLiteral("name"), true).limit(5)},
        {"by name within a class", s1.whereEqualTo(QStringLiteral("classId"), "C2").orderBy(QStringLiteral("name")).limit(10)},
        {"by name within a class, descending",
         s1.whereEqualTo(QStringLiteral("classId"), "C2").orderBy(QStringLiteral("name"), true).limit(10)},
        {"by a nested field", s1.orderBy(QStringLiteral("meta.rank")).limit(30)},
        {"by id, a filter the database cannot apply",
         s1.where(QStringLiteral("rollNumber"), FilterOp::In, Json::array({1391, 1392, 1394, 1395, 1397})).orderByDocumentId().limit(3)},
        {"by id after a cursor", s1.orderByDocumentId().startAfter(Json::array({"s0200"})).limit(50)},
        {"by id, descending", s1.orderByDocumentId(true).limit(7)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ids(*pg, c.query), ids(*embedded, c.query)) << c.name;
        EXPECT_FALSE(ids(*pg, c.query).empty()) << c.name;
    }
}

TEST_F(PgPagesMatchEmbedded, BatchesKeepIdsAndTextsWithQuotesBackslashesAndCommas)
{
    const std::vector<QString> awkward {QStringLiteral("a\"b"), QStringLiteral("c\\d"), QStringLiteral("e,f"),
                                        QStringLiteral("{g}"), QStringLiteral(" h "), QStringLiteral("NULL")};
    WriteBatch batch;
    for (const auto &id : awkward) {
        batch.set(QStringLiteral("notes/") + id, Json {{"text", "say \"hi\", \\ {NULL}"}, {"id", id.toStdString()}});
    }
    write(batch);
    for (const auto &id : awkward) {
        auto got = QCoro::waitFor(pg->get(QStringLiteral("notes/") + id));
        ASSERT_TRUE(got.has_value() && got->exists) << id.toStdString();
        EXPECT_EQ(got->data, (Json {{"text", "say \"hi\", \\ {NULL}"}, {"id", id.toStdString()}})) << id.toStdString();
    }
    WriteBatch removal;
    for (const auto &id : awkward) {
        removal.remove(QStringLiteral("notes/") + id);
    }
    write(removal);
    EXPECT_TRUE(ids(*pg, Query(QStringLiteral("notes"))).empty());
}

} // namespace veltra::test
