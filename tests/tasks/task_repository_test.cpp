// The task repository on the embedded back end, as a school administrator of S1 behind the access rules.
#include "features/reports/data/export_service.h"
#include "features/tasks/data/task_repository.h"
#include "tasks_test_support.h"
#include "veltra/platform/faulty_document_store.h"
#include "veltra/platform/printing.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <zip.h>

using namespace veltra;
using namespace veltra::tasks;

namespace {

// Runs the repository against the store of the base fixture. Its writes pass through the wrapper
// in writes, which can count commits, let a set number through (writesLeft) or refuse them
// (failWrites), so the tests can check what is stored after a success and after a failure.
class TaskRepositoryTest : public test::TasksTest
{
protected:
    // The base SetUp comes first, as the repository is built on the writes it provides. With
    // printing unavailable the PDF export is expected to return a file path. The users a1 to a3
    // are those the tests assign tasks to.
    void SetUp() override
    {
        TasksTest::SetUp();
        printing = std::make_shared<platform::RecordingPrinting>();
        printing->setCanPrint(false);
        exporter = std::make_shared<reports::ExportService>(QDir(test::veltraHome()).filePath(QStringLiteral("exports")),
                                                            printing);
        repo = std::make_shared<TaskRepository>(writes, QStringLiteral("S1"), exporter);
        for (const char *uid : {"a1", "a2", "a3"}) {
            addUser(QString::fromLatin1(uid));
        }
    }

    // A task as an editor would hand it over, with no id and no creation time. Status and priority
    // keep their defaults, which the tests see as Pending and Medium. Names follow the ids, so a1
    // becomes "Name a1" in the message texts.
    SchoolTask task(const QString &title, std::optional<QDateTime> due = std::nullopt, QStringList assignees = {})
    {
        SchoolTask t;
        t.schoolId = QStringLiteral("S1");
        t.title = title;
        t.dueDate = due;
        t.assigneeIds = assignees;
        for (const QString &id : assignees) {
            t.assigneeNames << QStringLiteral("Name ") + id;
        }
        return t;
    }

    // EXPECT_TRUE and not ASSERT_TRUE, because GoogleTest's fatal assertions cannot be used in a
    // function that returns a value. A missing document therefore records a failure and goes on
    // with a task built from an empty object.
    SchoolTask stored(const QString &id)
    {
        const auto data = doc(QStringLiteral("daily_tasks/") + id);
        EXPECT_TRUE(data.has_value()) << id.toStdString();
        return SchoolTask::fromFirestore(id, data.value_or(Json::object()));
    }

    std::vector<Json> notificationsOf(const QString &taskId)
    {
        return docsWhere(QStringLiteral("notifications"), "taskId", taskId.toStdString());
    }

