/*
 * Reads and writes a school's daily tasks in the document store and sends the notifications that
 * go with them. Changes to an existing task, apart from deletion, go through writeFrom, which
 * weighs the form as opened, the form as edited and the stored document against each other; this
 * is why callers hand over two versions of a task. The notices of a change are sent after its
 * write has succeeded, so a notice that fails does not undo the change. Reads and writes of tasks
 * are held to the one school the repository was built for.
 */
#include "features/tasks/data/task_repository.h"
#include "veltra/foundation/safe_date.h"

#include "core/cloud/chunked_commit.h"
#include "core/session/user_role.h"
#include "core/sync/field_change.h"
#include "features/reports/data/export_service.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/date_utils.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/recurring_tasks.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/failure_watch.h"
#include "veltra/platform/record_catalogue.h"

#include <QCoreApplication>
#include <QDebug>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

namespace veltra::tasks {

namespace {

constexpr const char *kTasks = "daily_tasks";
constexpr const char *kNotifications = "notifications";

// Gives the document path of a task: the id "abc" becomes "daily_tasks/abc".
QString tasksPath(const QString &id)
{
    return QLatin1String(kTasks) + QLatin1Char('/') + id;
}

Failure serverFailure(const platform::PlatformError &error)
{
    return ServerFailure(error.toString());
}

QDateTime currentTime()
{
    return Clock::instance().now();
}

// The date is converted to local time before the day is taken, since a moment late in the evening
// in UTC can already be the next day here. `none` is returned for a missing date.
QString dayText(const std::optional<QDateTime> &date, const QString &none)
{
    return date ? SafeDate::shownDate(date->toLocalTime().date()) : none;
}

// The stored map with the server's time stamps.
Json storedForm(const SchoolTask &task, bool created)
{
    // Both creation and update use this form. With `created` false the server-stamped fields are
    // taken out altogether, so writeFrom compares two forms that do not carry them.
    Json data = task.toFirestore();
    data["updatedAt"] = platform::cloud::serverTimestamp();
    // The server stamps the creation time once; an update never writes it again.
    for (const QString &field : platform::RecordCatalogue::standard().at(QLatin1String(kTasks)).fieldsOf(
             platform::FieldForm::serverStamped)) {
        data.erase(field.toStdString());
        if (created) {
            data[field.toStdString()] = platform::cloud::serverTimestamp();
        }
    }
    return data;
}

// The fields an assignee who does not manage tasks may change: the progress of the task (its timeline grows
// beside them).
const char *const kProgressFields[] = {"status", "progressPercent", "remarks", "completedAt"};

// `form` (a stored form) with only the progress fields.
Json progressPart(const Json &form)
{
    // Each of the four fields is present in the result, as null where the form lacks it. A
    // completedAt that was set when the form opened and is cleared now therefore shows up as a
    // change to null instead of vanishing from the comparison.
    Json data = Json::object();
    for (const char *field : kProgressFields) {
        const auto it = form.find(field);
        data[field] = it != form.end() ? *it : Json();
    }
    return data;
}

// Joins first and last name and trims the result, so one missing part leaves no stray blank.
// displayName is used only when both parts are empty, and a value that is not a string counts as
// empty. The result can be empty; schoolPeople leaves such users out.
QString userFullName(const Json &user)
{
    const auto text = [&user](const char *key) {
        const auto it = user.find(key);
        return it != user.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()).trimmed() : QString();
    };
    const QString joined = (text("firstName") + QLatin1Char(' ') + text("lastName")).trimmed();
    return joined.isEmpty() ? text("displayName") : joined;
}

// The wording of one notification, kept apart from its addressee so that notify can build it once
// and reuse it for each assignee.
struct Notice
{
    QString title;
    QString body;
    QString message;
    QString category;
};

// Chooses the wording by event name. Anything other than "task_assigned" and "task_updated" falls
// into the last branch and reads as a completion, so a new event needs its own branch here. Due
// reminders do not come through this function; generateDueReminders words them itself.
Notice noticeFor(const QString &event, const SchoolTask &task, const std::optional<QString> &actorName)
{
    const QString priority = TaskPriorityX::label(task.priority);
    Notice n;
    // The category is derived from the event name: "task_completed" contains "complete" and gives
    // Success, while "task_assigned" and "task_updated" give Info.
    n.category = event.contains(QLatin1String("complete")) ? QStringLiteral("Success") : QStringLiteral("Info");
    if (event == QLatin1String("task_assigned")) {
        n.title = QStringLiteral("Task assigned: ") + task.title;
        // The addressee falls back in steps: the assignees' names, then the department, then the
        // word "school". A task for two named people reads "Assigned to A, B", one with only a
        // department names that department.
        QString who = task.assigneeNames.join(QStringLiteral(", "));
        if (task.assigneeNames.isEmpty()) {
            who = task.department.isEmpty() ? QStringLiteral("school") : task.department;
        }
        n.body = QStringLiteral("Assigned to ") + who + QStringLiteral(" · due ")
            + (task.dueDate ? SafeDate::shownDate(task.dueDate->toLocalTime().date()) : QStringLiteral("TBD"))
            + QStringLiteral(" · ") + priority;
    } else if (event == QLatin1String("task_updated")) {
        n.title = QStringLiteral("Task updated: ") + task.title;
        // Status label, progress and actor are joined with middle dots; a task at 50 percent
        // changed without an actor name ends in "50% · System".
        n.body = SchoolTaskStatusX::label(task.status) + QStringLiteral(" · ") + QString::number(task.progressPercent)
            + QStringLiteral("% · ") + actorName.value_or(QStringLiteral("System"));
    } else {
        n.title = QStringLiteral("Task completed: ") + task.title;
        n.body = task.remarks.isEmpty() ? QStringLiteral("Marked complete") : task.remarks;
    }
    n.message = n.body;
    return n;
}

// Builds the stored form of one notification. Several values are written under two names (body and
// message, notificationType and type, createdAt and timestamp, isRead and read); notify sends the
// same text in both of the first pair, while a reminder gives body a longer text than message. A
// change to one of a pair usually has to be made to the other too.
Json notificationDoc(const QString &schoolId, const std::optional<QString> &userId, const QString &event,
                     const QString &taskId, const Notice &n)
{
    Json doc = Json::object();
    doc["schoolId"] = schoolId.toStdString();
    // Without a user the key is left out, not written as null or as an empty string.
    if (userId) {
        doc["userId"] = userId->toStdString();
    }
    doc["title"] = n.title.toStdString();
    doc["body"] = n.body.toStdString();
    doc["message"] = n.message.toStdString();
    doc["module"] = "tasks";
    doc["notificationType"] = event.toStdString();
    doc["type"] = event.toStdString();
    doc["category"] = n.category.toStdString();
    doc["taskId"] = taskId.toStdString();
    // Opening the notification opens the task.
    doc["deepLink"] = (QStringLiteral("/dashboard/tasks?task=") + taskId).toStdString();
    doc["createdAt"] = platform::cloud::serverTimestamp();
    doc["timestamp"] = platform::cloud::serverTimestamp();
    doc["isRead"] = false;
    doc["read"] = false;
    return doc;
}

// One row of the sample list. dueDays counts from the day of seeding, with negative values in the
// past, and progress is overruled by 100 when the status is completed.
struct DemoTask
{
    const char *title;
    const char *department;
    QStringList names;
    TaskCategory category;
    TaskPriority priority;
    SchoolTaskStatus status;
    int dueDays;
    int progress;
    TaskRecurrence recurrence;
};

std::vector<DemoTask> demoTasks()
{
    using C = TaskCategory;
    using P = TaskPriority;
    using S = SchoolTaskStatus;
    using R = TaskRecurrence;
    // The rows mix past, present and future due dates with different states, so that the sample
    // holds open tasks past their date as well as finished ones. The three completed rows are due
    // today or yesterday, which matters because demoTaskDocuments uses the due date as their
    // completion date as well.
    return {
        {"Morning assembly brief", "Principal Office", {"Principal"}, C::administration, P::high, S::completed, 0, 100, R::daily},
        {"Staff meeting agenda", "Principal Office", {"Principal", "Vice Principal"}, C::administration, P::medium, S::inProgress, 1, 50, R::none},
        {"Submit weekly lesson plans", "Teachers", {"Class Teachers"}, C::academic, P::high, S::pending, 2, 0, R::weekly},
        {"Unit test paper moderation", "Academic", {"HOD Science"}, C::academic, P::urgent, S::inProgress, -1, 75, R::none},
        {"Parent enquiry follow-ups", "Office", {"Office Staff"}, C::admissions, P::medium, S::pending, 0, 0, R::none},
        {"File dispatch register", "Office", {"Office Staff"}, C::administration, P::low, S::completed, 0, 100, R::none},
        {"Process leave applications", "HR", {"HR Manager"}, C::hr, P::high, S::pending, 1, 0, R::none},
        {"Onboarding checklist — new PGT", "HR", {"HR Manager"}, C::hr, P::medium, S::inProgress, 3, 25, R::none},
        {"Fee reminder calls — Class 10", "Accounts", {"Accountant"}, C::finance, P::high, S::pending, 0, 0, R::none},
        {"Vendor payment approvals", "Finance", {"Accounts Head"}, C::finance, P::medium, S::pending, -3, 25, R::none},
        {"UDISE+ enrollment cross-check", "Compliance", {"Admin Officer"}, C::compliance, P::urgent, S::pending, 5, 0, R::none},
        {"Fire NOC document pack", "Compliance", {"Admin Officer"}, C::compliance, P::high, S::inProgress, -2, 50, R::none},
        {"Overdue book recovery drive", "Library", {"Librarian"}, C::library, P::medium, S::pending, 4, 0, R::monthly},
        {"Bus fitness certificate follow-up", "Transport", {"Transport Manager"}, C::transport, P::high, S::pending, 7, 0, R::none},
        {"Route occupancy audit", "Transport", {"Transport Manager"}, C::transport, P::medium, S::completed, -1, 100, R::none},
        {"AC service — computer lab", "Maintenance", {"Estate Officer"}, C::maintenance, P::medium, S::pending, 10, 0, R::none},
        {"Annual day stage checklist", "Events", {"Event Coordinator"}, C::events, P::high, S::inProgress, 14, 25, R::yearly},
    };
}

// A pending task that follows `task` (carried forward or its next occurrence): its school, wording,
// kind, department and assignees, and who made it.
SchoolTask taskFollowing(const SchoolTask &task)
{
    // Starts from a default task and copies field by field, so whatever is not named here is left
    // at its default: id, due date, progress, remarks, recurrence, archive flag and timeline.
    // nextOccurrenceOf and carriedForwardFrom then fill in what their kind of successor needs. A
    // new field of SchoolTask is not inherited until it is added here.
    SchoolTask next;
    next.schoolId = task.schoolId;
    next.title = task.title;
    next.description = task.description;
    next.priority = task.priority;
    next.category = task.category;
    next.customCategory = task.customCategory;
    next.department = task.department;
    next.branchId = task.branchId;
    next.assigneeIds = task.assigneeIds;
    next.assigneeNames = task.assigneeNames;
    next.assignToSchool = task.assignToSchool;
    next.createdBy = task.createdBy;
    next.createdByName = task.createdByName;
    next.status = SchoolTaskStatus::pending;
    return next;
}

} // namespace

