// Which tasks a user sees and may edit, the dashboard filters, the planner's sections and the report groups.
#include "core/session/app_user.h"
#include "features/tasks/presentation/task_view_rules.h"
#include "tasks_test_support.h"

using namespace veltra;
using namespace veltra::tasks;

namespace {

// Builds users and tasks in memory for the rule functions, which take plain lists; from TasksTest
// the cases use mainly at(), which gives times in the fixture's zone.
class TaskViewRulesTest : public test::TasksTest
{
protected:
    // Each user made here has the id "u_me" and the school S1, so two users in a test differ by
    // role and name alone. The id is what `assigneeIds` is matched against.
    static auth::AppUser person(auth::UserRole role, const QString &first = QStringLiteral("Ravi"),
                                const QString &last = QStringLiteral("Kumar"))
    {
        auth::AppUser user;
        user.uid = QStringLiteral("u_me");
        user.firstName = first;
        user.lastName = last;
        user.role = role;
        user.schoolId = QStringLiteral("S1");
        return user;
    }
    // The title doubles as the id, and titles() turns a result back into those names, so an
    // expected list reads as the names of the cases.
    static SchoolTask task(const QString &title)
    {
        SchoolTask t;
        t.id = title;
        t.title = title;
        t.schoolId = QStringLiteral("S1");
        return t;
    }
    static QStringList titles(const QList<SchoolTask> &tasks)
    {
        QStringList out;
        for (const auto &t : tasks) {
            out << t.title;
        }
        return out;
    }
};

TEST_F(TaskViewRulesTest, VisibilityForATeacherAndByName)
{
    SchoolTask teachers = task(QStringLiteral("teachers"));
    teachers.department = QStringLiteral("All teachers meeting");
    // The department "Exams" does not speak of teachers, so the academic category is what brings
    // this task to a teacher.
    SchoolTask academic = task(QStringLiteral("academic"));
    academic.department = QStringLiteral("Exams");
    academic.category = TaskCategory::academic;
    SchoolTask school = task(QStringLiteral("school"));
    school.assignToSchool = true;
    // Neither department, category nor assignee points to the users below, so only the
    // administrator's list holds this task.
    SchoolTask hr = task(QStringLiteral("hr"));
    hr.department = QStringLiteral("HR");
    hr.category = TaskCategory::hr;
    hr.assigneeNames = {QStringLiteral("Meera Nair")};
    // A first name alone is no match for a teacher called Ravi Kumar, but it is the whole name of
    // the clerk below, who has no last name.
    SchoolTask first = task(QStringLiteral("first name only"));
    first.assigneeNames = {QStringLiteral("Ravi")};
    SchoolTask titled = task(QStringLiteral("full name with title"));
    // The added "(HOD)" makes this a different name: names are compared whole, not by how they
    // begin.
    titled.assigneeNames = {QStringLiteral("Ravi Kumar (HOD)")};
    SchoolTask whole = task(QStringLiteral("whole name"));
    // Case and spacing do not count: "  ravi   KUMAR " is the same name as "Ravi Kumar".
    whole.assigneeNames = {QStringLiteral("  ravi   KUMAR ")};
    // Once a task carries assignee ids, they decide. The name fits the user, yet the id is
    // somebody else's, so the task is neither shown to nor editable by "u_me".
    SchoolTask byId = task(QStringLiteral("by id"));
    byId.assigneeIds = {QStringLiteral("u_other")};
    byId.assigneeNames = {QStringLiteral("Ravi Kumar")};
    SchoolTask mine = task(QStringLiteral("mine by id"));
    mine.assigneeIds = {QStringLiteral("u_me")};
    const QList<SchoolTask> all {teachers, academic, school, hr, first, titled, whole, byId, mine};

    const auto teacher = person(auth::UserRole::teacher);
    EXPECT_EQ(titles(visibleTasks(all, &teacher)),
              (QStringList {"teachers", "academic", "school", "whole name", "mine by id"}));
    // With an empty last name the clerk's full name is just "Ravi". The role is no teaching one,
    // so the tasks for teachers and the academic one drop out, while the one for the whole school
    // stays.
    const auto clerk = person(auth::UserRole::receptionist, QStringLiteral("Ravi"), QString());
    EXPECT_EQ(titles(visibleTasks(all, &clerk)), (QStringList {"school", "first name only", "mine by id"}));
    const auto admin = person(auth::UserRole::schoolAdmin);
    EXPECT_EQ(visibleTasks(all, &admin).size(), all.size());
    // Without a signed-in user the list is empty rather than unfiltered.
    EXPECT_TRUE(visibleTasks(all, nullptr).isEmpty());

    EXPECT_FALSE(canEditTask(&titled, &teacher));
    EXPECT_TRUE(canEditTask(&whole, &teacher));
    EXPECT_TRUE(canEditTask(&mine, &teacher));
    EXPECT_FALSE(canEditTask(&byId, &teacher));
    // A null task stands for one about to be created: the administrator may do that, the teacher
    // may not.
    EXPECT_FALSE(canEditTask(nullptr, &teacher));
    EXPECT_TRUE(canEditTask(nullptr, &admin));
}

TEST_F(TaskViewRulesTest, FiltersAndClearing)
{
    SchoolTask a = task(QStringLiteral("Fee audit"));
    a.priority = TaskPriority::high;
    a.assigneeNames = {QStringLiteral("Anita")};
    SchoolTask b = task(QStringLiteral("Bus check"));
    b.department = QStringLiteral("Transport");
    SchoolTask c = task(QStringLiteral("Old"));
    c.archived = true;
    const QList<SchoolTask> all {a, b, c};
    struct Case { TaskListFilters filters; QStringList expected; };
    // Each row gives the search text first, then status and priority, and last whether archived
    // tasks are included. The search is trimmed and blind to case, and looks at assignees (" ANITA
    // ") as well as departments ("transport"). The last row asks for completed tasks, of which
    // there are none, so it comes back empty even with the archived one let in.
    const Case cases[] = {
        {{}, {"Fee audit", "Bus check"}},
        {{QString(), std::nullopt, std::nullopt, std::nullopt, true}, {"Fee audit", "Bus check", "Old"}},
        {{QStringLiteral(" ANITA "), std::nullopt, std::nullopt, std::nullopt, false}, {"Fee audit"}},
        {{QStringLiteral("transport"), std::nullopt, std::nullopt, std::nullopt, false}, {"Bus check"}},
        {{QString(), std::nullopt, TaskPriority::high, std::nullopt, false}, {"Fee audit"}},
        {{QString(), SchoolTaskStatus::completed, std::nullopt, std::nullopt, true}, {}},
    };
    // The loop's `c` hides the archived task `c` above; the failure text names the row by its
    // search text.
    for (const Case &c : cases) {
        EXPECT_EQ(titles(filterTasks(all, c.filters)), c.expected) << c.filters.query.toStdString();
    }
    // Filters that were cleared must equal freshly made ones, so the defaults are spelled out here
    // field by field.
    EXPECT_EQ(TaskListFilters {}, (TaskListFilters {QString(), std::nullopt, std::nullopt, std::nullopt, false}));
}

TEST_F(TaskViewRulesTest, PlannerAndReportRangeEnds)
{
    const QDateTime now = at(QDate(2026, 12, 16), 10);
    SchoolTask tomorrow = task(QStringLiteral("tomorrow midnight"));
    // Midnight at the start of the 17th is the edge case: the planner counts it as tomorrow, and
    // the daily report for the 16th still takes it in, as its range includes its end.
    tomorrow.dueDate = at(QDate(2026, 12, 17), 0);
    SchoolTask monthEnd = task(QStringLiteral("month end"));
    monthEnd.dueDate = at(QDate(2026, 12, 31), 10);
    SchoolTask done = task(QStringLiteral("done today"));
    done.status = SchoolTaskStatus::completed;
    done.completedAt = at(QDate(2026, 12, 16), 9);
    // Due on the 10th but completed on the 16th at 09:00: the planner puts it under completed
    // today by its completion time, not by its due date.
    done.dueDate = at(QDate(2026, 12, 10), 9);
    const QList<SchoolTask> all {tomorrow, monthEnd, done};
    const TaskPlan plan = planTasks(all, now);
    EXPECT_EQ(titles(plan.tomorrow), QStringList {"tomorrow midnight"});
    EXPECT_EQ(titles(plan.upcoming), QStringList {"month end"});
    EXPECT_EQ(titles(plan.completedToday), QStringList {"done today"});
    // The planner's month reaches the task due on 31 December at 10:00, whereas the monthly report
    // further down does not list it. The two ranges end differently, so one cannot stand in for
    // the other.
    EXPECT_EQ(titles(plan.thisMonth), (QStringList {"tomorrow midnight", "month end", "done today"}));

    const auto groups = taskReportGroups(all, now);
    EXPECT_EQ(groups[0].title, QStringLiteral("Daily report"));
    EXPECT_EQ(titles(groups[0].tasks), QStringList {"tomorrow midnight"});
    EXPECT_EQ(groups[2].title, QStringLiteral("Monthly report"));
    EXPECT_EQ(titles(groups[2].tasks), (QStringList {"tomorrow midnight", "done today"}));
    // The groups are read by position: the periods come first, then departments, then users. None
    // of the three tasks has a department or an assignee, so each of these two kinds shows its
    // "Unassigned" group.
    EXPECT_EQ(groups.last().title, QStringLiteral("User: Unassigned"));
    EXPECT_EQ(groups[6].title, QStringLiteral("Department: Unassigned"));
}

} // namespace