    std::shared_ptr<platform::RecordingPrinting> printing;
    std::shared_ptr<reports::ExportService> exporter;
    std::shared_ptr<TaskRepository> repo;
};

TEST_F(TaskRepositoryTest, CreateNotifiesEachAssigneeOrTheSchool)
{
    const auto three = wait(repo->createTask(task(QStringLiteral("Moderate papers"), at(QDate(2026, 12, 18), 9),
                                                  {QStringLiteral("a1"), QStringLiteral("a2"), QStringLiteral("a3")})));
    ASSERT_TRUE(three.has_value()) << three.error().message().toStdString();
    const auto notes = notificationsOf(*three);
    // One notification per assignee, with the same body for all three: it names everyone assigned,
    // not just the receiver.
    ASSERT_EQ(notes.size(), 3u);
    for (const Json &note : notes) {
        EXPECT_EQ(note.at("type"), "task_assigned");
        EXPECT_EQ(note.at("title"), "Task assigned: Moderate papers");
        EXPECT_EQ(note.at("body"), "Assigned to Name a1, Name a2, Name a3 · due 18/12/2026 · Medium");
        EXPECT_EQ(note.at("category"), "Info");
        EXPECT_EQ(note.at("isRead"), false);
        // Opening it opens the task.
        EXPECT_EQ(note.at("deepLink"), "/dashboard/tasks?task=" + three->toStdString());
    }
    EXPECT_TRUE(stored(*three).createdAt.has_value());

    SchoolTask schoolWide = task(QStringLiteral("Clean the lab"));
    schoolWide.department = QStringLiteral("Science");
    const auto one = wait(repo->createTask(schoolWide));
    ASSERT_TRUE(one.has_value());
    const auto wide = notificationsOf(*one);
    ASSERT_EQ(wide.size(), 1u);
    // Without assignees a single notification goes out, and the absent userId makes it
    // school-wide. The department stands where the names would be, and a missing due date prints
    // as TBD.
    EXPECT_FALSE(wide[0].contains("userId"));
    EXPECT_EQ(wide[0].at("body"), "Assigned to Science · due TBD · Medium");
}

TEST_F(TaskRepositoryTest, UpdateArchiveAndDelete)
{
    const auto id = wait(repo->createTask(task(QStringLiteral("File returns"), std::nullopt, {QStringLiteral("a1")})));
    ASSERT_TRUE(id.has_value());
    const SchoolTask opened = stored(*id);
    SchoolTask done = opened;
    done.status = SchoolTaskStatus::completed;
    done.progressPercent = 100;
    // The opened copy goes along with the edited one, so that the repository can tell which fields
    // changed. The name given last appears in the text of the update notification.
    ASSERT_TRUE(wait(repo->updateTaskFrom(opened, done, QStringLiteral("Asha"))).has_value());
    const auto notes = notificationsOf(*id);
    // One from creating the task, one for the update and one for the completion, with a single
    // assignee. Archiving further down adds none.
    ASSERT_EQ(notes.size(), 3u);
    // The loop alone would pass if there were no completion notification, so the flag records that
    // one was seen.
    bool completed = false;
    for (const Json &note : notes) {
        if (note.at("type") == "task_completed") {
            completed = true;
            EXPECT_EQ(note.at("body"), "Marked complete");
            EXPECT_EQ(note.at("category"), "Success");
        } else if (note.at("type") == "task_updated") {
            EXPECT_EQ(note.at("body"), "Completed · 100% · Asha");
        }
    }
    EXPECT_TRUE(completed);

    ASSERT_TRUE(wait(repo->archiveTask(stored(*id))).has_value());
    EXPECT_EQ(stored(*id).status, SchoolTaskStatus::archived);
    EXPECT_TRUE(stored(*id).archived);
    EXPECT_EQ(notificationsOf(*id).size(), 3u);

    ASSERT_TRUE(wait(repo->deleteTask(*id)).has_value());
    EXPECT_FALSE(doc(QStringLiteral("daily_tasks/") + *id).has_value());
}

TEST_F(TaskRepositoryTest, CarryForwardInOneCommit)
{
    // Due at 18:00 to show that carrying forward goes to the start of the following day, 16 June
    // 00:00, and not 24 hours on.
    SchoolTask evening = task(QStringLiteral("Enter marks"), at(QDate(2027, 6, 15), 18), {QStringLiteral("a1")});
    evening.progressPercent = 50;
    evening.remarks = QStringLiteral("Half done");
    evening.recurrence = TaskRecurrence::weekly;
    const auto id = wait(repo->createTask(evening));
    ASSERT_TRUE(id.has_value());

    const auto next = wait(repo->carryForward(stored(*id)));
    ASSERT_TRUE(next.has_value());
    const SchoolTask carried = stored(*next);
    EXPECT_EQ(carried.dueDate, at(QDate(2027, 6, 16), 0));
    // The progress and remarks travel with the copy but the recurrence does not, so completing the
    // copy spawns no further occurrence. The timeline starts afresh with a single entry that names
    // the old task.
    EXPECT_EQ(carried.progressPercent, 50);
    EXPECT_EQ(carried.remarks, QStringLiteral("Half done"));
    EXPECT_EQ(carried.recurrence, TaskRecurrence::none);
    EXPECT_EQ(carried.carryForwardFrom, *id);
    ASSERT_EQ(carried.timeline.size(), 1);
    EXPECT_EQ(carried.timeline[0].note, QStringLiteral("Carried forward from ") + *id);
    EXPECT_EQ(stored(*id).status, SchoolTaskStatus::archived);
    for (const Json &note : notificationsOf(*id)) {
        EXPECT_EQ(note.at("type"), "task_assigned") << "the archived task is never notified about";
    }

    const auto undated = wait(repo->createTask(task(QStringLiteral("Undated"))));
    ASSERT_TRUE(undated.has_value());
    const auto tomorrow = wait(repo->carryForward(stored(*undated)));
    ASSERT_TRUE(tomorrow.has_value());
    // With no due date to count from, the clock decides: the 16th gives the 17th at 00:00.
    EXPECT_EQ(stored(*tomorrow).dueDate, at(QDate(2026, 12, 17), 0));

    // Archiving and creating are one write: with a single write let through both happen.
    const auto once = wait(repo->createTask(task(QStringLiteral("Once"), at(QDate(2026, 12, 21), 9))));
    ASSERT_TRUE(once.has_value());
    writes->writesLeft = 1;
    const auto onceNext = wait(repo->carryForward(stored(*once)));
    // -1 lifts the limit again, so that the task created further down can be written.
    writes->writesLeft = -1;
    ASSERT_TRUE(onceNext.has_value());
    EXPECT_EQ(stored(*once).status, SchoolTaskStatus::archived);
    EXPECT_EQ(stored(*onceNext).carryForwardFrom, *once);

    // A refused commit leaves the old task as it was, and creates nothing.
    const auto kept = wait(repo->createTask(task(QStringLiteral("Kept"), at(QDate(2026, 12, 20), 9))));
    ASSERT_TRUE(kept.has_value());
    // Archived tasks are counted too, since their documents stay in the collection; a new task
    // left over from the refused commit would show as one more.
    const size_t before = docsWhere(QStringLiteral("daily_tasks"), "schoolId", "S1").size();
    writes->failWrites = true;
    const auto failed = wait(repo->carryForward(stored(*kept)));
    writes->failWrites = false;
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().message().indexOf(QStringLiteral("write refused")), -1);
    EXPECT_EQ(stored(*kept).status, SchoolTaskStatus::pending);
    EXPECT_EQ(docsWhere(QStringLiteral("daily_tasks"), "schoolId", "S1").size(), before);
}

