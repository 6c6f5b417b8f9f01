// The import screen's whole road for a 5,000-row, 30-column XLSX workbook: the file read and its header row
// found, the preview, the commit into a file-backed local store and the write queue, the upload into the
// embedded back end and the checks of every stage, as a confirmed import runs it. Besides the time of each
// stage it reports the longest stall of the event loop while the stage ran (the screen stays responsive
// when that stays small).
#include "bench_main.h"
#include "core/database/local_database.h"
#include "core/desktop/import/enterprise_import_engine.h"
#include "core/desktop/import/import_workflow.h"
#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/sync/sync_manager.h"
#include "veltra/platform/connectivity.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"
#include "veltra/platform/preferences.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>
#include <xlsxwriter.h>

#include <map>
#include <string>

using namespace veltra;
using namespace veltra::desktop;

namespace {

constexpr int kScreenBenchRows = 5000;
// Sizes the header array as well as bounding the loop that writes it: a longer list would not
// compile, while a shorter one would leave null pointers at its end.
constexpr int kScreenBenchColumns = 30;

// Written once, on the first call, and kept as bytes; the benchmark calls it before its loop, so
// making the workbook is not timed.
QByteArray screenBenchWorkbook()
{
    static const QByteArray bytes = [] {
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("register.xlsx")));
        lxw_workbook *wb = workbook_new(path.constData());
        lxw_worksheet *sheet = workbook_add_worksheet(wb, "Students");
        lxw_format *date = workbook_add_format(wb);
        format_set_num_format(date, "dd/mm/yyyy");
        // 24 fields of the student module and 6 columns that become custom fields of the school.
        const char *headers[kScreenBenchColumns] = {
            "Admission Number", "Student Name", "Class", "Section", "Gender", "Date of Birth", "Father Name",
            "Mother Name", "Guardian", "Mobile", "Email", "Address", "City", "State", "Pincode", "Blood Group",
            "Religion", "Category", "Caste", "Aadhaar", "PEN", "House", "Transport", "Academic Session",
            "Bus Route", "Hobby Club", "Locker", "Medical Notes", "Previous School", "Sibling Code"};
        for (lxw_col_t c = 0; c < kScreenBenchColumns; ++c) {
            worksheet_write_string(sheet, 0, c, headers[c], nullptr);
        }
        static const char *first[] = {"Aarav", "Diya", "Ishaan", "Ananya", "Vihaan", "Saanvi", "Arjun", "Meera"};
        static const char *last[] = {"Sharma", "Iyer", "Reddy", "Nair", "Gupta", "Patel", "Das", "Menon"};
        for (int i = 0; i < kScreenBenchRows; ++i) {
            const lxw_row_t r = lxw_row_t(i + 1);
            const std::string n = std::to_string(i);
            const std::string name = std::string(first[i % 8]) + " " + last[(i / 8) % 8] + " " + n;
            // Captures the row by reference and is made anew in each turn, so it always writes to
            // the current student's row; only the column and the text vary.
            const auto text = [&](lxw_col_t c, const std::string &value) {
                worksheet_write_string(sheet, r, c, value.c_str(), nullptr);
            };
            text(0, "ADM-" + std::to_string(10000 + i));
            text(1, name);
            text(2, "Class " + std::to_string(1 + i % 12));
            text(3, std::string(1, char('A' + i % 4)));
            text(4, i % 2 ? "Male" : "Female");
            // Row 45 gives year 2015, month 10 and day 18; no day passes 28, so February needs no
            // special case.
            lxw_datetime dob = {2010 + i % 10, 1 + i % 12, 1 + i % 28, 0, 0, 0};
            worksheet_write_datetime(sheet, r, 5, &dob, date);
            text(6, "Father " + name);
            text(7, "Mother " + name);
            text(8, "Guardian " + n);
            worksheet_write_number(sheet, r, 9, 9800000000.0 + i, nullptr);
            text(10, "student" + n + "@school.in");
            text(11, std::to_string(i % 300) + " MG Road");
            text(12, "Pune");
            text(13, "Maharashtra");
            worksheet_write_number(sheet, r, 14, 411001 + i % 80, nullptr);
            text(15, i % 3 ? "B+" : "O+");
            text(16, "Hindu");
            text(17, "General");
            text(18, "-");
            worksheet_write_number(sheet, r, 19, 123456780000.0 + i, nullptr);
            text(20, "PEN" + n);
            text(21, i % 2 ? "Red" : "Blue");
            text(22, i % 5 ? "No" : "Yes");
            text(23, "2025-26");
            text(24, "Route " + std::to_string(i % 20));
            text(25, i % 4 ? "Chess" : "Music");
            worksheet_write_number(sheet, r, 26, 100 + i, nullptr);
            // Only rows 0, 7, 14 and so on get a note. For an empty string without a format
            // libxlsxwriter writes no cell at all, so the other rows have a gap in this column,
            // not an empty text.
            text(27, i % 7 ? "" : "Asthma");
            text(28, "St. Mary's");
            // Whole-number division pairs neighbours: rows 4 and 5 both get SIB-2.
            text(29, "SIB-" + std::to_string(i / 2));
        }
        // The file is complete only after the close, and its bytes must be read before the lambda
        // ends and the folder is removed.
        workbook_close(wb);
        QFile file(QString::fromLocal8Bit(path));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();
    return bytes;
}

