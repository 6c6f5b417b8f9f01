// Chat and the cloud mail queue as a school feels them: opening a room of 5,000 messages to its first
// bubbles, 100 messages sent offline and then uploaded, and 1,000 feedback mails delivered through the
// loopback SMTP server.
#include "bench_main.h"
#include "bench_support.h"
#include "core/presentation/desktop_services.h"
#include "core/providers/providers.h"
#include "core/services/communication/communication_config_repository.h"
#include "core/services/communication/mail_outbox.h"
#include "core/services/communication/smtp_mailer.h"
#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/sync/sync_manager.h"
#include "core/sync/sync_queue_store.h"
#include "core/database/local_database.h"
#include "core/database/local_database_memory.h"
#include "core/session/auth_providers.h"
#include "features/chat/data/chat_repository_impl.h"
#include "features/chat/data/hybrid_chat_repository.h"
#include "features/chat/presentation/chat_providers.h"
#include "features/chat/presentation/chat_screens.h"
#include "smtp_double/smtp_double.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/connectivity.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"
#include "veltra/platform/preferences.h"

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

// The seeding and the checks share this number: seedRoom() writes the messages in commits of 500,
// so 5,000 take ten commits, and both room benchmarks expect exactly this count in the end.
constexpr int kRoomMessages = 5000;
constexpr int kOfflineMessages = 100;
constexpr int kMails = 1000;

// Gives false when the condition did not hold within timeoutMs, which callers turn into a skipped
// benchmark. With a condition that stays false it serves as a plain pause.
bool deskWait(const std::function<bool()> &done, int timeoutMs)
{
    return benchsupport::waitUntil(done, timeoutMs, 5, 200);
}

