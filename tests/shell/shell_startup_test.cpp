/*
 * Runs the start-up sequence with a hand-built environment in three tests, and the whole program
 * on a plug-in registry in the last. In the first three the environment's functions stand in for
 * the back end, the preferences and the local store, and each step gets a limit of 100 ms, so a
 * delay of 400 ms forces a time-out. What happened is judged mainly by the boot log: its lines are
 * gathered through a sink and compared by text and order. The sink must therefore be in place
 * before the sequence starts.
 */
#include "support/counting_master_data.h"
#include "core/presentation/dialog_fit.h"
#include "core/router/app_router.h"
#include "core/router/boot_log.h"
#include "core/services/communication/fcm_service_provider.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/theme/app_theme.h"
#include "core/theme/appearance_controller.h"
#include "startup/app_runtime.h"
#include "startup/desktop_workspace_hook.h"
#include "startup/startup_sequence.h"
#include "startup/veltra_school_erp_app.h"
#include "support/test_env.h"
#include "veltra/platform/embedded_identity.h"
#include "veltra/platform/identity_admin.h"
#include "veltra/platform/plugin_registry.h"
#include "veltra/platform/plugins.h"
#include "veltra/platform/preferences.h"
#include "veltra/platform/service_faults.h"
#include "veltra/platform/telemetry.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <QDir>
#include <QMainWindow>

namespace veltra::test {

namespace {

// Collects the start-up lines without their time stamps.
struct BootLines
{
    BootLines()
    {
        // A log line is cut behind its first "] ", so "[stamp] main() ENTER" is kept as "main()
        // ENTER". The sink holds a pointer to this object, which therefore has to stay where it is
        // while lines arrive.
        router::setBootLogSink([this](const QString &line) { lines << line.mid(line.indexOf(QLatin1String("] ")) + 2); });
    }
    // The sink outlives the test unless it is replaced, and would then write into a destroyed
    // list.
    ~BootLines() { router::setBootLogSink({}); }
    // Matches by prefix, so a line with a varying tail, such as an error text, can still be found.
    // The first match wins. A missing line gives -1, which is smaller than any real index, so an
    // order check means something only once the earlier line is known to exist.
    int indexOf(const QString &text) const
    {
        for (int i = 0; i < lines.size(); ++i) {
            if (lines.at(i).startsWith(text)) {
                return i;
            }
        }
        return -1;
    }
    bool has(const char *text) const { return indexOf(QString::fromUtf8(text)) >= 0; }
    QStringList lines;
};

// A back end whose initialisation waits behind the unreachable fault for longer than the limit.
QCoro::Task<platform::PlatformResult<void>> startupUnreachableBackend(std::shared_ptr<platform::ServiceFaults> faults)
{
    // The wait of 400 ms takes place inside this check. The sequence has given up after 100 ms by
    // then, so the log shows a time-out and not the error returned below.
    const auto fault = co_await faults->check();
    if (fault) {
        co_return std::unexpected(*fault);
    }
    co_return platform::PlatformResult<void>();
}

// The store is taken by value, so the coroutine keeps it alive across the sleep. With a delay of 0
// there is no suspension at all and the task is finished when the call returns.
QCoro::Task<std::shared_ptr<platform::Preferences>> startupPreferences(std::shared_ptr<platform::Preferences> p,
                                                                       int delayMs)
{
    if (delayMs > 0) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(delayMs));
    }
    co_return p;
}

QCoro::Task<> startupCountLocalFirst(int *calls, int delayMs)
{
    // Counted before the sleep, so an attempt that later times out still counts as a call. The
    // pointer is not used after the suspension, when the caller's counter may be gone.
    ++*calls;
    if (delayMs > 0) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(delayMs));
    }
}