// Holds the database by value, so it outlives the suspension, and hands back the same object once
// it is initialised.
QCoro::Task<std::shared_ptr<database::LocalDatabase>> screenBenchOpen(std::shared_ptr<database::LocalDatabase> db)
{
    co_await db->initialize();
    co_return db;
}

// Measures the longest gap between ticks of a 5 ms timer: how long the event loop was kept busy. A gap
// counts towards the stage named when it ends, too.
class ScreenBenchStallMeter
{
public:
    // restart() returns the milliseconds since the last tick and begins the next gap in one step.
    // An idle loop gives gaps of about 5; if the thread is busy for 120 ms the tick comes late and
    // the gap is about 120. The lambda holds this object's address, so the meter must stay where
    // it was made.
    ScreenBenchStallMeter()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { note(m_clock.restart()); });
    }
    // Clears only the overall maximum. The stage name and the maxima per stage stay, so a meter
    // used for a second import would mix the two; the benchmark makes a new one for each
    // iteration.
    void start()
    {
        m_longest = 0;
        m_clock.start();
        m_timer.start();
    }
    // The gap still open is noted as well; otherwise work that ends without another tick, such as
    // the last part of a stage, would be missed.
    qint64 stop()
    {
        m_timer.stop();
        note(m_clock.elapsed());
        return m_longest;
    }
    // Gaps from now on count towards `name` as well.
    void enterStage(const std::string &name)
    {
        // Noted before the name changes, so the time up to this moment is charged to the stage
        // being left.
        note(m_clock.restart());
        m_stage = name;
    }
    const std::map<std::string, qint64> &byStage() const { return m_byStage; }

private:
    // Until a stage has been named, a gap counts towards the overall maximum alone, which is how
    // the read and the preview are measured.
    void note(qint64 gap)
    {
        m_longest = std::max(m_longest, gap);
        if (!m_stage.empty()) {
            m_byStage[m_stage] = std::max(m_byStage[m_stage], gap);
        }
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
    std::string m_stage;
    std::map<std::string, qint64> m_byStage;
};

// One desktop online: a file-backed local store, an embedded back end in a fresh folder.
struct ScreenBenchDesktop
{
    // Members are destroyed in reverse order, so the folder outlives the stores with files in it,
    // and this struct lets go of the engine before the bootstrap.
    QTemporaryDir home;
    std::shared_ptr<database::LocalDatabase> db;
    std::shared_ptr<platform::EmbeddedDocumentStore> cloud;
    std::shared_ptr<platform::FakeConnectivity> network = std::make_shared<platform::FakeConnectivity>();
    std::unique_ptr<hybrid::HybridOfflineBootstrap> bootstrap;
    std::shared_ptr<EnterpriseImportEngine> engine;

    ScreenBenchDesktop()
    {
        qputenv("VELTRA_HOME", QFile::encodeName(home.path()));
        auto backend = platform::EmbeddedBackend::open(home.filePath(QStringLiteral("cloud.sqlite")));
        cloud = std::make_shared<platform::EmbeddedDocumentStore>(*backend);
        db = std::make_shared<database::LocalDatabase>(database::createLocalDatabase());
        // The network is reported as present before the bootstrap starts, since the confirmed
        // import also measures the upload.
        network->setResults({platform::ConnectivityResult::Wifi});
        hybrid::HybridPlatformServices services;
        services.connectivity = network;
        services.preferences = std::make_shared<platform::MemoryPreferences>();
        services.cloud = cloud;
        services.openLocalDb = [db = db] { return screenBenchOpen(db); };
        bootstrap = std::make_unique<hybrid::HybridOfflineBootstrap>(services);
        QCoro::waitFor(bootstrap->ensureInitialized());
        QElapsedTimer wait;
        wait.start();
        // The state may only change while events are handled, so the wait turns the event loop
        // instead of sleeping. It lasts at most 5 seconds.
        while (!bootstrap->connectivity()->isOnline() && wait.elapsed() < 5000) {
            QCoreApplication::processEvents();
        }
        engine = std::make_shared<EnterpriseImportEngine>(db, MasterDataResolver {}, cloud, bootstrap.get());
    }
    ~ScreenBenchDesktop()
    {
        // The flush comes before the sync manager is disposed of, and both run while the database,
        // the bootstrap and the folder still exist.
        QCoro::waitFor(db->flush());
        QCoro::waitFor(bootstrap->syncManager()->dispose());
    }
};