// The school id is trimmed once here, and outOfScope later compares against the trimmed value. An
// id of blanks alone becomes empty, which makes the repository refuse its school-bound calls.
TaskRepository::TaskRepository(std::shared_ptr<platform::DocumentStore> documents, QString schoolId,
                               std::shared_ptr<reports::ExportService> exporter)
    : m_documents(std::move(documents))
    , m_schoolId(schoolId.trimmed())
    , m_exporter(std::move(exporter))
{
}

// Returns a failure when the call must be refused and nullopt when it may go on. The comparison is
// exact and the caller's id is not trimmed: with "s1" held here, " s1" is refused. An empty own id
// refuses everything, including an empty argument.
std::optional<Failure> TaskRepository::outOfScope(const QString &schoolId) const
{
    if (m_schoolId.isEmpty() || schoolId != m_schoolId) {
        return GenericFailure(kNoSchoolSelected);
    }
    return std::nullopt;
}

// Listens to the tasks of one school and hands over the whole sorted list at each snapshot, not
// the differences. A failed snapshot reaches the listener as a failure, whereas a school out of
// scope gives an empty list and a default registration.
platform::ListenerRegistration TaskRepository::watchTasks(QString schoolId, TasksListener listener)
{
    if (outOfScope(schoolId)) {
        // Nothing to read: one empty list, delivered on a later turn like any first result.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [listener] { listener(QList<SchoolTask> {}); }, Qt::QueuedConnection);
        return {};
    }
    // The counter is captured through its own copy of the pointer, so the callback below does not
    // need `this` and can count after the repository is gone.
    auto skipped = m_skipped;
    const platform::Query query = platform::Query(QLatin1String(kTasks)).whereEqualTo(QStringLiteral("schoolId"), schoolId.toStdString());
    return m_documents->listenQuery(query, [listener, skipped](const platform::PlatformResult<platform::QuerySnapshot> &snapshot) {
        if (!snapshot) {
            listener(fail(serverFailure(snapshot.error())));
            return;
        }
        QList<SchoolTask> tasks;
        tasks.reserve(snapshot->size());
        for (const platform::DocumentSnapshot &doc : snapshot->docs) {
            // One unreadable document must not cost the user the whole list, so the exception is
            // caught per document, counted and logged.
            try {
                tasks.append(SchoolTask::fromFirestore(doc.id, doc.data));
            } catch (const std::exception &error) {
                ++*skipped;
                qWarning().noquote() << "daily_tasks/" + doc.id << "left out of the task list:" << error.what();
            }
        }
        // Undated tasks sort as if due on 1 January 2099, which puts them behind tasks with
        // ordinary dates. The sort is stable, so tasks with the same due date, and the undated
        // ones among themselves, keep the order of the snapshot.
        static const QDateTime kUndated = QDateTime(QDate(2099, 1, 1), QTime(0, 0));
        std::stable_sort(tasks.begin(), tasks.end(), [](const SchoolTask &a, const SchoolTask &b) {
            return a.dueDate.value_or(kUndated) < b.dueDate.value_or(kUndated);
        });
        listener(std::move(tasks));
    });
}

