// A school's admission register of 5,000 students as an XLSX workbook: read, previewed and committed into a
// file-backed local store and the write queue, as the import screen does it.
#include "bench_main.h"
#include "core/database/local_database.h"
#include "core/desktop/import/enterprise_import_engine.h"
#include "core/desktop/import/smart_import_mapper.h"
#include "core/desktop/import/workbook_reader.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/sync/sync_manager.h"
#include "veltra/platform/connectivity.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"
#include "veltra/platform/preferences.h"

#include "loop_meters.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>
#include <xlsxwriter.h>

using namespace veltra;
using namespace veltra::desktop;

namespace {

// Student rows only; the header takes one more row of the sheet.
constexpr int kImportRows = 5000;

// The lambda initialises a static, so the workbook is written once and the repetitions share its
// bytes. The benchmark asks for them before its loop, which keeps the writing out of the times.
QByteArray importBenchWorkbook()
{
    static const QByteArray bytes = [] {
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("register.xlsx")));
        lxw_workbook *wb = workbook_new(path.constData());
        lxw_worksheet *sheet = workbook_add_worksheet(wb, "Students");
        lxw_format *date = workbook_add_format(wb);
        // A workbook stores a date as a plain serial number; this number format is what marks the
        // cell as a date to whoever reads the file.
        format_set_num_format(date, "dd/mm/yyyy");
        const char *headers[] = {"Admission Number", "Student Name", "Class", "Section", "Gender", "Date of Birth",
                                 "Father Name", "Mother Name", "Mobile", "Email", "Address", "City", "State",
                                 "Pincode", "Aadhaar", "Bus Route"};
        // The 16 has to agree with the header list and with columns 0 to 15 written for each
        // student.
        for (lxw_col_t c = 0; c < 16; ++c) {
            worksheet_write_string(sheet, 0, c, headers[c], nullptr);
        }
        static const char *first[] = {"Aarav", "Diya", "Ishaan", "Ananya", "Vihaan", "Saanvi", "Arjun", "Meera"};
        static const char *last[] = {"Sharma", "Iyer", "Reddy", "Nair", "Gupta", "Patel", "Das", "Menon"};
        for (int i = 0; i < kImportRows; ++i) {
            const lxw_row_t r = lxw_row_t(i + 1);
            // The last name moves on after every eight first names, so the pairs repeat after 64
            // rows and the appended number keeps each name unique: 9 gives "Diya Iyer 9".
            const std::string name = std::string(first[i % 8]) + " " + last[(i / 8) % 8] + " " + std::to_string(i);
            worksheet_write_string(sheet, r, 0, ("ADM-" + std::to_string(10000 + i)).c_str(), nullptr);
            worksheet_write_string(sheet, r, 1, name.c_str(), nullptr);
            worksheet_write_string(sheet, r, 2, ("Class " + std::to_string(1 + i % 12)).c_str(), nullptr);
            // Four divides twelve, so a class always meets the same section: Class 6 comes from a
            // remainder of 5 and is always in section B.
            worksheet_write_string(sheet, r, 3, std::string(1, char('A' + i % 4)).c_str(), nullptr);
            worksheet_write_string(sheet, r, 4, i % 2 ? "Male" : "Female", nullptr);
            // The day stops at 28, so the date exists in every month. Row 30 gives year 2010,
            // month 7 and day 3, shown as 03/07/2010.
            lxw_datetime dob = {2010 + i % 10, 1 + i % 12, 1 + i % 28, 0, 0, 0};
            worksheet_write_datetime(sheet, r, 5, &dob, date);
            worksheet_write_string(sheet, r, 6, ("Father " + name).c_str(), nullptr);
            worksheet_write_string(sheet, r, 7, ("Mother " + name).c_str(), nullptr);
            // Phone, pincode and Aadhaar go in as number cells, not text. A double holds whole
            // numbers of twelve digits exactly, so no digit is lost here.
            worksheet_write_number(sheet, r, 8, 9800000000.0 + i, nullptr);
            worksheet_write_string(sheet, r, 9, ("student" + std::to_string(i) + "@school.in").c_str(), nullptr);
            worksheet_write_string(sheet, r, 10, (std::to_string(i % 300) + " MG Road").c_str(), nullptr);
            worksheet_write_string(sheet, r, 11, "Pune", nullptr);
            worksheet_write_string(sheet, r, 12, "Maharashtra", nullptr);
            worksheet_write_number(sheet, r, 13, 411001 + i % 80, nullptr);
            worksheet_write_number(sheet, r, 14, 123456780000.0 + i, nullptr);
            worksheet_write_string(sheet, r, 15, ("Route " + std::to_string(i % 20)).c_str(), nullptr);
        }
        // Closing is what writes the file and frees the workbook with its sheet and formats, so it
        // must come before the reading and none of those pointers may be used after it.
        workbook_close(wb);
        QFile file(QString::fromLocal8Bit(path));
        file.open(QIODevice::ReadOnly);
        // The whole file is in memory before the temporary folder is removed at the end of the
        // lambda.
        return file.readAll();
    }();
    return bytes;
}

// The database is taken by value, so the coroutine's own copy of the pointer keeps it alive while
// the initialisation is suspended.
QCoro::Task<std::shared_ptr<database::LocalDatabase>> importBenchOpen(std::shared_ptr<database::LocalDatabase> db)
{
    co_await db->initialize();
    co_return db;
}