// Every writer of an existing task goes from the copy its dialog opened: another desk's retitling and its timeline
// entry, saved after the dialog opened, stay whichever writer saves next, beside what that writer changed.
TEST_F(TaskRepositoryTest, EveryWriterFromAnOlderCopyKeepsAnotherDesksEdit)
{
    const auto entry = [](const char *note) {
        return TaskTimelineEntry {at(QDate(2026, 12, 15), 9), QString::fromLatin1(note), std::nullopt, std::nullopt, std::nullopt};
    };
    // One row per way of saving an existing task. The name labels failures, write does the saving
    // from the copy the dialog opened, and status is what the stored task must end with.
    struct Writer
    {
        const char *name;
        std::function<QCoro::Task<Result<void>>(TaskRepository &, SchoolTask opened)> write;
        SchoolTaskStatus status;
    };
    // Takes the task by value, so the opened copy stays as it was and can still serve as the base
    // for the comparison.
    const auto edited = [entry](SchoolTask task, SchoolTaskStatus status, int progress) {
        task.status = status;
        task.progressPercent = progress;
        task.timeline.append(entry("Worked on it"));
        return task;
    };
    // completeTask and carryForward return a value along with success, which the table has no use
    // for; this drops it and passes an error on, so that the writers share one signature. The task
    // is moved in because a coroutine task has a single owner. The lambda captures nothing, so the
    // coroutine depends on no closure when it resumes.
    const auto voided = [](auto task) -> QCoro::Task<Result<void>> {
        const auto done = co_await std::move(task);
        if (!done) {
            co_return fail(done.error());
        }
        co_return Result<void> {};
    };
    // Completion appears twice: the assignee's call passes two more arguments than the manager's,
    // and both must keep the other desk's edit.
    const std::vector<Writer> writers {
        {"progress", [edited](TaskRepository &r, SchoolTask o) { return r.updateTaskProgress(o, edited(o, SchoolTaskStatus::inProgress, 50)); },
         SchoolTaskStatus::inProgress},
        {"completion by the assignee",
         [edited, voided](TaskRepository &r, SchoolTask o) { return voided(r.completeTask(o, edited(o, SchoolTaskStatus::completed, 100), std::nullopt, true)); },
         SchoolTaskStatus::completed},
        {"completion by the manager",
         [edited, voided](TaskRepository &r, SchoolTask o) { return voided(r.completeTask(o, edited(o, SchoolTaskStatus::completed, 100))); },
         SchoolTaskStatus::completed},
        {"archive", [](TaskRepository &r, SchoolTask o) { return r.archiveTask(o); }, SchoolTaskStatus::archived},
        {"carry forward", [voided](TaskRepository &r, SchoolTask o) { return voided(r.carryForward(o)); }, SchoolTaskStatus::archived},
    };
    for (const Writer &writer : writers) {
        const auto id = wait(repo->createTask(task(QStringLiteral("File returns"), std::nullopt, {QStringLiteral("a1")})));
        ASSERT_TRUE(id.has_value());
        const SchoolTask opened = stored(*id);
        // Another desk retitles the task and notes it on the timeline.
        SchoolTask elsewhere = opened;
        elsewhere.title = QStringLiteral("File the returns by Friday");
        elsewhere.timeline.append(entry("Deadline moved"));
        // Saved from the same opened copy that the writer gets next, which makes that copy out of
        // date.
        ASSERT_TRUE(wait(repo->updateTaskFrom(opened, elsewhere)).has_value()) << writer.name;

        const auto saved = wait(writer.write(*repo, opened));
        ASSERT_TRUE(saved.has_value()) << writer.name << ": " << saved.error().message().toStdString();
        const SchoolTask now = stored(*id);
        // The writer's copy still reads "File returns". The new title survives because the fields
        // the writer left alone are not written back; saving its whole copy would bring the old
        // title back.
        EXPECT_EQ(now.title, QStringLiteral("File the returns by Friday")) << writer.name;
        EXPECT_EQ(now.status, writer.status) << writer.name;
        QStringList notes;
        for (const TaskTimelineEntry &e : now.timeline) {
            notes << e.note;
        }
        // A writer's own entry must join the other desk's entry on the timeline, not replace the
        // list.
        EXPECT_TRUE(notes.contains(QStringLiteral("Deadline moved"))) << writer.name << ": " << notes.join(QStringLiteral(", ")).toStdString();
        // Archiving and carrying forward are given no edited copy, so there is no such entry to
        // look for.
        if (writer.status != SchoolTaskStatus::archived) {
            EXPECT_TRUE(notes.contains(QStringLiteral("Worked on it"))) << writer.name;
        }
    }
}