// Writes one notification per assignee id, or a single one without a user when the task has no
// ids, all in one commit. Nothing is returned: a failed commit is noted and logged, and the
// caller's own write stands. Call it after that write, with the task as saved, because title,
// status and progress are taken from the argument.
QCoro::Task<> TaskRepository::notify(QString event, SchoolTask task, std::optional<QString> actorName)
{
    // The local copy keeps the store alive across the suspension below, even if the repository is
    // destroyed meanwhile. Other coroutines here do the same.
    auto documents = m_documents;
    const Notice n = noticeFor(event, task, actorName);
    platform::WriteBatch batch;
    const QString collection = QLatin1String(kNotifications);
    if (task.assigneeIds.isEmpty()) {
        batch.set(documents->newDocumentPath(collection), notificationDoc(task.schoolId, std::nullopt, event, task.id, n));
    } else {
        for (const QString &user : task.assigneeIds) {
            batch.set(documents->newDocumentPath(collection), notificationDoc(task.schoolId, user, event, task.id, n));
        }
    }
    const auto written = co_await documents->commit(batch);
    if (!written) {
        const QString unwritten = QStringLiteral("Task notification %1 not written: %2").arg(event, written.error().toString());
        platform::noteWatchedFailure(unwritten);
        qWarning().noquote() << unwritten;
    }
}

