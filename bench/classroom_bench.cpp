// Classroom records of a school of 3,000 students: marking attendance over a year of rows (600,000), a
// day's class list from that table, saving the marks of a class, and uploading 3,000 queued marks to the
// embedded back end. The attendance table is written once to its file and read back as a restarted
// program finds it.
#include "bench_main.h"
#include "bench_support.h"
#include "core/database/local_database.h"
#include "core/database/local_database_memory.h"
#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/services/hybrid/offline_first_records.h"
#include "core/sync/sync_manager.h"
#include "core/sync/sync_queue_store.h"
#include "features/attendance/data/attendance_repository_impl.h"
#include "features/attendance/data/hybrid_attendance_repository.h"
#include "features/examinations/data/examination_repository_impl.h"
#include "features/examinations/data/hybrid_examination_repository.h"
#include "veltra/platform/connectivity.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"
#include "veltra/platform/preferences.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <algorithm>

using namespace veltra;

namespace {

constexpr int kStudents = 3000;
constexpr int kDays = 200; // a school year of 200 working days: 600,000 rows
// Serves twice: as the width of a section when records are generated, and as the number of
// students marked in the benchmark of one class.
constexpr int kClassSize = 60;

// Counts calendar days from 1 June 2025, so day 120 is 29 September. The time is local midnight,
// and main() sets the time zone so that the same day gives the same instant on each machine.
QDateTime classroomDay(int day)
{
    return QDateTime(QDate(2025, 6, 1).addDays(day), QTime(0, 0), Qt::LocalTime);
}

QString classroomClassOf(int student)
{
    return QString::number(1 + student / 250); // twelve classes of 250, in sections of 60 or so
}

// The same student and day give the same record, id included. Seeding and marking both build on
// this, and the marking benchmark then strips what a new mark would not yet have.
attendance::AttendanceRecord classroomRecord(int student, int day)
{
    attendance::AttendanceRecord r;
    r.id = QStringLiteral("att_%1_%2").arg(day).arg(student);
    r.schoolId = QStringLiteral("s1");
    r.targetId = QStringLiteral("st%1").arg(student, 4, 10, QLatin1Char('0'));
    r.targetType = QStringLiteral("student");
    r.date = classroomDay(day);
    // Students whose number divides by 17, student 0 included, are absent: 177 of the 3,000 each
    // day.
    r.status = student % 17 ? attendance::AttendanceStatus::present : attendance::AttendanceStatus::absent;
    r.classId = classroomClassOf(student);
    // The place within the class divided by 60 picks the letter. Student 1075 is number 75 of
    // class 5 and lands in section B. The last section, E, gets only the ten students left over
    // from 250.
    r.sectionId = QString(QChar(u'A' + (student % 250) / kClassSize));
    r.createdAt = r.date.addSecs(9 * 3600);
    r.updatedAt = r.createdAt;
    return r;
}

bool classroomWait(const std::function<bool()> &done, int timeoutMs)
{
    return benchsupport::waitUntil(done, timeoutMs, 10, 1000);
}

// The application folder with the attendance table of a year, opened as at start-up, and the offline
// local-first attendance repository over it.
struct ClassroomBenchSetup
{
    QTemporaryDir folder;
    std::shared_ptr<database::LocalDatabase> db;
    std::shared_ptr<attendance::HybridAttendanceRepository> attendance;
    // The first day after the seeded ones. The setup is shared, so the marking benchmarks draw
    // from one counter and do not mark the same day twice.
    int nextDay = kDays;

