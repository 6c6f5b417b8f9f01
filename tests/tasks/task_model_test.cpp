// The task record read back from stored documents, the overdue rule, the dashboard counters and the
// recurrence dates.
#include "features/tasks/domain/school_task.h"
#include "sync/local_store_fixture.h"
#include "support/test_env.h"
#include "veltra/foundation/date_utils.h"
#include "veltra/foundation/timestamp.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace veltra;
using namespace veltra::tasks;

namespace {

// Covers how a task is read from a stored document, written back, judged overdue, counted for the
// dashboard and moved to its next due date. Several of these results depend on the current time,
// so the fixture fixes both the time zone and the clock, which starts at 10:00 on 16 December
// 2026. Tests build their dates through the same local-time helper and move the clock themselves
// where a rule turns on the hour.
class TaskModelTest : public ::testing::Test
{
protected:
    // Turns the time of day into milliseconds since midnight; 23:59 is 1439 minutes, or
    // 86,340,000.
    static QDateTime at(const QDate &day, int hour, int minute = 0)
    {
        return localDateTime(day, (hour * 60 + minute) * 60 * 1000LL);
    }
    static std::string iso(const QDateTime &dateTime) { return toLocalIsoString(dateTime).toStdString(); }

    // Must stay above the clock: members are initialised in order, and the clock's starting time
    // is a local time that needs the zone in place.
    test::ScopedTimeZone zone {"Asia/Kolkata"};
    test::FakeClockScope clock {at(QDate(2026, 12, 16), 10)};
};

TEST_F(TaskModelTest, StatusAliasesReadLeniently)
{
    // Case, spaces and underscores do not matter for "in progress", and some other spellings are
    // accepted. A word that fits no status, such as "later", and a stored null both read as
    // pending and do not fail.
    const std::vector<std::pair<Json, SchoolTaskStatus>> cases {
        {"In Progress", SchoolTaskStatus::inProgress}, {"in_progress", SchoolTaskStatus::inProgress},
        {"INPROGRESS", SchoolTaskStatus::inProgress},  {"Done", SchoolTaskStatus::completed},
        {"complete", SchoolTaskStatus::completed},     {"canceled", SchoolTaskStatus::cancelled},
        {"archive", SchoolTaskStatus::archived},       {"later", SchoolTaskStatus::pending},
        {nullptr, SchoolTaskStatus::pending}};
    for (const auto &[stored, expected] : cases) {
        const SchoolTask task = SchoolTask::fromFirestore(QStringLiteral("t"), Json {{"status", stored}});
        EXPECT_EQ(task.status, expected) << stored.dump();
    }
    EXPECT_EQ(SchoolTaskStatusX::value(SchoolTaskStatus::inProgress), QStringLiteral("inProgress"));
    EXPECT_EQ(SchoolTaskStatusX::label(SchoolTaskStatus::inProgress), QStringLiteral("In Progress"));
}

TEST_F(TaskModelTest, ArchivedProgressAndCategoryDefaults)
{
    // Flag and status imply each other: the flag overrides a stored "pending", and the archived
    // status sets the flag.
    const SchoolTask flagged = SchoolTask::fromFirestore(QStringLiteral("a"), Json {{"archived", true}, {"status", "pending"}});
    EXPECT_EQ(flagged.status, SchoolTaskStatus::archived);
    const SchoolTask byStatus = SchoolTask::fromFirestore(QStringLiteral("b"), Json {{"status", "archived"}});
    EXPECT_TRUE(byStatus.archived);

    // No progress is stored in either document, so it follows from the status: 100 for a completed
    // task, 0 for one in progress.
    EXPECT_EQ(SchoolTask::fromFirestore(QStringLiteral("c"), Json {{"status", "completed"}}).progressPercent, 100);
    EXPECT_EQ(SchoolTask::fromFirestore(QStringLiteral("d"), Json {{"status", "inProgress"}}).progressPercent, 0);

    // Without a category the department decides, and with neither the task falls under
    // administration.
    EXPECT_EQ(SchoolTask::fromFirestore(QStringLiteral("e"), Json {{"department", "Finance"}}).category, TaskCategory::finance);
    EXPECT_EQ(SchoolTask::fromFirestore(QStringLiteral("f"), Json::object()).category, TaskCategory::administration);
    EXPECT_EQ(TaskCategoryX::from(QStringLiteral("HR")), TaskCategory::hr);
    // An unknown name becomes custom, which differs from a missing one, read as administration
    // above.
    EXPECT_EQ(TaskCategoryX::from(QStringLiteral("Sports")), TaskCategory::custom);
    EXPECT_EQ(SchoolTask::fromFirestore(QStringLiteral("g"), Json::object()).title, QStringLiteral("Task"));
}

TEST_F(TaskModelTest, WrongTypesFailTheWholeDocument)
{
    // A wrong type throws and is not replaced by a default, unlike an unknown status word. The
    // cases are a fraction for a whole number, a number for text, a single string for a list, and
    // text for a flag.
    for (const Json &bad : {Json {{"progressPercent", 12.5}}, Json {{"title", 3}}, Json {{"assigneeIds", "u1"}},
                            Json {{"isDemo", "yes"}}}) {
        EXPECT_THROW(SchoolTask::fromFirestore(QStringLiteral("x"), bad), std::invalid_argument) << bad.dump();
    }
    // Inside a list the reading is more lenient: the number 7 becomes the text "7".
    const SchoolTask numbers = SchoolTask::fromFirestore(QStringLiteral("y"), Json {{"assigneeIds", Json::array({7, "u2"})}});
    EXPECT_EQ(numbers.assigneeIds, (QStringList {QStringLiteral("7"), QStringLiteral("u2")}));
}

TEST_F(TaskModelTest, OverdueFromTheEndOfTheDueDay)
{
    SchoolTask task;
    // The hour of the due date does not count. The task is due at 08:00, is still on time at 23:58
    // that day, and is overdue at 23:59:01.
    task.dueDate = at(QDate(2026, 12, 16), 8);
    clock->set(at(QDate(2026, 12, 16), 23, 58));
    EXPECT_FALSE(task.isOverdue());
    clock->set(at(QDate(2026, 12, 16), 23, 59).addSecs(1));
    EXPECT_TRUE(task.isOverdue());
    // The clock is still past the due day, so the closed status alone is what stops these from
    // being overdue.
    for (const SchoolTaskStatus closed : {SchoolTaskStatus::completed, SchoolTaskStatus::cancelled}) {
        EXPECT_FALSE(task.copyWith(closed).isOverdue());
    }
    EXPECT_FALSE(task.copyWith(SchoolTaskStatus::pending, true).isOverdue());
}

TEST_F(TaskModelTest, WrittenMapLeavesOutUnsetOptionalFields)
{
    SchoolTask task;
    task.schoolId = QStringLiteral("S1");
    const Json written = task.toFirestore();
    // Unset fields must be absent from the map. A field written as null would fail here, since
    // contains is also true for a null value.
    for (const char *absent : {"dueDate", "branchId", "customRecurrenceDays", "parentTaskId", "carryForwardFrom",
                               "completedAt", "createdBy", "createdByName", "createdAt"}) {
        EXPECT_FALSE(written.contains(absent)) << absent;
    }
    // The task was given no change time; writing stamps it from the fake clock.
    EXPECT_EQ(written.at("updatedAt"), iso(at(QDate(2026, 12, 16), 10)));
    EXPECT_EQ(written.begin().key(), "schoolId");
    task.dueDate = at(QDate(2026, 12, 20), 9);
    // The text is local time without an offset, so it reads back as the same moment only in the
    // same time zone.
    EXPECT_EQ(task.toFirestore().at("dueDate"), "2026-12-20T09:00:00.000");
    const SchoolTask back = SchoolTask::fromFirestore(QStringLiteral("t"), task.toFirestore());
    EXPECT_EQ(back.dueDate, task.dueDate);
}

TEST_F(TaskModelTest, SummaryCounters)
{
    EXPECT_EQ(TaskDashboardSummary::fromTasks({}).pending, 0);
    EXPECT_TRUE(TaskDashboardSummary::fromTasks({}).byAssignee.empty());

    auto make = [this](SchoolTaskStatus status, std::optional<QDateTime> due, TaskPriority priority,
                       QStringList names, QString department = {}) {
        SchoolTask t;
        t.status = status;
        t.dueDate = due;
        t.priority = priority;
        t.assigneeNames = names;
        t.department = department;
        return t;
    };
    const QDate today(2026, 12, 16);
    SchoolTask doneToday = make(SchoolTaskStatus::completed, at(today, 9), TaskPriority::low, {});
    doneToday.completedAt = at(today, 9);
    // Due today, pending and of high priority, so if the flag were ignored, due today would be 2,
    // pending 4 and high priority 3.
    SchoolTask archived = make(SchoolTaskStatus::pending, at(today, 9), TaskPriority::high, {});
    archived.archived = true;
    const QList<SchoolTask> tasks {
        make(SchoolTaskStatus::pending, at(today, 18), TaskPriority::high, {QStringLiteral("Asha"), QStringLiteral("Ravi")},
             QStringLiteral("HR")),
        make(SchoolTaskStatus::inProgress, at(today.addDays(-1), 9), TaskPriority::urgent, {QStringLiteral("Asha")}),
        make(SchoolTaskStatus::pending, at(today.addDays(1), 0), TaskPriority::low, {}, QStringLiteral("HR")),
        make(SchoolTaskStatus::pending, std::nullopt, TaskPriority::medium, {}),
        doneToday,
        archived,
    };
    const TaskDashboardSummary s = TaskDashboardSummary::fromTasks(tasks);
    // Only the first task counts. The completed and the archived task are also due today but are
    // left out.
    EXPECT_EQ(s.dueToday, 1);
    EXPECT_EQ(s.pending, 3);
    EXPECT_EQ(s.inProgress, 1);
    EXPECT_EQ(s.completed, 1);
    EXPECT_EQ(s.overdue, 1);
    // High and urgent both count, one task of each.
    EXPECT_EQ(s.highPriority, 2);
    // The task due tomorrow at midnight; the one without a due date is not upcoming.
    EXPECT_EQ(s.upcoming, 1);
    EXPECT_EQ(s.completedToday, 1);
    // Counts the four open tasks: two under HR, and two without a department gathered under
    // "Unassigned". The completed task has no department either and would make that 3 if it were
    // counted.
    const std::vector<std::pair<QString, int>> departments {{QStringLiteral("HR"), 2}, {QStringLiteral("Unassigned"), 2}};
    EXPECT_EQ(s.byDepartment, departments);
    // A task counts once for each of its assignees, so the first one adds to both Asha and Ravi,
    // and the sum is 5 for four open tasks.
    const std::vector<std::pair<QString, int>> assignees {
        {QStringLiteral("Asha"), 2}, {QStringLiteral("Ravi"), 1}, {QStringLiteral("Unassigned"), 2}};
    EXPECT_EQ(s.byAssignee, assignees);
}

TEST_F(TaskModelTest, NextDueDates)
{
    struct Case
    {
        QDateTime base;
        TaskRecurrence recurrence;
        std::optional<int> days;
        QDateTime expected;
    };
    // A day the target month lacks runs over into the next month: 31 January 2027 plus a month is
    // 31 February, three days past the 28th, so 3 March, and in leap year 2028 it is 2 March.
    // These run-over cases also lose the 10:00 and land on midnight, while steps counted in days
    // keep the time. A custom interval of 0 or none at all means one day, and no recurrence
    // returns the base date unchanged.
    const std::vector<Case> cases {
        {at(QDate(2026, 12, 14), 10), TaskRecurrence::weekly, {}, at(QDate(2026, 12, 21), 10)},
        {at(QDate(2026, 12, 14), 10), TaskRecurrence::daily, {}, at(QDate(2026, 12, 15), 10)},
        {at(QDate(2027, 1, 31), 10), TaskRecurrence::monthly, {}, at(QDate(2027, 3, 3), 0)},
        {at(QDate(2028, 1, 31), 10), TaskRecurrence::monthly, {}, at(QDate(2028, 3, 2), 0)},
        {at(QDate(2026, 3, 31), 10), TaskRecurrence::monthly, {}, at(QDate(2026, 5, 1), 0)},
        {at(QDate(2026, 11, 30), 10), TaskRecurrence::quarterly, {}, at(QDate(2027, 3, 2), 0)},
        {at(QDate(2028, 2, 29), 10), TaskRecurrence::yearly, {}, at(QDate(2029, 3, 1), 0)},
        {at(QDate(2026, 12, 14), 10), TaskRecurrence::custom, 0, at(QDate(2026, 12, 15), 10)},
        {at(QDate(2026, 12, 14), 10), TaskRecurrence::custom, std::nullopt, at(QDate(2026, 12, 15), 10)},
        {at(QDate(2026, 12, 14), 10), TaskRecurrence::custom, 3, at(QDate(2026, 12, 17), 10)},
        {at(QDate(2026, 12, 14), 10), TaskRecurrence::none, {}, at(QDate(2026, 12, 14), 10)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(nextDueDate(c.base, c.recurrence, c.days), c.expected)
            << c.base.toString(Qt::ISODate).toStdString() << " " << TaskRecurrenceX::name(c.recurrence).toStdString();
    }
}

} // namespace
