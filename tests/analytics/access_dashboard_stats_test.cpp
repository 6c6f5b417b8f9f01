// The access rules of the dashboard statistics and activity feeds: the platform's for the operator only; a
// school's statistics read by its members and written by its administrators (and the operator); its activities
// read by its administrators and created by whoever does the audited work, in their own name; nothing between
// schools.
#include "analytics_test_support.h"
#include "support/school_roles.h"

#include "core/services/statistics/erp_statistics_service.h"

#include <nlohmann/json.hpp>

using namespace veltra;
using namespace veltra::platform;

namespace {

// Signs in as one role after another and compares what the store answers with what that role is
// allowed. A pass first lays documents down with put, then tries reads and writes through store;
// an answer with a value means allowed, one without means refused. The expected answer is worked
// out from the role and from whether the document belongs to S1, the actor's school, or to S2. The
// service test follows the same idea one level up: a single service is called under changing
// sign-ins, and doc shows what was really written.
class AccessDashboardStatsTest : public test::AnalyticsBackendTest
{
protected:
    // The uid is "actor_" plus the role, and the activity tests rebuild it to act in their own
    // name, so both must change together. The operator gets no schoolId, which means its access
    // cannot come from belonging to a school; the other roles belong to S1.
    void signInRole(const QString &role)
    {
        Json profile {{"role", role.toStdString()}, {"approved", true}, {"approvalStatus", "approved"}};
        if (role != QLatin1String("superadmin")) {
            profile["schoolId"] = "S1";
        }
        signInAs(QStringLiteral("actor_") + role, profile);
    }
};

} // namespace

