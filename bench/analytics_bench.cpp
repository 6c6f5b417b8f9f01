// The dashboard figures of a school of 3,000 students with a month of attendance (90,000 records) and 3,000
// fee payments on the embedded back end: the executive bundle for the month and the school statistics; and
// the platform recomputation over 250 schools (every school counted and written).
#include "bench_cloud.h"
#include "bench_main.h"
#include "core/services/statistics/erp_statistics_service.h"
#include "features/analytics/data/executive_analytics_service.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/date_utils.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

using namespace veltra;

namespace {

constexpr int kAnalyticsBenchStudents = 3000;
constexpr int kAnalyticsBenchDays = 30;
constexpr int kAnalyticsBenchPayments = 3000;
// Schools are numbered S000 to S249. S000 holds all the attendance and fees and is the one
// measured by itself.
constexpr int kAnalyticsBenchSchools = 250;

struct AnalyticsBenchWorld
{
    QTemporaryDir folder;
    std::shared_ptr<platform::EmbeddedDocumentStore> cloud;
    std::shared_ptr<FakeClock> clock;
};

// Seeds on the first call and returns the same world afterwards. The three benchmarks fetch it
// before their loops, so the seeding is not timed, and what one of them writes to the store is
// there for the next.
AnalyticsBenchWorld &analyticsBenchWorld()
{
    static AnalyticsBenchWorld *world = [] {
        auto *w = new AnalyticsBenchWorld;
        w->cloud = benchsupport::openSeedStore(QDir(w->folder.path()).filePath(QStringLiteral("analytics.sqlite")));
        // Fixes the time at 15:00 on 30 December 2026, the last seeded day, so the month asked for
        // does not depend on when the benchmark runs.
        w->clock = std::make_shared<FakeClock>(localDateTime(QDate(2026, 12, 30), 15 * 3600 * 1000LL));
        benchsupport::SeedDocs docs;
        for (int s = 0; s < kAnalyticsBenchSchools; ++s) {
            // Every tenth school is inactive, 25 of 250 and S000 among them. The platform
            // benchmark still expects a total of 250, so inactive schools belong in that figure.
            docs.emplace_back(QStringLiteral("schools/S%1").arg(s, 3, 10, QLatin1Char('0')),
                              Json {{"name", QStringLiteral("School %1").arg(s).toStdString()}, {"active", s % 10 != 0}});
        }
        for (int i = 0; i < kAnalyticsBenchStudents; ++i) {
            docs.emplace_back(QStringLiteral("students/st%1").arg(i, 5, 10, QLatin1Char('0')),
                              Json {{"schoolId", "S000"}, {"firstName", "Student"}, {"classId", QStringLiteral("c%1").arg(i % 12).toStdString()}});
        }
        // Some students in the other schools too.
        for (int i = 0; i < 2490; ++i) {
            // 1 + i % 249 runs from S001 to S249 and leaves out S000, whose total must stay 3,000.
            // 2,490 students over 249 schools makes 10 each, and the "o" in the id keeps them
            // apart from the "st" documents.
            docs.emplace_back(QStringLiteral("students/o%1").arg(i, 5, 10, QLatin1Char('0')),
                              Json {{"schoolId", QStringLiteral("S%1").arg(1 + i % 249, 3, 10, QLatin1Char('0')).toStdString()}});
        }
        benchsupport::commitSeed(*w->cloud, docs);
        for (int day = 1; day <= kAnalyticsBenchDays; ++day) {
            // Attendance dates are stored as text for local midnight, such as
            // "2026-12-05T00:00:00.000", while payment dates below are timestamp values. The
            // services read both forms from this seed.
            const std::string date = QStringLiteral("2026-12-%1T00:00:00.000").arg(day, 2, 10, QLatin1Char('0')).toStdString();
            for (int i = 0; i < kAnalyticsBenchStudents; ++i) {
                docs.emplace_back(QStringLiteral("attendance/a%1_%2").arg(day, 2, 10, QLatin1Char('0')).arg(i, 5, 10, QLatin1Char('0')),
                                  Json {{"schoolId", "S000"}, {"targetId", QStringLiteral("st%1").arg(i).toStdString()},
                                        {"targetType", "student"}, {"date", date}, {"status", i % 9 == 0 ? "absent" : "present"}});
            }
            benchsupport::commitSeed(*w->cloud, docs);
        }
        for (int i = 0; i < kAnalyticsBenchPayments; ++i) {
            // i % 30 puts 100 payments on each day from the 1st to the 30th, at 10:00, so even
            // those of the last day lie before the clock's 15:00.
            const QDate day(2026, 12, 1 + i % kAnalyticsBenchDays);
            docs.emplace_back(QStringLiteral("fee_payments/p%1").arg(i, 5, 10, QLatin1Char('0')),
                              Json {{"schoolId", "S000"}, {"studentId", QStringLiteral("st%1").arg(i).toStdString()},
                                    {"amount", 1500.5}, {"paymentMode", "cash"},
                                    {"paymentDate", platform::cloud::timestampValue(Timestamp::fromDateTime(localDateTime(day, 36000000)))}});
            // Each account owes the same: 30,000 less the 1,500.5 paid leaves 28,499.5.
            docs.emplace_back(QStringLiteral("fee_ledgers/l%1").arg(i, 5, 10, QLatin1Char('0')),
                              Json {{"schoolId", "S000"}, {"studentId", QStringLiteral("st%1").arg(i).toStdString()},
                                    {"totalAmount", 30000}, {"paidAmount", 1500.5}, {"pendingAmount", 28499.5}});
        }
        benchsupport::commitSeed(*w->cloud, docs);
        return w;
    }();
    return *world;
}

// Times one load of the monthly bundle for S000. The coroutine is waited for inside the loop, so
// the time runs until the whole bundle is there.
void BM_ExecutiveBundleMonth(benchmark::State &state)
{
    auto &world = analyticsBenchWorld();
    analytics::ExecutiveAnalyticsService service(world.cloud, world.clock);
    for (auto _ : state) {
        auto bundle = QCoro::waitFor(service.load(QStringLiteral("monthly"), QStringLiteral("S000")));
        // 3,000 students on 30 days make 90,000 events, a whole number that a double holds
        // exactly, so comparing with != is sound. The first half rejects a bundle that reports
        // parts as unavailable, which would otherwise pass as a quick load.
        if (!bundle.unavailable().empty() || bundle.monthly.value(QStringLiteral("attendance_events")) != 90000.0) {
            state.SkipWithError("unexpected figures");
        }
        benchmark::DoNotOptimize(bundle);
    }
}
// Each of the nine repetitions calls the function again for a single load, so a service never
// serves two timed loads. Only the aggregates over the nine are reported.
BENCHMARK(BM_ExecutiveBundleMonth)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9)->ReportAggregatesOnly(true);