void BM_ImportScreenWorkbook(benchmark::State &state)
{
    const QByteArray bytes = screenBenchWorkbook();
    // Times are added up per stage and averaged at the end; stalls keep the worst value of any
    // iteration.
    std::map<std::string, double> ms;
    std::map<std::string, double> stall;
    int imported = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto desktop = std::make_unique<ScreenBenchDesktop>();
        ScreenBenchStallMeter meter;
        state.ResumeTiming();

        QElapsedTimer clock;
        clock.start();
        meter.start();
        // Lies inside the desktop's own folder, so whatever the reading leaves there goes when the
        // desktop does.
        const QString temporary = desktop->home.filePath(QStringLiteral("tmp"));
        // The reading runs on a pool thread with its own copies of the arguments. The event loop
        // stays free meanwhile, so the stall of this stage shows only what is left on this thread.
        QFuture<ImportFileContent> reading
            = QtConcurrent::run(importReadFileContent, bytes, QStringLiteral("register.xlsx"), QStringLiteral("student"), temporary);
        // waitFor is given a task here, so a small coroutine wraps the future. It takes the future
        // as a parameter, not a capture, which keeps it in the coroutine's frame while it waits.
        auto awaitRead = [](QFuture<ImportFileContent> future) -> QCoro::Task<ImportFileContent> { co_return co_await future; };
        ImportFileContent content = QCoro::waitFor(awaitRead(reading));
        ms["read"] += clock.nsecsElapsed() / 1e6;
        stall["read"] = std::max(stall["read"], double(meter.stop()));

        clock.restart();
        meter.start();
        // The content's headers and rows are moved into the preview and are not to be used again.
        ImportPreviewReport preview = QCoro::waitFor(desktop->engine->generatePreview(
            QStringLiteral("student"), {}, std::move(content.headers), std::move(content.rows), QStringLiteral("s1")));
        ms["preview"] += clock.nsecsElapsed() / 1e6;
        stall["preview"] = std::max(stall["preview"], double(meter.stop()));

        // The confirmed import, timed per stage through its progress reports.
        std::map<QString, qint64> stageStart;
        clock.restart();
        meter.start();
        ImportConfirmedRun::Services services {desktop->engine, desktop->bootstrap.get(), desktop->cloud};
        // The keys must match the reported step texts to the letter, the ellipsis included. A text
        // not listed here has its stalls counted as "other".
        const std::map<QString, std::string> stageNames {{QStringLiteral("Saving records on this device…"), "commit"},
                                                         {QStringLiteral("Checking the saved records…"), "local_checks"},
                                                         {QStringLiteral("Uploading to the cloud…"), "upload"},
                                                         {QStringLiteral("Checking the upload…"), "queue_check"},
                                                         {QStringLiteral("Checking the cloud records…"), "cloud_check"}};
        ImportConfirmedRun run(services, [&](const ImportRunProgress &p) {
            // Only the first report of a step counts, so its later progress reports neither move
            // the start nor end a gap early.
            if (!stageStart.contains(p.step)) {
                stageStart[p.step] = clock.elapsed();
                meter.enterStage(stageNames.contains(p.step) ? stageNames.at(p.step) : "other");
            }
        });
        const ImportDashboardReport report
            = QCoro::waitFor(run.run(QStringLiteral("student"), std::move(preview), QStringLiteral("register.xlsx"),
                                     QString::fromLatin1(bytes.toBase64()), QStringLiteral("s1"), QStringLiteral("admin")));
        const double total = clock.nsecsElapsed() / 1e6;
        stall["confirmed_import"] = std::max(stall["confirmed_import"], double(meter.stop()));
        // Adds the stages of the confirmed import beside the stall of the whole run. It comes
        // after stop(), so the last gap is already in its stage.
        for (const auto &[stage, longest] : meter.byStage()) {
            stall[stage] = std::max(stall[stage], double(longest));
        }
        // The literals contain an ellipsis outside ASCII, hence fromUtf8. A step that was never
        // reported reads as 0.
        const auto at = [&](const char *step) { return double(stageStart[QString::fromUtf8(step)]); };
        // A stage lasts from its own first report to that of the next step: starts at 3 and 903 ms
        // make a commit of 900 ms. The cloud check has no step after it, so it runs to the total.
        ms["commit"] += at("Checking the saved records…") - at("Saving records on this device…");
        ms["upload"] += at("Checking the upload…") - at("Uploading to the cloud…");
        ms["cloud_check"] += total - at("Checking the cloud records…");
        ms["confirmed_import"] += total;
        imported = report.importedCount;

        state.PauseTiming();
        // The destructor flushes and disposes, which is why the timing is paused around it.
        desktop.reset();
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    for (const auto &[name, value] : ms) {
        state.counters[name + "_ms"] = value / n;
    }
    // Stalls have more names than times: the local checks and the queue check appear here only, as
    // no duration is taken for them.
    for (const auto &[name, value] : stall) {
        state.counters[name + "_max_stall_ms"] = value;
    }
    state.counters["imported"] = imported;
}
BENCHMARK(BM_ImportScreenWorkbook)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

VELTRA_BENCHMARK_MAIN()
