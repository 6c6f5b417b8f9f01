// The stored report summaries: every member of the school reads them, its administrators write them, and
// nothing passes between schools.
#include "access_test_support.h"
#include "support/school_roles.h"

using namespace veltra;
using namespace veltra::platform;

namespace {

class AccessReportsTest : public test::AccessTest
{
protected:
    void seed()
    {
        for (const char *school : {"S1", "S2"}) {
            put(QStringLiteral("reports/r_") + school,
                Json {{"schoolId", school},
                      {"title", "Fees"},
                      {"category", "Finance"},
                      {"description", ""},
                      {"generatedAt", "2024-06-01T10:00:00.000"},
                      {"generatedBy", "u"},
                      {"hasCharts", false}});
        }
    }
};

} // namespace

TEST_F(AccessReportsTest, MembersReadAdministratorsWrite)
{
    for (const char *roleText : test::kEveryRole) {
        const QString role = QString::fromLatin1(roleText);
        Json profile {{"role", roleText}, {"approved", true}, {"approvalStatus", "approved"}};
        if (role != QLatin1String("superadmin")) {
            profile["schoolId"] = "S1";
        }
        signInAs(QStringLiteral("actor_") + role, profile);
        const bool isOperator = role == QLatin1String("superadmin");
        for (const bool own : {true, false}) {
            seed();
            const QString school = own ? QStringLiteral("S1") : QStringLiteral("S2");
            const QString path = QStringLiteral("reports/r_") + school;
            const bool mayRead = isOperator || own;
            const bool mayWrite = isOperator || (own && test::isSchoolAdministrator(role));
            const std::string where = role.toStdString() + (own ? " own" : " other");

            EXPECT_EQ(wait(store->get(path)).has_value(), mayRead) << where;
            const auto listed
                = wait(store->runQuery(Query(QStringLiteral("reports"))
                                           .whereEqualTo(QStringLiteral("schoolId"), school.toStdString())));
            const bool found = listed
                && std::any_of(listed->docs.begin(), listed->docs.end(),
                               [&](const DocumentSnapshot &doc) { return doc.path == path; });
            EXPECT_EQ(found, mayRead) << where;
            const auto written = wait(store->set(path, Json {{"title", "Changed"}}, SetOptions {true}));
            EXPECT_EQ(written.has_value(), mayWrite) << where;
            const auto added = wait(store->set(QStringLiteral("reports/new_") + role + school,
                                               Json {{"schoolId", school.toStdString()}, {"title", "New"}}));
            EXPECT_EQ(added.has_value(), mayWrite) << where;
            EXPECT_EQ(wait(store->remove(path)).has_value(), mayWrite) << where;
        }
    }
}
