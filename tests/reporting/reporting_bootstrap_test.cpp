/*
 * Starts the reporting runtime over the desktop fixture and checks its palette commands, run
 * history and KPI figures. start() builds the bootstrap with a requester callback and an expense
 * source, then waits for ensureInitialized(), after which the tests use its engine, history and
 * scheduler. seedTwoSchools() fills the local store with rows of S1 and S2 chosen so that mixing
 * the schools, taking a wrong month or misreading an amount would change a figure. The signed-in
 * user is the fixture's `session`, so clearing it signs the user out.
 */
#include "core/desktop/workspace/desktop_background_tasks.h"
#include "core/desktop/workspace/desktop_command_palette.h"
#include "core/desktop/workspace/desktop_notification_center.h"
#include "core/reporting/analytics_engine.h"
#include "core/reporting/report_data_source.h"
#include "core/reporting/report_engine.h"
#include "core/reporting/report_history.h"
#include "core/reporting/report_registry.h"
#include "core/reporting/reporting_bootstrap.h"
#include "reporting_runtime_fixture.h"
#include "reporting_test_support.h"
#include "support/test_env.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace veltra;
using namespace veltra::reporting;
using database::LocalEntityType;

namespace {

// Amounts are in paise, so 250075 is 2500.75. Only school S1 on 15 June 2024, the fixture's
// starting date, has expenses; another school or day gets zero.
QCoro::Task<Money> bootstrapExpenses(QString schoolId, QDate month)
{
    co_return schoolId == QLatin1String("S1") && month == QDate(2024, 6, 15) ? Money::fromPaise(250075)
                                                                             : Money();
}

QCoro::Task<std::vector<Json>> bootstrapRows(int count)
{
    // Each row is pending, so the total and the pending figure of the registered source must come
    // out equal.
    std::vector<Json> rows(size_t(count), Json {{"status", "pending"}});
    co_return rows;
}

class ReportingBootstrapTest : public ::testing::Test
{
protected:
    std::shared_ptr<ReportingBootstrap> start()
    {
        ReportingOptions options;
        // Reads the field at each call rather than copying it, so a session reset reaches the
        // running bootstrap. The callback holds `this`, so it must not be called once the fixture
        // is gone.
        options.requester = [this] { return session; };
        options.expenses = bootstrapExpenses;
        auto bootstrap = std::make_shared<ReportingBootstrap>(std::move(options));
        QCoro::waitFor(bootstrap->ensureInitialized(f.services()));
        return bootstrap;
    }

    void seedTwoSchools()
    {
        std::vector<Json> students;
        for (int i = 0; i < 5; ++i) {
            students.push_back(
                Json {{"id", "s1_" + std::to_string(i)}, {"schoolId", "S1"}, {"name", "Pupil"}});
        }
        students.push_back(Json {{"id", "s2_0"}, {"schoolId", "S2"}});
        f.seed(LocalEntityType::student, students);
        f.seed(LocalEntityType::teacher,
               {Json {{"id", "t1"}, {"schoolId", "S1"}, {"status", "active"}},
                Json {{"id", "t2"}, {"schoolId", "S1"}, {"status", "Absent"}},
                Json {{"id", "t3"}, {"schoolId", "S2"}}});
        // For S1 on 15 June, a1 and a2 make two present out of two, with `P` counted as present.
        // The month adds a3, dated through `date` instead of `dateKey`, and the absent a4, giving
        // 3 of 4 or 75%. a5 falls in May and is left out. S2 has only a May row, hence no figure
        // for June.
        f.seed(LocalEntityType::attendance,
               {Json {{"id", "a1"}, {"schoolId", "S1"}, {"dateKey", "2024-06-15"}, {"status", "present"}},
                Json {{"id", "a2"}, {"schoolId", "S1"}, {"dateKey", "2024-06-15"}, {"status", "P"}},
                Json {{"id", "a3"}, {"schoolId", "S1"}, {"date", "2024-06-03"}, {"status", "present"}},
                Json {{"id", "a4"}, {"schoolId", "S1"}, {"dateKey", "2024-06-04"}, {"status", "absent"}},
                Json {{"id", "a5"}, {"schoolId", "S1"}, {"dateKey", "2024-05-31"}, {"status", "absent"}},
                Json {{"id", "a6"}, {"schoolId", "S2"}, {"dateKey", "2024-05-15"}, {"status", "absent"}}});
        // S1 collects 1500.50 + 0.1 + 0.2 = 1500.8: amounts may be text or numbers, `Paid` and
        // `collected` both count, and `abc` adds nothing. f4 is the 300 outstanding, its status
        // matched despite the capitals.
        f.seed(LocalEntityType::fee,
               {Json {{"id", "f1"}, {"schoolId", "S1"}, {"amount", "1500.50"}, {"status", "Paid"}},
                Json {{"id", "f2"}, {"schoolId", "S1"}, {"amount", 0.1}, {"status", "collected"}},
                Json {{"id", "f3"}, {"schoolId", "S1"}, {"amount", 0.2}, {"status", "collected"}},
                Json {{"id", "f4"}, {"schoolId", "S1"}, {"amount", 300}, {"status", "DUE"}},
                Json {{"id", "f5"}, {"schoolId", "S1"}, {"amount", "abc"}, {"status", "paid"}},
                Json {{"id", "f6"}, {"schoolId", "S2"}, {"amount", 9999}, {"status", "paid"}}});
        // One of three done gives 33.33, rounded to two decimals.
        f.seed(LocalEntityType::homework,
               {Json {{"id", "h1"}, {"schoolId", "S1"}, {"status", "done"}},
                Json {{"id", "h2"}, {"schoolId", "S1"}, {"status", "open"}},
                Json {{"id", "h3"}, {"schoolId", "S1"}, {"status", "open"}}});
        // Marks that are not a number drop out of the average instead of counting as zero: (80 +
        // 71) / 2 = 75.5.
        f.seed(LocalEntityType::result,
               {Json {{"id", "r1"}, {"schoolId", "S1"}, {"marks", "80"}},
                Json {{"id", "r2"}, {"schoolId", "S1"}, {"marks", 71}},
                Json {{"id", "r3"}, {"schoolId", "S1"}, {"marks", "absent"}},
                Json {{"id", "r4"}, {"schoolId", "S2"}, {"marks", 5}}});
    }