TEST_F(AccessDashboardStatsTest, SchoolStatisticsAndActivities)
{
    // The roles run in one test body on the same back end, so documents from earlier passes
    // remain. New activities therefore carry role and school in their id: each attempt meets a
    // fresh path and is a creation, not an update.
    for (const char *roleText : test::kEveryRole) {
        const QString role = QString::fromLatin1(roleText);
        signInRole(role);
        const bool isOperator = role == QLatin1String("superadmin");
        for (const bool own : {true, false}) {
            const QString school = own ? QStringLiteral("S1") : QStringLiteral("S2");
            // Seeded again on each pass, since an allowed write below changes the total from 3 to
            // 4 and the next role should start from the same state.
            put(QStringLiteral("school_stats/") + school, Json {{"schoolId", school.toStdString()}, {"totalStudents", 3}});
            put(QStringLiteral("activities/a_") + school, Json {{"schoolId", school.toStdString()}, {"title", "Fee paid"}});
            const bool mayRead = isOperator || own;
            const bool mayWrite = isOperator || (own && test::isSchoolAdministrator(role));
            const std::string where = role.toStdString() + (own ? " own" : " other");

            EXPECT_EQ(wait(store->get(QStringLiteral("school_stats/") + school)).has_value(), mayRead) << where;
            EXPECT_EQ(wait(store->set(QStringLiteral("school_stats/") + school, Json {{"totalStudents", 4}}, {true})).has_value(),
                      mayWrite)
                << where;
            // What was collected, refunded or paid is the administrators' to read.
            const auto listed = wait(store->runQuery(
                Query(QStringLiteral("activities")).whereEqualTo(QStringLiteral("schoolId"), school.toStdString())));
            // Looks for the seeded id instead of a non-empty list, because earlier passes leave
            // other activities of the same school behind. A refused query and an answer lacking
            // the document both count as not found.
            const bool found = listed && std::any_of(listed->docs.begin(), listed->docs.end(), [&](const DocumentSnapshot &d) {
                return d.id == QStringLiteral("a_") + school;
            });
            EXPECT_EQ(found, mayWrite) << where;
            EXPECT_EQ(wait(store->get(QStringLiteral("activities/a_") + school)).has_value(), mayWrite) << where;
            // This activity names no actor and no role, so nothing but the right of an
            // administrator or the operator can let it through.
            EXPECT_EQ(wait(store->set(QStringLiteral("activities/n_") + role + school,
                                      Json {{"schoolId", school.toStdString()}, {"title", "New"}}))
                          .has_value(),
                      mayWrite)
                << where;
            // Whoever does audited work creates its activity in their own name and role; a family only of its
            // payments. Once written it stays as it is but for the administrators.
            const QString uid = QStringLiteral("actor_") + role;
            // The baseline for the attempts that follow. Each of them copies it and changes one
            // field, so a different outcome can be put down to that field alone.
            const Json mine {{"schoolId", school.toStdString()}, {"title", "Fee payment collected"}, {"module", "fees"},
                             {"actorUid", uid.toStdString()}, {"role", role.toStdString()}};
            const bool family = role == QLatin1String("parent") || role == QLatin1String("student");
            const QString created = QStringLiteral("activities/m_") + role + school;
            // For a parent of S1 this is refused because the module is "fees", while the same
            // document with "payments" is accepted just below. In S2 both are refused to everyone
            // but the operator.
            EXPECT_EQ(wait(store->set(created, mine)).has_value(), isOperator || (own && !family)) << where;
            Json payment = mine;
            payment["module"] = "payments";
            EXPECT_EQ(wait(store->set(QStringLiteral("activities/p_") + role + school, payment)).has_value(), isOperator || own)
                << where;
            Json another = mine;
            // The role still matches but the uid is another's, so the right to record one's own
            // work no longer applies and only mayWrite counts.
            another["actorUid"] = "someone_else";
            EXPECT_EQ(wait(store->set(QStringLiteral("activities/o_") + role + school, another)).has_value(), mayWrite)
                << where;
            Json otherRole = mine;
            // The claimed role has to differ from the real one: the accountant claims
            // "schooladmin", everyone else "accountant". A fixed value would be true for one role
            // and test nothing there.
            otherRole["role"] = role == QLatin1String("accountant") ? "schooladmin" : "accountant";
            EXPECT_EQ(wait(store->set(QStringLiteral("activities/r_") + role + school, otherRole)).has_value(), mayWrite)
                << where;
            // The document must exist before the merge, or the attempt would be judged as a
            // creation. It bears the actor's own uid and role, which shows that having written an
            // activity gives no right to change it.
            put(QStringLiteral("activities/k_") + role + school, mine);
            EXPECT_EQ(wait(store->set(QStringLiteral("activities/k_") + role + school, Json {{"title", "Changed"}}, {true}))
                          .has_value(),
                      mayWrite)
                << where;
        }
    }
}

TEST_F(AccessDashboardStatsTest, PlatformStatisticsAndActivitiesAreTheOperators)
{
    for (const char *roleText : test::kEveryRole) {
        const QString role = QString::fromLatin1(roleText);
        signInRole(role);
        // The documents are laid down before each role's attempts, so the reads concern existing
        // data and the summary is back at 2 after an operator's write of 3.
        put(QStringLiteral("platform_stats/summary"), Json {{"totalSchools", 2}});
        put(QStringLiteral("platform_activities/p1"), Json {{"title", "School approved"}});
        const bool isOperator = role == QLatin1String("superadmin");
        const std::string where = role.toStdString();
        EXPECT_EQ(wait(store->get(QStringLiteral("platform_stats/summary"))).has_value(), isOperator) << where;
        EXPECT_EQ(wait(store->set(QStringLiteral("platform_stats/summary"), Json {{"totalSchools", 3}}, {true})).has_value(),
                  isOperator)
            << where;
        // No filter narrows this query, so the answer as a whole is checked, not its documents.
        EXPECT_EQ(wait(store->runQuery(Query(QStringLiteral("platform_activities")).limit(10))).has_value(), isOperator)
            << where;
        EXPECT_EQ(wait(store->set(QStringLiteral("platform_activities/p2"), Json {{"title", "x"}})).has_value(), isOperator)
            << where;
    }
}

