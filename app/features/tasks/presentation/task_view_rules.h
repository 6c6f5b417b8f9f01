#pragma once

#include "features/tasks/domain/school_task.h"

#include <QDate>
#include <QList>
#include <QString>

#include <optional>

namespace veltra::auth {
struct AppUser;
}

namespace veltra::tasks {

// The dashboard's filters; a null choice means any.
struct TaskListFilters
{
    QString query;
    std::optional<SchoolTaskStatus> status;
    std::optional<TaskPriority> priority;
    std::optional<TaskCategory> category;
    bool showArchived = false;

    bool operator==(const TaskListFilters &) const = default;
};

// Super administrators, holders of `tasksManage` and administrators manage every task of the school.
bool canManageTasks(const auth::AppUser *user);

// The department a role works in ("Teachers", "Accounts", ...), empty for the others.
QString departmentOfRole(const auth::AppUser &user);

// Whether the user is one of the task's people: by id where the task holds assignee ids, otherwise by a
// name equal to the user's whole name (case ignored).
bool isTaskAssignee(const SchoolTask &task, const auth::AppUser &user);

bool isTaskVisible(const SchoolTask &task, const auth::AppUser *user, bool canManage);
QList<SchoolTask> visibleTasks(const QList<SchoolTask> &tasks, const auth::AppUser *user);
// Managers edit everything; others only an existing task they created or are assigned to.
bool canEditTask(const SchoolTask *existing, const auth::AppUser *user);

QList<SchoolTask> filterTasks(const QList<SchoolTask> &tasks, const TaskListFilters &filters);

// The planner's sections over the visible tasks, for the local day of `now`.
struct TaskPlan
{
    QList<SchoolTask> today, tomorrow, upcoming, overdue, completedToday, thisWeek, thisMonth;
};
TaskPlan planTasks(const QList<SchoolTask> &tasks, const QDateTime &now);

// The report tiles' groups: title and tasks, in the screen's order.
struct TaskReportGroup
{
    QString title;
    QList<SchoolTask> tasks;
};
QList<TaskReportGroup> taskReportGroups(const QList<SchoolTask> &tasks, const QDateTime &now);

} // namespace veltra::tasks

namespace veltra::tasks {

// What the editor's fields hold.
struct TaskEditInput
{
    QString title, description, customCategory, department, assignees, branchId, remarks;
    SchoolTaskStatus status = SchoolTaskStatus::pending;
    TaskPriority priority = TaskPriority::medium;
    TaskCategory category = TaskCategory::administration;
    TaskRecurrence recurrence = TaskRecurrence::none;
    std::optional<int> customDays;
    int progress = 0;
    std::optional<QDateTime> dueDate;
    bool assignToSchool = false;
    // The accounts of the people picked as assignees (their names are in `assignees`); none: the task keeps
    // the ids it has.
    std::optional<QStringList> assigneeIds;
};

// The task the editor saves: the input over the existing task (or a new one of `schoolId`), with its
// timeline entry and completion time; nothing when the title is empty.
std::optional<SchoolTask> applyTaskEdit(const SchoolTask *existing, const TaskEditInput &input, const QString &schoolId,
                                        const auth::AppUser &user, const QDateTime &now);

} // namespace veltra::tasks