// Fills in what the tests have in common. The back end functions, the push registration and the
// identity service are left to each test. Both delays default to 0, well inside the limits.
startup::StartupEnvironment startupEnvironment(std::shared_ptr<platform::Preferences> preferences, int *localFirst,
                                               int preferencesDelayMs = 0, int localFirstDelayMs = 0)
{
    startup::StartupEnvironment env;
    env.limits = {100, 100, 100, 100, 100, 100};
    env.attestation = std::make_shared<platform::JsonLinesAppAttestation>();
    env.analytics = std::make_shared<platform::JsonLinesAnalytics>();
    // This lambda is not a coroutine itself: it passes its captures on as arguments, which the
    // coroutine copies into its own frame. A suspended task therefore does not depend on the
    // lambda still existing.
    env.openPreferences = [preferences, preferencesDelayMs] {
        return startupPreferences(preferences, preferencesDelayMs);
    };
    env.ensureLocalFirst = [localFirst, localFirstDelayMs] {
        return startupCountLocalFirst(localFirst, localFirstDelayMs);
    };
    return env;
}

} // namespace

TEST(StartupTest, AnUnreachableBackEndTimesOutAndStartUpGoesOnInOrder)
{
    // The argument is in milliseconds and the fraction is printed with six digits. The time-out
    // lines use the same form: the limit of 100 ms appears as 0:00:00.100000.
    EXPECT_EQ(router::durationText(5000), QStringLiteral("0:00:05.000000"));
    EXPECT_EQ(router::durationText(3000), QStringLiteral("0:00:03.000000"));

    BootLines boot;
    auto faults = std::make_shared<platform::ServiceFaults>();
    // Four times the 100 ms limit, so the time-out is certain to come first.
    faults->setUnreachable(true, std::chrono::milliseconds(400));
    int localFirst = 0;
    auto env = startupEnvironment(std::make_shared<platform::MemoryPreferences>(), &localFirst);
    int apps = 0;
    env.initializeBackend = [faults] { return startupUnreachableBackend(faults); };
    env.backendAppCount = [&apps] { return apps; };
    bool pushRegistered = false;
    env.registerBackgroundPush = [&pushRegistered] { pushRegistered = true; };

    // Spins an event loop until the sequence is finished, which the sleeps and limits need to
    // fire. The locals captured by reference above stay alive for all that time.
    const auto outcome = QCoro::waitFor(startup::runStartupSequence(env));
    EXPECT_FALSE(outcome.backendReady);
    EXPECT_EQ(localFirst, 1) << "the local-first layer comes up without the back end";
    EXPECT_FALSE(pushRegistered);
    // The complete log, compared as a whole: an extra, missing or swapped line fails. After the
    // time-out the sequence goes straight on to the crash reporting, preferences and local store
    // lines.
    const QStringList expectedOrder = {
        QStringLiteral("main() ENTER"),
        QStringLiteral("WidgetsFlutterBinding.ensureInitialized DONE"),
        QStringLiteral("runtime error logging installed"),
        QStringLiteral("BEFORE await Firebase.initializeApp"),
        QStringLiteral("Firebase.initializeApp TIMED OUT after 0:00:00.100000"),
        QStringLiteral("Crashlytics install path done supports=true"),
        QStringLiteral("BEFORE await SharedPreferences.getInstance"),
        QStringLiteral("AFTER await SharedPreferences.getInstance"),
        QStringLiteral("BEFORE await HybridOfflineBootstrap.ensureInitialized"),
        QStringLiteral("AFTER await HybridOfflineBootstrap.ensureInitialized ok"),
    };
    EXPECT_EQ(boot.lines, expectedOrder) << boot.lines.join(QLatin1Char('\n')).toStdString();
    // These three steps depend on a ready back end. The comparison above excludes them already,
    // but here a failure names the step that ran.
    EXPECT_FALSE(boot.has("BEFORE await FirebaseAppCheck.activate"));
    EXPECT_FALSE(boot.has("BEFORE await Analytics.setAnalyticsCollectionEnabled"));
    EXPECT_FALSE(boot.has("BEFORE FirebaseMessaging.onBackgroundMessage register"));
}