// The steps build on each other: the counts left by one caller are what the next caller's run is
// measured against.
TEST_F(AccessDashboardStatsTest, TheStatisticsServiceWritesAsItsCaller)
{
    put(QStringLiteral("schools/S1"), Json {{"name", "Alpha"}, {"schoolId", "S1"}});
    put(QStringLiteral("students/s1"), Json {{"schoolId", "S1"}});
    // Built once, before any sign-in, and used for all three callers. What it may do depends on
    // who is signed in at the time of the call.
    statistics::ErpStatisticsService service(store, clock);

    // An administrator of the school: every figure counted and the summary written.
    signInRole(QStringLiteral("principal"));
    const auto byAdmin = test::awaitTask(service.recomputeAndGetSchoolStats(QStringLiteral("S1")));
    ASSERT_TRUE(byAdmin.has_value());
    EXPECT_TRUE(byAdmin->unavailable.isEmpty()) << byAdmin->unavailable.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ((*doc(QStringLiteral("school_stats/S1")))["totalStudents"], 1);

    // A teacher reads the statistics but does not write them.
    put(QStringLiteral("students/s2"), Json {{"schoolId", "S1"}});
    signInRole(QStringLiteral("teacher"));
    ASSERT_TRUE(test::awaitTask(service.recomputeAndGetSchoolStats(QStringLiteral("S1"))).has_value());
    EXPECT_EQ((*doc(QStringLiteral("school_stats/S1")))["totalStudents"], 1);

    // The platform's figures are the operator's: a teacher's recomputation writes nothing.
    test::awaitTask(service.recomputeAndGetPlatformStats());
    EXPECT_FALSE(doc(QStringLiteral("platform_stats/summary")));
    EXPECT_FALSE(doc(QStringLiteral("schools/S1"))->contains("studentCount"));
    signInRole(QStringLiteral("superadmin"));
    const auto platformStats = test::awaitTask(service.recomputeAndGetPlatformStats());
    ASSERT_TRUE(platformStats.has_value());
    EXPECT_EQ(platformStats->totalSchools, 1);
    // Both s1 and s2 belong to S1, hence 2. It also proves that this run does write studentCount,
    // without which the check of its absence after the teacher's run would mean little.
    EXPECT_EQ((*doc(QStringLiteral("schools/S1")))["studentCount"], 2);
}

TEST_F(AccessDashboardStatsTest, SimpleIncomeAndExpenseRecordsAreTheMoneyKeepers)
{
    for (const char *roleText : test::kEveryRole) {
        const QString role = QString::fromLatin1(roleText);
        signInRole(role);
        const bool isOperator = role == QLatin1String("superadmin");
        // Wider than the rule for activities: the accountant is added to the administrators.
        const bool keeper = test::isSchoolAdministrator(role) || role == QLatin1String("accountant");
        for (const bool own : {true, false}) {
            const QString school = own ? QStringLiteral("S1") : QStringLiteral("S2");
            const QString path = QStringLiteral("accounting_transactions/t_") + school;
            put(path, Json {{"schoolId", school.toStdString()}, {"type", "Income"}, {"amount", 300}});
            // One flag serves reading, listing and creating, since the three go together for these
            // records.
            const bool may = isOperator || (own && keeper);
            const std::string where = role.toStdString() + (own ? " own" : " other");
            EXPECT_EQ(wait(store->get(path)).has_value(), may) << where;
            const auto listed = wait(store->runQuery(
                Query(QStringLiteral("accounting_transactions")).whereEqualTo(QStringLiteral("schoolId"), school.toStdString())));
            // A non-empty list is enough here: the record seeded above matches the filter, so
            // whoever may list gets at least that one.
            EXPECT_EQ(listed.has_value() && !listed->docs.empty(), may) << where;
            EXPECT_EQ(wait(store->set(QStringLiteral("accounting_transactions/n_") + role + school,
                                      Json {{"schoolId", school.toStdString()}, {"type", "Expense"}, {"amount", 5}}))
                          .has_value(),
                      may)
                << where;
        }
    }
}