// Lists the people of the school who can be given a task, sorted by name in the order of the
// user's locale. assigneeIdsOf uses the same list, so somebody filtered out here cannot be
// resolved by name either.
QCoro::Task<Result<std::vector<TaskPerson>>> TaskRepository::schoolPeople()
{
    if (m_schoolId.isEmpty()) {
        co_return fail(GenericFailure(kNoSchoolSelected));
    }
    auto documents = m_documents;
    const auto users = co_await documents->runQuery(
        platform::Query(QStringLiteral("users")).whereEqualTo(QStringLiteral("schoolId"), m_schoolId.toStdString()));
    if (!users) {
        co_return fail(serverFailure(users.error()));
    }
    std::vector<TaskPerson> people;
    for (const auto &user : users->docs) {
        // A flag that is missing or not a boolean takes the fallback, and the fallbacks differ on
        // purpose: a user without isDeleted or isActive counts as present and active, but one
        // without approved counts as not approved and is left out.
        const auto flag = [&user](const char *key, bool fallback) {
            const auto it = user.data.find(key);
            return it != user.data.end() && it->is_boolean() ? it->get<bool>() : fallback;
        };
        const QString name = userFullName(user.data);
        if (name.isEmpty() || flag("isDeleted", false) || !flag("isActive", true)) {
            continue;
        }
        const auto role = user.data.find("role");
        const QString roleText = role != user.data.end() && role->is_string() ? QString::fromStdString(role->get<std::string>()) : QString();
        // The role "staff", in whatever case it is written, is read as receptionist. Other texts
        // go to the parser unchanged, and one it does not know leaves the user out.
        const auto known = auth::UserRoleX::tryFromString(roleText.toLower() == QLatin1String("staff") ? QStringLiteral("receptionist")
                                                                                                        : roleText);
        // Tasks go to the school's staff: never to a family's account, nor to one the school has not approved.
        if (!known || *known == auth::UserRole::parent || *known == auth::UserRole::student || *known == auth::UserRole::superAdmin
            || !flag("approved", false)) {
            continue;
        }
        people.push_back({user.id, name, auth::UserRoleX::label(*known)});
    }
    std::sort(people.begin(), people.end(), [](const TaskPerson &a, const TaskPerson &b) {
        return QString::localeAwareCompare(a.name, b.name) < 0;
    });
    co_return people;
}

// Resolves names to user ids, ignoring case and blanks around the wanted name. Two people of the
// same name are both included, a name that matches nobody adds nothing, and an id is never listed
// twice. Without names the user list is not read at all.
QCoro::Task<Result<QStringList>> TaskRepository::assigneeIdsOf(QStringList names)
{
    QStringList ids;
    if (names.isEmpty()) {
        co_return ids;
    }
    auto people = co_await schoolPeople();
    if (!people) {
        co_return fail(people.error());
    }
    for (const QString &name : names) {
        for (const TaskPerson &person : *people) {
            if (person.name.compare(name.trimmed(), Qt::CaseInsensitive) == 0 && !ids.contains(person.uid)) {
                ids << person.uid;
            }
        }
    }
    co_return ids;
}

// Fills the ids in place, so the caller's task must outlive the await; the callers here pass a
// task held in their own coroutine frame. Both ways out return nullopt, which means that a failed
// lookup does not stop the save.
QCoro::Task<std::optional<Failure>> TaskRepository::fillAssigneeIds(SchoolTask &task)
{
    const auto ids = co_await assigneeIdsOf(task.assigneeNames);
    if (!ids) {
        // The users cannot be listed by this caller: the ids stay as they were.
        qWarning().noquote() << "Task assignees not resolved:" << ids.error().message();
        co_return std::nullopt;
    }
    // Names that match nobody (or ids the caller set for people outside the user list) keep the ids given.
    if (!ids->isEmpty()) {
        // The resolved ids replace the whole list and are not merged with it. If one of two names
        // matches, that person's id alone remains.
        task.assigneeIds = *ids;
    }
    co_return std::nullopt;
}

// Saves progress for someone who may not manage tasks. The `true` limits the comparison to the
// progress fields and the timeline, and also skips the lookup of assignees, which would need to
// read the user list.
QCoro::Task<Result<void>> TaskRepository::updateTaskProgress(SchoolTask opened, SchoolTask task,
                                                            std::optional<QString> actorName)
{
    const auto saved = co_await writeFrom(std::move(opened), std::move(task), true);
    if (!saved) {
        co_return fail(saved.error());
    }
    co_await notify(QStringLiteral("task_updated"), saved->task, actorName);
    // A second notice goes out only when this save took the task from another status to completed;
    // saving remarks on a finished task sends just the update.
    if (saved->becameDone) {
        co_await notify(QStringLiteral("task_completed"), saved->task, actorName);
    }
    co_return Result<void> {};
}

// Creates a task and answers with its new id. An empty school id is filled with the repository's
// own before the scope check, while a different one is refused. An id already set on the task is
// replaced.
QCoro::Task<Result<QString>> TaskRepository::createTask(SchoolTask task)
{
    if (task.schoolId.isEmpty()) {
        task.schoolId = m_schoolId;
    }
    if (const auto refused = outOfScope(task.schoolId)) {
        co_return fail(*refused);
    }
    if (const auto failed = co_await fillAssigneeIds(task)) {
        co_return fail(*failed);
    }
    // The path is made before the write so that the id is known to the notification, whose link
    // needs it.
    auto documents = m_documents;
    const QString path = documents->newDocumentPath(QLatin1String(kTasks));
    task.id = platform::documentpath::documentId(path);
    const auto written = co_await documents->set(path, storedForm(task, true));
    if (!written) {
        co_return fail(serverFailure(written.error()));
    }
    co_await notify(QStringLiteral("task_assigned"), task, std::nullopt);
    co_return task.id;
}

