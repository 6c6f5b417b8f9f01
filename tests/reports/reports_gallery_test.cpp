// The four report screens with data, and (when VELTRA_SCREENSHOT_DIR names a folder) their pictures in the
// light and the dark theme:
//     VELTRA_SCREENSHOT_DIR=/tmp/shots build/dev/bin/veltra_reports_tests --gtest_filter='ReportsGallery*'
#include "core/presentation/data_list.h"
#include "core/theme/appearance_controller.h"
#include "core/theme/theme_binding.h"
#include "features/reports/presentation/report_list_screens.h"
#include "features/reports/presentation/reports_dashboard_screen.h"
#include "reports_test_support.h"
#include "support/gallery_themes.h"
#include "support/test_env.h"
#include "veltra/platform/cloud_values.h"

#include <QDir>

using namespace veltra;
using namespace veltra::reports;

namespace {

class ReportsGallery : public test::ReportsTest
{
};

} // namespace

TEST_F(ReportsGallery, ScreensWithDataInBothThemes)
{
    // `i % 5` is zero for 0, 5, 10 and so on up to 35: 8 absent marks out of 40. The other 32 make
    // the 80.00% expected below.
    for (int i = 0; i < 40; ++i) {
        put(QStringLiteral("attendance/a%1").arg(i),
            Json {{"schoolId", "S1"}, {"targetType", "student"}, {"targetId", QStringLiteral("kid%1").arg(i).toStdString()},
                  {"status", i % 5 ? "present" : "absent"}});
    }
    put(QStringLiteral("fee_payments/p1"), Json {{"schoolId", "S1"}, {"amount", 182500}});
    const char *titles[] = {"Fee Collection June", "Attendance Summary", "Exam Results Term 1"};
    const char *categories[] = {"Finance", "Academic", "Academic"};
    for (int i = 0; i < 3; ++i) {
        // The single digit put into the date gives 10, 11 and 12 June. `hasCharts` has to be
        // present even when false, since the list fails on a summary without it.
        put(QStringLiteral("reports/r%1").arg(i),
            Json {{"schoolId", "S1"},
                  {"title", titles[i]},
                  {"category", categories[i]},
                  {"description", ""},
                  {"generatedAt", QStringLiteral("2024-06-1%1T09:30:00.000").arg(i).toStdString()},
                  {"generatedBy", "Asha Rao"},
                  {"hasCharts", i == 0}});
        put(QStringLiteral("audit_logs/l%1").arg(i),
            Json {{"schoolId", "S1"},
                  {"userId", "u1"},
                  {"role", "schoolAdmin"},
                  {"action", "report.export"},
                  {"module", "reports"},
                  {"details", titles[i]},
                  {"timestamp",
                   platform::cloud::timestampValue(
                       Timestamp::fromDateTime(QDateTime(QDate(2024, 6, 10 + i), QTime(9, 0))))}});
    }
    auto c = container(QStringLiteral("Green Valley School"));
    theme::ThemeBinding binding(*c);
    auto &appearance = c->read(theme::appearanceControllerProvider.notifier());
    const QString dir = qEnvironmentVariable("VELTRA_SCREENSHOT_DIR");

    // Declared after the container, so the screens are destroyed before the container they were
    // built on.
    std::vector<std::pair<const char *, std::unique_ptr<QWidget>>> screens;
    auto dashboard = std::make_unique<ReportsDashboardScreen>(*c, [](const QString &) {});
    // The vector holds plain QWidgets, so typed pointers are taken before ownership moves into it.
    // They stay valid as it grows, because that moves the owning pointers and not the widgets.
    auto *board = dashboard.get();
    screens.emplace_back("ReportsDashboardScreen", std::move(dashboard));
    auto list = std::make_unique<ReportListScreen>(*c, QString(), [](const QString &) {});
    auto *reportList = list.get();
    screens.emplace_back("ReportListScreen", std::move(list));
    // Takes an id and no container, so it has nothing to load and is left out of the wait below.
    screens.emplace_back("ReportDetailsScreen", std::make_unique<ReportDetailsScreen>(QStringLiteral("r0")));
    auto audit = std::make_unique<AuditLogsScreen>(*c);
    auto *trail = audit.get();
    screens.emplace_back("AuditLogsScreen", std::move(audit));
    // The three screens load asynchronously; their figures and rows mean nothing until all have
    // finished.
    ASSERT_TRUE(test::waitUntil(
        [&] { return !board->isLoading() && !reportList->isLoading() && !trail->isLoading(); }));
    EXPECT_EQ(board->attendanceText(), "80.00%");
    EXPECT_EQ(reportList->rows().size(), 3);
    EXPECT_EQ(trail->rows().size(), 3);

    for (auto &[name, screen] : screens) {
        SCOPED_TRACE(name);
        EXPECT_EQ(screen->objectName(), QString::fromLatin1(name));
        screen->resize(1440, 900);
        screen->show();
        // The condition is never true, so this uses up its time limit and lets the shown screen
        // settle. The result is ignored for that reason.
        test::waitUntil([] { return false; }, 300);
        // Without a folder the test still builds, loads and shows the screens, but writes no
        // pictures.
        if (dir.isEmpty()) {
            continue;
        }
        // Also succeeds when the folder exists already, as it does from the second screen on.
        ASSERT_TRUE(QDir().mkpath(dir));
        test::saveInBothModes(appearance, dir + QLatin1Char('/') + QString::fromLatin1(name), screen.get(), 300);
        screen->hide();
    }
}
