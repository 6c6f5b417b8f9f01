// The communication screens as a school feels them: the notice board of 200 notices with 600 lifecycles, and
// the unified inbox of 200 notices and 500 notifications, each opened to its first rows.
#include "bench_main.h"
#include "bench_support.h"
#include "core/presentation/data_list.h"
#include "core/presentation/kit_table_model.h"
#include "core/providers/providers.h"
#include "core/session/auth_providers.h"
#include "features/communications/domain/notice_lifecycle.h"
#include "features/communications/presentation/screens/notice_screens.h"
#include "core/cloud/cloud_instance_providers.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"

#include <QApplication>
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

// Two screens are opened over a seeded store and timed until their rows are drawn. CommsDesk fills
// the store once per benchmark run, and its container() builds a fresh provider container on that
// store with a school administrator signed in. commsOpen makes the screen, waits until a ready
// test holds, repaints, and tears everything down outside the timing. The ready tests compare row
// counts with the constants here, so the seeded data and the tests depend on each other.
constexpr int kNotices = 200;
constexpr int kLifecycles = 600;
constexpr int kNotifications = 500;

bool commsWait(const std::function<bool()> &done, int timeoutMs)
{
    return benchsupport::waitUntil(done, timeoutMs, 5, 200);
}

// The copy is sorted, so the caller's order stays. Seven values give index 3, the fourth smallest;
// an even number gives the upper of the two middle values, and an empty list gives 0.
double commsMedian(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// One school's back end: 200 notices of the last days, a lifecycle for each and 400 of the school's older
// notices, and 500 notifications of the signed-in user.
struct CommsDesk
{
    QTemporaryDir dir;
    std::shared_ptr<platform::DocumentStore> cloud;

    CommsDesk()
    {
        auto backend = platform::EmbeddedBackend::open(dir.path() + QStringLiteral("/cloud.sqlite"));
        auto store = std::make_shared<platform::EmbeddedDocumentStore>(*backend);
        store->setPollInterval(10);
        cloud = store;
        const QDateTime start(QDate(2026, 1, 10), QTime(8, 0));
        platform::WriteBatch batch;
        int pending = 0;
        // Commits at 400 pending writes, or whatever is left when forced. The first 200 passes add
        // two writes each and fill one batch, the other 400 lifecycles fill a second, 400
        // notifications a third, and the last 100 go out with the forced call.
        const auto flush = [&](bool force) {
            if (pending >= 400 || (force && pending > 0)) {
                QCoro::waitFor(cloud->commit(std::move(batch)));
                // The old batch was moved from, so a new one takes its place before more writes
                // are added.
                batch = platform::WriteBatch();
                pending = 0;
            }
        };
        for (int i = 0; i < kLifecycles; ++i) {
            // Padding to four digits turns 7 into n0007, so text order equals numeric order. A
            // notice and its lifecycle share this id.
            const QString id = QStringLiteral("n%1").arg(i, 4, 10, QLatin1Char('0'));
            if (i < kNotices) {
                const QString type = i % 5 == 0 ? QStringLiteral("Circular") : QStringLiteral("Notice");
                batch.set(QStringLiteral("notices/") + id,
                          Json {{"id", id.toStdString()},
                                {"schoolId", "s1"},
                                {"title", QStringLiteral("Notice %1 about the term").arg(i).toStdString()},
                                {"content", "Parents are requested to note the change of timings for the week."},
                                {"date", start.addSecs(-3600 * i).toString(Qt::ISODateWithMs).toStdString()},
                                {"priority", i % 7 == 0 ? "High" : "Normal"},
                                {"audience", "All"},
                                {"type", type.toStdString()},
                                {"attachments", Json::array()},
                                {"readReceipts", Json::array()}});
                ++pending;
            }
            communications::NoticeLifecycle lifecycle;
            lifecycle.noticeId = id;
            lifecycle.schoolId = QStringLiteral("s1");
            // Past the first 200 the lifecycles are archived and have no notice document; the
            // board's ready test still expects exactly 200 rows.
            lifecycle.status = i < kNotices ? communications::NoticeLifecycleStatus::published
                                            : communications::NoticeLifecycleStatus::archived;
            batch.set(QStringLiteral("notice_lifecycle/") + id, lifecycle.toJson());
            ++pending;
            flush(false);
        }
        for (int i = 0; i < kNotifications; ++i) {
            // The user and school must match the account that container() signs in. Every third
            // notification is read, which makes 167 read and 333 unread.
            batch.set(QStringLiteral("notifications/x%1").arg(i),
                      Json {{"userId", "adm"},
                            {"schoolId", "s1"},
                            {"title", QStringLiteral("Fee reminder %1").arg(i).toStdString()},
                            {"message", "The second instalment is due on Friday."},
                            {"timestamp", start.addSecs(-600 * i).toString(Qt::ISODateWithMs).toStdString()},
                            {"isRead", i % 3 == 0}});
            ++pending;
            flush(false);
        }
        flush(true);
    }

    std::unique_ptr<providers::ProviderContainer> container() const
    {
        auto c = std::make_unique<providers::ProviderContainer>(std::vector<providers::Override> {
            saas::firebaseFirestoreInstanceProvider.overrideWithValue(cloud),
            auth::authProvider.overrideWith([](providers::Ref &) {
                return std::make_unique<auth::AuthNotifier>(nullptr, nullptr, nullptr, auth::AuthEnvironment {});
            })});
        auth::AppUser user;
        user.uid = QStringLiteral("adm");
        user.email = QStringLiteral("adm@school.in");
        user.role = auth::UserRole::schoolAdmin;
        user.schoolId = QStringLiteral("s1");
        user.approved = true;
        // The signed-in state is set directly, because the notifier was built with null arguments
        // and no sign-in is run.
        c->read(auth::authProvider.notifier()).setState(auth::AuthState::authenticated(user));
        return c;
    }
};

template<typename Screen, typename Make, typename Ready>
void commsOpen(benchmark::State &state, Make make, Ready ready)
{
    CommsDesk desk;
    std::vector<double> opens;
    for (auto _ : state) {
        // Built before the stopwatch starts, so median_ms leaves out the container, though the
        // benchmark's own time includes it.
        auto container = desk.container();
        QElapsedTimer timer;
        timer.start();
        std::unique_ptr<Screen> screen(make(*container));
        screen->resize(1200, 800);
        screen->show();
        const bool shown = commsWait([&] { return ready(*screen); }, 60000);
        // repaint draws at once instead of queuing a paint, so the stopwatch covers the drawing of
        // the rows.
        screen->repaint();
        opens.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!shown) {
            state.SkipWithError("the screen did not show its rows");
            return;
        }
        state.PauseTiming();
        // The screen was built from a reference to the container, so it goes first.
        screen.reset();
        container.reset();
        // The condition never holds, so this waits the full 50 ms and lets events left by the
        // teardown be handled before the next opening.
        commsWait([] { return false; }, 50);
        state.ResumeTiming();
    }
    state.counters["median_ms"] = commsMedian(opens);
}

