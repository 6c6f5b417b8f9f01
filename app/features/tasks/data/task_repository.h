#pragma once

#include "features/tasks/domain/school_task.h"
#include "veltra/foundation/failure.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace veltra::platform {
class DocumentStore;
class ListenerRegistration;
class WriteBatch;
} // namespace veltra::platform

namespace veltra::reports {
class ExportService;
}

namespace veltra::tasks {

inline const QString kNoSchoolSelected = QStringLiteral("No school selected");

// One of the school's people a task can be assigned to: their account and name.
struct TaskPerson
{
    QString uid;
    QString name;
    // The role as the office reads it ("Teacher", "Accountant", ...).
    QString role;
};

// Reads and writes the "daily_tasks" documents of one school (the school in scope) and the in-app
// "notifications" that tell the assignees. Without a school in scope nothing is read or written.
class TaskRepository
{
public:
    using TasksListener = std::function<void(const Result<QList<SchoolTask>> &)>;

    TaskRepository(std::shared_ptr<platform::DocumentStore> documents, QString schoolId,
                   std::shared_ptr<reports::ExportService> exporter = {});

    const QString &schoolId() const { return m_schoolId; }

    // The school's tasks, due date first (undated last), at once and again after every committed change.
    // A document that cannot be read is left out with a console line and counted; a failing subscription
    // reaches the listener as a failure and ends the listening. Another school than the one in scope, or
    // none, gives one empty list.
    platform::ListenerRegistration watchTasks(QString schoolId, TasksListener listener);
    // Documents left out of the stream because they could not be read.
    int skippedDocuments() const { return *m_skipped; }

    // Creating, updating and completing a task fill its "assigneeIds" from its assignee names: the school's
    // users whose full name matches one (case aside). An update never writes the creation time.
    //
    // Every write of an existing task goes from the copy its dialog opened (`opened`): only the fields the dialog
    // changed are written, each held to its value then, so what another desk saved since stays; the same field
    // changed there too refuses the save with the other value. Timeline entries are appended to the stored ones,
    // never written over them.
    QCoro::Task<Result<QString>> createTask(SchoolTask task);
    // A manager's edit of the task the editor opened as `opened`: only the fields it changed are written, each held
    // to its value then, so what an assignee saved since (status, progress, remarks) stays; the same field changed
    // there too refuses the save with the other value.
    QCoro::Task<Result<void>> updateTaskFrom(SchoolTask opened, SchoolTask task,
                                             std::optional<QString> actorName = std::nullopt);
    // What an assignee who does not manage tasks saves: status, progress, remarks and completion time, and the
    // timeline entries the dialog added.
    QCoro::Task<Result<void>> updateTaskProgress(SchoolTask opened, SchoolTask task,
                                                 std::optional<QString> actorName = std::nullopt);
    // The uids of the school's users with those full names.
    QCoro::Task<Result<QStringList>> assigneeIdsOf(QStringList names);
    // The school's people a task can be assigned to (active accounts with a name), by name.
    QCoro::Task<Result<std::vector<TaskPerson>>> schoolPeople();
    QCoro::Task<Result<void>> deleteTask(QString taskId);
    // Archives the task as opened (its status and flag only).
    QCoro::Task<Result<void>> archiveTask(SchoolTask opened);
    // Archives the task as opened and creates its successor due the next day at midnight, in one commit.
    QCoro::Task<Result<QString>> carryForward(SchoolTask opened);
    // The next occurrence of a recurring task (none when it does not recur).
    QCoro::Task<Result<std::optional<QString>>> maybeSpawnNextOccurrence(SchoolTask task);
    // Saves a task that has just been completed and, when it recurs, its next occurrence in one commit;
    // answers the next occurrence's id. The next occurrence has one id per task: completing the task again
    // keeps the one that exists. `progressOnly`: the caller is an assignee who does not manage tasks, who
    // saves the task's progress only (as updateTaskProgress).
    QCoro::Task<Result<std::optional<QString>>> completeTask(SchoolTask opened, SchoolTask task,
                                                             std::optional<QString> actorName = std::nullopt,
                                                             bool progressOnly = false);
    // Overdue, due-today and due-tomorrow reminders; at most one per task, kind and day however often it
    // runs. Answers the number written now.
    QCoro::Task<Result<int>> generateDueReminders(QString schoolId, QList<SchoolTask> tasks);
    // Replaces the school's demo tasks (and only those) by the demo set; answers 17.
    QCoro::Task<Result<int>> seedDemoData(QString schoolId);
    // The demo set as documents of "daily_tasks" of the school, due from `now`'s day on (no ids).
    static std::vector<Json> demoTaskDocuments(const QString &schoolId, const QDateTime &now);

    // The export table of a task list.
    static QStringList exportHeaders();
    static std::vector<QStringList> exportRows(const QList<SchoolTask> &tasks);
    // PDF through the printing service (answers the saved file where no printer is installed).
    QCoro::Task<Result<std::optional<QString>>> exportPdf(QString title, QList<SchoolTask> tasks);
    Result<QString> exportExcel(const QString &title, const QList<SchoolTask> &tasks) const;

    // The first occurrence after a completed one, as it is written (no id).
    static SchoolTask nextOccurrenceOf(const SchoolTask &task);
    static SchoolTask carriedForwardFrom(const SchoolTask &task);

private:
    // The task as the back end holds it after a write, and whether the write completed it.
    struct Written
    {
        SchoolTask task;
        bool becameDone = false;
    };
    // Writes what the dialog changed from `opened` to `task` (the progress fields only, with `progressOnly`) and the
    // timeline entries it added, with `alsoCommitted` in the same commit.
    QCoro::Task<Result<Written>> writeFrom(SchoolTask opened, SchoolTask task, bool progressOnly,
                                           std::function<void(platform::WriteBatch &, const Json &stored)> alsoCommitted = {});
    QCoro::Task<std::optional<Failure>> fillAssigneeIds(SchoolTask &task);
    std::optional<Failure> outOfScope(const QString &schoolId) const;
    QCoro::Task<> notify(QString event, SchoolTask task, std::optional<QString> actorName);

    std::shared_ptr<platform::DocumentStore> m_documents;
    QString m_schoolId;
    std::shared_ptr<reports::ExportService> m_exporter;
    std::shared_ptr<int> m_skipped = std::make_shared<int>(0);
};

} // namespace veltra::tasks
