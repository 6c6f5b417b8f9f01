// The student marking screen with a class of 60 and a roster of 500, offline over the local store: the
// time from opening to the first rows, from a status pick to the row showing it (the pick and the repaint,
// on the UI thread), from the pick to its save being settled, and the frames of scrolling the roster from
// top to bottom (a frame over 16.7 ms counts as dropped).
#include "bench_main.h"
#include "bench_support.h"
#include "core/database/local_database.h"
#include "core/database/local_database_memory.h"
#include "core/providers/providers.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/sync/sync_manager.h"
#include "features/attendance/presentation/attendance_providers.h"
#include "features/attendance/presentation/attendance_screens.h"
#include "core/session/auth_notifier.h"
#include "core/session/auth_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/students/domain/student_repository.h"
#include "features/students/presentation/student_providers.h"
#include "features/teachers/data/teacher_substitute_service.h"
#include "features/teachers/presentation/teacher_providers.h"
#include "core/presentation/data_list.h"
#include "support/student_writes_stub.h"
#include "veltra/platform/connectivity.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"
#include "veltra/platform/preferences.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace veltra;

namespace {

bool markingWait(const std::function<bool()> &done, int timeoutMs = 20000)
{
    return benchsupport::waitUntil(done, timeoutMs);
}

// Takes the values by copy, because sorting would otherwise reorder the caller's list. The index
// is the fraction times the count, rounded down: 3 values at 0.5 give index 1, the middle one, and
// 60 give index 30. The clamp keeps a fraction of 1 inside the list, and an empty list gives 0.
double markingPercentile(std::vector<double> values, double fraction)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

// Serves a fixed roster from memory, so that reading students costs next to nothing and the times
// belong to the screen and the local store. All pupils are in class 10, section A, of school s1,
// the school the desk is bound to.
class MarkingStudents : public test::StudentWritesKeepNothing
{
public:
    explicit MarkingStudents(int count)
    {
        for (int i = 0; i < count; ++i) {
            students::Student s;
            s.id = QStringLiteral("st%1").arg(i, 4, 10, QLatin1Char('0'));
            s.schoolId = QStringLiteral("s1");
            s.firstName = QStringLiteral("Pupil%1").arg(i);
            s.lastName = QStringLiteral("Sharma");
            s.rollNumber = QString::number(i + 1);
            s.classId = QStringLiteral("10");
            s.sectionId = QStringLiteral("A");
            m_all.push_back(s);
        }
    }
    // Ignores the query, so whatever class or page is asked for, the answer is the full roster.
    QCoro::Task<Result<std::vector<students::Student>>> getStudents(students::StudentQueryParams) override
    {
        // A copy: `co_return member;` would move the member out.
        co_return std::vector<students::Student>(m_all);
    }
    // Looking up one student always fails; the roster has to come from the list above.
    QCoro::Task<Result<students::Student>> getStudentById(QString) override { co_return fail(GenericFailure({})); }

private:
    std::vector<students::Student> m_all;
};

// Takes the pointer by value, so the coroutine's own frame keeps the database alive while
// initialize() is suspended. A coroutine lambda that captured it would depend on the lambda object
// living that long.
QCoro::Task<std::shared_ptr<database::LocalDatabase>> markingOpen(std::shared_ptr<database::LocalDatabase> db)
{
    co_await db->initialize();
    co_return db;
}

// An offline desktop: the local-first layer over an embedded back end, a signed-in teacher of school s1.
struct MarkingDesk
{
    // Declared first and so destroyed last, after the store whose file lies in it.
    QTemporaryDir folder;
    std::shared_ptr<platform::FakeConnectivity> network = std::make_shared<platform::FakeConnectivity>();
    std::shared_ptr<platform::EmbeddedDocumentStore> cloud;
    std::unique_ptr<hybrid::HybridOfflineBootstrap> bootstrap;
    std::unique_ptr<providers::ProviderContainer> container;

    explicit MarkingDesk(int students)
    {
        qputenv("VELTRA_HOME", folder.path().toUtf8());
        auto backend = *platform::EmbeddedBackend::open(folder.filePath(QStringLiteral("cloud.sqlite")));
        cloud = std::make_shared<platform::EmbeddedDocumentStore>(backend);
        // Set before the bootstrap is initialised, so the local-first layer starts offline and
        // does not first see a connection.
        network->setResults({platform::ConnectivityResult::None});
        hybrid::HybridPlatformServices services;
        services.connectivity = network;
        services.preferences = std::make_shared<platform::MemoryPreferences>();
        services.cloud = cloud;
        // The local database is kept in memory, so the save times contain no disk writes by it.
        auto db = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseMemory>());
        services.openLocalDb = [db]() { return markingOpen(db); };
        bootstrap = std::make_unique<hybrid::HybridOfflineBootstrap>(services);
        // Waited for here because the container below hands out the bare bootstrap pointer; a
        // screen must not meet a layer that is still starting.
        QCoro::waitFor(bootstrap->ensureInitialized());
        container = std::make_unique<providers::ProviderContainer>(std::vector<providers::Override> {
            saas::firebaseFirestoreInstanceProvider.overrideWithValue(std::static_pointer_cast<platform::DocumentStore>(cloud)),
            attendance::attendanceOfflineBootstrapProvider.overrideWithValue(bootstrap.get()),
            students::studentRepositoryProvider.overrideWithValue(
                std::static_pointer_cast<students::StudentRepository>(std::make_shared<MarkingStudents>(students))),
            teachers::teacherSubstituteServiceProvider.overrideWithValue(std::shared_ptr<teachers::TeacherSubstituteService>()),
            auth::effectiveSchoolIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("s1"))),
            auth::authProvider.overrideWith([](providers::Ref &) {
                return std::make_unique<auth::AuthNotifier>(nullptr, nullptr, nullptr, auth::AuthEnvironment {});
            })});
        auth::AppUser user;
        user.uid = QStringLiteral("t1");
        user.role = auth::UserRole::teacher;
        user.schoolId = QStringLiteral("s1");
        user.approved = true;
        container->read(auth::authProvider.notifier()).setState(auth::AuthState::authenticated(user));
    }
    // The container goes first, because its providers hold a bare pointer to the bootstrap. The
    // synchronisation manager is then disposed of while the bootstrap that owns access to it still
    // exists.
    ~MarkingDesk()
    {
        container.reset();
        QCoro::waitFor(bootstrap->syncManager()->dispose());
    }
};