void BM_NoticeBoardOf200With600LifecyclesToFirstRows(benchmark::State &state)
{
    commsOpen<communications::NoticeBoardScreen>(
        state, [](providers::ProviderContainer &c) { return new communications::NoticeBoardScreen(c); },
        [](communications::NoticeBoardScreen &s) { return s.model()->rowCount() == kNotices; });
}
BENCHMARK(BM_NoticeBoardOf200With600LifecyclesToFirstRows)->Unit(benchmark::kMillisecond)->Iterations(7);

void BM_InboxOf200NoticesAnd500NotificationsToFirstRows(benchmark::State &state)
{
    commsOpen<communications::UnifiedInboxScreen>(
        state,
        [](providers::ProviderContainer &c) {
            return new communications::UnifiedInboxScreen(c, communications::CommunicationNavigation {});
        },
        [](communications::UnifiedInboxScreen &s) {
            // Both sources must be in: 200 notices and 500 notifications make 700 rows.
            return !s.isLoading() && s.model()->rowCount() == kNotices + kNotifications;
        });
}
BENCHMARK(BM_InboxOf200NoticesAnd500NotificationsToFirstRows)->Unit(benchmark::kMillisecond)->Iterations(7);

} // namespace

int main(int argc, char **argv)
{
    // The environment must be set before the application object exists, since Qt chooses its
    // platform plugin then. A fixed time zone gives the seeded local times the same meaning on
    // different machines.
    qputenv("TZ", "Asia/Kolkata");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("VELTRA_HOME", home.path().toUtf8());
    return veltra::benchsupport::runBenchmarks<QApplication>(argc, argv);
}
