// A query's answer over HTTP gives back each document exactly as it was stored: every character, escape,
// number and nested value, with the keys in their stored order; and only the documents the rules let the
// caller read.
#include "server/server_test_support.h"

#include "veltra/foundation/json_text.h"
#include "veltra/platform/cloud_values.h"

using namespace veltra;
using namespace veltra::platform;
using veltra::test::ServerTest;

namespace {

// A query, and the ids of its answer in their order.
struct QueryAnswerCase
{
    const char *name;
    Query query;
    QStringList ids;
};

class ServerQueryAnswer : public ServerTest
{
protected:
    // The office's own work: nothing it does is refused.
    ServerQueryAnswer() { officeWork = true; }

    static Json schoolAdminS1()
    {
        return {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true}, {"approvalStatus", "approved"}};
    }

    static Query schoolS1Students()
    {
        return Query(QStringLiteral("students")).whereEqualTo(QStringLiteral("schoolId"), "S1").orderByDocumentId();
    }

    // The desktop's answer to the query when it holds exactly those documents, in that order; none (the test
    // failed) otherwise.
    std::optional<QuerySnapshot> pageOf(const veltra::test::Desktop &desk, const Query &query, const QStringList &ids)
    {
        auto answer = wait(desk.store->runQuery(query));
        if (!answer) {
            ADD_FAILURE() << answer.error().toString().toStdString();
            return std::nullopt;
        }
        QStringList got;
        for (const auto &doc : answer->docs) {
            got << doc.id;
        }
        EXPECT_EQ(got.join(QLatin1Char(',')).toStdString(), ids.join(QLatin1Char(',')).toStdString());
        return got == ids ? std::optional(std::move(*answer)) : std::nullopt;
    }
};

} // namespace

TEST_F(ServerQueryAnswer, DocumentsComeBackIdenticalThroughAQuery)
{
    struct Case
    {
        const char *id;
        Json data;
    };
    const std::vector<Case> cases {
        {"a_unicode", Json::parse(R"({"schoolId":"S1","name":"Zoë Ñúñez 学生 🎓","city":"Ελλάδα"})")},
        {"b_escapes",
         Json::parse(R"({"schoolId":"S1","note":"quote \" backslash \\ slash / tab \t line \n\r ctl \u0001 \u001f"})")},
        {"c_nested", Json::parse(R"({"zeta":1,"schoolId":"S1","alpha":{"z":[1,2.5,-3,{"deep":[null,true,false],"none":[]}],)"
                                 R"("a":{},"m":{"y":"x","b":"y"}},"big":9007199254740993,"small":-0.000125,"e":1e300})")},
    };
    for (const auto &c : cases) {
        put(QStringLiteral("students/") + QString::fromLatin1(c.id), c.data);
    }
    account(QStringLiteral("a@s1.in"), schoolAdminS1());
    auto desk = desktop(QStringLiteral("a@s1.in"));
    const auto answer = wait(desk.store->runQuery(
        Query(QStringLiteral("students")).whereEqualTo(QStringLiteral("schoolId"), "S1").orderByDocumentId()));
    ASSERT_TRUE(answer.has_value()) << answer.error().toString().toStdString();
    ASSERT_EQ(answer->docs.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto &doc = answer->docs[i];
        SCOPED_TRACE(cases[i].id);
        EXPECT_EQ(doc.id, QString::fromLatin1(cases[i].id));
        EXPECT_EQ(doc.path, QStringLiteral("students/") + QString::fromLatin1(cases[i].id));
        EXPECT_TRUE(doc.exists);
        // The same value, and the same text: the keys keep their stored order. The back end adds the version it
        // gives every write to a collection desks download.
        Json data = doc.data;
        ASSERT_TRUE(data.contains("syncRevision"));
        EXPECT_TRUE(QString::fromStdString(data["syncRevision"].get<std::string>()).startsWith(QStringLiteral("v-")));
        data.erase("syncRevision");
        EXPECT_EQ(data, cases[i].data);
        EXPECT_EQ(json::dumpText(data), json::dumpText(cases[i].data));
    }
}