TEST_F(TaskRepositoryTest, CompletionSpawnsTheNextOccurrenceTogether)
{
    SchoolTask weekly = task(QStringLiteral("Weekly plan"), at(QDate(2026, 12, 14), 10), {QStringLiteral("a1")});
    weekly.recurrence = TaskRecurrence::weekly;
    weekly.progressPercent = 75;
    const auto id = wait(repo->createTask(weekly));
    ASSERT_TRUE(id.has_value());
    const SchoolTask opened = stored(*id);
    SchoolTask done = opened;
    done.status = SchoolTaskStatus::completed;

    // A refused commit must leave neither half behind: the task stays pending, and no child with
    // its id as parentTaskId exists.
    writes->failWrites = true;
    EXPECT_FALSE(wait(repo->completeTask(opened, done)).has_value());
    writes->failWrites = false;
    EXPECT_EQ(stored(*id).status, SchoolTaskStatus::pending);
    EXPECT_EQ(docsWhere(QStringLiteral("daily_tasks"), "parentTaskId", id->toStdString()).size(), 0u);

    // A single commit is let through, so completing the old task and creating the next one must
    // share it.
    writes->writesLeft = 1;
    const auto next = wait(repo->completeTask(opened, done, QStringLiteral("Asha")));
    writes->writesLeft = -1;
    ASSERT_TRUE(next.has_value());
    // The outer result says whether the saving worked, the inner optional whether a next
    // occurrence was made.
    ASSERT_TRUE(next->has_value());
    const SchoolTask spawned = stored(**next);
    // Seven days on from Monday 14 December, at the same hour. Progress starts from 0 though the
    // completed task stood at 75, while the assignees are kept.
    EXPECT_EQ(spawned.dueDate, at(QDate(2026, 12, 21), 10));
    EXPECT_EQ(spawned.status, SchoolTaskStatus::pending);
    EXPECT_EQ(spawned.progressPercent, 0);
    EXPECT_EQ(spawned.assigneeIds, QStringList {QStringLiteral("a1")});
    EXPECT_EQ(spawned.parentTaskId, *id);
    EXPECT_EQ(spawned.timeline.value(0).note, QStringLiteral("Auto-created next Weekly occurrence"));
    EXPECT_EQ(stored(*id).status, SchoolTaskStatus::completed);

    SchoolTask monthly = task(QStringLiteral("Stock check"), at(QDate(2027, 1, 31), 10));
    monthly.recurrence = TaskRecurrence::monthly;
    const auto spawnedMonthly = wait(repo->maybeSpawnNextOccurrence(monthly));
    ASSERT_TRUE(spawnedMonthly.has_value() && spawnedMonthly->has_value());
    // One month after 31 January would be 31 February; that month has 28 days in 2027, so the 3
    // left over lead to 3 March. The time becomes 00:00 here, unlike the weekly case above, which
    // keeps 10:00.
    EXPECT_EQ(stored(**spawnedMonthly).dueDate, at(QDate(2027, 3, 3), 0));
    const auto none = wait(repo->maybeSpawnNextOccurrence(task(QStringLiteral("Once"))));
    // A task without recurrence is a success with nothing spawned, not an error.
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
}

