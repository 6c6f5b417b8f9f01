/*
 * Checks which stored report schedules a tick runs, how the next run time is worked out and what
 * is written back afterwards. The fixture tests save a JSON list under the scheduler's storage
 * key, then build a scheduler over the same storage with a runner that stands in for the report
 * job. tick() returns the number of successful runs, which is compared with what the runner
 * received and what storage holds. A callback supplies the session, so a test decides who is
 * signed in by assigning the fixture's field.
 */
#include "core/desktop/native_storage_provider.h"
#include "core/reporting/report_scheduler.h"
#include "reporting_runtime_fixture.h"
#include "reporting_test_support.h"
#include "support/test_env.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/platform/preferences.h"

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

using namespace veltra;
using namespace veltra::reporting;

namespace {

QDateTime schedAt(int y, int m, int d, int h, int min, int s = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min, s));
}

// Writes the result through `out` once the task finishes, so a test can hold two ticks in flight
// and poll for both. The target variable has to outlive the coroutine.
QCoro::Task<> schedulerKeep(QCoro::Task<int> task, int *out)
{
    *out = co_await std::move(task);
}

QCoro::Task<QString> schedulerSlowRun(int *calls)
{
    // Raised before the wait, so it counts runs started, not runs finished. The suspension below
    // keeps the first check open while a second tick arrives.
    ++*calls;
    co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    co_return QStringLiteral("task_%1").arg(*calls);
}

class ReportSchedulerTest : public ::testing::Test
{
protected:
    // One enabled daily schedule of user u1 at school S1, due a minute ago, besides whatever `extra` holds.
    void store(Json extra = Json::array())
    {
        Json list = Json::array();
        list.push_back(daily());
        for (auto &item : extra) {
            list.push_back(item);
        }
        QCoro::waitFor(
            f.storage->setString(QString::fromLatin1(ReportScheduler::kStorageKey), json::dump(list)));
    }
    Json daily() const
    {
        ReportSchedule schedule;
        schedule.id = QStringLiteral("s1");
        schedule.definitionId = QStringLiteral("students.list");
        schedule.cadence = ReportScheduleCadence::daily;
        schedule.schoolId = QStringLiteral("S1");
        schedule.userId = QStringLiteral("u1");
        schedule.userRoles = {QStringLiteral("schooladmin")};
        schedule.nextRunAt = f.clock->now().addSecs(-60);
        return schedule.toMap();
    }
    QString stored() const
    {
        return QCoro::waitFor(f.storage->getString(QString::fromLatin1(ReportScheduler::kStorageKey)))
            .value_or(QString());
    }
    ReportScheduler make(ReportScheduler::Runner runner)
    {
        // The lambda reads `session` on each call, so a later change to the field is seen. It
        // holds `this`, so the scheduler must not outlive the fixture.
        return ReportScheduler(std::move(runner), f.storage, [this] { return session; });
    }
    ReportScheduler::Runner recording()
    {
        // A plain function that returns another coroutine's task, so the schedule is recorded at
        // the call itself. The id is built after the push, making the first one task_1.
        return [this](ReportSchedule schedule) -> QCoro::Task<QString> {
            ran.push_back(schedule);
            return schedulerJob(QStringLiteral("task_%1").arg(ran.size()));
        };
    }
    static QCoro::Task<QString> schedulerJob(QString id) { co_return id; }

    test::ReportingRuntimeFixture f;
    std::optional<ReportRequester> session
        = ReportRequester {QStringLiteral("S1"), QStringLiteral("u1"), {QStringLiteral("schooladmin")}};
    std::vector<ReportSchedule> ran;
};

} // namespace

TEST(ReportSchedulerNextRun, CadencesCarryOverTheCalendar)
{
    // Daily and weekly runs keep the seconds, while the monthly case drops them: 10:30:15 becomes
    // 10:30:00. A day the target month lacks spills over. 31 January 2025 plus a month would be 31
    // February, three days past the 28th, so it gives 3 March; in leap year 2024 it gives 2 March.
    // 29 February plus a year gives 1 March.
    struct Case
    {
        ReportScheduleCadence cadence;
        QDateTime from;
        QDateTime expected;
    } cases[] = {
        {ReportScheduleCadence::manual, schedAt(2025, 1, 31, 10, 30, 15), schedAt(2025, 1, 31, 10, 30, 15)},
        {ReportScheduleCadence::daily, schedAt(2025, 1, 31, 10, 30, 15), schedAt(2025, 2, 1, 10, 30, 15)},
        {ReportScheduleCadence::weekly, schedAt(2025, 1, 31, 10, 30, 15), schedAt(2025, 2, 7, 10, 30, 15)},
        {ReportScheduleCadence::monthly, schedAt(2025, 1, 31, 10, 30, 15), schedAt(2025, 3, 3, 10, 30)},
        {ReportScheduleCadence::monthly, schedAt(2024, 1, 31, 10, 30), schedAt(2024, 3, 2, 10, 30)},
        {ReportScheduleCadence::monthly, schedAt(2025, 12, 15, 8, 0), schedAt(2026, 1, 15, 8, 0)},
        {ReportScheduleCadence::quarterly, schedAt(2025, 11, 30, 9, 0), schedAt(2026, 3, 2, 9, 0)},
        {ReportScheduleCadence::yearly, schedAt(2024, 2, 29, 7, 45), schedAt(2025, 3, 1, 7, 45)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ReportScheduler::computeNextRun(c.cadence, c.from), c.expected)
            << ReportScheduleCadenceX::name(c.cadence).toStdString() << " from "
            << c.from.toString().toStdString();
    }
    EXPECT_EQ(ReportScheduleCadenceX::from(QStringLiteral("hourly")), ReportScheduleCadence::manual);
}