// Times the recomputation for S000 alone. The total must be its own 3,000 students; a query that
// missed the school filter would also count the 2,490 of the others and fail the check.
void BM_SchoolStatistics(benchmark::State &state)
{
    auto &world = analyticsBenchWorld();
    statistics::ErpStatisticsService service(world.cloud, world.clock);
    for (auto _ : state) {
        auto stats = QCoro::waitFor(service.recomputeAndGetSchoolStats(QStringLiteral("S000")));
        // The empty result is tested first, because the total is read through the pointer-like
        // value.
        if (!stats || stats->totalStudents != kAnalyticsBenchStudents) {
            state.SkipWithError("unexpected statistics");
        }
        benchmark::DoNotOptimize(stats);
    }
}
BENCHMARK(BM_SchoolStatistics)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9)->ReportAggregatesOnly(true);

// Recomputes across all 250 schools. It is registered last and the library runs benchmarks in that
// order by default, so what it writes comes after the other two have been measured.
void BM_PlatformRecompute(benchmark::State &state)
{
    auto &world = analyticsBenchWorld();
    statistics::ErpStatisticsService service(world.cloud, world.clock);
    for (auto _ : state) {
        auto stats = QCoro::waitFor(service.recomputeAndGetPlatformStats());
        if (!stats || stats->totalSchools != kAnalyticsBenchSchools) {
            state.SkipWithError("unexpected platform statistics");
        }
        benchmark::DoNotOptimize(stats);
    }
}
BENCHMARK(BM_PlatformRecompute)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

VELTRA_SCREENS_BENCHMARK_MAIN()