TEST_F(TaskRepositoryTest, RemindersOncePerTaskKindAndDay)
{
    const QDate today(2026, 12, 16);
    QList<SchoolTask> tasks;
    int n = 0;
    // Four tasks due at 09:00 on the 15th to the 18th. The first is overdue, the second counts as
    // due today although its hour has passed, and the third is due tomorrow; the fourth is too far
    // off, which leaves three reminders.
    for (const QDate &day : {today.addDays(-1), today, today.addDays(1), today.addDays(2)}) {
        SchoolTask t = task(QStringLiteral("Task %1").arg(n++), at(day, 9), {QStringLiteral("a1")});
        t.id = *wait(repo->createTask(t));
        tasks.append(t);
    }
    const auto written = wait(repo->generateDueReminders(QStringLiteral("S1"), tasks));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, 3);
    const auto overdue = docsWhere(QStringLiteral("notifications"), "type", "task_overdue");
    ASSERT_EQ(overdue.size(), 1u);
    EXPECT_EQ(overdue[0].at("body"), "Task 0 is OVERDUE (Medium)");
    EXPECT_EQ(overdue[0].at("message"), "Task 0 is OVERDUE");
    EXPECT_EQ(overdue[0].at("category"), "Alert");
    EXPECT_EQ(overdue[0].at("userId"), "a1");
    EXPECT_EQ(docsWhere(QStringLiteral("notifications"), "type", "task_due_tomorrow").at(0).at("category"), "Warning");

    EXPECT_EQ(wait(repo->generateDueReminders(QStringLiteral("S1"), tasks)).value_or(-1), 0);
    EXPECT_EQ(docsWhere(QStringLiteral("notifications"), "type", "task_due_today").size(), 1u);
    // An empty list must not cost a commit, so the counter is compared before and after the call.
    const int commits = writes->commits;
    EXPECT_EQ(wait(repo->generateDueReminders(QStringLiteral("S1"), {})).value_or(-1), 0);
    EXPECT_EQ(writes->commits, commits);
    // The next day is a new day (the task due today is overdue by then, one more falls due).
    (*clock)->set(at(today.addDays(1), 8));
    // On the 17th the tasks of the 15th and 16th are overdue, that of the 17th is due today and
    // that of the 18th tomorrow, which makes four. The first is reminded about as overdue a second
    // time, because the day is part of what makes a reminder unique.
    EXPECT_EQ(wait(repo->generateDueReminders(QStringLiteral("S1"), tasks)).value_or(-1), 4);
}