// The values come by copy, so sorting leaves the caller's list in run order. For an even count the
// upper of the two middle values is taken: 1, 2, 3, 4 gives index 2, so 3. Seven runs give the
// fourth smallest.
double deskMedian(std::vector<double> values)
{
    if (values.empty()) {
        // Without this an empty list would be read at index 0, past its end.
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The pointer is taken by value so that the coroutine's frame owns the database while initialize()
// is awaited; a reference could outlive what it refers to.
QCoro::Task<std::shared_ptr<database::LocalDatabase>> deskOpen(std::shared_ptr<database::LocalDatabase> db)
{
    co_await db->initialize();
    co_return db;
}

// One desktop over an embedded back end of its own: the local-first layer and the chat over it.
struct ChatDesk
{
    // Declared first and so destroyed last: the directory with cloud.sqlite is removed after this
    // desk's own pointers to the store and the bootstrap are gone.
    QTemporaryDir folder;
    // The bootstrap gets this same object, so setOnline() changes the network under a running
    // desk.
    std::shared_ptr<platform::FakeConnectivity> network = std::make_shared<platform::FakeConnectivity>();
    std::shared_ptr<platform::EmbeddedDocumentStore> cloud;
    std::unique_ptr<hybrid::HybridOfflineBootstrap> bootstrap;
    std::shared_ptr<chat::HybridChatRepository> chat;

    // The order matters: the network state is set before the bootstrap starts, and the chat
    // repository is built last because it takes the database, connectivity and queue that the
    // bootstrap has made.
    explicit ChatDesk(bool online)
    {
        cloud = std::make_shared<platform::EmbeddedDocumentStore>(
            *platform::EmbeddedBackend::open(folder.filePath(QStringLiteral("cloud.sqlite"))));
        cloud->setPollInterval(5);
        setOnline(online);
        hybrid::HybridPlatformServices services;
        services.connectivity = network;
        services.preferences = std::make_shared<platform::MemoryPreferences>();
        services.cloud = cloud;
        auto db = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseMemory>());
        // The lambda is no coroutine itself. It passes a copy of the pointer to deskOpen(), so the
        // task does not depend on the lambda's captures staying alive.
        services.openLocalDb = [db]() { return deskOpen(db); };
        bootstrap = std::make_unique<hybrid::HybridOfflineBootstrap>(services);
        QCoro::waitFor(bootstrap->ensureInitialized());
        // The bootstrap's view of the network may follow the fake with a delay, so up to five
        // seconds are given for the two to agree before the chat is built on it.
        deskWait([&] { return bootstrap->connectivity()->isOnline() == online; }, 5000);
        chat::HybridChatRepository::Collaborators c;
        c.cloud = std::make_shared<chat::ChatRepositoryImpl>(cloud, QStringLiteral("s1"));
        // Database, connectivity and queue are the bootstrap's own, so a message queued by
        // sendMessage() is one that the bootstrap's sync manager can upload and that
        // syncQueue()->pending() shows.
        c.localDb = bootstrap->localDb();
        c.connectivity = bootstrap->connectivity();
        c.queue = bootstrap->syncQueue();
        chat = std::make_shared<chat::HybridChatRepository>(std::move(c));
    }
    // A destructor's body runs before the members are destroyed, so the sync manager is wound down
    // while the network, the cloud store and the bootstrap still exist.
    ~ChatDesk() { QCoro::waitFor(bootstrap->syncManager()->dispose()); }

    // It touches just the network, which its member initializer has already made, so the
    // constructor can call it before the bootstrap exists. It does not wait for the bootstrap to
    // notice; a caller that needs that must wait itself.
    void setOnline(bool online)
    {
        network->setResults({online ? platform::ConnectivityResult::Wifi : platform::ConnectivityResult::None});
        QCoreApplication::processEvents();
    }

    // Writes straight to the cloud store, past the chat repository and its queue. A count that is
    // no multiple of 500 ends in a shorter batch: 1,200 messages go as 500, 500 and 200.
    void seedRoom(int messages)
    {
        QCoro::waitFor(cloud->set(QStringLiteral("chatRooms/r1"),
                                  Json {{"participantIds", {"alice", "bob"}}, {"type", "direct"}}));
        // Message i is stamped i minutes after this, so the last of 5,000 lies 4,999 minutes,
        // about three and a half days, later. The offset i * 60000 is computed as an int, which
        // holds up to message 35,791.
        const qint64 start = QDateTime(QDate(2026, 1, 1), QTime(8, 0)).toMSecsSinceEpoch();
        for (int first = 0; first < messages; first += 500) {
            platform::WriteBatch batch;
            for (int i = first; i < std::min(messages, first + 500); ++i) {
                // Five padded digits (m00042) keep the text order of the ids equal to the order of
                // sending, up to 99,999.
                batch.set(QStringLiteral("chatRooms/r1/messages/m%1").arg(i, 5, 10, QLatin1Char('0')),
                          Json {{"roomId", "r1"},
                                {"senderId", i % 2 ? "alice" : "bob"},
                                {"text", QStringLiteral("Message %1 about tomorrow's class").arg(i).toStdString()},
                                {"timestamp", platform::cloud::timestampValue(Timestamp::fromMillis(start + i * 60000))},
                                {"isRead", true}});
            }
            QCoro::waitFor(cloud->commit(std::move(batch)));
        }
    }
};

// The room is seeded once, before the loop, and the runs share one desk and repository. What
// differs per run is the provider container and the screen.
void BM_OpenRoomOf5000ToFirstBubbles(benchmark::State &state)
{
    ChatDesk desk(true);
    desk.seedRoom(kRoomMessages);
    std::vector<double> opens;
    for (auto _ : state) {
        // The screen finds the desk's repository through the overridden provider, and an auth
        // notifier built on null collaborators. The container is made before the stopwatch starts,
        // so the median leaves it out.
        providers::ProviderContainer container(std::vector<providers::Override> {
            chat::chatRepositoryProvider.overrideWithValue(std::shared_ptr<chat::ChatRepository>(desk.chat)),
            auth::authProvider.overrideWith([](providers::Ref &) {
                return std::make_unique<auth::AuthNotifier>(nullptr, nullptr, nullptr, auth::AuthEnvironment {});
            })});
        QElapsedTimer timer;
        timer.start();
        auto screen = std::make_unique<chat::ChatRoomScreen>(container, QStringLiteral("r1"));
        screen->resize(900, 700);
        screen->show();
        // The model must hold the whole room, not just a first part of it, before the wait ends.
        const bool shown = deskWait([&] { return screen->model()->rowCount() == kRoomMessages; }, 60000);
        // The first bubbles are on screen once the view has laid itself out and painted.
        screen->repaint();
        opens.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!shown) {
            state.SkipWithError("the room did not open");
            return;
        }
        // Closing the screen is kept out of the measured time. The container outlives the screen,
        // as it was declared before it and goes at the end of the loop body.
        state.PauseTiming();
        screen.reset();
        // The condition cannot become true, so this is a pause of 50 ms before the next opening.
        deskWait([] { return false; }, 50);
        state.ResumeTiming();
    }
    state.counters["median_ms"] = deskMedian(opens);
}
BENCHMARK(BM_OpenRoomOf5000ToFirstBubbles)->Unit(benchmark::kMillisecond)->Iterations(7);

