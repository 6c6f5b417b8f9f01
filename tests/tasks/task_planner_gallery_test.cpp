// The planner, calendar and reports offscreen with (when the environment variable VELTRA_SCREENSHOT_DIR
// names a folder) their pictures in the light and the dark theme:
//     VELTRA_SCREENSHOT_DIR=/tmp/shots build/dev/bin/veltra_tasks_tests --gtest_filter='TaskPlannerGallery*'
#include "core/providers/provider_container.h"
#include "core/theme/appearance_controller.h"
#include "gallery_snapshots.h"
#include "core/theme/theme_binding.h"
#include "core/session/auth_notifier.h"
#include "core/session/auth_providers.h"
#include "features/reports/data/export_service.h"
#include "features/reports/presentation/report_providers.h"
#include "features/tasks/presentation/task_planner_screens.h"
#include "support/test_env.h"
#include "task_screens_support.h"
#include "tasks_test_support.h"

#include <QDir>
#include <QTemporaryDir>

using namespace veltra;

namespace {

// Adds nothing to the shared fixture; the subclass gives the pictures a suite name of their own,
// which the filter above selects.
class TaskPlannerGallery : public test::TasksTest
{
};

TEST_F(TaskPlannerGallery, ScreensInBothThemes)
{
    // Due days in December 2026, one per task: some before, some on and some after the 16th, so
    // that the planner's sections have something to show. The 18th, at index 4, is the day the
    // calendar opens on.
    const int days[] = {16, 17, 16, 12, 18, 22, 29};
    for (int i = 0; i < 7; ++i) {
        Json task = test::galleryTask(i);
        // The update overwrites what galleryTask set: tasks 0, 3 and 6 become high, and progress
        // runs 0, 25, 50, 75, 0, 25, 50.
        task.update(Json {
            {"priority", i % 3 ? "medium" : "high"},
            {"progressPercent", i * 25 % 100},
            {"completedAt", platform::cloud::timestampValue(Timestamp::fromDateTime(at(QDate(2026, 12, 16), 9)))},
            {"dueDate", platform::cloud::timestampValue(Timestamp::fromDateTime(at(QDate(2026, 12, days[i]), 10)))}});
        put(QStringLiteral("daily_tasks/t%1").arg(i), task);
    }
    put(QStringLiteral("compliance_items/c1"),
        Json {{"schoolId", "S1"}, {"title", "UDISE+ annual data"}, {"portal", "udise"}, {"status", "inProgress"},
              {"deadline", platform::cloud::timestampValue(Timestamp::fromDateTime(at(QDate(2026, 12, 18), 17)))}});
    // Declared before the container, so the folder is removed after the container and the screens
    // have gone.
    QTemporaryDir folder;
    const auto container = test::galleryContainer(store, auth::UserRole::schoolAdmin, folder.path());
    providers::ProviderContainer &c = *container;

    test::GallerySnapshots gallery(c);
    auto planner = std::make_unique<tasks::TaskPlannerScreen>(c);
    auto calendar = std::make_unique<tasks::TaskCalendarScreen>(c);
    auto reportsScreen = std::make_unique<tasks::TaskReportsScreen>(c);
    // The screens fill asynchronously; a picture taken earlier could show them empty. The two
    // markers on the 18th are task t4 and the compliance item.
    ASSERT_TRUE(test::waitUntil([&] {
        return planner->tasks().size() == 7 && calendar->markers().value(QDate(2026, 12, 18)).size() == 2
            && reportsScreen->tasks().size() == 7;
    }));
    calendar->selectDay(QDate(2026, 12, 18));
    // Plain pointers for the loop; the unique_ptrs above keep the ownership.
    const std::pair<QString, QWidget *> screens[] = {{QStringLiteral("TaskPlannerScreen"), planner.get()},
                                                     {QStringLiteral("TaskCalendarScreen"), calendar.get()},
                                                     {QStringLiteral("TaskReportsScreen"), reportsScreen.get()}};
    for (const auto &[name, screen] : screens) {
        gallery.show(name, screen);
    }
}

} // namespace