    test::ReportingRuntimeFixture f;
    std::optional<ReportRequester> session
        = ReportRequester {QStringLiteral("S1"), QStringLiteral("u1"), {QStringLiteral("schooladmin")}};
};

} // namespace

TEST_F(ReportingBootstrapTest, StartsOnceWithTwelveCommands)
{
    // Counted before start(), because the palette may already hold commands of its own.
    const size_t builtIn = f.palette->commands().size();
    auto bootstrap = start();
    ASSERT_TRUE(bootstrap->isInitialized());
    EXPECT_EQ(bootstrap->readyLine(), "ReportingBootstrap ready (definitions=35, templates=0)");
    EXPECT_EQ(bootstrap->definitions().size(), 35u);
    EXPECT_TRUE(bootstrap->scheduler()->isStarted());
    const auto engine = bootstrap->engine();
    const auto history = bootstrap->history();
    const size_t commands = f.palette->commands().size();
    EXPECT_EQ(commands, builtIn + 12);
    for (const QString &id : ReportingBootstrap::commandIds()) {
        EXPECT_TRUE(f.palette->command(id).has_value()) << id.toStdString();
    }
    EXPECT_EQ(f.palette->command(QStringLiteral("report.bulk_students"))->title, "Bulk: All Students Report");
    EXPECT_EQ(f.palette->command(QStringLiteral("report.hr.leave"))->category, "HR Reports");

    // A second call must change nothing: the same engine and history objects stay in place and no
    // command is registered twice.
    QCoro::waitFor(bootstrap->ensureInitialized(f.services()));
    EXPECT_EQ(bootstrap->engine(), engine);
    EXPECT_EQ(bootstrap->history(), history);
    EXPECT_EQ(f.palette->commands().size(), commands);
}

TEST_F(ReportingBootstrapTest, EveryCommandRunsForTheSignedInSchool)
{
    seedTwoSchools();
    auto bootstrap = start();
    QStringList started;
    QObject::connect(f.tasks.get(), &desktop::DesktopBackgroundTaskManager::updated, f.tasks.get(),
                     [&started](const desktop::DesktopBackgroundTask &task) {
                         // The signal can fire repeatedly for one task, so each id is kept once
                         // and the list size is the number of tasks.
                         if (!started.contains(task.id)) {
                             started.push_back(task.id);
                         }
                     });
    for (const QString &id : ReportingBootstrap::commandIds()) {
        const int before = int(started.size());
        ASSERT_TRUE(f.palette->execute(id));
        // The task has to be announced before execute() returns, as nothing here waits for it.
        EXPECT_EQ(started.size(), before + 1) << id.toStdString();
    }
    // The commands only start the work, so the tasks must end before the PDF and the activity log
    // are looked at.
    ASSERT_TRUE(test::waitUntil([&] {
        for (const QString &task : started) {
            if (f.tasks->task(task)->isActive()) {
                return false;
            }
        }
        return true;
    }));
    // Ten report runs, each in the signed-in user's name.
    ASSERT_TRUE(test::waitUntil([&] { return bootstrap->history()->entries().size() == 10; }));
    for (const auto &entry : bootstrap->history()->entries()) {
        EXPECT_EQ(entry.schoolId, "S1") << entry.definitionId.toStdString();
        EXPECT_EQ(entry.userId, "u1") << entry.definitionId.toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(f.tempFolder() + QStringLiteral("/bulk_all_students.pdf")));
    bool kpis = false;
    for (const auto &event : f.activity->events()) {
        kpis = kpis || (event.type == "analytics.kpis" && event.summary == "KPIs: students=5 fees=1500.8");
    }
    EXPECT_TRUE(kpis);

    // Signed out: no command starts anything.
    session.reset();
    const int before = int(started.size());
    for (const QString &id : ReportingBootstrap::commandIds()) {
        f.palette->execute(id);
    }
    EXPECT_EQ(started.size(), before);
}