// A class teacher's page of the school's students, decided document by document: the students of other
// classes never reach the answer, however the page's rows fall, and every document that does comes with its
// own data (server times included), as a read of it gives.
TEST_F(ServerQueryAnswer, APageLeavesOutTheDocumentsTheRulesDenyAndKeepsEachOnesOwnData)
{
    const QString teacher = account(QStringLiteral("t@s1.in"), Json {{"role", "teacher"}, {"schoolId", "S1"},
                                                                     {"approved", true}, {"approvalStatus", "approved"}});
    put(QStringLiteral("teachers/") + teacher,
        Json {{"schoolId", "S1"}, {"userId", teacher.toStdString()}, {"assignedClassIds", {"C1"}}});
    // Readable: s1, s4, s5, s8 (class C1); the others are of class C2.
    const std::vector<std::pair<const char *, const char *>> students {
        {"s1", "C1"}, {"s2", "C2"}, {"s3", "C2"}, {"s4", "C1"}, {"s5", "C1"}, {"s6", "C2"}, {"s7", "C2"}, {"s8", "C1"}};
    for (const auto &[id, classId] : students) {
        put(QStringLiteral("students/") + QString::fromLatin1(id),
            Json {{"schoolId", "S1"}, {"classId", classId}, {"name", std::string("pupil ") + id},
                  {"updatedAt", cloud::serverTimestamp()}});
    }
    auto desk = desktop(QStringLiteral("t@s1.in"));
    const Query school = schoolS1Students();
    const std::vector<QueryAnswerCase> cases {
        {"whole school", school, {QStringLiteral("s1"), QStringLiteral("s4"), QStringLiteral("s5"), QStringLiteral("s8")}},
        // The first round's rows (s1-s3) hold one readable document: the page is filled from a second round.
        {"page of three", school.limit(3), {QStringLiteral("s1"), QStringLiteral("s4"), QStringLiteral("s5")}},
        {"page after s1", school.startAfter(Json::array({"s1"})).limit(2), {QStringLiteral("s4"), QStringLiteral("s5")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = pageOf(desk, c.query, c.ids);
        ASSERT_TRUE(answer.has_value());
        for (const auto &doc : answer->docs) {
            const auto read = wait(desk.store->get(doc.path));
            ASSERT_TRUE(read.has_value()) << read.error().toString().toStdString();
            EXPECT_EQ(doc.data, read->data) << doc.id.toStdString();
            EXPECT_EQ(json::dumpText(doc.data), json::dumpText(read->data));
            EXPECT_TRUE(cloud::asTimestamp(doc.data.value("updatedAt", Json())).has_value()) << doc.id.toStdString();
        }
    }
}

// A school's own page read by its administrator, whose rules take every document the query matches: what the
// statement decides alone, with the rows JSONB cannot hold and the filters the statement does not apply
// decided as before.
TEST_F(ServerQueryAnswer, APageTheRulesTakeWholeHoldsExactlyTheDocumentsItsFiltersTake)
{
    const std::vector<std::pair<const char *, Json>> documents {
        {"a1", Json {{"schoolId", "S1"}, {"name", "Asha"}}},
        {"a2", Json {{"schoolId", "S2"}, {"name", "Bela"}}},
        // A NUL character: a text JSONB cannot hold.
        {"a3", Json {{"schoolId", "S1"}, {"name", "Chitra"}, {"note", std::string("a\0b", 3)}}},
        {"a4", Json {{"schoolId", "S2"}, {"name", "Dia"}, {"note", std::string("c\0d", 3)}}},
        {"a5", Json {{"schoolId", "S1"}, {"name", "Dev"}, {"rank", 2.5}}},
        {"a6", Json {{"schoolId", Json::array({"S1"})}, {"name", "Esha"}}},
        // An id the answer has to escape.
        {"a7 \"q\" \\ \u00e9\u5b66", Json {{"schoolId", "S1"}, {"name", "Asha"}}},
    };
    const QString odd = QString::fromUtf8("a7 \"q\" \\ \u00e9\u5b66");
    for (const auto &[id, data] : documents) {
        put(QStringLiteral("students/") + QString::fromUtf8(id), data);
    }
    account(QStringLiteral("a@s1.in"), schoolAdminS1());
    auto desk = desktop(QStringLiteral("a@s1.in"));
    const Query school = schoolS1Students();
    const std::vector<QueryAnswerCase> cases {
        {"the school", school, {QStringLiteral("a1"), QStringLiteral("a3"), QStringLiteral("a5"), odd}},
        {"first two", school.limit(2), {QStringLiteral("a1"), QStringLiteral("a3")}},
        {"after a1", school.startAfter(Json::array({"a1"})), {QStringLiteral("a3"), QStringLiteral("a5"), odd}},
        {"names from C", school.where(QStringLiteral("name"), FilterOp::GreaterOrEqual, "C"),
         {QStringLiteral("a3"), QStringLiteral("a5")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = pageOf(desk, c.query, c.ids);
        ASSERT_TRUE(answer.has_value());
        for (const auto &doc : answer->docs) {
            const auto kept = stored(doc.path);
            ASSERT_TRUE(kept.has_value());
            EXPECT_EQ(doc.data, *kept) << doc.id.toStdString();
            EXPECT_EQ(json::dumpText(doc.data), json::dumpText(*kept));
        }
    }
}