TEST_F(TaskRepositoryTest, MoreRemindersThanOneCommitHolds)
{
    QList<SchoolTask> late;
    // These tasks are never stored; the reminders are worked out from the list handed in. Having
    // no assignees, each gives one notification. 620 is above the 500 writes of a classic
    // Firestore batch, so the reminders have to be spread over several commits.
    for (int i = 0; i < 620; ++i) {
        SchoolTask t = task(QStringLiteral("Late %1").arg(i), at(QDate(2026, 12, 1), 9));
        t.id = QStringLiteral("late%1").arg(i);
        late.append(t);
    }
    const auto written = wait(repo->generateDueReminders(QStringLiteral("S1"), late));
    ASSERT_TRUE(written.has_value()) << written.error().message().toStdString();
    EXPECT_EQ(*written, 620);
    EXPECT_EQ(docsWhere(QStringLiteral("notifications"), "type", "task_overdue").size(), 620u);
}

TEST_F(TaskRepositoryTest, DemoSeedTouchesOnlyDemoTasks)
{
    // Written past the repository in one batch, with isDemo set to false explicitly so that the
    // query for real tasks finds them.
    platform::WriteBatch real;
    for (int i = 0; i < 20; ++i) {
        real.set(QStringLiteral("daily_tasks/real%1").arg(i), Json {{"schoolId", "S1"}, {"title", "Real"}, {"isDemo", false}});
    }
    ASSERT_TRUE(wait(raw->commit(real)).has_value());
    put(QStringLiteral("daily_tasks/olddemo"), Json {{"schoolId", "S1"}, {"title", "Old demo"}, {"isDemo", true}});

    // Two runs, because the second must clear the 17 tasks of the first; merely adding would leave
    // 34.
    for (int run = 0; run < 2; ++run) {
        const auto seeded = wait(repo->seedDemoData(QStringLiteral("S1")));
        ASSERT_TRUE(seeded.has_value()) << seeded.error().message().toStdString();
        EXPECT_EQ(*seeded, 17);
    }
    EXPECT_EQ(docsWhere(QStringLiteral("daily_tasks"), "isDemo", false).size(), 20u);
    const auto demo = docsWhere(QStringLiteral("daily_tasks"), "isDemo", true);
    EXPECT_EQ(demo.size(), 17u);
    // A demo task that was there before the first run goes as well: isDemo marks what may be
    // removed.
    EXPECT_FALSE(doc(QStringLiteral("daily_tasks/olddemo")).has_value());
    const auto assembly = std::find_if(demo.begin(), demo.end(), [](const Json &d) { return d.at("title") == "Morning assembly brief"; });
    ASSERT_NE(assembly, demo.end());
    EXPECT_EQ(assembly->at("remarks"), "Done for demo");
    EXPECT_EQ(assembly->at("dueDate"), "2026-12-16T00:00:00.000");
    EXPECT_EQ(assembly->at("completedAt"), "2026-12-16T00:00:00.000");
}

