/*
 * Decides who may see and edit a school task, narrows and groups task lists for display, and turns
 * the editor's input into a task ready to save. Access comes from manager rights first, then
 * authorship, assignment, department and role. The list functions keep the input order, return
 * copies and share no state between calls. Filtering, planning and reporting check no rights
 * themselves, so a list meant for one user has to pass through visibleTasks first. Planner and
 * reports take the current time from the caller and compare due dates with local midnights.
 */
#include "features/tasks/presentation/task_view_rules.h"

#include "core/session/app_user.h"
#include "veltra/foundation/date_utils.h"

namespace veltra::tasks {

namespace {

// Archived, completed and cancelled tasks are all closed. The planner's today, tomorrow and
// upcoming sections rely on this test, while its week and month sections do not.
bool isOpen(const SchoolTask &task)
{
    return !task.archived && task.status != SchoolTaskStatus::completed && task.status != SchoolTaskStatus::cancelled;
}

bool sameName(const QString &a, const QString &b)
{
    // Runs of spaces collapse before the comparison, so "Ann  Lee " equals "ann lee". An empty
    // name matches nothing, otherwise a user without a name would be taken for the assignee of a
    // task with a blank entry.
    const QString left = a.simplified();
    return !left.isEmpty() && left.compare(b.simplified(), Qt::CaseInsensitive) == 0;
}

// Both ends count, and a task without a due date is never inside a range.
bool dueWithin(const SchoolTask &task, const QDateTime &from, const QDateTime &to)
{
    return task.dueDate && *task.dueDate >= from && *task.dueDate <= to;
}

QDateTime midnight(const QDate &day)
{
    return localDateTime(day, 0);
}

} // namespace

// A null user manages nothing, so callers may pass the session's user without checking it first.
bool canManageTasks(const auth::AppUser *user)
{
    return user
        && (user->role == auth::UserRole::superAdmin || user->hasPermission(auth::AppPermission::tasksManage)
            || user->hasAdminAccess());
}

QString departmentOfRole(const auth::AppUser &user)
{
    // isTaskVisible looks for these words inside a task's department text, so changing one changes
    // which tasks that role sees. A role that falls to the default gets an empty text and gains no
    // task through its department.
    switch (user.role) {
    case auth::UserRole::teacher:
    case auth::UserRole::classTeacher:
        return QStringLiteral("Teachers");
    case auth::UserRole::accountant:
        return QStringLiteral("Accounts");
    case auth::UserRole::librarian:
        return QStringLiteral("Library");
    case auth::UserRole::hrManager:
        return QStringLiteral("HR");
    case auth::UserRole::transportManager:
        return QStringLiteral("Transport");
    case auth::UserRole::receptionist:
        return QStringLiteral("Office");
    default:
        return {};
    }
}

bool isTaskAssignee(const SchoolTask &task, const auth::AppUser &user)
{
    // Once a task holds ids, the names are not consulted: a user with the same name but another
    // uid is not an assignee. Names decide only for tasks without ids.
    if (!task.assigneeIds.isEmpty()) {
        return task.assigneeIds.contains(user.uid);
    }
    const QString fullName = user.fullName();
    for (const QString &name : task.assigneeNames) {
        if (sameName(name, fullName)) {
            return true;
        }
    }
    return false;
}

// The caller passes canManage in, so that a whole list is tested with one rights check. Without a
// user the answer is no, even when canManage is true.
bool isTaskVisible(const SchoolTask &task, const auth::AppUser *user, bool canManage)
{
    if (!user) {
        return false;
    }
    if (canManage || task.assignToSchool || (task.createdBy && *task.createdBy == user->uid)
        || isTaskAssignee(task, *user)) {
        return true;
    }
    const QString department = task.department.toLower();
    const QString own = departmentOfRole(*user).toLower();
    // The empty check matters because every text contains the empty text: without it, a role with
    // no department would see all tasks. Matching is by part, so "Teachers" also fits a department
    // written as "Senior teachers".
    if (!own.isEmpty() && department.contains(own)) {
        return true;
    }
    // Teachers get a wider match than other roles. A department such as "Teacher training" lacks
    // the word "teachers" but passes here, and academic tasks are shown to them whatever their
    // department.
    const bool teacher = user->role == auth::UserRole::teacher || user->role == auth::UserRole::classTeacher;
    return teacher && (department.contains(QLatin1String("teacher")) || task.category == TaskCategory::academic);
}

QList<SchoolTask> visibleTasks(const QList<SchoolTask> &tasks, const auth::AppUser *user)
{
    const bool manage = canManageTasks(user);
    QList<SchoolTask> out;
    for (const SchoolTask &task : tasks) {
        if (isTaskVisible(task, user, manage)) {
            out.append(task);
        }
    }
    return out;
}

bool canEditTask(const SchoolTask *existing, const auth::AppUser *user)
{
    // Managers pass before the null check on the task, which is what lets them start a new one.
    // Anyone else is refused when there is no existing task.
    if (canManageTasks(user)) {
        return true;
    }
    if (!existing || !user) {
        return false;
    }
    return (existing->createdBy && *existing->createdBy == user->uid) || isTaskAssignee(*existing, *user);
}

QList<SchoolTask> filterTasks(const QList<SchoolTask> &tasks, const TaskListFilters &filters)
{
    // The search text is trimmed and lowered once, then compared with lowered fields, so " Exam "
    // finds "Final exam". Text of spaces alone becomes empty and filters nothing.
    const QString query = filters.query.trimmed().toLower();
    QList<SchoolTask> out;
    for (const SchoolTask &task : tasks) {
        if (task.archived && !filters.showArchived) {
            continue;
        }
        // The set choices must all hold together, and the search text narrows the result further.
        // Within the search, one hit in title, description, department or any assignee name is
        // enough.
        if ((filters.status && task.status != *filters.status) || (filters.priority && task.priority != *filters.priority)
            || (filters.category && task.category != *filters.category)) {
            continue;
        }
        if (!query.isEmpty()) {
            bool hit = task.title.toLower().contains(query) || task.description.toLower().contains(query)
                || task.department.toLower().contains(query);
            for (const QString &name : task.assigneeNames) {
                hit = hit || name.toLower().contains(query);
            }
            if (!hit) {
                continue;
            }
        }
        out.append(task);
    }
    return out;
}

// The sections are not exclusive: an open task due today goes into today, thisWeek and thisMonth
// at once. Each test therefore stands alone, with no early exit once a section has matched.
TaskPlan planTasks(const QList<SchoolTask> &tasks, const QDateTime &now)
{
    const QDate today = now.date();
    const QDateTime tomorrowStart = midnight(today.addDays(1));
    TaskPlan plan;
    for (const SchoolTask &task : tasks) {
        if (task.archived) {
            continue;
        }
        // An empty optional never equals a date, so tasks without a due date drop out of the day
        // tests below without a separate check.
        const std::optional<QDate> due = task.dueDate ? std::optional<QDate>(task.dueDate->date()) : std::nullopt;
        if (isOpen(task) && due == today) {
            plan.today.append(task);
        }
        if (isOpen(task) && due == today.addDays(1)) {
            plan.tomorrow.append(task);
        }
        if (isOpen(task) && task.dueDate && *task.dueDate > tomorrowStart && !task.isOverdue()) {
            plan.upcoming.append(task);
        }
        if (task.isOverdue()) {
            plan.overdue.append(task);
        }
        // A completed task without a completion time is placed by its last update instead. With
        // neither time it is left out of completedToday.
        const auto done = task.completedAt ? task.completedAt : task.updatedAt;
        if (task.status == SchoolTaskStatus::completed && done && done->date() == today) {
            plan.completedToday.append(task);
        }
        // The week here rolls forward from today: on the 14th it runs from 00:00 on the 14th to
        // 00:00 on the 21st. Completed and cancelled tasks stay in it.
        if (dueWithin(task, midnight(today), midnight(today.addDays(7)))) {
            plan.thisWeek.append(task);
        }
        if (due && due->year() == today.year() && due->month() == today.month()) {
            plan.thisMonth.append(task);
        }
    }
    return plan;
}

QList<TaskReportGroup> taskReportGroups(const QList<SchoolTask> &all, const QDateTime &now)
{
    QList<SchoolTask> tasks;
    for (const SchoolTask &task : all) {
        if (!task.archived) {
            tasks.append(task);
        }
    }
    const QDate today = now.date();
    // Qt numbers the days from Monday as 1, so on Wednesday the 14th two days are taken off and
    // the week starts on Monday the 12th. On a Monday nothing is taken off.
    const QDate weekStart = today.addDays(-(today.dayOfWeek() - 1));
    const QDate monthStart(today.year(), today.month(), 1);
    const QDate monthEnd(today.year(), today.month(), today.daysInMonth());
    // The filter runs at once and returns a finished group, so the predicates may capture locals
    // and loop variables by reference. Groups with no matching task are still returned, with an
    // empty list.
    auto where = [&](const QString &title, const std::function<bool(const SchoolTask &)> &keep) {
        TaskReportGroup group {title, {}};
        for (const SchoolTask &task : tasks) {
            if (keep(task)) {
                group.tasks.append(task);
            }
        }
        return group;
    };
    QList<TaskReportGroup> groups {
        where(QStringLiteral("Daily report"),
              [&](const SchoolTask &t) { return dueWithin(t, midnight(today), midnight(today.addDays(1))); }),
        where(QStringLiteral("Weekly report"),
              [&](const SchoolTask &t) { return dueWithin(t, midnight(weekStart), midnight(weekStart.addDays(7))); }),
        where(QStringLiteral("Monthly report"),
              [&](const SchoolTask &t) { return dueWithin(t, midnight(monthStart), midnight(monthEnd)); }),
        where(QStringLiteral("Pending report"), [](const SchoolTask &t) { return t.status == SchoolTaskStatus::pending; }),
        where(QStringLiteral("Completed report"), [](const SchoolTask &t) { return t.status == SchoolTaskStatus::completed; }),
        where(QStringLiteral("Overdue report"), [](const SchoolTask &t) { return t.isOverdue(); }),
    };
    // Departments and people are listed in the order they first appear in the tasks, and that
    // order becomes the order of the groups. Names are compared exactly, so two spellings that
    // differ in case give two groups.
    QStringList departments;
    QStringList people;
    for (const SchoolTask &task : tasks) {
        const QString department = task.department.isEmpty() ? QStringLiteral("Unassigned") : task.department;
        if (!departments.contains(department)) {
            departments << department;
        }
        const QStringList names = task.assigneeNames.isEmpty() ? QStringList {QStringLiteral("Unassigned")} : task.assigneeNames;
        for (const QString &name : names) {
            if (!people.contains(name)) {
                people << name;
            }
        }
    }
    for (const QString &department : departments) {
        groups << where(QStringLiteral("Department: ") + department, [&](const SchoolTask &t) {
            return (t.department.isEmpty() ? QStringLiteral("Unassigned") : t.department) == department;
        });
    }
    for (const QString &name : people) {
        // A task with several assignees appears in the group of each of them, so the sizes of
        // these groups can add up to more than the number of tasks.
        groups << where(QStringLiteral("User: ") + name, [&](const SchoolTask &t) {
            return t.assigneeNames.isEmpty() ? name == QLatin1String("Unassigned") : t.assigneeNames.contains(name);
        });
    }
    return groups;
}

} // namespace veltra::tasks