    // Writes a year of rows with one database object, then opens a second one over the same
    // folder. The environment variable has to be set before the first database is created, as it
    // names the folder to work in.
    ClassroomBenchSetup()
    {
        qputenv("VELTRA_HOME", folder.path().toUtf8());
        {
            // The writer lives only in this block. It is flushed and released before the table is
            // opened again, so the second database has to load the rows from the file and not from
            // memory left by the writer.
            auto writer = std::make_shared<database::LocalDatabase>(database::createLocalDatabase());
            QCoro::waitFor(writer->initialize());
            for (int day = 0; day < kDays; ++day) {
                std::vector<Json> rows;
                rows.reserve(kStudents);
                for (int student = 0; student < kStudents; ++student) {
                    rows.push_back(attendance::HybridAttendanceRepository::localRow(classroomRecord(student, day), false));
                }
                // Rows go in one day at a time, 3,000 per call, so the whole year is never held in
                // a single list here.
                QCoro::waitFor(writer->putAll(database::LocalEntityType::attendance, std::move(rows)));
            }
            QCoro::waitFor(writer->flush());
        }
        db = std::make_shared<database::LocalDatabase>(database::createLocalDatabase());
        QCoro::waitFor(db->initialize());
        hybrid::OfflineFirstServices services;
        services.localDb = db;
        services.queue = std::make_shared<sync::SyncQueueStore>(db);
        // The cloud repository gets a null pointer in place of a store, so the marks measured here
        // are kept on the local side.
        auto cloud = std::make_shared<attendance::AttendanceRepositoryImpl>(nullptr, hybrid::RecordWriteGuard::always());
        attendance = std::make_shared<attendance::HybridAttendanceRepository>(cloud, services, hybrid::RecordWriteGuard::always());
    }

    static ClassroomBenchSetup &instance()
    {
        // Seeding 600,000 rows happens on the first call and is shared by the attendance
        // benchmarks, so what one of them saves is in the table when the next one runs.
        static ClassroomBenchSetup setup;
        return setup;
    }
};

// Takes the values by copy, so sorting leaves the caller's list in its order; BM_DayClassList
// relies on this to pick out its first read. The index is the fraction times the count, rounded
// down: five values give index 2 for the median, four give index 2 as well, the upper of the
// middle pair. The cap keeps a fraction of 1 inside the list, and an empty list gives 0.
double classroomPercentile(std::vector<double> values, double fraction)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

// One save per student of the first `count` students, for a day not marked yet.
void classroomMark(benchmark::State &state, int count)
{
    auto &setup = ClassroomBenchSetup::instance();
    std::vector<double> saves;
    std::vector<double> days;
    for (auto _ : state) {
        QElapsedTimer dayTimer;
        dayTimer.start();
        // The day is taken before the students are walked through, so one iteration marks a single
        // day and the next starts on an untouched one.
        const int day = setup.nextDay++;
        for (int student = 0; student < count; ++student) {
            attendance::AttendanceRecord record = classroomRecord(student, day);
            // Without an id and a creation time the record arrives as a new mark, not as a change
            // to one that already exists.
            record.id.clear();
            record.createdAt.reset();
            QElapsedTimer timer;
            timer.start();
            // The inner timer covers the save alone. The outer one also includes building the
            // records, so the day's figure is a little more than the sum of its saves.
            const auto saved = QCoro::waitFor(setup.attendance->saveRecord(record));
            saves.push_back(double(timer.nsecsElapsed()) / 1e6);
            if (!saved) {
                state.SkipWithError(saved.error().message().toStdString().c_str());
                return;
            }
        }
        days.push_back(double(dayTimer.nsecsElapsed()) / 1e6);
    }
    // Counts the whole table, with the seeded rows and the marks of benchmarks that ran earlier in
    // the same process, so it shows the table size the figures belong to.
    state.counters["rows"] = double(setup.db->count(database::LocalEntityType::attendance));
    state.counters["day_median_ms"] = classroomPercentile(days, 0.5);
    state.counters["save_p50_ms"] = classroomPercentile(saves, 0.5);
    state.counters["save_p95_ms"] = classroomPercentile(saves, 0.95);
}

void BM_MarkAClassOf60(benchmark::State &state)
{
    classroomMark(state, kClassSize);
}
BENCHMARK(BM_MarkAClassOf60)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_MarkTheSchoolOf3000(benchmark::State &state)
{
    classroomMark(state, kStudents);
}
BENCHMARK(BM_MarkTheSchoolOf3000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DayClassList(benchmark::State &state)
{
    auto &setup = ClassroomBenchSetup::instance();
    attendance::AttendanceQueryParams params;
    params.schoolId = QStringLiteral("s1");
    params.targetType = QStringLiteral("student");
    // Class 5, section B on day 120 are the students 1060 to 1119, which makes 60 rows out of the
    // 3,000 of that day and the 600,000 of the table.
    params.classId = QStringLiteral("5");
    params.sectionId = QStringLiteral("B");
    params.date = classroomDay(120);
    size_t rows = 0;
    std::vector<double> reads;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const auto records = QCoro::waitFor(setup.attendance->getRecords(params));
        // Each read is kept on its own because the first and the later ones are reported apart;
        // the average over the loop would blur them.
        reads.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!records) {
            state.SkipWithError(records.error().message().toStdString().c_str());
            return;
        }
        rows = records->size();
    }
    state.counters["rows"] = double(rows);
    // The first read of a day scans the table once; later reads of that day use what it found.
    state.counters["first_ms"] = reads.empty() ? 0 : reads.front();
    state.counters["median_ms"] = classroomPercentile(reads, 0.5);
}
BENCHMARK(BM_DayClassList)->Unit(benchmark::kMillisecond)->Iterations(20);