// One desktop with a file-backed local store and an embedded back end in a fresh folder, offline.
struct ImportBenchDesktop
{
    // Declared first and so destroyed last: the folder is removed only after the members that use
    // files in it are gone. The engine, declared last, goes before the bootstrap whose raw pointer
    // it was given.
    QTemporaryDir home;
    std::shared_ptr<database::LocalDatabase> db;
    std::shared_ptr<platform::EmbeddedDocumentStore> cloud;
    std::unique_ptr<hybrid::HybridOfflineBootstrap> bootstrap;
    std::unique_ptr<EnterpriseImportEngine> engine;

    ImportBenchDesktop()
    {
        // The variable belongs to the whole process, so it is set before this desktop opens
        // anything, and only one desktop should be alive at a time.
        qputenv("VELTRA_HOME", QFile::encodeName(home.path()));
        auto backend = platform::EmbeddedBackend::open(home.filePath(QStringLiteral("cloud.sqlite")));
        cloud = std::make_shared<platform::EmbeddedDocumentStore>(*backend);
        db = std::make_shared<database::LocalDatabase>(database::createLocalDatabase());
        hybrid::HybridPlatformServices services;
        auto network = std::make_shared<platform::FakeConnectivity>();
        // Set before the bootstrap starts, so it comes up without a network and the commit is
        // measured on its own.
        network->setResults({platform::ConnectivityResult::None});
        services.connectivity = network;
        services.preferences = std::make_shared<platform::MemoryPreferences>();
        services.cloud = cloud;
        // The bootstrap opens the very database object the engine gets below; the closure has its
        // own shared pointer and does not depend on this struct.
        services.openLocalDb = [db = db] { return importBenchOpen(db); };
        bootstrap = std::make_unique<hybrid::HybridOfflineBootstrap>(services);
        QCoro::waitFor(bootstrap->ensureInitialized());
        engine = std::make_unique<EnterpriseImportEngine>(db, MasterDataResolver {}, cloud, bootstrap.get());
    }
    ~ImportBenchDesktop()
    {
        // Runs before the members are destroyed, so pending writes still find the database and the
        // folder in place.
        QCoro::waitFor(db->flush());
        QCoro::waitFor(bootstrap->syncManager()->dispose());
    }
};

void BM_ImportStudentWorkbook(benchmark::State &state)
{
    const QByteArray bytes = importBenchWorkbook();
    // The first three are sums that become averages at the end; the two hold values are maxima
    // over the iterations and are never divided.
    double readMs = 0, previewMs = 0, commitMs = 0, holdMs = 0, holdCpuMs = 0;
    int imported = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new desktop for each import, so the rows never meet the records of an earlier one. Its
        // setup and its teardown are both kept out of the timing.
        auto desktop = std::make_unique<ImportBenchDesktop>();
        state.ResumeTiming();

        QElapsedTimer clock;
        clock.start();
        const WorkbookReadResult read = WorkbookReader::readXlsx(bytes);
        std::vector<Json> headers;
        std::vector<std::vector<Json>> rows;
        // front() needs a sheet with at least one row; the generated workbook has one sheet whose
        // first row is the header.
        const WorkbookSheet &sheet = read.sheets.front();
        for (const WorkbookCell &cell : sheet.rows.front()) {
            headers.push_back(SmartImportMapper::cellValue(cell));
        }
        for (size_t r = 1; r < sheet.rows.size(); ++r) {
            std::vector<Json> cells;
            cells.reserve(sheet.rows[r].size());
            for (const WorkbookCell &cell : sheet.rows[r]) {
                cells.push_back(SmartImportMapper::cellValue(cell));
            }
            rows.push_back(std::move(cells));
        }
        readMs += clock.nsecsElapsed() / 1e6;
        clock.restart();
        // The headers and rows are moved into the preview, so they must not be used after this
        // call.
        const ImportPreviewReport preview = QCoro::waitFor(desktop->engine->generatePreview(
            QStringLiteral("student"), {}, std::move(headers), std::move(rows), QStringLiteral("s1")));
        previewMs += clock.nsecsElapsed() / 1e6;
        clock.restart();
        // The meters start after the preview and end before the flush, so they cover the commit
        // alone. Encoding the file to base64 for the call falls within them too.
        bench::LoopStallMeter stall;
        bench::LoopCpuMeter cpu;
        const ImportDashboardReport report = QCoro::waitFor(desktop->engine->commitImport(
            QString::fromLatin1(bytes.toBase64()), QStringLiteral("student"), QStringLiteral("register.xlsx"), preview,
            QStringLiteral("s1"), QStringLiteral("admin")));
        stall.stop();
        holdMs = std::max(holdMs, double(stall.longest()));
        holdCpuMs = std::max(holdCpuMs, cpu.longestMs());
        // The flush counts towards commit_ms though not towards the hold values: the commit is
        // taken as done only when the store is written out.
        QCoro::waitFor(desktop->db->flush());
        commitMs += clock.nsecsElapsed() / 1e6;
        imported = report.importedCount;

        state.PauseTiming();
        desktop.reset();
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["read_ms"] = readMs / n;
    state.counters["preview_ms"] = previewMs / n;
    state.counters["commit_ms"] = commitMs / n;
    state.counters["imported"] = imported;
    // The longest time the commit held the event loop: less the waits for a processor, and in the thread's
    // own CPU time (the aim: under 50 ms).
    state.counters["commit_hold_ms"] = holdMs;
    state.counters["commit_hold_cpu_ms"] = holdCpuMs;
}
// Five repetitions of one import each: the report gives the median of every counter (commit_ms is the
// commit of the 5,000 rows with its queue rows and the final flush of the store).
BENCHMARK(BM_ImportStudentWorkbook)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

VELTRA_BENCHMARK_MAIN()
