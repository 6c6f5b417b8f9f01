// The planner, calendar and reports offscreen, and the editor's carry forward, archive, delete, timeline
// and custom fields. The clock stands on Wednesday 16 December 2026, 10:00.
#include "core/presentation/confirm_dialog.h"
#include "core/presentation/data_list.h"
#include "core/presentation/form_view.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/presentation/veltra_text_field.h"
#include "core/providers/provider_container.h"
#include "core/session/auth_notifier.h"
#include "core/session/auth_providers.h"
#include "core/theme/app_theme.h"
#include "features/reports/data/export_service.h"
#include "features/reports/presentation/report_providers.h"
#include "features/tasks/presentation/task_planner_screens.h"
#include "support/test_env.h"
#include "veltra/platform/printing.h"
#include "task_screens_support.h"
#include "tasks_test_support.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QTabWidget>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

using namespace veltra;
using namespace veltra::tasks;

namespace {

// Drives the screens through their buttons and accessors, with documents put into the store
// beforehand and read back through doc(). Exported files land in a temporary folder that goes away
// with the fixture.
class TaskPlannerScreensTest : public test::TasksTest
{
protected:
    // Builds the providers for one signed-in member of the given role. The id is u_ and the role's
    // number, so two roles in one test are two members, though both are named Ravi Kumar. Printing
    // is reported as unavailable, and the report test then expects the PDF as a saved file.
    std::unique_ptr<providers::ProviderContainer> container(auth::UserRole role)
    {
        auto printing = std::make_shared<platform::RecordingPrinting>();
        printing->setCanPrint(false);
        return test::screensContainer(
            writes,
            test::schoolMember(QStringLiteral("u_") + QString::number(int(role)), role, QStringLiteral("Ravi"),
                               QStringLiteral("Kumar")),
            {reports::exportServiceProvider.overrideWithValue(std::make_shared<reports::ExportService>(folder.path(), printing))});
    }

    // The id doubles as the title, so a test can look a task up by one string. Extra fields are
    // merged last and win over the defaults: passing status completed replaces pending.
    void addTask(const QString &id, const QDateTime &due, const Json &fields = Json::object())
    {
        Json data {{"schoolId", "S1"}, {"title", id.toStdString()}, {"status", "pending"}, {"priority", "medium"},
                   {"dueDate", platform::cloud::timestampValue(Timestamp::fromDateTime(due))}};
        data.update(fields);
        put(QStringLiteral("daily_tasks/") + id, data);
    }

    // A missing section gives a placeholder, not an empty list, so a comparison with the expected
    // titles fails with a readable reason.
    static QStringList section(const TaskPlannerScreen &screen, const QString &title)
    {
        for (const auto &[name, titles] : screen.sections()) {
            if (name == title) {
                return titles;
            }
        }
        return {QStringLiteral("<no section>")};
    }

    // -1 stands for a missing tile, since 0 is a proper count: the overdue report is expected to
    // show 0.
    static int tile(const TaskReportsScreen &screen, const QString &title)
    {
        for (const auto &[name, count] : screen.tiles()) {
            if (name == title) {
                return count;
            }
        }
        return -1;
    }

    // Answers the next confirmation with `confirm`.
    static void answerConfirmation(bool confirm)
    {
        // Call this before the click that opens the confirmation. The timer fires 50 ms later from
        // whichever event loop is running then, so it also works when the click does not return
        // until the dialog is answered. It looks once: with no visible ConfirmDialog at that
        // moment, nothing is pressed.
        QTimer::singleShot(50, [confirm] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (auto *dialog = qobject_cast<presentation::ConfirmDialog *>(w); dialog && dialog->isVisible()) {
                    (confirm ? dialog->confirmButton() : dialog->cancelButton())->click();
                }
            }
        });
    }

    QTemporaryDir folder;
};