// The back end answers at once, while the preferences and the local store each take 400 ms against
// a limit of 100 ms. Neither delay may stop the sequence or make the back end count as not ready.
TEST(StartupTest, SlowPreferencesAndSlowLocalStoreAreLoggedAndSkipped)
{
    BootLines boot;
    int localFirst = 0;
    auto env = startupEnvironment(std::make_shared<platform::MemoryPreferences>(), &localFirst, 400, 400);
    // A coroutine lambda without captures, so nothing is lost if the lambda object goes away
    // before the task does.
    env.initializeBackend = []() -> QCoro::Task<platform::PlatformResult<void>> {
        co_return platform::PlatformResult<void>();
    };
    env.backendAppCount = [] { return 1; };
    const auto outcome = QCoro::waitFor(startup::runStartupSequence(env));
    EXPECT_TRUE(outcome.backendReady);
    // The store that turns up after the limit is not taken over, so the outcome holds none.
    EXPECT_FALSE(outcome.preferences);
    EXPECT_TRUE(boot.has("AFTER await Firebase.initializeApp ok apps=1"));
    EXPECT_TRUE(boot.has("AFTER await FirebaseAppCheck.activate ok"));
    EXPECT_TRUE(boot.has("AFTER await Analytics.setAnalyticsCollectionEnabled"));
    // Ends before the reason, which the prefix match leaves open.
    EXPECT_TRUE(boot.has("Remember-me / auth session check skipped: "));
    EXPECT_TRUE(boot.has("HybridOfflineBootstrap TIMED OUT after 0:00:00.100000 (continuing to runApp)"));
    // Giving up on the preferences comes first, and only then is the local store tried. The has()
    // check on the skipped line above rules out a -1 on the left side.
    EXPECT_LT(boot.indexOf(QStringLiteral("Remember-me / auth session check skipped: ")),
              boot.indexOf(QStringLiteral("BEFORE await HybridOfflineBootstrap.ensureInitialized")));
}

TEST(StartupTest, RememberMeOffSignsOutTheIdentityUserStillSignedIn)
{
    // The service below signs in with the account made here, so it has to exist before the first
    // pass. Both sides use the cheapest hashing, which keeps the repeated sign-ins quick.
    platform::IdentityAdmin admin({}, platform::PasswordHashing::cheapest());
    ASSERT_TRUE(admin.createAccount(QStringLiteral("kept@school.in"), QStringLiteral("secret-pass")).has_value());
    platform::EmbeddedIdentityOptions options;
    options.hashing = platform::PasswordHashing::cheapest();
    options.persistSession = false;
    auto identity = std::make_shared<platform::EmbeddedIdentityService>(options);

    // One identity service is used for both passes, and each pass signs in again, so the user is
    // present before the sequence runs whatever the pass before it did.
    for (const bool remember : {true, false}) {
        ASSERT_TRUE(QCoro::waitFor(identity->signInWithEmailAndPassword(QStringLiteral("kept@school.in"),
                                                                        QStringLiteral("secret-pass")))
                        .has_value());
        auto preferences = std::make_shared<platform::MemoryPreferences>();
        preferences->setBool(QStringLiteral("remember_me"), remember);
        int localFirst = 0;
        auto env = startupEnvironment(preferences, &localFirst);
        env.initializeBackend = []() -> QCoro::Task<platform::PlatformResult<void>> {
            co_return platform::PlatformResult<void>();
        };
        env.backendAppCount = [] { return 1; };
        env.identity = identity;
        // Made anew in each pass, so a sign-out line can only come from this run. The old object
        // clears the sink at the end of its pass, before the next one installs its own.
        BootLines boot;
        QCoro::waitFor(startup::runStartupSequence(env));
        // With true the user stays and no sign-out is logged; with false the user is gone and the
        // line is there. The two checks together tie the log line to the real effect.
        EXPECT_EQ(identity->currentUser().has_value(), remember) << "remember_me=" << remember;
        EXPECT_EQ(boot.has("AFTER await FirebaseAuth.signOut"), !remember);
    }
}

namespace {
// Counts its calls and finishes at once. The co_return is what makes the function a coroutine, so
// it needs no task object to return.
class RecordingDesktopBootstrap : public startup::DesktopWorkspaceBootstrap
{
public:
    QCoro::Task<> ensureInitialized() override
    {
        ++calls;
        co_return;
    }
    int calls = 0;
};
} // namespace

