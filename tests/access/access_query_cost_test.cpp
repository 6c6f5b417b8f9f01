// What a checked query costs the store behind it: a limited query of a caller who reads only part of a
// collection reads on in large rounds, never one round trip per unreadable document, a caller who reads
// the whole collection of its school is counted by the store without reading the documents, and a family's
// query reads only its own children's rows, and a listener reaches the store only once its rule allows it.
#include "access_test_support.h"

#include <map>
#include <utility>

using namespace veltra;
using namespace veltra::platform;

namespace {

// The unchecked store, counting the queries and counts that reach it.
class QueryCountingStore : public DocumentStore
{
public:
    explicit QueryCountingStore(std::shared_ptr<DocumentStore> inner)
        : m_inner(std::move(inner))
    {
    }

    int queries = 0;
    int counts = 0;
    // The documents the store's queries answered, by collection.
    std::map<QString, int> rows;

    QCoro::Task<PlatformResult<DocumentSnapshot>> get(QString path) override { return m_inner->get(path); }
    QCoro::Task<PlatformResult<void>> set(QString path, Json data, SetOptions options) override
    {
        return m_inner->set(path, data, options);
    }
    QCoro::Task<PlatformResult<void>> update(QString path, Json fields) override { return m_inner->update(path, fields); }
    QCoro::Task<PlatformResult<void>> remove(QString path) override { return m_inner->remove(path); }
    QCoro::Task<PlatformResult<QString>> add(QString collection, Json data) override
    {
        return m_inner->add(collection, data);
    }
    QCoro::Task<PlatformResult<void>> commit(WriteBatch batch) override { return m_inner->commit(batch); }
    QCoro::Task<PlatformResult<void>> runTransaction(TransactionHandler handler, TransactionOptions options) override
    {
        return m_inner->runTransaction(handler, options);
    }
    QCoro::Task<PlatformResult<QuerySnapshot>> runQuery(Query query) override
    {
        ++queries;
        auto answer = co_await m_inner->runQuery(query);
        if (answer) {
            rows[query.collectionPath()] += int(answer->size());
        }
        co_return answer;
    }
    QCoro::Task<PlatformResult<qint64>> count(Query query) override
    {
        ++counts;
        return m_inner->count(query);
    }
    ListenerRegistration listenDocument(QString path, DocumentListener listener) override
    {
        return m_inner->listenDocument(path, listener);
    }
    ListenerRegistration listenQuery(Query query, QueryListener listener) override
    {
        listened.push_back(query);
        return m_inner->listenQuery(query, listener);
    }

    // The queries that listeners were registered with.
    std::vector<Query> listened;

private:
    std::shared_ptr<DocumentStore> m_inner;
};

constexpr int kOthers = 1500;

class AccessQueryCostTest : public test::AccessTest
{
protected:
    void SetUp() override
    {
        test::AccessTest::SetUp();
        counting = std::make_shared<QueryCountingStore>(raw);
        checked = std::make_shared<AuthorizedDocumentStore>(counting, access);
        put(QStringLiteral("schools/S1"), Json {{"active", true}});
        put(QStringLiteral("students/kid1"), Json {{"schoolId", "S1"}, {"classId", "C1"}});
        put(QStringLiteral("students/kid2"), Json {{"schoolId", "S1"}, {"classId", "C2"}});
        put(QStringLiteral("parents/prec1"), Json {{"schoolId", "S1"}, {"userId", "parent1"}, {"linkedStudentIds", {"kid1"}}});
        put(QStringLiteral("teachers/teacher1"), Json {{"schoolId", "S1"}, {"userId", "teacher1"}, {"assignedClassIds", {"C1"}}});
        // Many attendance records of another child's class, and the parent's child's one last in id order.
        WriteBatch batch;
        for (int i = 0; i < kOthers; ++i) {
            batch.set(QStringLiteral("attendance/a%1").arg(i, 5, 10, QLatin1Char('0')),
                      Json {{"schoolId", "S1"}, {"targetType", "student"}, {"targetId", "kid2"}, {"classId", "C2"}});
            if (batch.operations().size() == 400) {
                EXPECT_TRUE(wait(raw->commit(std::exchange(batch, WriteBatch {}))).has_value());
            }
        }
        batch.set(QStringLiteral("attendance/z_kid1"),
                  Json {{"schoolId", "S1"}, {"targetType", "student"}, {"targetId", "kid1"}, {"classId", "C1"}});
        EXPECT_TRUE(wait(raw->commit(std::move(batch))).has_value());
    }