// With the clock on the 16th, the 17th at 00:00 must already be tomorrow, the 10th is overdue, and
// the 31st lies in this month but beyond this week.
TEST_F(TaskPlannerScreensTest, PlannerSectionsAtTheDayAndMonthEdges)
{
    addTask(QStringLiteral("tomorrow midnight"), at(QDate(2026, 12, 17), 0));
    addTask(QStringLiteral("today"), at(QDate(2026, 12, 16), 18));
    addTask(QStringLiteral("month end"), at(QDate(2026, 12, 31), 10));
    addTask(QStringLiteral("late"), at(QDate(2026, 12, 10), 9));
    // Due at 09:00, an hour before the clock, but completed at 08:00: it belongs under completed
    // today and must not appear as overdue.
    addTask(QStringLiteral("done"), at(QDate(2026, 12, 16), 9),
            Json {{"status", "completed"}, {"completedAt", platform::cloud::timestampValue(Timestamp::fromDateTime(at(QDate(2026, 12, 16), 8)))}});
    addTask(QStringLiteral("archived"), at(QDate(2026, 12, 16), 12), Json {{"archived", true}});
    auto c = container(auth::UserRole::schoolAdmin);
    TaskPlannerScreen screen(*c);
    // Six tasks are stored and five arrive, because the archived one is left out.
    ASSERT_TRUE(test::waitUntil([&] { return screen.tasks().size() == 5; }));
    EXPECT_EQ(section(screen, QStringLiteral("Today's tasks")), QStringList {QStringLiteral("today")});
    EXPECT_EQ(section(screen, QStringLiteral("Tomorrow's tasks")), QStringList {QStringLiteral("tomorrow midnight")});
    EXPECT_EQ(section(screen, QStringLiteral("Upcoming")), QStringList {QStringLiteral("month end")});
    EXPECT_EQ(section(screen, QStringLiteral("Overdue")), QStringList {QStringLiteral("late")});
    EXPECT_EQ(section(screen, QStringLiteral("Completed today")), QStringList {QStringLiteral("done")});
    EXPECT_TRUE(section(screen, QStringLiteral("This month")).contains(QStringLiteral("month end")));
    EXPECT_FALSE(section(screen, QStringLiteral("This week")).contains(QStringLiteral("month end")));
    EXPECT_EQ(screen.tabs()->count(), 3);
    // An overdue task's details are marked and shown in red; a task due today is not.
    const auto detailsOf = [&](const QString &title) -> QModelIndex {
        // Searches the lists on the screen for a row whose first column is the title and hands
        // back its second column, the details. A list without a model is passed over. Without a
        // match the index is invalid, which the callers assert on before reading it.
        for (const presentation::DataList *list : screen.findChildren<presentation::DataList *>()) {
            const QAbstractItemModel *model = list->sourceModel();
            for (int row = 0; model && row < model->rowCount(); ++row) {
                if (model->index(row, 0).data().toString() == title) {
                    return model->index(row, 1);
                }
            }
        }
        return {};
    };
    const QModelIndex late = detailsOf(QStringLiteral("late"));
    ASSERT_TRUE(late.isValid());
    EXPECT_TRUE(late.data().toString().startsWith(QStringLiteral("⚠ "))) << late.data().toString().toStdString();
    EXPECT_EQ(late.data(Qt::ForegroundRole).value<QColor>(), theme::AppTheme::current().accent(theme::Accent::red));
    const QModelIndex today = detailsOf(QStringLiteral("today"));
    ASSERT_TRUE(today.isValid());
    // An invalid variant means the model sets no colour of its own for this row.
    EXPECT_FALSE(today.data(Qt::ForegroundRole).isValid());
}