// The common way to change a stored task. It builds the opened and the edited form, and a callback
// that works out the fields to write from the stored document it is given; writeStoredChange then
// runs the change. `alsoCommitted` may add further writes to the same commit, as carryForward and
// completeTask do for the successor task. The result holds the task as saved and whether this save
// completed it.
QCoro::Task<Result<TaskRepository::Written>> TaskRepository::writeFrom(
    SchoolTask opened, SchoolTask task, bool progressOnly,
    std::function<void(platform::WriteBatch &, const Json &stored)> alsoCommitted)
{
    if (const auto refused = outOfScope(task.schoolId)) {
        co_return fail(*refused);
    }
    if (!progressOnly) {
        if (const auto failed = co_await fillAssigneeIds(task)) {
            co_return fail(*failed);
        }
    }
    const Json openedForm = storedForm(opened, false);
    const Json editedForm = storedForm(task, false);
    sync::StoredChange change;
    change.documents = m_documents;
    change.path = tasksPath(task.id);
    change.what = QStringLiteral("task");
    change.alsoCommitted = std::move(alsoCommitted);
    const QString schoolId = task.schoolId;
    // The callback captures copies of the forms, so it depends on neither the arguments nor the
    // repository when it is called with the stored document.
    change.fieldsOf = [openedForm, editedForm, progressOnly, schoolId](const Json &stored) -> Result<Json> {
        // The school is checked again on the stored document, because the check at the top only
        // saw the task the caller passed in. A document without a schoolId, or with another
        // school's, is refused before a field is compared.
        const auto school = stored.find("schoolId");
        if (school == stored.end() || *school != Json(schoolId.toStdString())) {
            return fail(GenericFailure(QStringLiteral("This task was deleted on another desk.")));
        }
        // The timeline is taken out of both sides here and merged by hand further down. Left in,
        // two desks that each added an entry would look like a clash over one field.
        Json before = progressOnly ? progressPart(openedForm) : openedForm;
        Json after = progressOnly ? progressPart(editedForm) : editedForm;
        before.erase("timeline");
        after.erase("timeline");
        // A field the stored task does not hold (written by an earlier release, or left out) showed its default on
        // the form: it counts as empty when the form opened, so that setting it is no clash with an absent field.
        for (auto &[key, value] : before.items()) {
            // For example, a task stored without remarks opens with empty text. `before` is turned
            // to null, which agrees with the stored side, so typing a remark is a plain change.
            if (const auto held = stored.find(key); held == stored.end() || held->is_null()) {
                value = nullptr;
            }
        }
        auto fields = sync::fieldsToWrite(before, after, stored, QStringLiteral("task"));
        if (!fields) {
            return fail(fields.error());
        }
        // The timeline only grows: the entries this form added go after the stored ones (another desk's included),
        // never weighed as a field both sides changed.
        Json timeline = stored.value("timeline", Json::array());
        // A stored timeline of another type, null for instance, is treated as empty, since
        // push_back needs an array.
        if (!timeline.is_array()) {
            timeline = Json::array();
        }
        const Json opened = openedForm.value("timeline", Json::array());
        bool added = false;
        // An entry is added when it is in neither the opened nor the stored timeline. With [A]
        // opened, [A, B] edited and [A, C] stored, the result is [A, C, B]. Entries are compared
        // as whole values, so one that is already stored is not appended a second time. An entry
        // removed on the form is not removed from the store.
        for (const Json &entry : editedForm.value("timeline", Json::array())) {
            if (std::find(opened.begin(), opened.end(), entry) == opened.end()
                && std::find(timeline.begin(), timeline.end(), entry) == timeline.end()) {
                timeline.push_back(entry);
                added = true;
            }
        }
        // The timeline is written only if something was added, so an ordinary edit does not
        // rewrite it.
        if (added) {
            (*fields)["timeline"] = std::move(timeline);
        }
        return fields;
    };
    const auto written = co_await sync::writeStoredChange(std::move(change));
    if (!written) {
        co_return fail(written.error());
    }
    // The assignees are told of the task as it now stands (another desk's changes kept).
    Written saved {task, false};
    // If the saved document cannot be read back as a task, the edited task is used instead. The
    // write has already succeeded by then, so this must not be reported as a failure.
    try {
        saved.task = SchoolTask::fromFirestore(task.id, written->document);
    } catch (const std::exception &) {
    }
    // Compared with the status when the form was opened. A task opened as completed and saved
    // again gives false, one opened as pending and saved as completed gives true.
    saved.becameDone = saved.task.status == SchoolTaskStatus::completed && opened.status != SchoolTaskStatus::completed;
    co_return saved;
}

// Saves a full edit: all fields are compared, and the assignees' names are resolved to ids first.
// The notices use the task as saved, not as typed.
QCoro::Task<Result<void>> TaskRepository::updateTaskFrom(SchoolTask opened, SchoolTask task,
                                                        std::optional<QString> actorName)
{
    const auto saved = co_await writeFrom(std::move(opened), std::move(task), false);
    if (!saved) {
        co_return fail(saved.error());
    }
    co_await notify(QStringLiteral("task_updated"), saved->task, actorName);
    if (saved->becameDone) {
        co_await notify(QStringLiteral("task_completed"), saved->task, actorName);
    }
    co_return Result<void> {};
}

// Only an id comes in, so the document is read first to learn which school it belongs to. One
// without a schoolId is refused like another school's. If the document does not exist, the check
// is passed over and the removal is sent anyway.
QCoro::Task<Result<void>> TaskRepository::deleteTask(QString taskId)
{
    if (m_schoolId.isEmpty()) {
        co_return fail(GenericFailure(kNoSchoolSelected));
    }
    auto documents = m_documents;
    const QString path = tasksPath(taskId);
    const auto stored = co_await documents->get(path);
    if (!stored) {
        co_return fail(serverFailure(stored.error()));
    }
    if (stored->exists && stored->field(QStringLiteral("schoolId")).value_or(Json()) != Json(m_schoolId.toStdString())) {
        co_return fail(GenericFailure(kNoSchoolSelected));
    }
    const auto removed = co_await documents->remove(path);
    if (!removed) {
        co_return fail(serverFailure(removed.error()));
    }
    co_return Result<void> {};
}

