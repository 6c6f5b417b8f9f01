// The reporting runtime at school scale: the KPI snapshot over 3,000 students and 90,000 attendance rows, the
// all-students bulk PDF of 3,000 students, and the export service's CSV and XLSX of 10,000 rows.
#include "bench_main.h"
#include "core/database/local_database.h"
#include "core/database/local_database_memory.h"
#include "core/desktop/native_path_resolver.h"
#include "core/desktop/safe_file_io.h"
#include "core/reporting/analytics_engine.h"
#include "core/reporting/bulk_report_service.h"
#include "core/reporting/report_cache.h"
#include "core/reporting/report_data_source.h"
#include "core/reporting/report_executor.h"
#include "core/reporting/report_registry.h"
#include "features/reports/data/export_service.h"
#include "veltra/platform/standard_folders.h"

#include <QApplication>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>

using namespace veltra;
using namespace veltra::reporting;
using database::LocalEntityType;

namespace {

// Times KPI computation, a bulk PDF run and two table exports on generated school data. The first
// two share one lazily built store, whose constructor fills a local database with students and
// attendance and then wires up the services that the report code needs. The export cases use
// neither: each has its own temporary directory and a list of text rows. Input is prepared before
// the timed loops, and coroutine results are awaited by blocking, so a measured time covers the
// work from call to finished result.
struct RuntimeBenchStore
{
    // Declared first and so destroyed last: the directory is removed after this store has let go
    // of its database and services.
    QTemporaryDir root;
    std::shared_ptr<database::LocalDatabase> db;
    std::shared_ptr<ReportExecutorServices> services;

    RuntimeBenchStore()
    {
        db = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseMemory>());
        QCoro::waitFor(db->initialize());
        std::vector<Json> students;
        std::vector<Json> attendance;
        // Read once, so all date keys count back from the same day even if seeding runs past
        // midnight.
        const QDate today = QDate::currentDate();
        for (int i = 0; i < 3000; ++i) {
            students.push_back(Json {{"id", std::string("st").append(std::to_string(i))},
                                     {"schoolId", "S1"},
                                     {"name", std::string("Pupil ").append(std::to_string(i))},
                                     {"admissionNo", std::to_string(10000 + i)},
                                     {"classId", std::string("Class ").append(std::to_string(1 + i % 12))},
                                     {"sectionId", "A"},
                                     {"status", "active"},
                                     {"gender", i % 2 ? "F" : "M"}});
        }
        // Thirty days, today included, times 3,000 students gives the 90,000 rows. Day 0 is today
        // and day 29 is 29 days back.
        for (int day = 0; day < 30; ++day) {
            const std::string key = today.addDays(-day).toString(Qt::ISODate).toStdString();
            for (int i = 0; i < 3000; ++i) {
                // The underscore keeps the ids unique: without it, day 1 with student 11 and day
                // 11 with student 1 would both be a111. A pupil is absent when (i + day) divides
                // by 9, so st0 is absent on days 0, 9, 18 and 27.
                attendance.push_back(Json {{"id", std::string("a").append(std::to_string(day)).append("_").append(std::to_string(i))},
                                           {"schoolId", "S1"},
                                           {"studentId", std::string("st").append(std::to_string(i))},
                                           {"dateKey", key},
                                           {"status", (i + day) % 9 ? "present" : "absent"}});
            }
        }
        // The vectors are moved into the database call, so they must not be read after this point.
        QCoro::waitFor(db->putAll(LocalEntityType::student, std::move(students)));
        QCoro::waitFor(db->putAll(LocalEntityType::attendance, std::move(attendance)));
        auto folders = std::make_shared<platform::FakeStandardFolders>();
        // Both standard folders lie under the temporary root, so that files placed through them go
        // away with it.
        folders->set(platform::StandardFolder::ApplicationSupport, root.filePath(QStringLiteral("support")));
        folders->set(platform::StandardFolder::Temporary, root.filePath(QStringLiteral("tmp")));
        services = std::make_shared<ReportExecutorServices>();
        services->registry = std::make_shared<ReportRegistry>();
        services->registry->registerDefaults();
        services->dataSource = std::make_shared<ReportDataSource>(db);
        services->cache = std::make_shared<ReportCache>();
        services->files = std::make_shared<desktop::SafeFileIo>();
        services->paths = std::make_shared<desktop::NativePathResolver>(
            std::make_shared<desktop::NativePathResolverImpl>(folders, root.path()));
    }

    // The store is built by whichever case asks first and then reused by later cases and
    // repetitions. Callers fetch it before their timed loop, which keeps the seeding out of the
    // figures; a case that changed the data would affect those that follow.
    static RuntimeBenchStore &shared()
    {
        static RuntimeBenchStore store;
        return store;
    }
};

void BM_ComputeKpis(benchmark::State &state)
{
    auto &store = RuntimeBenchStore::shared();
    AnalyticsEngine engine(store.db, store.services->dataSource);
    for (auto _ : state) {
        const auto kpis = QCoro::waitFor(engine.computeKpis(QStringLiteral("S1")));
        // This number and the row count checked in BM_BulkAllStudentsPdf must match the student
        // loop in the RuntimeBenchStore constructor; change them together.
        if (kpis["students_total"] != 3000) {
            state.SkipWithError("wrong student count");
        }
        benchmark::DoNotOptimize(kpis);
    }
}

void BM_BulkAllStudentsPdf(benchmark::State &state)
{
    auto &store = RuntimeBenchStore::shared();
    BulkReportService bulk(store.services);
    for (auto _ : state) {
        const auto result = QCoro::waitFor(
            bulk.generate({QStringLiteral("S1"), QStringLiteral("u1"), {QStringLiteral("schooladmin")}}));
        // The empty test comes first because results[0] may not be read on an empty list. The
        // first report must hold one row for each seeded student.
        if (result.results.empty() || result.results[0].rowCount != 3000) {
            state.SkipWithError("bulk run failed");
        }
    }
}

// The details text holds commas and double quotes, which a CSV field has to have quoted and
// escaped, so the export cannot pass it through as plain text. Amounts run from 1000 for doc0 to
// 10999 for doc9999.
reports::ExportService::Rows runtimeBenchRows()
{
    reports::ExportService::Rows rows;
    for (int i = 0; i < 10000; ++i) {
        rows.push_back({QStringLiteral("doc%1").arg(i), QStringLiteral("2024-06-15 10:00:00.000"),
                        QStringLiteral("{schoolId: S1, amount: %1, mode: cash, note: \"paid, in full\"}")
                            .arg(1000 + i)});
    }
    return rows;
}

void BM_ExportCsv(benchmark::State &state)
{
    // Declared before the service, so the directory outlives the service that was given its path.
    QTemporaryDir dir;
    reports::ExportService service(dir.path(), nullptr);
    const auto rows = runtimeBenchRows();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            service.exportToCsv(QStringLiteral("Fee Reports"), {"ID", "Date", "Details"}, rows));
    }
}

void BM_ExportXlsx(benchmark::State &state)
{
    QTemporaryDir dir;
    reports::ExportService service(dir.path(), nullptr);
    const auto rows = runtimeBenchRows();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            service.exportToExcel(QStringLiteral("Fee Reports"), {"ID", "Date", "Details"}, rows));
    }
}

} // namespace

BENCHMARK(BM_ComputeKpis)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
// One iteration is a full run for 3,000 students; the three repetitions supply the spread.
BENCHMARK(BM_BulkAllStudentsPdf)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ExportXlsx)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

VELTRA_SCREENS_BENCHMARK_MAIN()