// The pointer is taken by value, so the coroutine's own frame keeps the database alive while it
// waits for initialize().
QCoro::Task<std::shared_ptr<database::LocalDatabase>> classroomOpen(std::shared_ptr<database::LocalDatabase> db)
{
    co_await db->initialize();
    co_return db;
}

// A desktop of its own over an embedded back end: the local-first layer and the examination repository.
struct ClassroomMarksDesk
{
    QTemporaryDir folder;
    std::shared_ptr<platform::FakeConnectivity> network = std::make_shared<platform::FakeConnectivity>();
    std::shared_ptr<platform::EmbeddedBackend> backend;
    std::shared_ptr<platform::EmbeddedDocumentStore> cloud;
    std::unique_ptr<hybrid::HybridOfflineBootstrap> bootstrap;
    std::shared_ptr<examinations::HybridExaminationRepository> exams;

    // Brings up the local layer offline, so that saved marks stay in the queue until a benchmark
    // switches the network on. The steps build on one another: back end, network state, bootstrap,
    // then the repository that takes its services from the bootstrap.
    ClassroomMarksDesk()
    {
        backend = *platform::EmbeddedBackend::open(folder.filePath(QStringLiteral("cloud.sqlite")));
        cloud = std::make_shared<platform::EmbeddedDocumentStore>(backend);
        // Has to come before the bootstrap starts. With a connection from the outset, the queue
        // could drain while it is still being filled.
        network->setResults({platform::ConnectivityResult::None});
        hybrid::HybridPlatformServices services;
        services.connectivity = network;
        services.preferences = std::make_shared<platform::MemoryPreferences>();
        services.cloud = cloud;
        auto db = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseMemory>());
        // The function captures the in-memory database by value, so it stays alive for as long as
        // the function does, and the bootstrap opens this one instead of a file.
        services.openLocalDb = [db]() { return classroomOpen(db); };
        bootstrap = std::make_unique<hybrid::HybridOfflineBootstrap>(services);
        QCoro::waitFor(bootstrap->ensureInitialized());
        auto offline = hybrid::OfflineFirstServices::fromBootstrap(*bootstrap);
        offline.syncSchool = nullptr;
        exams = std::make_shared<examinations::HybridExaminationRepository>(
            std::make_shared<examinations::ExaminationRepositoryImpl>(cloud, hybrid::RecordWriteGuard::always()), offline,
            hybrid::RecordWriteGuard::always());
        // The marks name e1 as their examination, so it is put into the local database first. Its
        // maximum of 100 is above the highest mark generated below, which is 94.
        examinations::Examination exam;
        exam.id = QStringLiteral("e1");
        exam.schoolId = QStringLiteral("s1");
        exam.maxMarks = 100;
        QCoro::waitFor(bootstrap->localDb()->put(database::LocalEntityType::result,
                                                 examinations::HybridExaminationRepository::examinationRow(exam, false)));
    }
    // The sync manager is shut down and waited for while the network, the store and the back end
    // still exist. After this body the members go in reverse order, the repository first and the
    // folder last.
    ~ClassroomMarksDesk() { QCoro::waitFor(bootstrap->syncManager()->dispose()); }

    // Makes one mark for each pair of student and subject, so 60 students with 10 subjects give
    // 600 marks. No id is set on them.
    static std::vector<examinations::StudentMark> marks(int students, int subjects)
    {
        std::vector<examinations::StudentMark> list;
        for (int s = 0; s < students; ++s) {
            for (int j = 0; j < subjects; ++j) {
                examinations::StudentMark m;
                m.schoolId = QStringLiteral("s1");
                m.examId = QStringLiteral("e1");
                m.studentId = QStringLiteral("st%1").arg(s);
                m.subject = QStringLiteral("Subject %1").arg(j);
                // Marks run from 35 to 94. Student 10 in subject 3 gives 73 % 60 = 13, hence 48.
                m.marksObtained = 35 + (s * 7 + j) % 60;
                list.push_back(std::move(m));
            }
        }
        return list;
    }
};