// Archiving sends no notification. The copy has to be made before `opened` is moved into
// writeFrom.
QCoro::Task<Result<void>> TaskRepository::archiveTask(SchoolTask opened)
{
    // Only the status and the flag: what another desk changed since the task was opened stays.
    SchoolTask archived = opened.copyWith(SchoolTaskStatus::archived, true);
    const auto saved = co_await writeFrom(std::move(opened), std::move(archived), false);
    if (!saved) {
        co_return fail(saved.error());
    }
    co_return Result<void> {};
}

// Builds the successor without storing it. It keeps progress and remarks but takes a fresh
// timeline of one entry that names the old task, and does not take over the recurrence.
SchoolTask TaskRepository::carriedForwardFrom(const SchoolTask &task)
{
    // Counts 24 hours from the due date in local time, or from now if there is none, and keeps
    // just the day: a task due on 10 March at 15:00 moves to 11 March.
    const QDateTime base = task.dueDate.value_or(currentTime()).toLocalTime().addMSecs(24LL * 3600 * 1000);
    SchoolTask next = taskFollowing(task);
    next.progressPercent = task.progressPercent;
    next.remarks = task.remarks;
    next.dueDate = localDateTime(base.date(), 0);
    next.carryForwardFrom = task.id;
    next.timeline = {TaskTimelineEntry {currentTime(), QStringLiteral("Carried forward from ") + task.id, task.progressPercent,
                                        std::nullopt, std::nullopt}};
    return next;
}

// Stores the successor and archives the old task together, then answers with the successor's id.
// If the archiving is refused, for instance because of a clash with another desk, no successor is
// made and no notice is sent.
QCoro::Task<Result<QString>> TaskRepository::carryForward(SchoolTask opened)
{
    if (const auto refused = outOfScope(opened.schoolId)) {
        co_return fail(*refused);
    }
    auto documents = m_documents;
    SchoolTask next = carriedForwardFrom(opened);
    const QString path = documents->newDocumentPath(QLatin1String(kTasks));
    next.id = platform::documentpath::documentId(path);
    // The task is archived (its status and flag only) and its successor made in one commit.
    const Json successor = storedForm(next, true);
    // The lambda holds the path and the finished form by value, because it runs later, inside
    // writeFrom.
    std::function<void(platform::WriteBatch &, const Json &)> alsoCommitted
        = [path, successor](platform::WriteBatch &batch, const Json &) { batch.set(path, successor); };
    // This copy must come before the next statement, which moves `opened` away.
    SchoolTask archivedTask = opened.copyWith(SchoolTaskStatus::archived, true);
    const auto archived = co_await writeFrom(std::move(opened), std::move(archivedTask), false, std::move(alsoCommitted));
    if (!archived) {
        co_return fail(archived.error());
    }
    co_await notify(QStringLiteral("task_assigned"), next, std::nullopt);
    co_return next.id;
}

// Builds the next round of a recurring task without storing it. The recurrence is handed on so
// that the new task can recur in its turn; progress starts at 0 and remarks stay empty. The due
// date is counted from the old due date, not from the day of completion, and from now only if the
// task had none.
SchoolTask TaskRepository::nextOccurrenceOf(const SchoolTask &task)
{
    SchoolTask next = taskFollowing(task);
    next.recurrence = task.recurrence;
    next.customRecurrenceDays = task.customRecurrenceDays;
    next.progressPercent = 0;
    next.dueDate = nextDueDate(task.dueDate.value_or(currentTime()), task.recurrence, task.customRecurrenceDays);
    next.parentTaskId = task.id;
    next.timeline = {TaskTimelineEntry {currentTime(),
                                        QStringLiteral("Auto-created next ") + TaskRecurrenceX::label(task.recurrence)
                                            + QStringLiteral(" occurrence"),
                                        0, std::nullopt, std::nullopt}};
    return next;
}

// Creates the next occurrence through createTask, which gives it a fresh id and sends the
// assignment notice. completeTask takes another way: it derives the id from the finished task and
// commits both together. A task that does not recur gives an empty optional, which is a success.
QCoro::Task<Result<std::optional<QString>>> TaskRepository::maybeSpawnNextOccurrence(SchoolTask task)
{
    if (task.recurrence == TaskRecurrence::none) {
        co_return std::optional<QString> {};
    }
    auto created = co_await createTask(nextOccurrenceOf(task));
    if (!created) {
        co_return fail(created.error());
    }
    co_return std::optional<QString>(*created);
}