// One pending task with two assignees, and one completed task without department or assignee. A
// task counts once per assignee, so the user tiles add up to three for two tasks, and missing
// values gather under Unassigned.
TEST_F(TaskPlannerScreensTest, ReportTilesAndSpreadsheetExportReadBack)
{
    addTask(QStringLiteral("tomorrow midnight"), at(QDate(2026, 12, 17), 0), Json {{"department", "Teachers"}, {"assigneeNames", Json::array({"Meera", "Kabir"})}});
    addTask(QStringLiteral("month end"), at(QDate(2026, 12, 31), 10), Json {{"status", "completed"}});
    auto c = container(auth::UserRole::schoolAdmin);
    TaskReportsScreen screen(*c);
    ASSERT_TRUE(test::waitUntil([&] { return screen.tasks().size() == 2; }));
    const std::pair<const char *, int> expected[] = {
        {"Daily report", 1},     {"Monthly report", 1},        {"Pending report", 1}, {"Completed report", 1},
        {"Overdue report", 0},   {"Department: Teachers", 1}, {"Department: Unassigned", 1},
        {"User: Meera", 1},      {"User: Kabir", 1},           {"User: Unassigned", 1}};
    for (const auto &[title, count] : expected) {
        EXPECT_EQ(tile(screen, QString::fromUtf8(title)), count) << title;
    }
    screen.findChild<QPushButton *>(QStringLiteral("excel:Daily report"))->click();
    // There is no waiting here: the spreadsheet message must be there when the click returns,
    // while the PDF below is awaited.
    ASSERT_TRUE(screen.lastMessage().startsWith(QStringLiteral("Excel saved: "))) << screen.lastMessage().toStdString();
    // The 13 skipped characters are the length of "Excel saved: ", and what is left is the path.
    // The PDF prefix below is 11 long.
    QFile saved(screen.lastMessage().mid(13));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_GT(saved.size(), 0);
    screen.findChild<QPushButton *>(QStringLiteral("pdf:Completed report"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return screen.lastMessage().startsWith(QStringLiteral("PDF saved: ")); }))
        << screen.lastMessage().toStdString();
    QProcess text;
    // Needs the pdftotext program on the PATH; the dash sends the text to standard output. If it
    // cannot be started, waitForFinished returns false and the test stops.
    text.start(QStringLiteral("pdftotext"), {screen.lastMessage().mid(11), QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(10000));
    // simplified() turns line breaks and runs of spaces into single spaces, so a title wrapped in
    // its cell still matches.
    const QString printed = QString::fromUtf8(text.readAllStandardOutput()).simplified();
    EXPECT_TRUE(printed.contains(QStringLiteral("month end"))) << printed.toStdString();
    // Meera belongs to the pending task, so her name here would mean that the completed report was
    // not filtered.
    EXPECT_FALSE(printed.contains(QStringLiteral("Meera"))) << printed.toStdString();
}

TEST_F(TaskPlannerScreensTest, CalendarMarksTaskAndComplianceDeadlines)
{
    addTask(QStringLiteral("Fee calls"), at(QDate(2026, 12, 18), 10), Json {{"priority", "high"}});
    addTask(QStringLiteral("Old"), at(QDate(2026, 12, 18), 11), Json {{"archived", true}});
    put(QStringLiteral("compliance_items/c1"),
        Json {{"schoolId", "S1"}, {"title", "UDISE+ data"}, {"portal", "udise"}, {"status", "pending"},
              {"deadline", platform::cloud::timestampValue(Timestamp::fromDateTime(at(QDate(2026, 12, 18), 17)))}});
    auto c = container(auth::UserRole::schoolAdmin);
    TaskCalendarScreen screen(*c);
    // Three documents fall on the 18th but two markers are expected: the archived task gives none.
    // Tasks are marked T and compliance deadlines C, in that order.
    ASSERT_TRUE(test::waitUntil([&] { return screen.markers().value(QDate(2026, 12, 18)).size() == 2; }));
    EXPECT_EQ(screen.markers().value(QDate(2026, 12, 18)), (QStringList {QStringLiteral("T: Fee calls"), QStringLiteral("C: UDISE+ data")}));
    EXPECT_EQ(screen.calendar()->minimumDate(), QDate(2020, 1, 1));
    EXPECT_EQ(screen.calendar()->maximumDate(), QDate(2035, 12, 31));
    // Before a day is selected the heading shows the clock's own day, and the 16th has no task.
    EXPECT_EQ(screen.dayHeading(), QStringLiteral("Day 16/12/2026"));
    EXPECT_TRUE(screen.dayTaskRows().isEmpty());
    screen.selectDay(QDate(2026, 12, 18));
    EXPECT_EQ(screen.dayHeading(), QStringLiteral("Day 18/12/2026"));
    EXPECT_EQ(screen.dayTaskRows(), QStringList {QStringLiteral("Fee calls | Pending · High")});
    ASSERT_EQ(screen.dayComplianceRows().size(), 1);
    EXPECT_TRUE(screen.dayComplianceRows().first().startsWith(QStringLiteral("UDISE+ data | ")));
}