// The part of opening that is the back end's: the room's live query to its first list.
void BM_RoomOf5000FirstList(benchmark::State &state)
{
    ChatDesk desk(true);
    desk.seedRoom(kRoomMessages);
    std::vector<double> lists;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // The callback holds its own reference, so a list delivered late still writes to live
        // memory. 0 means nothing yet, -1 an error, and another number the size of the list; an
        // empty list would look like no list.
        auto got = std::make_shared<int>(0);
        auto subscription = desk.chat->watchMessages(QStringLiteral("r1")).listen(
            [got](const Result<chat::ChatMessages> &messages) { *got = messages ? int(messages->size()) : -1; });
        // The wait ends at the first non-zero value, so the check below asks that the very first
        // list holds the whole room. An error (-1) ends the wait at once and fails that same
        // check.
        const bool listed = deskWait([&] { return *got != 0; }, 60000);
        lists.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!listed || *got != kRoomMessages) {
            state.SkipWithError("the room was not listed");
            return;
        }
        state.PauseTiming();
        subscription.cancel();
        deskWait([] { return false; }, 50);
        state.ResumeTiming();
    }
    state.counters["median_ms"] = deskMedian(lists);
}
BENCHMARK(BM_RoomOf5000FirstList)->Unit(benchmark::kMillisecond)->Iterations(7);

