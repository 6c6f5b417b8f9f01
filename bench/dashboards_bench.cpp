// Opening the school administrator's and the executive dashboards of a school of 3,000 students: the
// providers hand over figures already loaded (3,000 students in 60 class sections, ten activities, an
// executive bundle with every section and two fourteen-day trends), and the time runs from building the
// screen to its first full paint with that data (the screen grabbed at 1440 x 900).
#include "bench_main.h"
#include "core/providers/provider_container.h"
#include "features/analytics/data/dashboard_data.h"
#include "features/analytics/domain/executive_analytics_bundle.h"
#include "features/analytics/presentation/dashboard_providers.h"
#include "features/dashboard/presentation/dashboard_widgets.h"
#include "features/dashboard/presentation/executive_dashboard_hub_screen.h"
#include "features/dashboard/presentation/role_dashboard_screens.h"
#include "veltra/foundation/clock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>

#include <benchmark/benchmark.h>

using namespace veltra;
using analytics::Figure;

namespace {

// Provider overrides answer with figures made in memory, and both benchmarks build their screen on
// such a container. They turn the event loop until the screen reports its data, render it into a
// pixmap and hand the elapsed time to the benchmark library themselves. The section count serves
// both to make the data and to detect that it has arrived.
constexpr int kDashboardBenchStudents = 3000;
constexpr int kDashboardBenchSections = 60;

std::vector<analytics::ClassCard> dashboardBenchCards()
{
    std::vector<analytics::ClassCard> cards;
    for (int i = 0; i < kDashboardBenchSections; ++i) {
        analytics::ClassCard card;
        // Five sections to a class: index 0 is Class 1 - A, index 7 is Class 2 - C and index 59 is
        // Class 12 - E.
        card.grade = QStringLiteral("Class %1 - %2").arg(1 + i / 5).arg(QChar(u'A' + i % 5));
        card.teacher = QStringLiteral("Teacher %1").arg(i);
        // Whole-number division: 3,000 over 60 gives 50. The student count must stay a multiple of
        // the section count, or the cards no longer add up to the total.
        card.students = kDashboardBenchStudents / kDashboardBenchSections;
        card.substituteTeacher = QStringLiteral("—");
        cards.push_back(card);
    }
    return cards;
}

analytics::ExecutiveAnalyticsBundle dashboardBenchBundle()
{
    analytics::ExecutiveAnalyticsBundle b;
    b.period = QStringLiteral("monthly");
    b.generatedAt = Clock::instance().now();
    // Pointers to the members let one loop fill eleven maps with twelve keys each, 132 figures in
    // all. Just attendance_pct becomes a ratio; the other keys get the count 3,000.
    for (analytics::KpiMap *map : {&b.overview, &b.academic, &b.financial, &b.hr, &b.library, &b.transport, &b.inventory,
                                   &b.communication, &b.daily, &b.weekly, &b.monthly}) {
        for (const char *key : {"students", "teachers", "staff", "attendance_pct", "fee_collection", "revenue", "expenses",
                                "net_position", "books", "fines", "vehicles", "notices"}) {
            map->set(QString::fromLatin1(key), QString::fromLatin1(key).contains(QLatin1String("pct"))
                                                   ? Figure::ratio(91.4)
                                                   : Figure::count(kDashboardBenchStudents));
        }
    }
    for (const char *series : {"fees", "attendance"}) {
        analytics::TrendSeries trend;
        for (int d = 1; d <= 14; ++d) {
            // The day is padded to two digits, from 2026-12-01 to 2026-12-14, and the values climb
            // from 2,537 to 3,018. Both series get the same points.
            trend.points.push_back({QStringLiteral("2026-12-%1").arg(d, 2, 10, QLatin1Char('0')), double(2500 + 37 * d)});
        }
        b.trends.emplace_back(QString::fromLatin1(series), trend);
    }
    return b;
}

std::unique_ptr<providers::ProviderContainer> dashboardBenchContainer()
{
    std::vector<providers::Override> o;
    // The coroutine lambdas in this function capture nothing. Captures live in the closure and not
    // in the coroutine frame, so a captured value could be gone when a suspended body resumes.
    o.push_back(analytics::schoolStatsProvider.overrideWith([](providers::Ref) -> QCoro::Task<statistics::SchoolStats> {
        statistics::SchoolStats s;
        s.totalStudents = kDashboardBenchStudents;
        s.totalTeachers = 140;
        s.feeCollectionRate = 83.2;
        s.todayAttendanceRate = 91.4;
        co_return s;
    }));
    o.push_back(analytics::schoolClassesOverviewProvider.overrideWith(
        [](providers::Ref) -> QCoro::Task<std::vector<analytics::ClassCard>> { co_return dashboardBenchCards(); }));
    o.push_back(analytics::schoolActivityProvider.overrideWith([](providers::Ref) -> QCoro::Task<std::vector<analytics::ActivityItem>> {
        std::vector<analytics::ActivityItem> items(10);
        for (int i = 0; i < 10; ++i) {
            items[std::size_t(i)].title = QStringLiteral("Fee collected");
            items[std::size_t(i)].description = QStringLiteral("Receipt %1").arg(i);
            // Item 0 carries the current time and item 9 is 90 minutes older, so the list runs
            // from newest to oldest.
            items[std::size_t(i)].timestamp = Clock::instance().now().addSecs(-600 * i);
        }
        co_return items;
    }));
    o.push_back(analytics::executiveSchoolIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("S000"))));
    o.push_back(analytics::executiveAnalyticsProvider.overrideWith(
        [](providers::Ref, QString) -> QCoro::Task<analytics::ExecutiveAnalyticsBundle> { co_return dashboardBenchBundle(); }));
    return std::make_unique<providers::ProviderContainer>(std::move(o));
}

void BM_SchoolAdminDashboardFirstPaint(benchmark::State &state)
{
    // With one iteration per repetition the function is entered again for each of the nine, so
    // each opening starts with a new container. More iterations would share one.
    auto container = dashboardBenchContainer();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        dashboard::SchoolAdminDashboardScreen screen(*container, {});
        screen.resize(1440, 900);
        screen.show();
        // The providers' values arrive on the next turns of the event loop.
        while (screen.classCardTexts().size() != kDashboardBenchSections || screen.activityFeed()->tileCount() != 10) {
            // The wait ends when there are 60 cards and ten tiles, so both numbers have to agree
            // with what the overrides return.
            QCoreApplication::processEvents();
        }
        // grab renders the widget synchronously, so the paint is finished before the time is read.
        const QPixmap painted = screen.grab();
        benchmark::DoNotOptimize(painted.cacheKey());
        // The library expects seconds: 45,000,000 ns becomes 0.045 and is shown as 45 ms. The
        // screen's destruction follows and is not counted.
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_SchoolAdminDashboardFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9)
    ->ReportAggregatesOnly(true);

void BM_ExecutiveDashboardFirstPaint(benchmark::State &state)
{
    auto container = dashboardBenchContainer();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        dashboard::ExecutiveDashboardHubScreen screen(*container);
        screen.resize(1440, 900);
        screen.show();
        while (screen.visibleState() != QLatin1String("data")) {
            QCoreApplication::processEvents();
        }
        const QPixmap painted = screen.grab();
        benchmark::DoNotOptimize(painted.cacheKey());
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_ExecutiveDashboardFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char **argv)
{
    // A platform chosen by the caller is kept; an unset or empty variable becomes offscreen, so
    // the run needs no display. This has to happen before the application is created.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    return veltra::benchsupport::runBenchmarks<QApplication>(argc, argv);
}