void BM_SaveMarks60x10(benchmark::State &state)
{
    ClassroomMarksDesk desk;
    for (auto _ : state) {
        // The desk is created once, outside the loop. The first iteration saves 600 new marks; the
        // later ones save marks for the same students and subjects again, on a desk that already
        // holds them.
        const auto saved = QCoro::waitFor(desk.exams->saveMarks(ClassroomMarksDesk::marks(60, 10)));
        if (!saved) {
            state.SkipWithError(saved.error().message().toStdString().c_str());
            return;
        }
    }
}
BENCHMARK(BM_SaveMarks60x10)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Upload3000QueuedMarks(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        // A new desk for each iteration, because the last one's queue would be empty and its cloud
        // full. Building it and queueing the marks happen with the clock stopped.
        auto desk = std::make_unique<ClassroomMarksDesk>();
        const auto saved = QCoro::waitFor(desk->exams->saveMarks(ClassroomMarksDesk::marks(300, 10)));
        if (!saved) {
            state.SkipWithError(saved.error().message().toStdString().c_str());
            return;
        }
        state.ResumeTiming();
        // Back online: the synchronisation uploads the queue.
        desk->network->setResults({platform::ConnectivityResult::Wifi});
        // An empty queue marks the end of the upload. The limit of 600,000 ms is ten minutes.
        const bool done = classroomWait(
            [&] { return QCoro::waitFor(desk->bootstrap->syncQueue()->pending()).empty(); }, 600000);
        state.PauseTiming();
        // The queue being empty does not by itself prove that the marks arrived, so the documents
        // in the cloud are counted too. A count that fails is taken as 0 and ends up as an error.
        const auto uploaded = QCoro::waitFor(desk->cloud->count(platform::Query(QStringLiteral("student_marks"))));
        state.counters["uploaded"] = double(uploaded.value_or(0));
        if (!done || uploaded.value_or(0) != 3000) {
            state.SkipWithError("the queue was not uploaded");
        }
        // The desk is taken down while the clock is stopped, so shutting down the sync manager is
        // not measured. Timing is then resumed because the library's loop expects a running clock
        // when it goes round or ends.
        desk.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Upload3000QueuedMarks)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    // Set before the application object exists, so that the local midnights of classroomDay() use
    // this zone throughout. Midnight on 1 June is then 18:30 UTC on 31 May, wherever the benchmark
    // runs.
    qputenv("TZ", "Asia/Kolkata");
    return veltra::benchsupport::runBenchmarks<QCoreApplication>(argc, argv);
}
