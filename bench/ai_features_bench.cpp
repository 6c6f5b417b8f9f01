// The assistant's decision support and search: intent detection of 10,000 typed questions, and the
// decision-support snapshot (monthly executive bundle, advisories, the counts behind the predictions) of a
// school of 3,000 students with a month of attendance (90,000 records, one student in nine away every day),
// 3,000 fee payments and 3,000 fee accounts on the embedded back end.
#include <nlohmann/json.hpp>

#include "bench_cloud.h"
#include "bench_main.h"
#include "features/ai/data/ai_decision_support_service.h"
#include "features/ai/domain/nl_search_service.h"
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

using namespace veltra;

namespace {

constexpr int kAiBenchStudents = 3000;
constexpr int kAiBenchDays = 30;

// Keeps the temporary folder next to the store whose database file lies in it. The benchmarks copy
// the two shared pointers into their services, so a service can be made and dropped without
// touching the seeded data.
struct AiBenchWorld
{
    QTemporaryDir folder;
    std::shared_ptr<platform::EmbeddedDocumentStore> cloud;
    std::shared_ptr<FakeClock> clock;
};

// The static pointer is set by a lambda that runs once, on the first call. The two benchmarks that
// read the store call this before their timed loops, so seeding is not part of a measurement and
// both work on the same data. A change to the seed moves the expected counts in
// BM_DecisionSnapshot.
AiBenchWorld &aiBenchWorld()
{
    static AiBenchWorld *world = [] {
        auto *w = new AiBenchWorld;
        w->cloud = benchsupport::openSeedStore(QDir(w->folder.path()).filePath(QStringLiteral("ai.sqlite")));
        // The clock stands at 15:00 on 30 December 2026, so the seeded month ends "today". The
        // latest payments, at 10:00 on the 30th (36,000,000 ms into the day), still lie before it.
        w->clock = std::make_shared<FakeClock>(localDateTime(QDate(2026, 12, 30), 15 * 3600 * 1000LL));
        benchsupport::SeedDocs docs;
        for (int i = 0; i < kAiBenchStudents; ++i) {
            docs.emplace_back(QStringLiteral("students/st%1").arg(i, 5, 10, QLatin1Char('0')),
                              Json {{"schoolId", "S000"}, {"firstName", "Student"}, {"classId", QStringLiteral("c%1").arg(i % 12).toStdString()}});
        }
        benchsupport::commitSeed(*w->cloud, docs);
        for (int day = 1; day <= kAiBenchDays; ++day) {
            const std::string date = QStringLiteral("2026-12-%1T00:00:00.000").arg(day, 2, 10, QLatin1Char('0')).toStdString();
            for (int i = 0; i < kAiBenchStudents; ++i) {
                // Absence depends on the student number and not on the day, so the same students
                // are away on all 30 days. The numbers 0, 9, ... 2997 make 334 of them, the
                // low-attendance count checked later.
                docs.emplace_back(QStringLiteral("attendance/a%1_%2").arg(day, 2, 10, QLatin1Char('0')).arg(i, 5, 10, QLatin1Char('0')),
                                  Json {{"schoolId", "S000"}, {"targetId", QStringLiteral("st%1").arg(i).toStdString()},
                                        {"targetType", "student"}, {"date", date}, {"status", i % 9 == 0 ? "absent" : "present"}});
            }
            benchsupport::commitSeed(*w->cloud, docs);
        }
        for (int i = 0; i < kAiBenchStudents; ++i) {
            // Spreads the payments evenly: i % 30 gives the 1st to the 30th, with 100 payments on
            // each day.
            const QDate day(2026, 12, 1 + i % kAiBenchDays);
            docs.emplace_back(QStringLiteral("fee_payments/p%1").arg(i, 5, 10, QLatin1Char('0')),
                              Json {{"schoolId", "S000"}, {"studentId", QStringLiteral("st%1").arg(i).toStdString()},
                                    {"amount", 1500.5}, {"paymentMode", "cash"},
                                    {"paymentDate", platform::cloud::timestampValue(Timestamp::fromDateTime(localDateTime(day, 36000000)))}});
            // Every fourth account has nothing pending, which is 750 of 3,000. The other 2,250 are
            // the pending count that BM_DecisionSnapshot expects.
            docs.emplace_back(QStringLiteral("fee_ledgers/l%1").arg(i, 5, 10, QLatin1Char('0')),
                              Json {{"schoolId", "S000"}, {"studentId", QStringLiteral("st%1").arg(i).toStdString()},
                                    {"totalAmount", 30000}, {"paidAmount", 1500.5}, {"pendingAmount", i % 4 == 0 ? 0.0 : 28499.5}});
        }
        benchsupport::commitSeed(*w->cloud, docs);
        return w;
    }();
    return *world;
}

// Builds all the questions before the loop, so the time covers parsing and not string building.
// The number of recognised questions is not checked.
void BM_IntentDetection10k(benchmark::State &state)
{
    const QString shapes[] = {QStringLiteral("Students below %1% attendance in class %2"),
                              QStringLiteral("pending fees of section %2, %1 days late"),
                              QStringLiteral("show today's timetable for %2 period %1"),
                              QStringLiteral("overdue library books for reader %1 of %2"),
                              QStringLiteral("how is the bus utilization on route %1 for %2"),
                              QStringLiteral("who is absent today in %2 (%1)"),
                              QStringLiteral("exam results of %2, roll %1 please"),
                              QStringLiteral("inventory reorder for item %1 in %2")};
    std::vector<QString> queries;
    for (int i = 0; i < 10000; ++i) {
        // The first arg() fills %1 with 0 to 100 and the second fills %2 with a class and section,
        // whatever their order in the sentence. For i = 5 the class is 5 + 1 and the section 'A' +
        // 1, giving "who is absent today in 6-B (5)".
        queries.push_back(shapes[i % 8].arg(i % 101).arg(QStringLiteral("%1-%2").arg(i % 12 + 1).arg(QChar('A' + i % 4))));
    }
    const ai::NlSearchService service;
    for (auto _ : state) {
        int known = 0;
        for (const QString &q : queries) {
            known += service.parse(q).intent != ai::NlSearchIntent::unknown ? 1 : 0;
        }
        // Makes the count count as used; without it the compiler could drop parsing whose result
        // nobody reads.
        benchmark::DoNotOptimize(known);
    }
}
BENCHMARK(BM_IntentDetection10k)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_DecisionSnapshot(benchmark::State &state)
{
    auto &world = aiBenchWorld();
    ai::AiDecisionSupportService service(std::make_shared<analytics::ExecutiveAnalyticsService>(world.cloud, world.clock),
                                         world.cloud, world.clock);
    for (auto _ : state) {
        auto snapshot = QCoro::waitFor(service.load(QStringLiteral("S000")));
        // Checks that the snapshot was computed from the full seed, so a load that is fast because
        // it read too little is reported as an error and not as a time.
        if (snapshot.metrics["feePendingCount"] != 2250 || snapshot.metrics["lowAttendanceCount"] != 334) {
            state.SkipWithError("unexpected counts");
        }
        benchmark::DoNotOptimize(snapshot);
    }
}
// One load per repetition: the function runs anew seven times, so each timed load has a newly made
// service over the same store.
BENCHMARK(BM_DecisionSnapshot)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7)->ReportAggregatesOnly(true);

// Times the monthly bundle by itself on the same school and clock, so that its share of
// BM_DecisionSnapshot can be read off by comparing the two.
void BM_ExecutiveBundleAlone(benchmark::State &state)
{
    auto &world = aiBenchWorld();
    analytics::ExecutiveAnalyticsService service(world.cloud, world.clock);
    for (auto _ : state) {
        auto bundle = QCoro::waitFor(service.load(QStringLiteral("monthly"), QStringLiteral("S000")));
        benchmark::DoNotOptimize(bundle);
    }
}
BENCHMARK(BM_ExecutiveBundleAlone)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7)->ReportAggregatesOnly(true);

} // namespace

VELTRA_SCREENS_BENCHMARK_MAIN()