TEST_F(TaskPlannerScreensTest, EditorActionsForManagersOnly)
{
    // The task bears the name Ravi Kumar, as both members do; the teacher's planner is expected to
    // list it as well.
    addTask(QStringLiteral("t1"), at(QDate(2026, 12, 17), 9), Json {{"assigneeNames", Json::array({"Ravi Kumar"})}});
    auto c = container(auth::UserRole::schoolAdmin);
    TaskPlannerScreen screen(*c);
    ASSERT_TRUE(test::waitUntil([&] { return screen.tasks().size() == 1; }));
    {
        // The caller deletes the dialog; the inner block does so before the teacher's screen is
        // opened.
        std::unique_ptr<QDialog> dialog(screen.openEditor(screen.tasks().first()));
        for (const char *name : {"carryForward", "archiveTask", "deleteTask"}) {
            EXPECT_NE(dialog->findChild<QPushButton *>(QString::fromLatin1(name)), nullptr) << name;
        }
    }
    auto teacher = container(auth::UserRole::teacher);
    TaskPlannerScreen mine(*teacher);
    ASSERT_TRUE(test::waitUntil([&] { return mine.tasks().size() == 1; }));
    std::unique_ptr<QDialog> dialog(mine.openEditor(mine.tasks().first()));
    EXPECT_EQ(dialog->findChild<QPushButton *>(QStringLiteral("deleteTask")), nullptr);
    EXPECT_EQ(dialog->findChild<QPushButton *>(QStringLiteral("archiveTask")), nullptr);
}

TEST_F(TaskPlannerScreensTest, DeleteAsksFirstAndCancelKeepsTheTask)
{
    addTask(QStringLiteral("t1"), at(QDate(2026, 12, 17), 9));
    auto c = container(auth::UserRole::schoolAdmin);
    TaskPlannerScreen screen(*c);
    ASSERT_TRUE(test::waitUntil([&] { return screen.tasks().size() == 1; }));
    // QPointer turns null if the closing dialog deletes itself, so the checks after the deletion
    // can tell without touching a dead object.
    QPointer<QDialog> dialog(screen.openEditor(screen.tasks().first()));
    dialog->show();
    answerConfirmation(false);
    dialog->findChild<QPushButton *>(QStringLiteral("deleteTask"))->click();
    // The condition never holds, so this just runs the event loop for 200 ms: a deletion started
    // in spite of Cancel would have time to reach the store.
    test::waitUntil([] { return false; }, 200);
    EXPECT_TRUE(doc(QStringLiteral("daily_tasks/t1")).has_value());
    // Cancel must leave the editor open as well, because the second round presses the button of
    // the same dialog.
    ASSERT_TRUE(dialog && dialog->isVisible());
    answerConfirmation(true);
    dialog->findChild<QPushButton *>(QStringLiteral("deleteTask"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return !doc(QStringLiteral("daily_tasks/t1")).has_value(); }));
    EXPECT_TRUE(test::waitUntil([&] { return !dialog || !dialog->isVisible(); }));
}

TEST_F(TaskPlannerScreensTest, CarryForwardAndArchiveCloseTheEditor)
{
    addTask(QStringLiteral("t1"), at(QDate(2026, 12, 15), 9));
    addTask(QStringLiteral("t2"), at(QDate(2026, 12, 20), 9));
    auto c = container(auth::UserRole::schoolAdmin);
    TaskPlannerScreen screen(*c);
    ASSERT_TRUE(test::waitUntil([&] { return screen.tasks().size() == 2; }));
    // t1 comes first because it is due on the 15th, ahead of t2 on the 20th.
    QPointer<QDialog> carry(screen.openEditor(screen.tasks()[0]));
    carry->show();
    carry->findChild<QPushButton *>(QStringLiteral("carryForward"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return !carry || !carry->isVisible(); }));
    EXPECT_EQ(doc(QStringLiteral("daily_tasks/t1"))->value("archived", false), true);
    // The size alone would not do: the old list of t1 and t2 also has two entries. Waiting until
    // t1 has left the front shows that the new list, with the carried copy, has arrived.
    ASSERT_TRUE(test::waitUntil([&] { return screen.tasks().size() == 2 && screen.tasks()[0].id != QLatin1String("t1"); }));
    const auto next = std::find_if(screen.tasks().begin(), screen.tasks().end(),
                                   [](const SchoolTask &t) { return t.carryForwardFrom == QStringLiteral("t1"); });
    ASSERT_NE(next, screen.tasks().end());
    QPointer<QDialog> archive(screen.openEditor(*std::find_if(screen.tasks().begin(), screen.tasks().end(),
                                                              [](const SchoolTask &t) { return t.id == QLatin1String("t2"); })));
    archive->show();
    archive->findChild<QPushButton *>(QStringLiteral("archiveTask"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return !archive || !archive->isVisible(); }));
    EXPECT_EQ(doc(QStringLiteral("daily_tasks/t2"))->value("archived", false), true);
}