TEST_F(ReportSchedulerTest, DueScheduleRunsAndIsStoredAfterSuccess)
{
    Json others = Json::array();
    // None of these three may run: the unknown cadence is read as manual, one is switched off and
    // one has no next run time.
    Json hourly = daily();
    hourly["id"] = "hourly";
    hourly["cadence"] = "hourly";
    Json disabled = daily();
    disabled["id"] = "off";
    disabled["enabled"] = false;
    Json undated = daily();
    undated["id"] = "undated";
    undated["nextRunAt"] = nullptr;
    others.push_back(7);
    others.push_back("text");
    others.push_back(hourly);
    others.push_back(disabled);
    others.push_back(undated);
    store(others);

    auto scheduler = make(recording());
    EXPECT_EQ(QCoro::waitFor(scheduler.tick()), 1);
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0].id, "s1");
    EXPECT_EQ(ran[0].toRequest().schoolId, "S1");
    EXPECT_EQ(ran[0].toRequest().userRoles, QStringList {"schooladmin"});

    const auto all = scheduler.schedules();
    // Elements that are not schedules are skipped; the others stay.
    ASSERT_EQ(all.size(), 4u);
    // The next run counts from the time of the check, 10:00, not from the missed 09:59.
    EXPECT_EQ(all[0].nextRunAt, f.clock->now().addSecs(24 * 3600));
    EXPECT_EQ(all[0].lastRunAt, f.clock->now());
    EXPECT_EQ(all[0].lastJobId, QStringLiteral("task_1"));
    EXPECT_EQ(all[1].cadence, ReportScheduleCadence::manual);
    EXPECT_EQ(all[2].toMap(), ReportSchedule::fromMap(disabled).toMap());
    EXPECT_FALSE(all[3].nextRunAt.has_value());

    // The list is written back from the parsed schedules, so the number and the text are gone from
    // storage too, and four of six elements remain.
    const auto saved = json::parse(stored());
    ASSERT_TRUE(saved && saved->is_array());
    ASSERT_EQ(saved->size(), 4u);
    EXPECT_EQ((*saved)[0]["lastJobId"], "task_1");
    EXPECT_EQ((*saved)[0]["nextRunAt"], "2024-06-16T10:00:00.000");

    // Not due again until tomorrow.
    EXPECT_EQ(QCoro::waitFor(scheduler.tick()), 0);
    EXPECT_EQ(ran.size(), 1u);
}

TEST_F(ReportSchedulerTest, ThrowingRunnerRetriesInFiveMinutesWithoutStoring)
{
    store();
    const QString before = stored();
    // This lambda is no coroutine, so the exception leaves the call itself and not an awaited
    // task. The scheduler has to catch it there for tick() to return 0.
    auto scheduler
        = make([](ReportSchedule) -> QCoro::Task<QString> { throw std::runtime_error("task manager gone"); });
    EXPECT_EQ(QCoro::waitFor(scheduler.tick()), 0);
    // The retry time lives in memory only. Storage keeps the old due time and no trace of the
    // failed run.
    EXPECT_EQ(scheduler.schedules()[0].nextRunAt, f.clock->now().addSecs(300));
    EXPECT_FALSE(scheduler.schedules()[0].lastRunAt.has_value());
    EXPECT_EQ(stored(), before);
}

TEST_F(ReportSchedulerTest, RunsOnlyForTheSessionThatStoredIt)
{
    // User, school and role must all match. Role names are compared without regard to case, as
    // `SchoolAdmin` matches the stored `schooladmin`.
    struct Case
    {
        const char *name;
        std::optional<ReportRequester> session;
        bool runs;
    } cases[] = {
        {"signed out", std::nullopt, false},
        {"other user", ReportRequester {"S1", "u2", {"schooladmin"}}, false},
        {"other school", ReportRequester {"S2", "u1", {"schooladmin"}}, false},
        {"role lost", ReportRequester {"S1", "u1", {"teacher"}}, false},
        {"owner", ReportRequester {"S1", "u1", {"SchoolAdmin"}}, true},
    };
    for (const auto &c : cases) {
        store();
        ran.clear();
        session = c.session;
        auto scheduler = make(recording());
        EXPECT_EQ(QCoro::waitFor(scheduler.tick()), c.runs ? 1 : 0) << c.name;
        EXPECT_EQ(ran.size(), c.runs ? 1u : 0u) << c.name;
        // A skipped schedule stays due, unchanged.
        EXPECT_EQ(scheduler.schedules()[0].lastRunAt.has_value(), c.runs) << c.name;
    }

    // A schedule without a school never runs, whoever is signed in.
    Json unscoped = daily();
    unscoped["schoolId"] = "";
    unscoped["userRoles"] = nullptr;
    EXPECT_TRUE(ReportScheduler::refusal(ReportSchedule::fromMap(unscoped), session).has_value());
    EXPECT_EQ(ReportSchedule::fromMap(unscoped).userRoles, QStringList {"admin"});
}

TEST_F(ReportSchedulerTest, TwoFiringsDuringOneSlowCheckStartOneSetOfRuns)
{
    store();
    int calls = 0;
    auto scheduler = make([&calls](ReportSchedule) { return schedulerSlowRun(&calls); });
    int first = -1;
    int second = -1;
    // QCoro tasks start at once, so the first tick is already under way when the second is made.
    // The second shares that check and its result, hence a single call but a count of 1 from both.
    auto a = schedulerKeep(scheduler.tick(), &first);
    auto b = schedulerKeep(scheduler.tick(), &second);
    ASSERT_TRUE(test::waitUntil([&] { return first >= 0 && second >= 0; }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);

    scheduler.start();
    EXPECT_TRUE(scheduler.isStarted());
}
