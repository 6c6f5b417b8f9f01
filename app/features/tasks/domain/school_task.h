#pragma once

#include "veltra/foundation/json.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace veltra::tasks {

enum class SchoolTaskStatus { pending, inProgress, completed, cancelled, archived };
enum class TaskPriority { low, medium, high, urgent };
enum class TaskCategory {
    academic,
    administration,
    finance,
    hr,
    admissions,
    transport,
    library,
    compliance,
    maintenance,
    events,
    custom,
};
enum class TaskRecurrence { none, daily, weekly, monthly, quarterly, yearly, custom };

// Lenient parsers of stored texts (never fail) and display labels.
struct SchoolTaskStatusX
{
    static SchoolTaskStatus from(const std::optional<QString> &text);
    static QString value(SchoolTaskStatus status);
    static QString label(SchoolTaskStatus status);
};
struct TaskPriorityX
{
    static TaskPriority from(const std::optional<QString> &text);
    static QString name(TaskPriority priority);
    static QString label(TaskPriority priority);
};
struct TaskCategoryX
{
    static TaskCategory from(const std::optional<QString> &text);
    static QString name(TaskCategory category);
    static QString label(TaskCategory category);
};
struct TaskRecurrenceX
{
    static TaskRecurrence from(const std::optional<QString> &text);
    static QString name(TaskRecurrence recurrence);
    static QString label(TaskRecurrence recurrence);
};

// One event in a task's history.
struct TaskTimelineEntry
{
    QDateTime at;
    QString note;
    std::optional<int> progressPercent;
    std::optional<QString> byUserId;
    std::optional<QString> byName;

    static TaskTimelineEntry fromMap(const Json &map);
    Json toMap() const;

    bool operator==(const TaskTimelineEntry &) const = default;
};

// A task of the "daily_tasks" collection; the document id is `id`.
struct SchoolTask
{
    QString id;
    QString schoolId;
    QString title = QStringLiteral("Task");
    QString description;
    SchoolTaskStatus status = SchoolTaskStatus::pending;
    TaskPriority priority = TaskPriority::medium;
    TaskCategory category = TaskCategory::administration;
    QString customCategory;
    QString department;
    std::optional<QString> branchId;
    QStringList assigneeIds;
    QStringList assigneeNames;
    bool assignToSchool = false;
    std::optional<QDateTime> dueDate;
    int progressPercent = 0;
    QString remarks;
    TaskRecurrence recurrence = TaskRecurrence::none;
    std::optional<int> customRecurrenceDays;
    std::optional<QString> parentTaskId;
    std::optional<QString> carryForwardFrom;
    bool archived = false;
    std::optional<QDateTime> completedAt;
    QList<TaskTimelineEntry> timeline;
    std::optional<QString> createdBy;
    std::optional<QString> createdByName;
    bool isDemo = false;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;

    // Throws std::invalid_argument naming the field when a stored value has the wrong type.
    static SchoolTask fromFirestore(const QString &id, const Json &data);
    // `updatedAt` is the current local time.
    Json toFirestore() const;
    SchoolTask copyWith(SchoolTaskStatus newStatus, std::optional<bool> newArchived = std::nullopt) const;

    // Not completed, cancelled or archived, with a due day whose 23:59 local time has passed.
    bool isOverdue() const;
    QString categoryLabel() const;
};

// Dashboard counters of a list of tasks at the current moment.
struct TaskDashboardSummary
{
    int dueToday = 0;
    int pending = 0;
    int inProgress = 0;
    int completed = 0;
    int overdue = 0;
    int highPriority = 0;
    int upcoming = 0;
    int completedToday = 0;
    // Keys in first-insertion order.
    std::vector<std::pair<QString, int>> byDepartment;
    std::vector<std::pair<QString, int>> byAssignee;

    static TaskDashboardSummary fromTasks(const QList<SchoolTask> &tasks);
};

// The next due date of a recurring task (the base itself for none).
QDateTime nextDueDate(const QDateTime &base, TaskRecurrence recurrence, std::optional<int> customDays);

// A stored date-time: ISO text or a cloud timestamp as local time; null or unreadable values give none.
std::optional<QDateTime> readTaskDateTime(const Json *value);

} // namespace veltra::tasks
