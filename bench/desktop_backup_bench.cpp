// A full backup of a generated local store of 200,000 rows (120,000 students and 80,000 attendance rows):
// the time of one backup, the peak resident memory of the process, the archive's size, and the longest
// pause of the user-interface thread's 10 ms timer while the backup ran (the encoding and compression run
// on worker threads).
#include "bench_main.h"
#include "core/database/local_database.h"
#include "core/database/local_database_memory.h"
#include "core/desktop/native_file_manager.h"
#include "core/desktop/native_path_resolver.h"
#include "core/desktop/native_storage_provider.h"
#include "core/desktop/safe_file_io.h"
#include "core/desktop/workspace/desktop_backup_service.h"
#include "core/desktop/workspace/desktop_notification_center.h"
#include "veltra/platform/preferences.h"
#include "veltra/platform/standard_folders.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <fstream>
#include <string>

using namespace veltra;
using namespace veltra::desktop;

namespace {

// One backup of a database held in memory is measured. Rows are generated and stored first, the
// backup service is wired to folders under a temporary root, and the peak memory is read before
// and after the run. While the backup runs, a timer on the waiting thread records the longest time
// between two ticks. The peak comes from Linux's process status text and is 0 where that cannot be
// read.
long backupBenchPeakKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // A line such as VmHWM: 2048 kB loses its six-character label; stol then skips the blanks
        // and stops at the unit, giving 2048.
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

std::vector<Json> backupBenchRows(const char *prefix, int n)
{
    std::vector<Json> rows;
    rows.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        const std::string id = prefix + std::to_string(i);
        // Values derive from the index, so the rows are the same in each run. Row 13 is Student
        // 2944: 13 times 7919 is 102,947, less 100,003. The product is an int; the highest index
        // used, 119,999, gives 950,272,081, and indexes above 271,181 would overflow.
        rows.push_back(Json {{"id", id},
                             {"schoolId", std::string("S").append(std::to_string(i % 4))},
                             {"name", std::string("Student ").append(std::to_string(i * 7919 % 100003))},
                             {"classId", std::string("c").append(std::to_string(i % 12))},
                             {"payload",
                              {{"admissionNo", std::string("ADM").append(std::to_string(100000 + i))},
                               {"fatherName", "Father of " + id},
                               {"address", "12 Gandhi Road, Pune"},
                               {"phone", std::string("98765").append(std::to_string(10000 + i % 89999))},
                               {"rollNo", i % 60}}}});
    }
    return rows;
}

void BM_Backup200kRows(benchmark::State &state)
{
    QTemporaryDir root;
    // The folders set here all lie under root, which is deleted with its contents when the
    // benchmark returns.
    auto folders = std::make_shared<platform::FakeStandardFolders>();
    folders->set(platform::StandardFolder::ApplicationSupport, root.filePath(QStringLiteral("support")));
    folders->set(platform::StandardFolder::Documents, root.filePath(QStringLiteral("home/Documents")));
    folders->set(platform::StandardFolder::Temporary, root.filePath(QStringLiteral("tmp")));
    auto paths = std::make_shared<NativePathResolver>(std::make_shared<NativePathResolverImpl>(folders, root.path()));
    auto prefs = std::make_shared<platform::MemoryPreferences>();
    auto storage = std::make_shared<NativeStorageProvider>(paths, [prefs] { return prefs; });
    QCoro::waitFor(storage->initialize());
    auto db = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseMemory>());
    QCoro::waitFor(db->initialize());
    QCoro::waitFor(db->putAll(database::LocalEntityType::student, backupBenchRows("st", 120000)));
    QCoro::waitFor(db->putAll(database::LocalEntityType::attendance, backupBenchRows("at", 80000)));
    auto service = std::make_shared<DesktopNotificationService>(nullptr);
    DesktopBackupService backup([db] { return db; }, std::make_shared<NativeFileManager>(paths, std::make_shared<SafeFileIo>()),
                                storage, std::make_shared<DesktopBackgroundTaskManager>(), service,
                                std::make_shared<DesktopOperationHistory>(storage));
    // This peak never falls, so it is read after the rows are in place; the difference between the
    // two readings is what the backup added on top. Equal readings mean that it stayed below the
    // earlier mark.
    const long before = backupBenchPeakKb();
    for (auto _ : state) {
        qint64 longestGap = 0;
        QElapsedTimer sinceTick;
        sinceTick.start();
        QTimer tick;
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            // restart returns the time since the last tick and starts again. Ticks at 10, 20 and
            // 95 ms give a longest gap of 75; an undisturbed run gives about 10.
            longestGap = std::max(longestGap, sinceTick.restart());
        });
        tick.start();
        QElapsedTimer timer;
        timer.start();
        // waitFor keeps the event loop turning, without which the tick timer could not fire. The
        // token is new and nothing here cancels it.
        const BackupResult result = QCoro::waitFor(backup.createBackup(std::make_shared<DesktopCancelToken>(), {}));
        state.counters["seconds"] = double(timer.elapsed()) / 1000.0;
        tick.stop();
        // A failed backup ends the run with the service's message, before the path is dereferenced
        // below.
        if (!result.success) {
            state.SkipWithError(result.message.toStdString().c_str());
            return;
        }
        state.counters["archive_mb"] = double(QFileInfo(*result.path).size()) / (1024.0 * 1024.0);
        state.counters["ui_longest_pause_ms"] = double(longestGap);
    }
    state.counters["peak_rss_mb"] = double(backupBenchPeakKb()) / 1024.0;
    state.counters["peak_before_mb"] = double(before) / 1024.0;
}
BENCHMARK(BM_Backup200kRows)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

VELTRA_SCREENS_BENCHMARK_MAIN()