void BM_Send100OfflineThenUpload(benchmark::State &state)
{
    std::vector<double> sends, uploads;
    for (auto _ : state) {
        state.PauseTiming();
        // A new desk per run starts with an empty queue and an empty cloud. It is held by pointer
        // so that its destructor, which waits for the sync manager, can run while the timing is
        // paused.
        auto desk = std::make_unique<ChatDesk>(false);
        // The cloud store is not given the fake network, so the room can be written there while
        // the desk is offline.
        QCoro::waitFor(desk->cloud->set(QStringLiteral("chatRooms/r1"),
                                        Json {{"participantIds", {"alice", "bob"}}, {"type", "direct"}}));
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        // A send is awaited before the next begins, so the time is that of 100 sends in a row,
        // without overlap.
        for (int i = 0; i < kOfflineMessages; ++i) {
            chat::ChatMessage message;
            message.roomId = QStringLiteral("r1");
            message.senderId = QStringLiteral("alice");
            message.text = QStringLiteral("Offline note %1").arg(i);
            if (!QCoro::waitFor(desk->chat->sendMessage(message))) {
                state.SkipWithError("a send failed");
                return;
            }
        }
        sends.push_back(double(timer.nsecsElapsed()) / 1e6);
        // The upload's time starts here and covers going online, the explicit sync and the wait
        // for the queue to empty.
        timer.restart();
        desk->setOnline(true);
        QCoro::waitFor(desk->bootstrap->syncManager()->syncAll(true));
        // An empty answer does not prove arrival, because pending() leaves out items that wait for
        // a later retry. The count of the cloud's messages below decides.
        const bool done = deskWait(
            [&] { return QCoro::waitFor(desk->bootstrap->syncQueue()->pending()).empty(); }, 120000);
        uploads.push_back(double(timer.nsecsElapsed()) / 1e6);
        state.PauseTiming();
        const auto uploaded = QCoro::waitFor(desk->cloud->count(platform::Query(QStringLiteral("chatRooms/r1/messages"))));
        if (!done || uploaded.value_or(0) != kOfflineMessages) {
            state.SkipWithError("the messages were not uploaded");
            return;
        }
        desk.reset();
        state.ResumeTiming();
    }
    state.counters["send100_median_ms"] = deskMedian(sends);
    state.counters["upload_median_ms"] = deskMedian(uploads);
}
BENCHMARK(BM_Send100OfflineThenUpload)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Deliver1000Mails(benchmark::State &state)
{
    // One server double serves all the runs while the desk is new in each, so its message list
    // grows and has to be read as a difference.
    tools::SmtpDouble smtp;
    if (!smtp.start()) {
        state.SkipWithError("no SMTP double");
        return;
    }
    // Both variables are set before the first delivery and stay set in the process after this
    // benchmark ends.
    qputenv("VELTRA_SECRET_EMAIL_API_KEY", "bench-pass");
    qputenv("VELTRA_SECRET_EMAIL_API_KEY_HOST", "127.0.0.1");
    std::vector<double> runs;
    for (auto _ : state) {
        state.PauseTiming();
        ChatDesk desk(true);
        // The port is known once start() has succeeded, which is why the configuration is written
        // here and not fixed in advance. The school's id must be the one given to deliverDue().
        QCoro::waitFor(desk.cloud->set(
            QStringLiteral("communication_config/s1"),
            Json {{"email", {{"provider", "smtp"}, {"smtpHost", "127.0.0.1"}, {"smtpPort", smtp.port()},
                             {"smtpUser", "office@school.in"}, {"useTls", false}, {"fromEmail", "office@school.in"}}}}));
        for (int first = 0; first < kMails; first += 500) {
            platform::WriteBatch batch;
            for (int i = first; i < std::min(kMails, first + 500); ++i) {
                batch.set(QStringLiteral("mail/m%1").arg(i, 4, 10, QLatin1Char('0')),
                          Json {{"to", Json::array({"feedback@veltra.test"})},
                                {"schoolId", "s1"},
                                {"message", {{"subject", "[Medium] Veltra Feedback"}, {"text", "A report."},
                                             {"html", "<p>A report.</p>"}}},
                                {"delivery", communication::MailOutbox::pendingDelivery()}});
            }
            QCoro::waitFor(desk.cloud->commit(std::move(batch)));
        }
        communication::MailOutboxDeps deps;
        deps.documents = desk.cloud;
        deps.channel.config = std::make_shared<communication::CommunicationConfigRepository>(desk.cloud);
        deps.channel.smtp = std::make_shared<communication::SmtpMailer>(std::chrono::seconds(10));
        // The same address as in the seeded mails; change the two together.
        deps.allowedRecipients = {QStringLiteral("feedback@veltra.test")};
        communication::MailOutbox outbox(deps);
        // In the third run this is 2,000, and a full delivery takes the list to 3,000.
        const int before = int(smtp.messages().size());
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        int delivered = 0;
        // A run may deliver a part of the queue, so runs are repeated until one reports 0 and
        // their counts are added up. That last, empty run belongs to the measured time.
        while (true) {
            const auto run = QCoro::waitFor(outbox.deliverDue(QStringLiteral("s1")));
            if (!run) {
                state.SkipWithError(run.error().message().toStdString().c_str());
                return;
            }
            if (*run == 0) {
                break;
            }
            delivered += *run;
        }
        runs.push_back(double(timer.nsecsElapsed()) / 1e6);
        state.PauseTiming();
        // Two independent counts must agree: what the outbox says it delivered and what the server
        // received. Either alone could hide a lost or doubled mail.
        if (delivered != kMails || int(smtp.messages().size()) - before != kMails) {
            state.SkipWithError("not every mail was delivered");
            return;
        }
        state.ResumeTiming();
    }
    state.counters["median_ms"] = deskMedian(runs);
    // The median run spread over its mails: 2,500 ms for 1,000 mails gives 2.5 ms.
    state.counters["per_mail_ms"] = deskMedian(runs) / kMails;
}
BENCHMARK(BM_Deliver1000Mails)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    // The environment must be ready before runBenchmarks() creates the application, as Qt picks
    // its platform plugin then; `offscreen` lets the screens be shown without a display. The fixed
    // zone gives the seeded local times the same meaning on different machines.
    qputenv("TZ", "Asia/Kolkata");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Lives until main returns, so the home directory outlasts the benchmarks that may use it.
    QTemporaryDir home;
    qputenv("VELTRA_HOME", home.path().toUtf8());
    return veltra::benchsupport::runBenchmarks<QApplication>(argc, argv);
}