TEST_F(TaskRepositoryTest, StreamDeliversAtOnceAndAfterEachCommit)
{
    put(QStringLiteral("daily_tasks/late"), Json {{"schoolId", "S1"}, {"title", "Late"}, {"dueDate", "2026-12-30T09:00:00.000"}});
    put(QStringLiteral("daily_tasks/undated"), Json {{"schoolId", "S1"}, {"title", "Undated"}});
    // The title is a number and not text, so this document cannot be read as a task. It must be
    // counted as skipped without failing the whole delivery. The task of S2 below is left out too,
    // but does not count as skipped.
    put(QStringLiteral("daily_tasks/broken"), Json {{"schoolId", "S1"}, {"title", 42}});
    put(QStringLiteral("daily_tasks/elsewhere"), Json {{"schoolId", "S2"}, {"title", "Other school"}});
    // Declared ahead of the registration, whose callback writes to it, so it is destroyed later
    // than the registration.
    std::vector<QStringList> deliveries;
    auto registration = repo->watchTasks(QStringLiteral("S1"), [&](const Result<QList<SchoolTask>> &tasks) {
        ASSERT_TRUE(tasks.has_value());
        QStringList titles;
        for (const SchoolTask &t : *tasks) {
            titles << t.title;
        }
        deliveries.push_back(titles);
    });
    ASSERT_TRUE(test::waitUntil([&] { return deliveries.size() == 1; }));
    // Tasks come in the order of their due dates, with undated ones last.
    EXPECT_EQ(deliveries[0], (QStringList {QStringLiteral("Late"), QStringLiteral("Undated")}));
    EXPECT_EQ(repo->skippedDocuments(), 1);

    ASSERT_TRUE(wait(repo->createTask(task(QStringLiteral("Soon"), at(QDate(2026, 12, 17), 9)))).has_value());
    // How many deliveries follow a commit is left open; the latest must hold three tasks, with the
    // new one in front because the 17th comes before the 30th.
    ASSERT_TRUE(test::waitUntil([&] { return !deliveries.empty() && deliveries.back().size() == 3; }));
    EXPECT_EQ(deliveries.back().first(), QStringLiteral("Soon"));
}

TEST_F(TaskRepositoryTest, StreamErrorsReachTheListener)
{
    auto faulty = std::make_shared<platform::FaultyDocumentStore>(store);
    faulty->setPermissionDenied(true);
    TaskRepository denied(faulty, QStringLiteral("S1"));
    // Empty until the listener is called, so a watch that stays silent on an error fails the wait
    // below instead of passing.
    std::optional<Result<QList<SchoolTask>>> delivered;
    auto registration = denied.watchTasks(QStringLiteral("S1"), [&](const Result<QList<SchoolTask>> &r) { delivered = r; });
    ASSERT_TRUE(test::waitUntil([&] { return delivered.has_value(); }));
    ASSERT_FALSE(delivered->has_value());
    EXPECT_NE(delivered->error().message().indexOf(QStringLiteral("permission-denied")), -1);
}

// Tasks are given to the school's approved staff: a family's accounts and accounts awaiting approval are not
// offered, whatever their names.
TEST_F(TaskRepositoryTest, AssigneesAreTheSchoolsApprovedStaffOnly)
{
    const auto person = [this](const char *uid, const char *role, bool approved, const char *first) {
        put(QStringLiteral("users/") + QLatin1String(uid),
            Json {{"role", role}, {"schoolId", "S1"}, {"approved", approved}, {"firstName", first}, {"lastName", "K"}});
    };
    person("t1", "teacher", true, "Tara");
    person("c1", "accountant", true, "Chitra");
    person("p1", "parent", true, "Pooja");
    person("s1", "student", true, "Sunil");
    // The same role as Tara, so the approval flag alone decides between the two.
    person("w1", "teacher", false, "Waiting");
    const auto people = wait(repo->schoolPeople());
    ASSERT_TRUE(people.has_value());
    QStringList names;
    for (const TaskPerson &p : *people) {
        names << p.name;
    }
    // contains() and not a full comparison, because the users from SetUp are in the same store and
    // may be listed too.
    EXPECT_TRUE(names.contains(QStringLiteral("Tara K")));
    EXPECT_TRUE(names.contains(QStringLiteral("Chitra K")));
    for (const char *absent : {"Pooja K", "Sunil K", "Waiting K"}) {
        EXPECT_FALSE(names.contains(QString::fromLatin1(absent))) << absent;
    }
}

