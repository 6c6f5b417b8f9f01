// The decision-support snapshot of a seeded school on the embedded back end: the monthly bundle, the
// advisories, and predictions fed with counts from the school's own fee accounts and attendance.
#include "analytics/analytics_test_support.h"

#include "features/ai/data/ai_decision_support_service.h"
#include "features/analytics/data/executive_analytics_service.h"
#include "core/session/auth_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "core/providers/provider_container.h"

#include <stdexcept>

namespace veltra::ai {
namespace {

class AiDecisionSupportServiceTest : public test::AnalyticsBackendTest
{
protected:
    void seed()
    {
        std::vector<std::pair<QString, Json>> docs;
        const auto add = [&](const QString &path, Json data, const char *school = "S1") {
            data["schoolId"] = school;
            docs.emplace_back(path, std::move(data));
        };
        for (int i = 0; i < 4; ++i) {
            add(QStringLiteral("students/st%1").arg(i), Json {{"firstName", "A"}});
        }
        // This month up to today (16 December): st0 always present; st1 away 5 of 16 days; st2 marked 4 days,
        // away 2; st3 away 1 of 16 days; st4 away 1 of 4. Last month's absences and another school's do not count.
        const auto mark = [&](int student, int day, bool present, const char *school = "S1", int month = 12) {
            // As the attendance repository writes it to the cloud: "date" is a store time stamp.
            add(QStringLiteral("attendance/%1_%2_%3_%4").arg(school).arg(student).arg(month).arg(day),
                writtenAttendance(QDate(2026, month, day), present, QString::fromLatin1(school), QStringLiteral("st%1").arg(student)),
                school);
        };
        for (int day = 1; day <= 16; ++day) {
            mark(0, day, true);
            mark(1, day, day > 5);
            mark(3, day, day != 7);
            mark(0, day, false, "S2");
        }
        // st4 attended exactly 75 %: not under it.
        for (int day = 1; day <= 4; ++day) {
            mark(2, day, day > 2);
            mark(4, day, day != 1);
        }
        for (int day = 1; day <= 20; ++day) {
            mark(3, day, false, "S1", 11);
        }
        add("fee_ledgers/l1", Json {{"pendingAmount", 100.0}});
        add("fee_ledgers/l2", Json {{"pendingAmount", 0.0}});
        add("fee_ledgers/l3", Json {{"pendingAmount", 50.5}});
        add("fee_ledgers/l4", Json {{"pendingAmount", 999.0}}, "S2");
        putAll(docs);
    }