// Sets up one desk outside the timed loop; each iteration then opens a new screen on it, makes 20
// picks one after another and scrolls the roster. All iterations share the desk's local store.
// Samples from all of them are gathered and turned into counters at the end.
void markingScreen(benchmark::State &state, int students)
{
    MarkingDesk desk(students);
    std::vector<double> opens;
    std::vector<double> shown;
    std::vector<double> settled;
    std::vector<double> frames;
    int dropped = 0;
    for (auto _ : state) {
        QElapsedTimer open;
        open.start();
        attendance::StudentAttendanceScreen screen(*desk.container);
        screen.resize(1280, 800);
        screen.show();
        if (!markingWait([&] { return screen.state() == QLatin1String("roster"); })) {
            state.SkipWithError("the roster never showed");
            return;
        }
        QTableView *view = screen.roster()->view();
        // repaint() paints before it returns, whereas update() would only ask for a later paint,
        // so the time read next includes the drawn rows.
        view->viewport()->repaint();
        opens.push_back(double(open.nsecsElapsed()) / 1e6);

        int done = 0;
        // Counts a pick as settled whatever the signal's flag says, so the figures are the time
        // until an outcome and do not show that the save succeeded.
        QObject::connect(&screen, &attendance::AttendanceMarkingScreen::pickSettled, [&](const QString &, bool) { ++done; });
        auto *model = screen.model();
        for (int i = 0; i < 20; ++i) {
            // Steps of 7 spread the picks over the roster. With 60 students, i = 8 gives row 56
            // and i = 9 wraps to row 3. As 7 shares no factor with 60 or 500, the 20 rows are all
            // different.
            const int row = (i * 7) % students;
            // Scrolling and its pending events are dealt with before the timer starts; the row is
            // then in view, and the repaint after the pick really draws it.
            view->scrollTo(model->index(row, 0));
            QCoreApplication::processEvents();
            QElapsedTimer pick;
            pick.start();
            // Every third pick, beginning with the first, is absent: 7 of the 20, the other 13
            // present.
            model->setData(model->index(row, attendance::AttendanceRosterModel::kStatusColumn),
                           int(i % 3 ? attendance::AttendanceStatus::present : attendance::AttendanceStatus::absent));
            view->viewport()->repaint();
            shown.push_back(double(pick.nsecsElapsed()) / 1e6);
            // Waits for this pick's signal before the next is made, so saves do not queue up
            // behind one another. The equality relies on one signal for each pick.
            if (!markingWait([&] { return done == i + 1; })) {
                state.SkipWithError("a pick never settled");
                return;
            }
            // Read from the same timer as the shown time, so the settled time includes the pick
            // and its repaint.
            settled.push_back(double(pick.nsecsElapsed()) / 1e6);
        }

        QScrollBar *bar = view->verticalScrollBar();
        // The picks have left the view somewhere down the roster, so the scroll run has to be put
        // back to the top.
        bar->setValue(0);
        // A viewport 640 high gives steps of 80 on the scroll bar. The lower bound of 1 keeps the
        // loop moving when the height is under 8.
        const int step = std::max(1, view->viewport()->height() / 8);
        for (int value = 0; value <= bar->maximum(); value += step) {
            QElapsedTimer frame;
            frame.start();
            bar->setValue(value);
            view->viewport()->repaint();
            const double ms = double(frame.nsecsElapsed()) / 1e6;
            frames.push_back(ms);
            dropped += ms > 16.7 ? 1 : 0;
        }
        screen.close();
    }
    // The library's own time covers a whole iteration with picks, waits and scrolling, so these
    // counters carry the useful figures. They are computed over all iterations together: three
    // opens and 60 picks, with the frame and dropped counts as totals.
    state.counters["open_ms"] = markingPercentile(opens, 0.5);
    state.counters["pick_shown_p50_ms"] = markingPercentile(shown, 0.5);
    // max_element on an empty list returns end(), which must not be read, hence the test.
    state.counters["pick_shown_max_ms"] = shown.empty() ? 0 : *std::max_element(shown.begin(), shown.end());
    state.counters["pick_saved_p50_ms"] = markingPercentile(settled, 0.5);
    state.counters["pick_saved_p95_ms"] = markingPercentile(settled, 0.95);
    state.counters["frame_p95_ms"] = markingPercentile(frames, 0.95);
    state.counters["frames"] = double(frames.size());
    state.counters["dropped"] = double(dropped);
}

void BM_MarkingScreen60(benchmark::State &state)
{
    markingScreen(state, 60);
}
BENCHMARK(BM_MarkingScreen60)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MarkingScreen500(benchmark::State &state)
{
    markingScreen(state, 500);
}
// Runs the same steps and the same 20 picks as the class of 60, so a difference between the two
// comes from the length of the roster.
BENCHMARK(BM_MarkingScreen500)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

VELTRA_SCREENS_BENCHMARK_MAIN()