TEST_F(TaskRepositoryTest, WithoutASchoolNothingIsReadOrWritten)
{
    TaskRepository none(writes, QString());
    const auto created = wait(none.createTask(task(QStringLiteral("Stray"))));
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().message(), QStringLiteral("No school selected"));
    // The missing school is reported even for an empty list, which for a real school is a success
    // with 0.
    EXPECT_EQ(wait(none.generateDueReminders(QString(), {})).error().message(), QStringLiteral("No school selected"));
    EXPECT_FALSE(wait(none.seedDemoData(QString())).has_value());
    EXPECT_EQ(writes->commits, 0);
    std::optional<int> count;
    // Watching without a school is not an error: the listener gets an empty list.
    auto registration = none.watchTasks(QString(), [&](const Result<QList<SchoolTask>> &r) { count = int(r->size()); });
    ASSERT_TRUE(test::waitUntil([&] { return count.has_value(); }));
    EXPECT_EQ(*count, 0);
    // Another school's tasks are not this repository's either.
    EXPECT_FALSE(wait(repo->createTask([this] {
                     SchoolTask t = task(QStringLiteral("Elsewhere"));
                     t.schoolId = QStringLiteral("S2");
                     return t;
                 }()))
                     .has_value());
}

TEST_F(TaskRepositoryTest, ExportsReadBack)
{
    // The quotes in the title make the CSV check cover escaping: a quote inside a cell is doubled.
    SchoolTask t = task(QStringLiteral("Fee \"calls\""), at(QDate(2026, 12, 18), 9));
    t.assigneeNames = {QStringLiteral("Asha"), QStringLiteral("Ravi")};
    t.department = QStringLiteral("Accounts");
    t.category = TaskCategory::custom;
    t.customCategory = QStringLiteral("Calls");
    t.progressPercent = 25;
    const QByteArray csv = reports::ExportService::csvBytes(TaskRepository::exportHeaders(), TaskRepository::exportRows({t}));
    // Cells are quoted and rows are separated by a line feed, with none after the last. The
    // assignees share one cell, and a custom category prints its own text.
    EXPECT_EQ(csv, QByteArray("\"Title\",\"Status\",\"Priority\",\"Category\",\"Department\",\"Assignees\",\"Due\",\"Progress\"\n"
                              "\"Fee \"\"calls\"\"\",\"Pending\",\"Medium\",\"Calls\",\"Accounts\",\"Asha, Ravi\",\"18/12/2026\",\"25%\""));

    const auto xlsx = repo->exportExcel(QStringLiteral("Daily report"), {t});
    ASSERT_TRUE(xlsx.has_value());
    QByteArray strings;
    int zipError = 0;
    // An xlsx file is a zip archive, so libzip can open it. encodeName turns the path into the
    // bytes the file system uses.
    zip_t *archive = zip_open(QFile::encodeName(*xlsx).constData(), ZIP_RDONLY, &zipError);
    ASSERT_NE(archive, nullptr);
    // Cell text may sit in the shared string table or in the sheet itself; both are read into one
    // buffer, and an absent entry is skipped.
    for (const char *entry : {"xl/sharedStrings.xml", "xl/worksheets/sheet1.xml"}) {
        zip_stat_t stat;
        if (zip_stat(archive, entry, 0, &stat) == 0) {
            zip_file_t *file = zip_fopen(archive, entry, 0);
            QByteArray data(qsizetype(stat.size), '\0');
            zip_fread(file, data.data(), stat.size);
            zip_fclose(file);
            strings += data;
        }
    }
    zip_close(archive);
    for (const char *cell : {"Progress", "Asha, Ravi", "18/12/2026", "25%", "Calls"}) {
        EXPECT_TRUE(strings.contains(cell)) << cell;
    }

    const auto pdf = wait(repo->exportPdf(QStringLiteral("Pending report"), {t}));
    // The outer result is about errors, the inner optional about the file: with printing
    // unavailable there must be a path.
    ASSERT_TRUE(pdf.has_value() && pdf->has_value());
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {**pdf, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(30000));
    // Narrow cells break words across lines: compare without white space.
    const QString printed = QString::fromUtf8(text.readAllStandardOutput()).simplified().remove(QLatin1Char(' '));
    EXPECT_TRUE(printed.contains(QStringLiteral("Pendingreport"))) << printed.toStdString();
    EXPECT_TRUE(printed.contains(QStringLiteral("Accounts"))) << printed.toStdString();
    EXPECT_TRUE(printed.contains(QStringLiteral("25%")));
}

} // namespace