namespace veltra::tasks {

std::optional<SchoolTask> applyTaskEdit(const SchoolTask *existing, const TaskEditInput &input, const QString &schoolId,
                                        const auth::AppUser &user, const QDateTime &now)
{
    const QString title = input.title.trimmed();
    if (title.isEmpty()) {
        return std::nullopt;
    }
    // Starting from a copy keeps what the editor does not hold, such as the earlier timeline and
    // the author.
    SchoolTask task = existing ? *existing : SchoolTask {};
    task.schoolId = schoolId;
    task.title = title;
    task.description = input.description.trimmed();
    task.status = input.status;
    task.priority = input.priority;
    task.category = input.category;
    // The custom text is kept only while the category is custom, so switching to another category
    // leaves no stale text behind. The recurrence days below follow the same rule.
    task.customCategory = input.category == TaskCategory::custom ? input.customCategory.trimmed() : QString();
    // A completed task is done whole, whatever the progress field was left at.
    const int progress = input.status == SchoolTaskStatus::completed ? 100 : input.progress;
    task.progressPercent = progress;
    task.recurrence = input.recurrence;
    task.customRecurrenceDays = input.recurrence == TaskRecurrence::custom ? input.customDays : std::nullopt;
    task.dueDate = input.dueDate;
    task.department = input.department.trimmed();
    task.assigneeNames.clear();
    // Blank parts are dropped: "Ann, , Bob" gives the two names "Ann" and "Bob". The old names
    // were cleared just before, so an empty field removes them all.
    for (const QString &part : input.assignees.split(QLatin1Char(','))) {
        if (!part.trimmed().isEmpty()) {
            task.assigneeNames << part.trimmed();
        }
    }
    // A list that is present but empty clears the ids, after which isTaskAssignee goes by the
    // names. An absent list leaves the ids alone.
    if (input.assigneeIds) {
        task.assigneeIds = *input.assigneeIds;
    }
    const QString branch = input.branchId.trimmed();
    task.branchId = branch.isEmpty() ? std::nullopt : std::optional<QString>(branch);
    task.assignToSchool = input.assignToSchool;
    task.remarks = input.remarks;
    // Saving an archived task brings it back to the active lists.
    task.archived = false;
    if (input.status == SchoolTaskStatus::completed) {
        task.completedAt = now;
    }
    // Each save adds one entry and leaves the older ones in place. An update records the adjusted
    // progress, so a completed task reads 100% whatever the input field held.
    TaskTimelineEntry entry;
    entry.at = now;
    entry.note = existing ? QStringLiteral("Updated · ") + SchoolTaskStatusX::label(input.status) + QStringLiteral(" · ")
                                + QString::number(progress) + QStringLiteral("%")
                          : QStringLiteral("Created");
    entry.byUserId = user.uid;
    entry.byName = user.fullName();
    task.timeline.append(entry);
    // Authorship is set once, at creation. It decides who may see and edit the task later, so an
    // update by someone else must not replace it.
    if (!existing) {
        task.createdBy = user.uid;
        task.createdByName = user.fullName();
        task.isDemo = false;
    }
    return task;
}

} // namespace veltra::tasks