    Query attendance() const
    {
        return Query(QStringLiteral("attendance")).whereEqualTo(QStringLiteral("schoolId"), Json("S1"));
    }

    std::shared_ptr<QueryCountingStore> counting;
    std::shared_ptr<AuthorizedDocumentStore> checked;
};

TEST_F(AccessQueryCostTest, ALimitedQueryReadsOnInLargeRoundsAndCountsWithoutReadingWhereTheRuleAllows)
{
    struct Case
    {
        const char *name;
        const char *uid;
        Json profile;
        int readable;
        // The rule lets the store count: no document is read for the count.
        bool countedByTheStore;
    };
    const Json approved {{"schoolId", "S1"}, {"approved", true}, {"approvalStatus", "approved"}};
    const auto as = [&](const char *role, Json extra = Json::object()) {
        Json profile = approved;
        profile["role"] = role;
        profile.update(extra);
        return profile;
    };
    const std::vector<Case> cases {
        {"administrator", "admin1", as("schooladmin"), kOthers + 1, true},
        {"accountant (reads the school's attendance for payroll)", "acc1", as("accountant"), kOthers + 1, true},
        {"parent of kid1", "parent1", as("parent", Json {{"parentRecordId", "prec1"}}), 1, false},
        {"teacher of C1", "teacher1", as("teacher"), 1, false},
    };
    // At most this many rounds for a limit of one however few documents the caller reads: the first page,
    // then rounds of several hundred rows.
    const int roundsBound = 2 + (kOthers + 1) / 400;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        signInAs(QString::fromLatin1(c.uid), c.profile);
        counting->queries = 0;
        const auto first = wait(checked->runQuery(attendance().limit(1)));
        ASSERT_TRUE(first.has_value()) << first.error().toString().toStdString();
        ASSERT_EQ(first->size(), 1U);
        if (c.readable == 1) {
            EXPECT_EQ(first->docs.front().path, QStringLiteral("attendance/z_kid1"));
        }
        EXPECT_LE(counting->queries, roundsBound);

        counting->queries = 0;
        counting->counts = 0;
        const auto counted = wait(checked->count(attendance()));
        ASSERT_TRUE(counted.has_value()) << counted.error().toString().toStdString();
        EXPECT_EQ(*counted, c.readable);
        EXPECT_EQ(counting->queries == 0 && counting->counts == 1, c.countedByTheStore);
    }
}

