// The task manager offscreen: the list follows the school's tasks as the user may see them, "Clear filters",
// the editor's rights, and a failed save that keeps the dialog open with its values.
#include "core/presentation/enterprise_kpi_card.h"
#include "core/presentation/form_view.h"
#include "core/presentation/veltra_text_field.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/providers/provider_container.h"
#include "core/session/auth_notifier.h"
#include "core/session/auth_providers.h"
#include "features/reports/presentation/report_providers.h"
#include "features/tasks/data/task_data_providers.h"
#include "features/tasks/data/task_repository.h"
#include "features/tasks/presentation/task_screens.h"
#include "support/test_env.h"
#include "task_screens_support.h"
#include "tasks_test_support.h"

#include <QComboBox>
#include <QDialog>
#include <QScreen>
#include <QPushButton>

using namespace veltra;
using namespace veltra::tasks;

namespace {

// Every test here works on the store `writes`, which comes with the fixture: `addTask` puts
// documents into it, the screens read and save through a container built over it, and the tests
// read it back with `docsWhere` or `doc`. Making that store refuse writes is how a failed save is
// produced.
class TaskScreensTest : public test::TasksTest
{
protected:
    // The uid is built from the role's number, so two roles are two different users. The last name
    // is fixed, so the default member is "Ravi Kumar", the full name that assignee lists are
    // compared with.
    std::unique_ptr<providers::ProviderContainer> container(auth::UserRole role, const QString &first = QStringLiteral("Ravi"),
                                                            bool demoSchool = false)
    {
        return test::screensContainer(
            writes, test::schoolMember(QStringLiteral("u_") + QString::number(int(role)), role, first, QStringLiteral("Kumar")),
            {}, demoSchool);
    }

