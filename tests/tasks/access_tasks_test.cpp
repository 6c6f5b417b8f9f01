// The access rules of the school's tasks, compliance items, their history, the evidence files and the
// settings, for every role: reads by the holders of the view right, writes by the holders of the manage
// right, an assignee's progress on their own task, and nothing between schools.
#include "features/compliance/data/compliance_repository.h"
#include "features/settings/data/school_settings_writer.h"
#include "features/settings/data/settings_repository_impl.h"
#include "core/session/app_user.h"
#include "features/tasks/data/task_repository.h"
#include "features/tasks/presentation/task_view_rules.h"
#include "task_screens_support.h"
#include "tasks_test_support.h"
#include "veltra/platform/recurring_tasks.h"
#include "veltra/platform/authorized_services.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/file_storage.h"

#include <QDir>
#include <QUuid>

using namespace veltra;
using namespace veltra::platform;

namespace {

const char *const kRoles[] = {"superadmin", "schooladmin",      "campusadmin",      "principal", "viceprincipal",
                              "teacher",    "classteacher",     "accountant",       "librarian", "receptionist",
                              "transportmanager", "inventorymanager", "hrmanager", "parent",    "student"};

bool isAdmin(const QString &role)
{
    return role == QLatin1String("superadmin") || role == QLatin1String("schooladmin") || role == QLatin1String("campusadmin")
        || role == QLatin1String("principal") || role == QLatin1String("viceprincipal");
}

bool readsTasks(const QString &role)
{
    return isAdmin(role)
        || QStringList {QStringLiteral("teacher"), QStringLiteral("classteacher"), QStringLiteral("accountant"),
                        QStringLiteral("librarian"), QStringLiteral("receptionist"), QStringLiteral("transportmanager"),
                        QStringLiteral("hrmanager")}
               .contains(role);
}

bool managesTasks(const QString &role)
{
    return isAdmin(role) || role == QLatin1String("hrmanager");
}

bool readsCompliance(const QString &role)
{
    return isAdmin(role) || role == QLatin1String("teacher") || role == QLatin1String("classteacher");
}

class AccessTasksTest : public test::TasksTest
{
protected:
    // A change of an existing record through the signed-in store, named by the version the back end holds, as
    // every writer of an existing record names it.
    bool changed(const QString &path, Json fields)
    {
        const auto held = wait(raw->get(path));
        const Json revision = held && held->exists ? held->data.value("syncRevision", Json()) : Json();
        WriteBatch batch;
        batch.write(WriteOperation {WriteOperation::Kind::Set, path, std::move(fields), true,
                                    WritePrecondition {true, QStringLiteral("syncRevision"), revision}});
        return wait(store->commit(std::move(batch))).has_value();
    }
    bool listed(const QString &collection, const QString &school, const QString &id)
    {
        const auto found = wait(store->runQuery(Query(collection).whereEqualTo(QStringLiteral("schoolId"), school.toStdString())));
        return found && std::any_of(found->docs.begin(), found->docs.end(), [&](const DocumentSnapshot &d) { return d.id == id; });
    }