TEST_F(AccessQueryCostTest, AFamilysQueryReadsOnlyItsOwnChildrensRows)
{
    // Beside the 1,500 attendance records of kid2: kid1's fee ledger and library loan among many of kid2's.
    WriteBatch batch;
    for (int i = 0; i < 60; ++i) {
        batch.set(QStringLiteral("fee_ledgers/l%1").arg(i, 3, 10, QLatin1Char('0')),
                  Json {{"schoolId", "S1"}, {"studentId", "kid2"}});
        batch.set(QStringLiteral("library_transactions/t%1").arg(i, 3, 10, QLatin1Char('0')),
                  Json {{"schoolId", "S1"}, {"memberId", "kid2"}});
    }
    batch.set(QStringLiteral("fee_ledgers/z_kid1"), Json {{"schoolId", "S1"}, {"studentId", "kid1"}});
    batch.set(QStringLiteral("library_transactions/z_kid1"), Json {{"schoolId", "S1"}, {"memberId", "kid1"}});
    // A staff member's attendance whose target id happens to be a child's is no family's.
    batch.set(QStringLiteral("attendance/z_staff"), Json {{"schoolId", "S1"}, {"targetType", "staff"}, {"targetId", "kid1"}});
    batch.set(QStringLiteral("parents/prec2"), Json {{"schoolId", "S1"}, {"userId", "parent2"}, {"linkedStudentIds", Json::array()}});
    batch.set(QStringLiteral("students/kid9"), Json {{"schoolId", "S1"}, {"userId", "learner9"}});
    batch.set(QStringLiteral("fee_ledgers/z_kid9"), Json {{"schoolId", "S1"}, {"studentId", "kid9"}});
    ASSERT_TRUE(wait(raw->commit(std::move(batch))).has_value());

    const auto family = [](const char *role, Json extra = Json::object()) {
        Json profile {{"schoolId", "S1"}, {"approved", true}, {"approvalStatus", "approved"}, {"role", role}};
        profile.update(extra);
        return profile;
    };
    struct Case
    {
        const char *name;
        const char *uid;
        Json profile;
        const char *collection;
        QStringList answer;
    };
    const std::vector<Case> cases {
        {"parent of kid1, attendance", "parent1", family("parent", {{"parentRecordId", "prec1"}}), "attendance",
         {QStringLiteral("z_kid1")}},
        {"parent of kid1, fee ledgers", "parent1", family("parent", {{"parentRecordId", "prec1"}}), "fee_ledgers",
         {QStringLiteral("z_kid1")}},
        {"parent of kid1, library loans", "parent1", family("parent", {{"parentRecordId", "prec1"}}),
         "library_transactions", {QStringLiteral("z_kid1")}},
        {"parent without children", "parent2", family("parent", {{"parentRecordId", "prec2"}}), "attendance", {}},
        {"parent without a parent record", "parent3", family("parent"), "fee_ledgers", {}},
        {"student whose record id is its uid", "kid1", family("student"), "attendance", {QStringLiteral("z_kid1")}},
        {"student named by its record's user", "learner9", family("student"), "fee_ledgers", {QStringLiteral("z_kid9")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        signInAs(QString::fromLatin1(c.uid), c.profile);
        const QString collection = QString::fromLatin1(c.collection);
        const Query query = Query(collection).whereEqualTo(QStringLiteral("schoolId"), Json("S1"));
        counting->rows.clear();
        const auto answered = wait(checked->runQuery(query));
        ASSERT_TRUE(answered.has_value()) << answered.error().toString().toStdString();
        QStringList ids;
        for (const DocumentSnapshot &doc : answered->docs) {
            ids << doc.id;
        }
        EXPECT_EQ(ids, c.answer);
        // The store answered the family's own rows and no other.
        EXPECT_LE(counting->rows[collection], c.answer.size());

        counting->rows.clear();
        const auto counted = wait(checked->count(query));
        ASSERT_TRUE(counted.has_value()) << counted.error().toString().toStdString();
        EXPECT_EQ(*counted, c.answer.size());
        EXPECT_LE(counting->rows[collection], c.answer.size());
    }
}

// A listener whose rule refuses the caller never reaches the store (its one answer is the refusal); an
// allowed family's listener is registered with its query narrowed to its own children.
TEST_F(AccessQueryCostTest, AListenerReachesTheStoreOnlyOnceItsRuleAllowsIt)
{
    const auto profile = [](const char *role, Json extra = Json::object()) {
        Json p {{"schoolId", "S1"}, {"approved", true}, {"approvalStatus", "approved"}, {"role", role}};
        p.update(extra);
        return p;
    };
    struct Case
    {
        const char *name;
        const char *uid;
        Json profile;
        // The store hears of the listener; then the rows it delivers.
        bool registered;
        QStringList answer;
    };
    const std::vector<Case> cases {
        {"a fresh account whose profile names no school", "fresh1", Json::object(), false, {}},
        {"a pending applicant", "pending1", Json {{"schoolId", "S1"}, {"role", "teacher"}, {"approved", false}}, false, {}},
        {"a parent of kid1", "parent1", profile("parent", {{"parentRecordId", "prec1"}}), true, {QStringLiteral("z_kid1")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        signInAs(QString::fromLatin1(c.uid), c.profile);
        counting->listened.clear();
        std::optional<PlatformResult<QuerySnapshot>> heard;
        auto registration = checked->listenQuery(attendance(), [&](const PlatformResult<QuerySnapshot> &r) { heard = r; });
        ASSERT_TRUE(test::waitUntil([&] { return heard.has_value(); }, 10000));
        EXPECT_EQ(counting->listened.size(), c.registered ? 1U : 0U);
        if (!c.registered) {
            ASSERT_FALSE(heard->has_value());
            EXPECT_TRUE(denied(heard->error())) << heard->error().toString().toStdString();
            continue;
        }
        ASSERT_TRUE(heard->has_value()) << heard->error().toString().toStdString();
        QStringList ids;
        for (const DocumentSnapshot &doc : (*heard)->docs) {
            ids << doc.id;
        }
        EXPECT_EQ(ids, c.answer);
        // Registered narrowed: the store's own query names the family's children.
        ASSERT_EQ(counting->listened.size(), 1U);
        EXPECT_NE(counting->listened.front().filters().size(), attendance().filters().size());
    }
}

} // namespace