TEST_F(TaskPlannerScreensTest, TimelineNewestEightAndCustomFields)
{
    Json timeline = Json::array();
    // Step i is dated 1 + i December with i times 10 percent, so the last one, step 9, is of the
    // 10th at 90%.
    for (int i = 0; i < 10; ++i) {
        timeline.push_back(Json {{"at", at(QDate(2026, 12, 1 + i), 9).toString(Qt::ISODateWithMs).toStdString()},
                                 {"note", QStringLiteral("step %1").arg(i).toStdString()},
                                 {"progressPercent", i * 10},
                                 {"byName", "Asha"}});
    }
    addTask(QStringLiteral("t1"), at(QDate(2026, 12, 17), 9), Json {{"timeline", timeline}});
    auto c = container(auth::UserRole::schoolAdmin);
    TaskPlannerScreen screen(*c);
    ASSERT_TRUE(test::waitUntil([&] { return screen.tasks().size() == 1; }));
    auto *dialog = screen.openEditor(screen.tasks().first());
    // isVisible() is false for a child of a hidden window, so the dialog must be shown before the
    // custom fields can be checked.
    dialog->show();
    const QString text = dialog->findChild<QLabel *>(QStringLiteral("taskTimeline"))->text();
    // Newest first: of ten entries the steps 9 down to 2 are shown, which makes eight, and steps 1
    // and 0 fall away.
    EXPECT_LT(text.indexOf(QStringLiteral("step 9")), text.indexOf(QStringLiteral("step 8")));
    EXPECT_TRUE(text.contains(QStringLiteral("step 2")));
    EXPECT_FALSE(text.contains(QStringLiteral("step 1<")));
    EXPECT_TRUE(text.contains(QStringLiteral("2026-12-10T09:00 · 90% · Asha")));

    auto *form = dialog->findChild<presentation::FormView *>();
    auto *customDays = form->textField(QStringLiteral("customDays"));
    auto *customCategory = form->textField(QStringLiteral("customCategory"));
    EXPECT_FALSE(customDays->isVisible());
    EXPECT_FALSE(customCategory->isVisible());
    auto combos = dialog->findChildren<QComboBox *>();
    QComboBox *recurrence = nullptr, *category = nullptr;
    for (QComboBox *combo : combos) {
        // The combo boxes are told apart by their number of entries: 7 for recurrence, which must
        // also offer the custom choice, and 11 for category. A new recurrence or category changes
        // these numbers, and the assertion after the loop then fails.
        if (combo->findText(TaskRecurrenceX::label(TaskRecurrence::custom)) >= 0 && combo->count() == 7) {
            recurrence = combo;
        } else if (combo->count() == 11) {
            category = combo;
        }
    }
    ASSERT_TRUE(recurrence && category);
    // The enum value serves as the row, so the entries must stand in the order of the enum.
    recurrence->setCurrentIndex(int(TaskRecurrence::custom));
    category->setCurrentIndex(int(TaskCategory::custom));
    EXPECT_TRUE(customDays->isVisible());
    EXPECT_TRUE(customCategory->isVisible());
    // Not a number, so it must not end up as a day count; the form is saved all the same.
    customDays->setText(QStringLiteral("ten"));
    customCategory->setText(QStringLiteral("Sports day"));
    form->submit();
    // The custom category is the sign that the save has reached the store; without the wait the
    // next check could read the old document.
    ASSERT_TRUE(test::waitUntil([&] { return doc(QStringLiteral("daily_tasks/t1"))->value("customCategory", std::string()) == "Sports day"; }));
    // A missing field and a null both count as no day count. contains() is asked first, so the
    // lookup with [] runs on an existing key.
    EXPECT_FALSE(doc(QStringLiteral("daily_tasks/t1"))->contains("customRecurrenceDays")
                 && !(*doc(QStringLiteral("daily_tasks/t1")))["customRecurrenceDays"].is_null());
}

} // namespace