    // Ravi Kumar, a teacher of S1 who does not manage tasks: signs his account in (making it the first time).
    void signInRavi()
    {
        signInAs(QStringLiteral("u_ravi"), Json {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", true},
                                                 {"approvalStatus", "approved"}, {"firstName", "Ravi"}, {"lastName", "Kumar"}});
    }
    // Ravi's session, as the editor is given it.
    static auth::AppUser ravi()
    {
        return test::schoolMember(QStringLiteral("u_ravi"), auth::UserRole::teacher, QStringLiteral("Ravi"), QStringLiteral("Kumar"));
    }
    // The school administrator's session, who assigns the tasks.
    static auth::AppUser manager()
    {
        auth::AppUser user;
        user.uid = QStringLiteral("u_schooladmin");
        user.role = auth::UserRole::schoolAdmin;
        user.schoolId = QStringLiteral("S1");
        return user;
    }
    // The editor's task: `input` applied to `existing` (none for a new task) by `user`, now.
    static std::optional<tasks::SchoolTask> edited(const tasks::SchoolTask *existing, const tasks::TaskEditInput &input,
                                                   const auth::AppUser &user)
    {
        return tasks::applyTaskEdit(existing, input, QStringLiteral("S1"), user, QDateTime::currentDateTime());
    }
    // Ravi's account made, then the administrator signed in, who saves the editor's new task `input` through
    // `admin`: the saved task's id.
    auto assignedByTheAdministrator(tasks::TaskRepository &admin, const tasks::TaskEditInput &input)
    {
        signInRavi();
        signInRole(QStringLiteral("schooladmin"));
        return wait(admin.createTask(*edited(nullptr, input, manager())));
    }
    // A new task of `title` assigned to Ravi by name in the editor.
    static tasks::TaskEditInput forRavi(const QString &title)
    {
        tasks::TaskEditInput input;
        input.title = title;
        input.assignees = QStringLiteral("Ravi Kumar");
        return input;
    }
};

TEST_F(AccessTasksTest, TasksByRole)
{
    for (const char *roleText : kRoles) {
        const QString role = QString::fromLatin1(roleText);
        signInRole(role);
        const QString uid = QStringLiteral("u_") + role;
        for (const bool own : {true, false}) {
            const QString school = own ? QStringLiteral("S1") : QStringLiteral("S2");
            const QString id = QStringLiteral("t_") + role + school;
            put(QStringLiteral("daily_tasks/") + id, Json {{"schoolId", school.toStdString()},
                                                           {"title", "Check"},
                                                           {"status", "pending"},
                                                           {"assigneeIds", Json::array({uid.toStdString()})}});
            const bool isOperator = role == QLatin1String("superadmin");
            const bool mayRead = isOperator || (own && readsTasks(role));
            const bool mayManage = isOperator || (own && managesTasks(role));
            const std::string where = role.toStdString() + (own ? " own" : " other");
            EXPECT_EQ(wait(store->get(QStringLiteral("daily_tasks/") + id)).has_value(), mayRead) << where;
            EXPECT_EQ(listed(QStringLiteral("daily_tasks"), school, id), mayRead) << where;
            EXPECT_EQ(wait(store->set(QStringLiteral("daily_tasks/n_") + id, Json {{"schoolId", school.toStdString()}, {"title", "New"}}))
                          .has_value(),
                      mayManage)
                << where;
            // The assignee's own progress: status, progress, remarks and the timeline only.
            EXPECT_EQ(changed(QStringLiteral("daily_tasks/") + id,
                              Json {{"status", "inProgress"}, {"progressPercent", 50}, {"remarks", "Half"},
                                    {"timeline", Json::array()}}),
                      mayManage || (own && readsTasks(role)))
                << where;
            EXPECT_EQ(changed(QStringLiteral("daily_tasks/") + id, Json {{"title", "Renamed"}}), mayManage)
                << where;
            EXPECT_EQ(wait(store->remove(QStringLiteral("daily_tasks/") + id)).has_value(), mayManage) << where;
        }
    }
}

TEST_F(AccessTasksTest, AnAssigneeChangesOnlyTheirOwnTasks)
{
    put(QStringLiteral("daily_tasks/other"), Json {{"schoolId", "S1"}, {"title", "Someone else's"}, {"assigneeIds", Json::array({"x"})}});
    signInRole(QStringLiteral("teacher"));
    EXPECT_FALSE(changed(QStringLiteral("daily_tasks/other"), Json {{"status", "completed"}}));
    put(QStringLiteral("daily_tasks/mine"), Json {{"schoolId", "S1"}, {"title", "Mine"}, {"assigneeIds", Json::array({"u_teacher"})}});
    EXPECT_TRUE(changed(QStringLiteral("daily_tasks/mine"), Json {{"status", "completed"}}));
    EXPECT_FALSE(changed(QStringLiteral("daily_tasks/mine"), Json {{"assigneeIds", Json::array({"u_teacher", "y"})}}));
    EXPECT_FALSE(changed(QStringLiteral("daily_tasks/mine"), Json {{"schoolId", "S2"}}));
}

TEST_F(AccessTasksTest, ComplianceByRole)
{
    auto files = std::make_shared<EmbeddedFileStorage>(
        QDir(test::veltraHome()).filePath(QStringLiteral("files-%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces))));
    AuthorizedFileStorage checked(files, access);
    for (const char *roleText : kRoles) {
        const QString role = QString::fromLatin1(roleText);
        signInRole(role);
        for (const bool own : {true, false}) {
            const QString school = own ? QStringLiteral("S1") : QStringLiteral("S2");
            const bool isOperator = role == QLatin1String("superadmin");
            const bool mayRead = isOperator || (own && readsCompliance(role));
            const bool mayWrite = isOperator || (own && isAdmin(role));
            const std::string where = role.toStdString() + (own ? " own" : " other");
            for (const char *collectionText : {"compliance_items", "compliance_history"}) {
                const QString collection = QString::fromLatin1(collectionText);
                const QString id = QStringLiteral("c_") + role + school;
                put(collection + QLatin1Char('/') + id, Json {{"schoolId", school.toStdString()}, {"title", "Fire NOC"}});
                EXPECT_EQ(wait(store->get(collection + QLatin1Char('/') + id)).has_value(), mayRead) << where << collectionText;
                EXPECT_EQ(listed(collection, school, id), mayRead) << where << collectionText;
                EXPECT_EQ(changed(collection + QLatin1Char('/') + id, Json {{"remarks", "x"}}), mayWrite)
                    << where << collectionText;
            }
            const QString object = QStringLiteral("schools/") + school + QStringLiteral("/compliance/i1/v1/") + role + QStringLiteral(".pdf");
            ASSERT_TRUE(wait(files->putData(object, QByteArray("x"))).has_value());
            EXPECT_EQ(wait(checked.getDownloadUrl(object)).has_value(), mayRead) << where << " evidence read";
            EXPECT_EQ(wait(checked.putData(object + QStringLiteral(".2"), QByteArray("y"))).has_value(), mayWrite)
                << where << " evidence write";
        }
    }
    // The rest of a school's area keeps its own rule: members read it.
    signInRole(QStringLiteral("accountant"));
    ASSERT_TRUE(wait(files->putData(QStringLiteral("schools/S1/logo/logo.png"), QByteArray("x"))).has_value());
    EXPECT_TRUE(wait(checked.getDownloadUrl(QStringLiteral("schools/S1/logo/logo.png"))).has_value());
    EXPECT_FALSE(wait(checked.getDownloadUrl(QStringLiteral("schools/S1/compliance/i1/v1/schooladmin.pdf"))).has_value());
}

TEST_F(AccessTasksTest, SettingsByRole)
{
    for (const char *roleText : kRoles) {
        const QString role = QString::fromLatin1(roleText);
        signInRole(role);
        for (const bool own : {true, false}) {
            const QString school = own ? QStringLiteral("S1") : QStringLiteral("S2");
            const QString id = QStringLiteral("s_") + role + school;
            put(QStringLiteral("settings/") + id, Json {{"schoolId", school.toStdString()}, {"category", "General"}, {"value", "x"}});
            const bool isOperator = role == QLatin1String("superadmin");
            const std::string where = role.toStdString() + (own ? " own" : " other");
            EXPECT_EQ(listed(QStringLiteral("settings"), school, id), isOperator || own) << where;
            EXPECT_EQ(wait(heldChange(QStringLiteral("settings/") + id, Json {{"value", "y"}}, false)).has_value(),
                      isOperator || (own && isAdmin(role)))
                << where;
        }
    }
}

// The repositories' own writes as each role: a task's notifications and a compliance reminder.
TEST_F(AccessTasksTest, RepositoryWritesAsTheirRoles)
{
    addUser(QStringLiteral("a1"));
    for (const char *roleText : {"schooladmin", "hrmanager", "teacher", "parent"}) {
        const QString role = QString::fromLatin1(roleText);
        signInRole(role);
        tasks::TaskRepository repo(store, QStringLiteral("S1"));
        tasks::SchoolTask task;
        task.schoolId = QStringLiteral("S1");
        task.title = QStringLiteral("Notify a1");
        task.assigneeIds = {QStringLiteral("a1")};
        const auto created = wait(repo.createTask(task));
        EXPECT_EQ(created.has_value(), managesTasks(role)) << roleText;
        if (created) {
            EXPECT_EQ(docsWhere(QStringLiteral("notifications"), "taskId", created->toStdString()).size(), 1u) << roleText;
        }
        compliance::ComplianceRepository compliance({store, nullptr, nullptr, {}}, QStringLiteral("S1"));
        compliance::ComplianceItem item;
        item.id = QStringLiteral("ci_") + role;
        item.schoolId = QStringLiteral("S1");
        put(QStringLiteral("compliance_items/") + item.id, item.toFirestore());
        const compliance::ComplianceItem opened = item;
        item.status = compliance::ComplianceItemStatus::overdue;
        EXPECT_EQ(wait(compliance.updateItem(opened, item)).has_value(), isAdmin(role)) << roleText;
        EXPECT_EQ(wait(compliance.generateReminderNotifications({item}, QStringLiteral("S1"))).has_value(), isAdmin(role))
            << roleText;
    }
}

} // namespace

// The profile and settings dialogs' writes as every role: administrators of the school (and the operator)
// store them; everybody else, and an administrator of another school, is refused and nothing changes. An
// administrator's own write of a field beyond the profile (the tenant's status) is refused too.
TEST_F(AccessTasksTest, ProfileAndSettingWritesByRole)
{
    for (const char *roleText : kRoles) {
        const QString role = QString::fromLatin1(roleText);
        for (const bool own : {true, false}) {
            const QString school = own ? QStringLiteral("S1") : QStringLiteral("S2");
            put(QStringLiteral("schools/") + school,
                Json {{"name", "Old"}, {"tenantStatus", "active"}, {"ownerUid", "owner"}});
            put(QStringLiteral("settings/g_") + school,
                Json {{"schoolId", school.toStdString()}, {"category", "General"}, {"key", "term"}, {"value", "x"}});
            signInRole(role);
            settings::SchoolSettingsWriter writer(store, school);
            settings::SchoolProfile profile;
            profile.name = QStringLiteral("New");
            const bool allowed = role == QLatin1String("superadmin") || (own && isAdmin(role));
            const std::string where = role.toStdString() + (own ? " own" : " other");
            EXPECT_EQ(wait(writer.updateSchoolProfile(profile)).has_value(), allowed) << where;
            EXPECT_EQ(doc(QStringLiteral("schools/") + school)->value("name", ""), allowed ? "New" : "Old") << where;
            // The form's edit of the profile as it opened: its changed field with the edit's time and version.
            const settings::SchoolProfile opened
                = settings::SettingsRepositoryImpl::profileFrom(school, *doc(QStringLiteral("schools/") + school));
            settings::SchoolProfile moved = opened;
            moved.address = QStringLiteral("2 Lake Road");
            EXPECT_EQ(wait(writer.updateSchoolProfileFrom(opened, moved)).has_value(), allowed) << where;
            EXPECT_EQ(doc(QStringLiteral("schools/") + school)->value("address", ""), allowed ? "2 Lake Road" : "")
                << where;
            EXPECT_EQ(doc(QStringLiteral("schools/") + school)->value("tenantStatus", ""), "active") << where;
            EXPECT_EQ(wait(writer.updateSetting({QStringLiteral("term"), QStringLiteral("y"), QStringLiteral("General"), {}}))
                          .has_value(),
                      allowed)
                << where;
            EXPECT_EQ(doc(QStringLiteral("settings/g_") + school)->value("value", ""), allowed ? "y" : "x") << where;
        }
    }
    signInRole(QStringLiteral("schooladmin"));
    // Changes of the stored school from the version read: only the profile's fields are the administrator's.
    EXPECT_FALSE(wait(heldChange(QStringLiteral("schools/S1"), Json {{"tenantStatus", "suspended"}}, false)).has_value());
    EXPECT_FALSE(wait(heldChange(QStringLiteral("schools/S1"), Json {{"name", "X"}, {"ownerUid", "me"}}, false)).has_value());
    EXPECT_TRUE(wait(heldChange(QStringLiteral("schools/S1"), Json {{"address", "1 Road"}}, false)).has_value());
}

namespace {

// The administrator assigns a task by name; the teacher of that name, who does not manage tasks, saves its
// progress as the editor does, and an update never rewrites the creation time the server stamped.
TEST_F(AccessTasksTest, AnAssigneeNamedInTheEditorSavesTheirProgress)
{
    tasks::TaskRepository admin(store, QStringLiteral("S1"));
    tasks::TaskEditInput input = forRavi(QStringLiteral("Submit marks"));
    const auto created = assignedByTheAdministrator(admin, input);
    ASSERT_TRUE(created.has_value()) << created.error().message().toStdString();
    const QString path = QStringLiteral("daily_tasks/") + *created;
    ASSERT_EQ((*doc(path))["assigneeIds"], Json::array({"u_ravi"}));
    const Json createdAt = (*doc(path))["createdAt"];
    ASSERT_TRUE(platform::cloud::asTimestamp(createdAt).has_value());

    // The manager's own full save keeps the stored creation time.
    const tasks::SchoolTask stored = tasks::SchoolTask::fromFirestore(*created, *doc(path));
    input.remarks = QStringLiteral("Before Friday");
    ASSERT_TRUE(wait(admin.updateTaskFrom(stored, *edited(&stored, input, manager()))).has_value());
    EXPECT_EQ((*doc(path))["createdAt"], createdAt);

    signInRavi();
    const tasks::SchoolTask mine = tasks::SchoolTask::fromFirestore(*created, *doc(path));
    const auth::AppUser teacher = ravi();
    ASSERT_TRUE(tasks::canEditTask(&mine, &teacher));
    tasks::TaskEditInput progress = input;
    progress.status = tasks::SchoolTaskStatus::inProgress;
    progress.progress = 50;
    tasks::TaskRepository desk(store, QStringLiteral("S1"));
    const auto saved = wait(desk.updateTaskProgress(mine, *edited(&mine, progress, teacher)));
    ASSERT_TRUE(saved.has_value()) << saved.error().message().toStdString();
    EXPECT_EQ((*doc(path))["status"], "inProgress");
    EXPECT_EQ((*doc(path))["progressPercent"], 50);
    EXPECT_EQ((*doc(path))["createdAt"], createdAt);
}

// The manager opens the editor of a task; meanwhile its assignee completes it with a remark. The manager's save of
// another field (the title) keeps the assignee's status, progress and remark; a manager's change of the remark,
// also changed by the assignee, is refused with the assignee's remark and leaves the task as the assignee left it.
TEST_F(AccessTasksTest, AManagersEditKeepsWhatTheAssigneeSavedSinceTheEditorOpened)
{
    tasks::TaskRepository admin(store, QStringLiteral("S1"));
    tasks::TaskEditInput input = forRavi(QStringLiteral("Submit marks"));
    const auto created = assignedByTheAdministrator(admin, input);
    ASSERT_TRUE(created.has_value()) << created.error().message().toStdString();
    const QString path = QStringLiteral("daily_tasks/") + *created;
    const tasks::SchoolTask opened = tasks::SchoolTask::fromFirestore(*created, *doc(path));

    signInRavi();
    tasks::TaskEditInput done = input;
    done.status = tasks::SchoolTaskStatus::completed;
    done.progress = 100;
    done.remarks = QStringLiteral("Sent to the office");
    const tasks::SchoolTask mine = tasks::SchoolTask::fromFirestore(*created, *doc(path));
    tasks::TaskRepository desk(store, QStringLiteral("S1"));
    ASSERT_TRUE(wait(desk.updateTaskProgress(mine, *edited(&mine, done, ravi()))).has_value());
    ASSERT_EQ((*doc(path))["status"], "completed");

    signInRole(QStringLiteral("schooladmin"));
    tasks::TaskEditInput retitled = input;
    retitled.title = QStringLiteral("Submit term marks");
    const auto saved = wait(admin.updateTaskFrom(opened, *edited(&opened, retitled, manager())));
    ASSERT_TRUE(saved.has_value()) << saved.error().message().toStdString();
    EXPECT_EQ((*doc(path))["title"], "Submit term marks");
    EXPECT_EQ((*doc(path))["status"], "completed");
    EXPECT_EQ((*doc(path))["progressPercent"], 100);
    EXPECT_EQ((*doc(path))["remarks"], "Sent to the office");

    tasks::TaskEditInput remarked = input;
    remarked.remarks = QStringLiteral("Before Friday");
    const auto refused = wait(admin.updateTaskFrom(opened, *edited(&opened, remarked, manager())));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message().contains(QStringLiteral("Sent to the office")))
        << refused.error().message().toStdString();
    EXPECT_EQ((*doc(path))["remarks"], "Sent to the office");
    EXPECT_EQ((*doc(path))["status"], "completed");
}

// A weekly duty assigned to a teacher who does not manage tasks: her completion makes the next week's
// occurrence (one, however often the task is completed), and nobody makes an "occurrence" of a task that is
// not theirs or that differs from it.
TEST_F(AccessTasksTest, AnAssigneeWhoCompletesAWeeklyTaskMakesItsNextOccurrence)
{
    tasks::TaskRepository admin(store, QStringLiteral("S1"));
    tasks::TaskEditInput input = forRavi(QStringLiteral("Library corner tidy-up"));
    input.recurrence = tasks::TaskRecurrence::weekly;
    const QDateTime due = QDateTime(QDate(2026, 12, 14), QTime(10, 0));
    input.dueDate = due;
    const auto created = assignedByTheAdministrator(admin, input);
    ASSERT_TRUE(created.has_value()) << created.error().message().toStdString();
    const QString path = QStringLiteral("daily_tasks/") + *created;

    signInRavi();
    const tasks::SchoolTask mine = tasks::SchoolTask::fromFirestore(*created, *doc(path));
    tasks::TaskEditInput done = input;
    done.status = tasks::SchoolTaskStatus::completed;
    done.progress = 100;
    const auto completed = edited(&mine, done, ravi());
    ASSERT_TRUE(completed.has_value());
    tasks::TaskRepository desk(store, QStringLiteral("S1"));
    const auto next = wait(desk.completeTask(mine, *completed, QStringLiteral("Ravi Kumar"), true));
    ASSERT_TRUE(next.has_value()) << next.error().message().toStdString();
    ASSERT_TRUE(next->has_value());
    EXPECT_EQ((*doc(path))["status"], "completed");
    const auto following = doc(QStringLiteral("daily_tasks/") + **next);
    ASSERT_TRUE(following.has_value());
    const tasks::SchoolTask nextTask = tasks::SchoolTask::fromFirestore(**next, *following);
    EXPECT_EQ(nextTask.title, "Library corner tidy-up");
    EXPECT_EQ(nextTask.status, tasks::SchoolTaskStatus::pending);
    EXPECT_EQ(nextTask.progressPercent, 0);
    EXPECT_EQ(nextTask.parentTaskId.value_or(QString()), *created);
    EXPECT_EQ(nextTask.assigneeIds, QStringList {QStringLiteral("u_ravi")});
    ASSERT_TRUE(nextTask.dueDate.has_value());
    EXPECT_EQ(nextTask.dueDate->toLocalTime(), due.addDays(7));

    // Completing it again keeps the one next occurrence.
    const auto again = wait(desk.completeTask(mine, *completed, QStringLiteral("Ravi Kumar"), true));
    ASSERT_TRUE(again.has_value()) << again.error().message().toStdString();
    EXPECT_FALSE(again->has_value());
    const auto all = wait(store->runQuery(Query(QStringLiteral("daily_tasks")).whereEqualTo(QStringLiteral("schoolId"), "S1")));
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(std::count_if(all->docs.begin(), all->docs.end(),
                            [&](const DocumentSnapshot &d) { return d.data.value("parentTaskId", "") == created->toStdString(); }),
              1);

    // An "occurrence" that is not the task's own copy, or of a task assigned to someone else, is refused.
    Json forged = *following;
    forged.erase("createdAt");
    forged.erase("updatedAt");
    forged["parentTaskId"] = created->toStdString();
    forged["title"] = "Something else";
    const QString forgedPath = QStringLiteral("daily_tasks/") + rules::recurringTaskNextId(QStringLiteral("later"));
    EXPECT_FALSE(wait(store->set(forgedPath, forged)).has_value());
    put(QStringLiteral("daily_tasks/theirs"), Json {{"schoolId", "S1"}, {"title", "Theirs"}, {"status", "completed"},
                                                    {"recurrence", "weekly"}, {"dueDate", "2026-12-14T10:00:00.000"},
                                                    {"assigneeIds", Json::array({"x"})}});
    const Json theirs {{"schoolId", "S1"}, {"title", "Theirs"}, {"status", "pending"}, {"progressPercent", 0},
                       {"recurrence", "weekly"}, {"dueDate", "2026-12-21T10:00:00.000"},
                       {"assigneeIds", Json::array({"x"})}, {"parentTaskId", "theirs"}};
    EXPECT_FALSE(wait(store->set(QStringLiteral("daily_tasks/") + rules::recurringTaskNextId(QStringLiteral("theirs")), theirs))
                     .has_value());
    // The task's own next occurrence, by someone it is not assigned to, neither.
    signInRole(QStringLiteral("librarian"));
    Json copy = theirs;
    copy["assigneeIds"] = Json::array({"u_librarian"});
    EXPECT_FALSE(wait(store->set(QStringLiteral("daily_tasks/") + rules::recurringTaskNextId(QStringLiteral("theirs")), copy))
                     .has_value());
}

// An assignee makes a recurring task's next occurrence only in the commit that completes the task, as a copy
// with nothing of its own: not before completing it, not again after an earlier completion, not with a field
// the copy does not have, not in a commit that sets the task back, and never the occurrence after that one in the
// same commit.
TEST_F(AccessTasksTest, AnAssigneeMakesTheNextOccurrenceOnlyInTheCommitThatCompletesTheTask)
{
    const Json duty {{"schoolId", "S1"},       {"title", "Duty"},         {"description", "Tidy the corner"},
                     {"status", "pending"},    {"priority", "medium"},    {"category", "library"},
                     {"progressPercent", 0},   {"recurrence", "weekly"},  {"dueDate", "2026-12-14T10:00:00.000"},
                     {"assigneeIds", {"u_teacher"}}, {"assigneeNames", {"Ravi Kumar"}}, {"assignToSchool", false},
                     {"archived", false},      {"isDemo", false},         {"remarks", ""},
                     {"timeline", Json::array()}};
    const auto completion = [](const Json &task) {
        Json done = task;
        done["status"] = "completed";
        done["progressPercent"] = 100;
        done["completedAt"] = "2026-12-16T10:00:00.000";
        return done;
    };
    const auto occurrenceOf = [](const QString &parent, const Json &task, const char *due) {
        Json next = task;
        next.erase("completedAt");
        next["status"] = "pending";
        next["progressPercent"] = 0;
        next["dueDate"] = due;
        next["parentTaskId"] = parent.toStdString();
        next["timeline"] = Json::array({Json {{"note", "Auto-created next Weekly occurrence"}, {"progress", 0}}});
        return next;
    };
    const QString parentPath = QStringLiteral("daily_tasks/duty");
    const QString nextId = rules::recurringTaskNextId(QStringLiteral("duty"));
    const QString nextPath = QStringLiteral("daily_tasks/") + nextId;
    const Json next = occurrenceOf(QStringLiteral("duty"), duty, "2026-12-21T10:00:00.000");
    Json withField = next;
    withField["fee"] = 5000;
    // The completion names the version of the task it was made from.
    const auto completing = [&](WriteBatch &b, Json task) {
        const auto held = wait(raw->get(parentPath));
        b.write(WriteOperation {WriteOperation::Kind::Set, parentPath, std::move(task), true,
                                WritePrecondition {true, QStringLiteral("syncRevision"),
                                                   held && held->exists ? held->data.value("syncRevision", Json()) : Json()}});
    };
    const struct
    {
        const char *what;
        Json stored;
        std::function<void(WriteBatch &)> writes;
        bool allowed;
    } cases[] = {
        {"completing it", duty,
         [&](WriteBatch &b) {
             completing(b, completion(duty));
             b.set(nextPath, next);
         },
         true},
        {"without completing it", duty, [&](WriteBatch &b) { b.set(nextPath, next); }, false},
        {"after an earlier completion", completion(duty),
         [&](WriteBatch &b) {
             completing(b, completion(duty));
             b.set(nextPath, next);
         },
         false},
        {"and setting the task back to pending", duty,
         [&](WriteBatch &b) {
             completing(b, completion(duty));
             b.set(nextPath, next);
             b.set(parentPath, Json {{"status", "pending"}, {"progressPercent", 0}, {"completedAt", nullptr}},
                   SetOptions {true});
         },
         false},
        {"with a field of its own", duty,
         [&](WriteBatch &b) {
             completing(b, completion(duty));
             b.set(nextPath, withField);
         },
         false},
        {"and the occurrence after it", duty,
         [&](WriteBatch &b) {
             completing(b, completion(duty));
             b.set(nextPath, next);
             b.set(nextPath, completion(next), SetOptions {true});
             b.set(QStringLiteral("daily_tasks/") + rules::recurringTaskNextId(nextId),
                   occurrenceOf(nextId, next, "2026-12-28T10:00:00.000"));
         },
         false},
    };
    for (const auto &c : cases) {
        (void)wait(raw->remove(nextPath));
        put(parentPath, c.stored);
        signInRole(QStringLiteral("teacher"));
        WriteBatch batch;
        c.writes(batch);
        const auto written = wait(store->commit(batch));
        EXPECT_EQ(written.has_value(), c.allowed) << c.what;
        EXPECT_EQ(doc(nextPath).has_value(), c.allowed) << c.what;
    }
}

} // namespace