// Saves a completion and, for a recurring task, its next occurrence. The answer holds the id of
// the occurrence made here; it is empty both when the task does not recur and when its successor
// was there already. `progressOnly` limits the completed task's fields as in updateTaskProgress,
// but not the successor, which is written whole.
QCoro::Task<Result<std::optional<QString>>> TaskRepository::completeTask(SchoolTask opened, SchoolTask task,
                                                                        std::optional<QString> actorName,
                                                                        bool progressOnly)
{
    if (const auto refused = outOfScope(task.schoolId)) {
        co_return fail(*refused);
    }
    auto documents = m_documents;
    std::optional<SchoolTask> next;
    if (task.recurrence != TaskRecurrence::none) {
        // The id is computed from the finished task's id, so a second completion looks at the same
        // document and finds the occurrence made by the first.
        const QString nextId = platform::rules::recurringTaskNextId(task.id);
        // A task completed before (then reopened) already has its next occurrence: it stays as it is.
        const auto existing = co_await documents->get(tasksPath(nextId));
        // A read that fails is treated like a missing document. The write below carries its own
        // condition, so it does not rely on this answer alone.
        if (!existing || !existing->exists) {
            next = nextOccurrenceOf(task);
            next->id = nextId;
        }
    }
    std::function<void(platform::WriteBatch &, const Json &)> alsoCommitted;
    // The form of the next occurrence is fixed here, before `task` is moved into writeFrom. With
    // no next occurrence the function stays empty and the commit holds the task's change alone.
    if (next) {
        // Made only where it is missing: a completion on another desk meanwhile made it already.
        platform::WriteOperation made;
        made.kind = platform::WriteOperation::Kind::Set;
        made.path = tasksPath(next->id);
        made.data = storedForm(*next, true);
        made.precondition = platform::WritePrecondition {false, {}, Json()};
        alsoCommitted = [made](platform::WriteBatch &batch, const Json &) { batch.write(made); };
    }
    // The completion and a recurring task's next occurrence are one commit: both or neither.
    const auto saved = co_await writeFrom(std::move(opened), std::move(task), progressOnly, std::move(alsoCommitted));
    if (!saved) {
        co_return fail(saved.error());
    }
    co_await notify(QStringLiteral("task_updated"), saved->task, actorName);
    // Tests the saved status alone and not becameDone, so the notice also goes out if the task was
    // already completed when it was opened.
    if (saved->task.status == SchoolTaskStatus::completed) {
        co_await notify(QStringLiteral("task_completed"), saved->task, actorName);
    }
    if (!next) {
        co_return std::optional<QString> {};
    }
    co_await notify(QStringLiteral("task_assigned"), *next, std::nullopt);
    co_return std::optional<QString>(next->id);
}

// Writes reminders for tasks that are overdue, due today or due tomorrow, and returns how many
// were written. It can be run again on the same day, because a reminder whose document exists is
// skipped. The tasks come from the caller and are not read afresh.
QCoro::Task<Result<int>> TaskRepository::generateDueReminders(QString schoolId, QList<SchoolTask> tasks)
{
    if (const auto refused = outOfScope(schoolId)) {
        co_return fail(*refused);
    }
    auto documents = m_documents;
    const QDate today = currentTime().date();
    const QDate tomorrow = today.addDays(1);
    platform::WriteBatch batch;
    int count = 0;
    for (const SchoolTask &task : tasks) {
        // Closed, archived and undated tasks get no reminder. The school is checked per task as
        // well, since the list may hold tasks of a school other than the one named.
        if (task.archived || task.status == SchoolTaskStatus::completed || task.status == SchoolTaskStatus::cancelled
            || !task.dueDate || task.schoolId != schoolId) {
            continue;
        }
        const QDate due = task.dueDate->toLocalTime().date();
        QString event;
        QString word;
        // Overdue is asked first, so a task that counts as overdue gets that reminder even if its
        // date is today. Later dates than tomorrow fall through to the last branch and are passed
        // over.
        if (task.isOverdue()) {
            event = QStringLiteral("task_overdue");
            word = QStringLiteral("OVERDUE");
        } else if (due == today) {
            event = QStringLiteral("task_due_today");
            word = QStringLiteral("due today");
        } else if (due == tomorrow) {
            event = QStringLiteral("task_due_tomorrow");
            word = QStringLiteral("due tomorrow");
        } else {
            continue;
        }
        // One reminder per task, kind and day: the document id says which.
        const QString path = QLatin1String(kNotifications) + QStringLiteral("/task_") + event.mid(5) + QLatin1Char('_')
            + task.id + QLatin1Char('_') + today.toString(QStringLiteral("yyyyMMdd"));
        const auto existing = co_await documents->get(path);
        if (!existing) {
            // Refused only when it exists and is addressed to someone else.
            if (existing.error().is("permission-denied")) {
                continue;
            }
            // Any other read error ends the run before the commit, so none of the reminders
            // gathered so far is written.
            co_return fail(serverFailure(existing.error()));
        }
        if (existing->exists) {
            continue;
        }
        Notice n;
        n.title = QStringLiteral("Task reminder: ") + task.title;
        n.message = task.title + QStringLiteral(" is ") + word;
        n.body = n.message + QStringLiteral(" (") + TaskPriorityX::label(task.priority) + QLatin1Char(')');
        n.category = task.isOverdue() ? QStringLiteral("Alert") : QStringLiteral("Warning");
        // There is one document per reminder, so it carries one user: the first assignee, or none
        // if the task has no ids.
        const std::optional<QString> user
            = task.assigneeIds.isEmpty() ? std::nullopt : std::optional<QString>(task.assigneeIds.first());
        batch.set(path, notificationDoc(schoolId, user, event, task.id, n));
        ++count;
    }
    // A long list goes in commits of the back end's limit: each reminder stands on its own.
    const auto written = co_await cloudbatch::commitSetsInChunks(documents, std::move(batch));
    if (!written) {
        co_return fail(serverFailure(written.error()));
    }
    co_return count;
}