// A task saved as completed reads 100% whatever the progress field was left at; other states keep the
// progress given.
TEST_F(TaskViewRulesTest, ACompletedTaskIsDoneWhole)
{
    struct Case
    {
        SchoolTaskStatus status;
        int given;
        int saved;
    };
    const auth::AppUser me = person(auth::UserRole::schoolAdmin);
    const SchoolTask existing = task(QStringLiteral("Fire drill"));
    for (const Case &c : {Case {SchoolTaskStatus::completed, 0, 100}, Case {SchoolTaskStatus::completed, 50, 100},
                          Case {SchoolTaskStatus::inProgress, 50, 50}, Case {SchoolTaskStatus::pending, 0, 0}}) {
        SCOPED_TRACE(SchoolTaskStatusX::label(c.status).toStdString() + " " + std::to_string(c.given));
        TaskEditInput input;
        input.title = QStringLiteral("Fire drill");
        input.status = c.status;
        input.progress = c.given;
        // Each case runs twice, once as a new task (null before) and once as an edit of an
        // existing one. The cast gives both list elements the same pointer type, which the braced
        // list needs to compile.
        for (const SchoolTask *before : {static_cast<const SchoolTask *>(nullptr), &existing}) {
            const auto saved = applyTaskEdit(before, input, QStringLiteral("S1"), me, QDateTime::currentDateTime());
            // This must stop the test, since the lines below read through the optional.
            ASSERT_TRUE(saved.has_value());
            EXPECT_EQ(saved->progressPercent, c.saved);
            if (before) {
                // The timeline note has to quote the progress that was saved, not the one typed
                // in: for a completed task given 50 it must end in "100%". Only the edit of an
                // existing task is held to this.
                EXPECT_TRUE(saved->timeline.back().note.endsWith(QString::number(c.saved) + QStringLiteral("%")))
                    << saved->timeline.back().note.toStdString();
            }
        }
    }
}