    // Puts a pending task of S1 whose title is its id. `fields` is merged last, so a key given
    // there replaces the default; a document set up this way does not pass through the editor.
    void addTask(const QString &id, const Json &fields)
    {
        Json data {{"schoolId", "S1"}, {"title", id.toStdString()}, {"status", "pending"}};
        data.update(fields);
        put(QStringLiteral("daily_tasks/") + id, data);
    }
};

TEST_F(TaskScreensTest, ListFollowsVisibilityAndClearFilters)
{
    // For the teacher, "b" drops out as another department's task assigned to someone else, and
    // "c" as archived although its department fits. That leaves "a" alone.
    addTask(QStringLiteral("a"), Json {{"department", "Teachers"}});
    addTask(QStringLiteral("b"), Json {{"department", "HR"}, {"assigneeNames", Json::array({"Meera"})}});
    addTask(QStringLiteral("c"), Json {{"department", "Teachers"}, {"archived", true}});
    // The container is declared before the screen, so it is destroyed after the screen that uses
    // it.
    auto c = container(auth::UserRole::teacher);
    TaskDashboardScreen screen(*c, [](const QString &) {});
    // The tasks reach the screen asynchronously. The assertion also stops the test before
    // `first()` could be called on an empty list.
    ASSERT_TRUE(test::waitUntil([&] { return screen.shownTasks().size() == 1; }));
    EXPECT_EQ(screen.shownTasks().first().id, QStringLiteral("a"));
    TaskListFilters filters;
    // Showing archived tasks would by itself bring "c" in; the query "zzz", which matches no
    // title, keeps the list empty all the same.
    filters.showArchived = true;
    filters.priority = TaskPriority::urgent;
    filters.query = QStringLiteral("zzz");
    screen.setFilters(filters);
    EXPECT_TRUE(screen.shownTasks().isEmpty());
    screen.findChild<QPushButton *>(QStringLiteral("clearFilters"))->click();
    EXPECT_EQ(screen.filters(), TaskListFilters {});
    // One task again, not two: had `showArchived` survived the clearing, "c" would be listed
    // beside "a".
    ASSERT_EQ(screen.shownTasks().size(), 1);
    EXPECT_EQ(screen.findChild<QPushButton *>(QStringLiteral("createTaskButton")), nullptr);
}

TEST_F(TaskScreensTest, EditorRightsOfAnAssigneeAndOfAManager)
{
    addTask(QStringLiteral("mine"), Json {{"assigneeNames", Json::array({"Ravi Kumar"})}, {"assignToSchool", true}});
    // Both tasks go to the whole school, so the receptionist sees both, but "Ravi" is only the
    // first name of "Ravi Kumar" and does not make him an assignee.
    addTask(QStringLiteral("theirs"), Json {{"assigneeNames", Json::array({"Ravi"})}, {"assignToSchool", true}});
    auto c = container(auth::UserRole::receptionist);
    TaskDashboardScreen screen(*c, [](const QString &) {});
    ASSERT_TRUE(test::waitUntil([&] { return screen.shownTasks().size() == 2; }));
    for (const SchoolTask &task : screen.shownTasks()) {
        // Owned here so that each dialog is gone before the next one opens and before the screen
        // is destroyed.
        std::unique_ptr<QDialog> dialog(screen.openEditor(&task));
        auto *form = dialog->findChild<presentation::FormView *>();
        const bool mine = task.id == QLatin1String("mine");
        EXPECT_FALSE(form->textField(QStringLiteral("title"))->isEnabled());
        EXPECT_EQ(dialog->findChild<QComboBox *>(QStringLiteral("taskStatus"))->isEnabled(), mine) << task.id.toStdString();
        EXPECT_EQ(form->textField(QStringLiteral("remarks"))->isEnabled(), mine);
        // The dialog is never shown in this loop, so `isVisible()` would be false for both tasks.
        // `isVisibleTo` tells whether the button would appear once the dialog is shown.
        EXPECT_EQ(form->saveButton()->isVisibleTo(dialog.get()), mine);
    }
    auto admin = container(auth::UserRole::schoolAdmin);
    TaskDashboardScreen board(*admin, [](const QString &) {});
    // Opened over a window shorter than its screen, the editor stays within that window.
    const int windowHeight = board.screen()->availableGeometry().height() * 2 / 3;
    // Two thirds of the available height, for example 600 of 900, so a dialog limited only by the
    // screen could still be taller than the window.
    board.resize(1200, windowHeight);
    board.show();
    // The window system may apply the size late, and the comparison below needs the final height.
    ASSERT_TRUE(test::waitUntil([&] { return board.isVisible() && board.height() == windowHeight; }));
    std::unique_ptr<QDialog> dialog(board.openEditor(nullptr));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Create task"));
    EXPECT_TRUE(dialog->findChild<presentation::FormView *>()->textField(QStringLiteral("title"))->isEnabled());
    dialog->show();
    ASSERT_TRUE(test::waitUntil([&] { return dialog->isVisible(); }));
    EXPECT_LE(dialog->frameGeometry().height(), board.frameGeometry().height());
}

TEST_F(TaskScreensTest, AFailedSaveKeepsTheDialogOpenWithItsValues)
{
    auto c = container(auth::UserRole::schoolAdmin);
    TaskDashboardScreen screen(*c, [](const QString &) {});
    writes->failWrites = true;
    auto *dialog = screen.openEditor(nullptr);
    dialog->show();
    auto *form = dialog->findChild<presentation::FormView *>();
    form->textField(QStringLiteral("title"))->setText(QStringLiteral("Paint the gate"));
    form->submit();
    // The condition never holds, so the wait runs its full length and gives the refused save time
    // to come back. Without it the dialog would still be open merely because nothing had happened
    // yet.
    test::waitUntil([] { return false; }, 300);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(form->textField(QStringLiteral("title"))->text(), QStringLiteral("Paint the gate"));
    EXPECT_TRUE(docsWhere(QStringLiteral("daily_tasks"), "schoolId", "S1").empty());

    writes->failWrites = false;
    // The same form is submitted again without retyping, so the title that gets stored is the one
    // kept through the failure.
    form->submit();
    ASSERT_TRUE(test::waitUntil([&] { return screen.shownTasks().size() == 1; }));
    EXPECT_EQ(screen.shownTasks().first().title, QStringLiteral("Paint the gate"));
}

// Completing a weekly task in the editor writes the completion and the next occurrence together: a store
// that takes one write takes both, one that takes none keeps the dialog open with the error.
TEST_F(TaskScreensTest, CompletingARecurringTaskWritesItsNextOccurrenceWithIt)
{
    addTask(QStringLiteral("w1"), Json {{"recurrence", "weekly"}, {"dueDate", "2026-12-16T10:00:00.000"}});
    auto c = container(auth::UserRole::schoolAdmin);
    TaskDashboardScreen screen(*c, [](const QString &) {});
    ASSERT_TRUE(test::waitUntil([&] { return screen.shownTasks().size() == 1; }));
    // A copy, so both editors below start from the same uncompleted task whatever the list does
    // meanwhile.
    const SchoolTask task = screen.shownTasks().first();
    const auto complete = [&](QDialog *dialog) {
        auto *status = dialog->findChild<QComboBox *>(QStringLiteral("taskStatus"));
        // The entry is found by its enum value, not by its label, so rewording the label does not
        // break the test.
        status->setCurrentIndex(status->findData(int(SchoolTaskStatus::completed)));
        // Marked completed, the task shows done whole.
        EXPECT_EQ(dialog->findChild<QComboBox *>(QStringLiteral("taskProgress"))->currentText(), QStringLiteral("100%"));
        dialog->findChild<presentation::FormView *>()->submit();
    };

    writes->failWrites = true;
    auto *refused = screen.openEditor(&task);
    refused->show();
    complete(refused);
    test::waitUntil([] { return false; }, 300);
    EXPECT_TRUE(refused->isVisible());
    // Still one document: the next occurrence was not stored without the completion.
    EXPECT_EQ(docsWhere(QStringLiteral("daily_tasks"), "schoolId", "S1").size(), 1u);
    refused->close();

    writes->failWrites = false;
    // With a single write allowed, saving the completion and the next occurrence one after the
    // other would lose the second, and the count of two below would fail.
    writes->writesLeft = 1;
    std::unique_ptr<QDialog> dialog(screen.openEditor(&task));
    dialog->show();
    complete(dialog.get());
    ASSERT_TRUE(test::waitUntil([&] { return !dialog->isVisible(); }));
    const auto stored = docsWhere(QStringLiteral("daily_tasks"), "schoolId", "S1");
    ASSERT_EQ(stored.size(), 2u);
    int completed = 0;
    for (const Json &t : stored) {
        if (t.value("status", std::string()) == "completed") {
            ++completed;
            // A missing `progressPercent` reads as 0 and fails as well.
            EXPECT_EQ(t.value("progressPercent", 0), 100);
        }
    }
    // Exactly one of the two is completed, so the new occurrence starts out open.
    EXPECT_EQ(completed, 1);
}

// Sample tasks are offered in the demonstration school only: a school at work never sees "Load demo".
TEST_F(TaskScreensTest, LoadDemoIsTheDemoSchoolsAndAsksFirst)
{
    addTask(QStringLiteral("real"), Json {{"department", "Office"}});
    {
        auto working = container(auth::UserRole::schoolAdmin);
        TaskDashboardScreen screen(*working, [](const QString &) {});
        EXPECT_EQ(screen.findChild<QPushButton *>(QStringLiteral("loadDemoButton")), nullptr);
    }
    auto c = container(auth::UserRole::schoolAdmin, QStringLiteral("Ravi"), true);
    TaskDashboardScreen screen(*c, [](const QString &) {});
    ASSERT_TRUE(test::waitUntil([&] { return screen.shownTasks().size() == 1; }));
    int asked = 0;
    bool answer = false;
    // Stands in for the question put to the user. `answer` is captured by reference, so changing
    // it later changes the reply.
    screen.confirmDemo = [&](QWidget *) {
        ++asked;
        return answer;
    };
    screen.findChild<QPushButton *>(QStringLiteral("loadDemoButton"))->click();
    // Time for sample tasks to arrive if the refusal were ignored.
    test::waitUntil([] { return false; }, 200);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(docsWhere(QStringLiteral("daily_tasks"), "schoolId", "S1").size(), 1u);
    answer = true;
    // Called directly instead of through the button; `asked` reaching 2 shows that `loadDemo`
    // itself asks.
    screen.loadDemo();
    ASSERT_TRUE(test::waitUntil([&] { return screen.shownTasks().size() > 1; }));
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(doc(QStringLiteral("daily_tasks/real")).has_value());
}

} // namespace