// Builds the sample documents for the given moment without touching the store. They are put
// together by hand and not through storedForm, so a change to the stored fields of a task has to
// be repeated here.
std::vector<Json> TaskRepository::demoTaskDocuments(const QString &schoolId, const QDateTime &current)
{
    const QDate today = current.date();
    std::vector<Json> docs;
    for (const DemoTask &d : demoTasks()) {
        const bool done = d.status == SchoolTaskStatus::completed;
        const int progress = done ? 100 : d.progress;
        // With 10 March as the current day, a row with dueDays -3 is due on 7 March and one with
        // 14 on 24 March.
        const QString due = toLocalIsoString(localDateTime(today.addDays(d.dueDays), 0));
        Json names = Json::array();
        for (const QString &name : d.names) {
            names.push_back(name.toStdString());
        }
        Json doc = Json::object();
        doc["schoolId"] = schoolId.toStdString();
        doc["title"] = d.title;
        doc["description"] = std::string("Demo: ") + d.title;
        doc["status"] = SchoolTaskStatusX::value(d.status).toStdString();
        doc["priority"] = TaskPriorityX::name(d.priority).toStdString();
        doc["category"] = TaskCategoryX::name(d.category).toStdString();
        doc["customCategory"] = "";
        doc["department"] = d.department;
        doc["assigneeIds"] = Json::array();
        doc["assigneeNames"] = names;
        doc["assignToSchool"] = false;
        doc["dueDate"] = due.toStdString();
        doc["progressPercent"] = progress;
        doc["remarks"] = done ? "Done for demo" : "";
        doc["recurrence"] = TaskRecurrenceX::name(d.recurrence).toStdString();
        doc["archived"] = false;
        if (done) {
            doc["completedAt"] = due.toStdString();
        }
        doc["timeline"] = Json::array({Json {{"at", toLocalIsoString(current).toStdString()},
                                             {"note", "Demo seed"},
                                             {"progressPercent", progress}}});
        doc["createdByName"] = "Demo";
        doc["isDemo"] = true;
        doc["createdAt"] = platform::cloud::serverTimestamp();
        doc["updatedAt"] = platform::cloud::serverTimestamp();
        docs.push_back(std::move(doc));
    }
    return docs;
}

// Replaces the school's sample tasks and returns how many were written, which is 17 with the
// present list. Old samples are found by the isDemo flag that demoTaskDocuments sets, so tasks
// without it are not touched.
QCoro::Task<Result<int>> TaskRepository::seedDemoData(QString schoolId)
{
    if (const auto refused = outOfScope(schoolId)) {
        co_return fail(*refused);
    }
    auto documents = m_documents;
    const auto demo = co_await documents->runQuery(platform::Query(QLatin1String(kTasks))
                                                       .whereEqualTo(QStringLiteral("schoolId"), schoolId.toStdString())
                                                       .whereEqualTo(QStringLiteral("isDemo"), true)
                                                       .limit(300));
    if (!demo) {
        co_return fail(serverFailure(demo.error()));
    }
    platform::WriteBatch removal;
    for (const platform::DocumentSnapshot &doc : demo->docs) {
        removal.remove(doc.path);
    }
    // Removal and creation are two commits. If the second fails, the old samples are already gone,
    // and running the function again fills them in.
    const auto removed = co_await documents->commit(removal);
    if (!removed) {
        co_return fail(serverFailure(removed.error()));
    }
    platform::WriteBatch batch;
    int count = 0;
    for (Json &doc : demoTaskDocuments(schoolId, currentTime())) {
        batch.set(documents->newDocumentPath(QLatin1String(kTasks)), std::move(doc));
        ++count;
    }
    const auto written = co_await documents->commit(batch);
    if (!written) {
        co_return fail(serverFailure(written.error()));
    }
    co_return count;
}

// The eight columns of both exports. exportRows must give its cells in the same order.
QStringList TaskRepository::exportHeaders()
{
    return {QStringLiteral("Title"),      QStringLiteral("Status"),    QStringLiteral("Priority"),
            QStringLiteral("Category"),   QStringLiteral("Department"), QStringLiteral("Assignees"),
            QStringLiteral("Due"),        QStringLiteral("Progress")};
}

// Turns each task into one row of text, in the order of the list. Several assignees share a cell,
// separated by commas, a missing due date shows as "-", and progress carries a percent sign, such
// as "50%".
std::vector<QStringList> TaskRepository::exportRows(const QList<SchoolTask> &tasks)
{
    std::vector<QStringList> rows;
    rows.reserve(size_t(tasks.size()));
    for (const SchoolTask &t : tasks) {
        rows.push_back({t.title, SchoolTaskStatusX::label(t.status), TaskPriorityX::label(t.priority), t.categoryLabel(),
                        t.department, t.assigneeNames.join(QStringLiteral(", ")), dayText(t.dueDate, QStringLiteral("-")),
                        QString::number(t.progressPercent) + QLatin1Char('%')});
    }
    return rows;
}

QCoro::Task<Result<std::optional<QString>>> TaskRepository::exportPdf(QString title, QList<SchoolTask> tasks)
{
    // The local copy keeps the export service alive while the coroutine waits for it; title and
    // tasks are parameters by value and live just as long.
    auto exporter = m_exporter;
    if (!exporter) {
        co_return fail(GenericFailure(QStringLiteral("Export is not available")));
    }
    co_return co_await exporter->exportToPdf(title, exportHeaders(), exportRows(tasks));
}

// Runs to its end within the call, unlike exportPdf, so it can take its arguments by reference.
// Headers, rows and the failure without an exporter are the same in both.
Result<QString> TaskRepository::exportExcel(const QString &title, const QList<SchoolTask> &tasks) const
{
    if (!m_exporter) {
        return fail(GenericFailure(QStringLiteral("Export is not available")));
    }
    return m_exporter->exportToExcel(title, exportHeaders(), exportRows(tasks));
}

} // namespace veltra::tasks