TEST_F(ReportingBootstrapTest, KpiSnapshotCountsTheSignedInSchoolOnly)
{
    seedTwoSchools();
    auto bootstrap = start();
    const auto kpis = QCoro::waitFor(bootstrap->engine()->kpis(QStringLiteral("S1")));
    const struct
    {
        const char *key;
        double value;
    } expected[] = {
        {"students_total", 5},
        {"teachers_total", 2},
        {"attendance_today_present", 2},
        {"attendance_today_total", 2},
        {"attendance_monthly_pct", 75.0},
        {"fee_collection", 1500.8},
        {"fee_outstanding", 300},
        {"admissions_pending", 0},
        {"admissions_total", 0},
        {"staff_attendance_present", 1},
        {"homework_completion_pct", 33.33},
        {"exam_performance_avg", 75.5},
        {"revenue", 1500.8},
        {"expenses", 2500.75},
        {"library_usage", 0},
        {"transport_usage", 0},
        {"local_db_students", 5},
    };
    for (const auto &e : expected) {
        // Looking up a missing key yields 0, so the figures expected to be zero need this check to
        // prove that the key is there.
        EXPECT_TRUE(kpis.contains(e.key)) << e.key;
        EXPECT_DOUBLE_EQ(kpis[e.key], e.value) << e.key;
    }
    // Equal sizes rule out any figure that is not listed above.
    EXPECT_EQ(kpis.values().size(), std::size(expected));
    EXPECT_DOUBLE_EQ(kpis["no_such_key"], 0.0);

    // No attendance this month: no figure rather than 100.
    const auto other = QCoro::waitFor(bootstrap->engine()->kpis(QStringLiteral("S2")));
    EXPECT_FALSE(other.contains("attendance_monthly_pct")) << other.values().dump();
    EXPECT_DOUBLE_EQ(other["students_total"], 1);
    EXPECT_DOUBLE_EQ(other["fee_collection"], 9999);
    EXPECT_DOUBLE_EQ(other["expenses"], 0);
    // Moving to 1 July leaves S1 without attendance in the current month, so the percentage
    // disappears although the June rows are still stored.
    f.clock->set(QDateTime(QDate(2024, 7, 1), QTime(9, 0)));
    EXPECT_FALSE(
        QCoro::waitFor(bootstrap->engine()->kpis(QStringLiteral("S1"))).contains("attendance_monthly_pct"));

    // Admissions, library and transport count what their modules registered.
    bootstrap->dataSource()->registerSource(QStringLiteral("admissions"),
                                            [](QString) { return bootstrapRows(3); });
    const auto registered = QCoro::waitFor(bootstrap->engine()->kpis(QStringLiteral("S1")));
    EXPECT_DOUBLE_EQ(registered["admissions_total"], 3);
    EXPECT_DOUBLE_EQ(registered["admissions_pending"], 3);
    EXPECT_DOUBLE_EQ(registered["library_usage"], 0);

    // An empty school id yields no figures at all, not totals over all schools.
    EXPECT_TRUE(QCoro::waitFor(bootstrap->engine()->kpis(QString())).values().empty());
}

TEST_F(ReportingBootstrapTest, KpisReadEveryStudentRow)
{
    std::vector<Json> students;
    students.reserve(120000);
    // Enough rows to expose a read that stops early, which would show up as a smaller total. Both
    // figures below must take in each row.
    for (int i = 0; i < 120000; ++i) {
        students.push_back(Json {{"id", std::to_string(i)}, {"schoolId", "S1"}});
    }
    f.seed(LocalEntityType::student, std::move(students));
    auto bootstrap = start();
    const auto kpis = QCoro::waitFor(bootstrap->engine()->kpis(QStringLiteral("S1")));
    EXPECT_DOUBLE_EQ(kpis["students_total"], 120000);
    EXPECT_DOUBLE_EQ(kpis["local_db_students"], 120000);
}