TEST(StartupTest, TheProgramBringsUpTheLocalFirstLayerAndOpensTheSignInScreen)
{
    // The plug-ins go in first, because the stored theme below, the runtime and the start-up
    // environment all take their services from this registry. Declared before the window, it is
    // also destroyed after the window and its children.
    platform::PluginRegistry registry;
    platform::CloudCorePlugin::registerWithRegistrar(registry.registrarForPlugin(QStringLiteral("CloudCorePlugin")));
    platform::CloudDocumentsPlugin::registerWithRegistrar(
        registry.registrarForPlugin(QStringLiteral("CloudDocumentsPlugin")));
    platform::ConnectivityPlugin::registerWithRegistrar(registry.registrarForPlugin(QStringLiteral("ConnectivityPlugin")));
    platform::PreferencesPlugin::registerWithRegistrar(registry.registrarForPlugin(QStringLiteral("PreferencesPlugin")));
    platform::IdentityPlugin::registerWithRegistrar(registry.registrarForPlugin(QStringLiteral("IdentityPlugin")));
    platform::PushMessagingPlugin::registerWithRegistrar(
        registry.registrarForPlugin(QStringLiteral("PushMessagingPlugin")));
    // The appearance chosen in an earlier run.
    registry.service<platform::Preferences>()->setString(QStringLiteral("appearance_theme_mode"), QStringLiteral("light"));
    // Both replacements are set through global hooks and must be in place before start(). The test
    // keeps its own pointers to read the counters later.
    auto desktop = std::make_shared<RecordingDesktopBootstrap>();
    startup::setDesktopWorkspaceBootstrap(desktop);
    auto masterData = std::make_shared<CountingMasterData>();
    master_data::MasterDataService::setInstance(masterData);

    BootLines boot;
    QMainWindow window;
    auto *view = new QWidget(&window);
    window.setCentralWidget(view);
    auto *runtime = new startup::AppRuntime(registry, view, &window);
    // Every dialog the program opens fits the screen, a hand-built one too.
    EXPECT_TRUE(presentation::DialogFit::isInstalled());
    runtime->start(startup::StartupEnvironment::fromRegistry(registry));
    window.resize(1280, 800);
    window.show();
    // start() returns before the sequence is done, so the test runs the event loop until the
    // runtime reports it. If that takes over 15 seconds, the log lines show how far it came.
    ASSERT_TRUE(waitUntil([&] { return runtime->started(); }, 15000)) << boot.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(hybrid::HybridOfflineBootstrap::instance().isInitialized());
    EXPECT_TRUE(boot.has("AFTER await HybridOfflineBootstrap.ensureInitialized ok"));
    EXPECT_LT(boot.indexOf(QStringLiteral("AFTER await HybridOfflineBootstrap.ensureInitialized ok")),
              boot.indexOf(QStringLiteral("BEFORE runApp")));
    // The root and its router are asked for only now, after started() has become true.
    auto &router = runtime->root()->appRouter().router();
    // Nobody is signed in during this test, so the router has to settle on the sign-in route. It
    // may get there after start-up, hence the wait.
    EXPECT_TRUE(waitUntil([&] { return router.location() == QStringLiteral("/login"); }, 10000));
    // The desktop hook runs after the first frame and not as part of the sequence, so its call is
    // waited for.
    EXPECT_TRUE(waitUntil([&] { return desktop->calls == 1; }));
    EXPECT_TRUE(boot.has("post-frame: AFTER DesktopBootstrap.ensureInitialized ok"));
    // The stored theme is the one in force; push messaging is set up and its background handler registered.
    EXPECT_EQ(runtime->container()->read(theme::themeModeProvider), theme::ThemeMode::light);
    EXPECT_FALSE(theme::AppTheme::current().isDark());
    EXPECT_TRUE(boot.has("AFTER FirebaseMessaging.onBackgroundMessage register"));
    EXPECT_NE(runtime->container()->read(communication::fcmServiceProvider), nullptr);
    // The address master data is loaded once, after the first frame.
    EXPECT_TRUE(waitUntil([&] { return masterData->loads == 1; }));
    // The hooks are global: left set, they would carry this test's objects into later tests of the
    // same process.
    master_data::MasterDataService::setInstance(nullptr);
    startup::setDesktopWorkspaceBootstrap(nullptr);
}

} // namespace veltra::test