// On a short window (the task manager's page in a 1200x700 window) the figure cards keep both their rows
// whole: the page scrolls instead of squeezing them.
TEST_F(TaskScreensTest, TheFigureCardsKeepTheirRowsOnAShortWindow)
{
    // Seven is the limit: `galleryTask` indexes arrays of seven entries without a check.
    for (int i = 0; i < 7; ++i) {
        addTask(QStringLiteral("t") + QString::number(i), test::galleryTask(i));
    }
    auto c = container(auth::UserRole::schoolAdmin);
    TaskDashboardScreen screen(*c, [](const QString &) {});
    screen.resize(940, 560);
    screen.show();
    ASSERT_TRUE(test::waitUntil([&] { return screen.shownTasks().size() == 7; }));
    // Delivers the layout events still queued after the tasks arrived, so the heights measured
    // below are settled.
    QCoreApplication::processEvents();
    auto *grid = screen.findChild<QWidget *>(QStringLiteral("responsiveCardGrid"));
    ASSERT_NE(grid, nullptr);
    // The cards wrap, so the height the grid needs depends on its width; less than that would mean
    // squeezed rows.
    EXPECT_GE(grid->height(), grid->heightForWidth(grid->width()));
    const auto cards = grid->findChildren<presentation::EnterpriseKpiCard *>();
    // Also keeps the loop below from passing on an empty list.
    ASSERT_EQ(cards.size(), 8);
    for (auto *card : cards) {
        EXPECT_GE(card->height(), card->minimumSizeHint().height()) << card->title().toStdString();
    }
}
