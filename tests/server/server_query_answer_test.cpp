// A query's answer over HTTP gives back each document exactly as it was stored: every character, escape,
// number and nested value, with the keys in their stored order.
#include "server/server_test_support.h"

#include "veltra/foundation/json_text.h"

using namespace veltra;
using namespace veltra::platform;
using veltra::test::ServerTest;

namespace {

class ServerQueryAnswer : public ServerTest
{
protected:
    static Json schoolAdminS1()
    {
        return {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true}, {"approvalStatus", "approved"}};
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
        // The same value, and the same text: the keys keep their stored order.
        EXPECT_EQ(doc.data, cases[i].data);
        EXPECT_EQ(json::dumpText(doc.data), json::dumpText(cases[i].data));
    }
}