    AiDecisionSupportSnapshot load(const QString &school)
    {
        AiDecisionSupportService service(std::make_shared<analytics::ExecutiveAnalyticsService>(counting, clock), counting,
                                         clock);
        return test::awaitTask(service.load(school));
    }
};

TEST_F(AiDecisionSupportServiceTest, SnapshotOfASchoolCountsItsOwnRecords)
{
    seed();
    const AiDecisionSupportSnapshot snapshot = load(QStringLiteral("S1"));
    EXPECT_EQ(snapshot.bundle.period, "monthly");
    ASSERT_EQ(snapshot.items.size(), 19u);
    EXPECT_EQ(snapshot.risks().size(), 5u);
    EXPECT_EQ(snapshot.recommendations().size(), 6u);
    EXPECT_EQ(snapshot.insights().size(), 8u);
    EXPECT_EQ(snapshot.summaries.size(), 6u);
    EXPECT_EQ(snapshot.disclaimer, AiDecisionSupportEngine::disclaimer());

    EXPECT_EQ(snapshot.metrics["feePendingCount"], 2);
    EXPECT_EQ(snapshot.metrics["lowAttendanceCount"], 2);
    EXPECT_TRUE(snapshot.metrics["weakStudentCount"].is_null());
    EXPECT_TRUE(snapshot.metrics["avgTeacherPeriods"].is_null());
    EXPECT_TRUE(snapshot.metrics["openLeads"].is_null());
    ASSERT_EQ(snapshot.predictions.size(), 6u);
    EXPECT_EQ(snapshot.predictions[0].message, "2 accounts show delayed payment patterns for the current term.");
    EXPECT_EQ(snapshot.predictions[1].message, "2 students may trend below 75% if pattern continues (estimate).");
    EXPECT_EQ(snapshot.predictions[2].message, "Not enough data");
    EXPECT_EQ(snapshot.predictions[3].message, "Not enough data");
    EXPECT_EQ(snapshot.predictions[5].message, "Not enough data");

    // Attendance this month: 16 + 16 + 4 + 16 + 4 marked, 16 + 11 + 2 + 15 + 3 present.
    EXPECT_EQ(snapshot.risks()[0].evidence, QStringList {"Attendance %: 83.9"});
    EXPECT_EQ(snapshot.risks()[0].level, AiRiskLevel::watch);
}

TEST_F(AiDecisionSupportServiceTest, ASchoolWithoutFeeAccountsOrAttendanceHasNoSuchCounts)
{
    putAll({{"students/x", Json {{"schoolId", "S9"}}}});
    const AiDecisionSupportSnapshot snapshot = load(QStringLiteral("S9"));
    EXPECT_TRUE(snapshot.metrics["feePendingCount"].is_null());
    EXPECT_TRUE(snapshot.metrics["lowAttendanceCount"].is_null());
    EXPECT_EQ(snapshot.predictions[0].message, "Not enough data");
    EXPECT_EQ(snapshot.predictions[1].message, "Not enough data");
    EXPECT_EQ(snapshot.risks()[0].message, "Not enough data for attendance.");
}

TEST_F(AiDecisionSupportServiceTest, NoSchoolReadsNothingAndAdvisesNotEnoughData)
{
    seed();
    counting->queries.clear();
    faulty->setUnreachable(true);
    const AiDecisionSupportSnapshot snapshot = load(QString());
    EXPECT_EQ(snapshot.bundle.overview.value(QStringLiteral("students")), 0.0);
    ASSERT_EQ(snapshot.items.size(), 19u);
    for (const AiAdvisoryItem &item : snapshot.items) {
        EXPECT_TRUE(item.message.startsWith("Not enough data for ")) << item.id.toStdString();
        EXPECT_EQ(item.level, AiRiskLevel::info);
    }
    for (const AiPrediction &p : snapshot.predictions) {
        EXPECT_EQ(p.message, "Not enough data");
    }
    EXPECT_TRUE(counting->queries.empty());
}

// A store whose counts fail by raising, as a broken connection might.
class ThrowingStore : public test::CountingStore
{
public:
    using CountingStore::CountingStore;
    QCoro::Task<platform::PlatformResult<qint64>> count(platform::Query) override
    {
        throw std::runtime_error("connection lost");
    }
};

TEST_F(AiDecisionSupportServiceTest, BundleErrorsReachTheProvidersErrorState)
{
    std::vector<providers::Override> overrides;
    overrides.push_back(saas::firebaseFirestoreInstanceProvider.overrideWithValue(
        std::static_pointer_cast<platform::DocumentStore>(std::make_shared<ThrowingStore>(raw))));
    overrides.push_back(auth::effectiveSchoolIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("S1"))));
    providers::ProviderContainer container(std::move(overrides));
    auto subscription = container.listen(aiDecisionSupportSnapshotProvider, [](const auto &, const auto &) {});
    ASSERT_TRUE(test::waitUntil([&] { return !container.read(aiDecisionSupportSnapshotProvider).isLoading(); }, 10000));
    EXPECT_TRUE(container.read(aiDecisionSupportSnapshotProvider).hasError());
}

} // namespace
} // namespace veltra::ai

namespace veltra::ai {
namespace {

TEST_F(AiDecisionSupportServiceTest, WeakStudentsFollowTheFailRateAndLowStockTheInventory)
{
    AiDecisionSupportService service(std::make_shared<analytics::ExecutiveAnalyticsService>(counting, clock), counting, clock);
    const std::pair<double, int> cases[] = {{0, 0}, {0.5, 1}, {35, 4}, {1200, 99}};
    for (const auto &[fail, weak] : cases) {
        analytics::ExecutiveAnalyticsBundle bundle;
        bundle.academic.set("fail_pct", analytics::Figure::ratio(fail));
        bundle.inventory.set("low_stock", analytics::Figure::count(3));
        const Json metrics = test::awaitTask(service.derivedMetrics("S1", bundle));
        EXPECT_EQ(metrics["weakStudentCount"], weak) << fail;
        EXPECT_EQ(metrics["lowStockItems"], 3);
    }
    const Json none = test::awaitTask(service.derivedMetrics("S1", analytics::ExecutiveAnalyticsBundle()));
    EXPECT_TRUE(none["weakStudentCount"].is_null());
    EXPECT_TRUE(none["lowStockItems"].is_null());
}

} // namespace
} // namespace veltra::ai
