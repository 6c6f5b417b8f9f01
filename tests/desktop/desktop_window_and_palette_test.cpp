/*
 * Exercises the desktop shell over fake or in-memory platform services: window geometry and
 * closing, tray, status bar, lifecycle, secondary windows, command palette and shortcuts. The
 * fixtures build on each other, from sandboxed storage to a window manager over a real QMainWindow
 * to a tray that uses both. Preferences seeded before an initialize or registerDefaults call shape
 * what that call loads, so the order of setup matters. Coroutines are driven to their end with
 * waitFor, while work set off by a signal or a delay is polled with waitUntil.
 */
#include "core/desktop/safe_file_io.h"
#include "core/desktop/workspace/desktop_background_tasks.h"
#include "core/desktop/workspace/desktop_backup_service.h"
#include "core/desktop/workspace/desktop_command_palette.h"
#include "core/desktop/workspace/desktop_notification_center.h"
#include "core/desktop/workspace/desktop_preferences.h"
#include "core/desktop/workspace/desktop_window_manager.h"
#include "core/desktop/workspace/platform_capability_detector.h"
#include "desktop_test_support.h"
#include "support/test_env.h"
#include "veltra/platform/app_lifecycle.h"
#include "veltra/platform/desktop_notifications.h"
#include "veltra/platform/system_tray.h"
#include "veltra/platform/window_manager.h"

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QMainWindow>

#include <stdexcept>

using namespace veltra::desktop;
using veltra::Json;
using veltra::platform::AppLifecycleState;
using veltra::platform::FakeSystemTray;

namespace {

// Members are destroyed in reverse order, so the fixture drops its manager and native wrapper
// before the QMainWindow whose raw pointer the wrapper was given.
struct WindowFixture : veltra::desktop::test::DesktopStorageFixture
{
    std::unique_ptr<QMainWindow> main = std::make_unique<QMainWindow>();
    std::shared_ptr<veltra::platform::WindowManager> native = std::make_shared<veltra::platform::WindowManager>();
    std::shared_ptr<DesktopWindowManager> window;
    int exits = 0;

    // Stops short of initialize so that a test can first store the geometry to be loaded.
    WindowFixture()
    {
        native->setMainWindow(main.get());
        auto store = prefs;
        window = std::make_shared<DesktopWindowManager>(PlatformCapabilityDetector::detect(), [store] { return store; },
                                                        native);
        // Counts instead of quitting, so exits tells how many closes went through. The handler
        // captures this, so the fixture has to stay where it was built.
        window->setExitHandler([this]() -> QCoro::Task<> {
            ++exits;
            co_return;
        });
    }
    void storeDouble(const char *key, double value)
    {
        prefs->setDouble(QStringLiteral("desktop.window.") + QLatin1String(key), value);
    }
    // A missing value reads as -1, which no test expects, so a value that was not stored fails the
    // comparison.
    double storedDouble(const char *key)
    {
        return prefs->getDouble(QStringLiteral("desktop.window.") + QLatin1String(key)).value_or(-1);
    }
};

TEST(DesktopWindowManager, OpensAtASaneSize)
{
    // Each dimension is judged alone, and one out of range falls back to its default instead of
    // being clamped. Width 1199 is below 1200 and opens as 1400 while its height of 800 is kept;
    // height 10001 is too large and opens as 900 while the width of 10000 is still accepted.
    const struct
    {
        double width, height;
        int openWidth, openHeight;
    } cases[] = {{1199, 800, 1400, 800}, {10000, 10001, 10000, 900}, {1500, 699, 1500, 900}};
    for (const auto &c : cases) {
        // A fresh fixture for each case keeps stored sizes from leaking into the next one.
        WindowFixture f;
        f.storeDouble("width", c.width);
        f.storeDouble("height", c.height);
        QCoro::waitFor(f.window->initialize());
        ASSERT_TRUE(f.window->isReady());
        EXPECT_EQ(f.main->size(), QSize(c.openWidth, c.openHeight)) << c.width << "x" << c.height;
        EXPECT_EQ(f.main->windowTitle(), QStringLiteral("Veltra School ERP"));
        EXPECT_EQ(f.main->minimumSize(), QSize(1200, 700));
    }
    // Without a window to manage it is not ready and closing does not consult the handler.
    veltra::desktop::test::DesktopStorageFixture g;
    // Here the preferences callback is null and the native wrapper has no main window, so the
    // state keeps its default width of 1400 and a close request is simply granted.
    DesktopWindowManager lonely(PlatformCapabilityDetector::detect(), nullptr,
                                std::make_shared<veltra::platform::WindowManager>());
    QCoro::waitFor(lonely.initialize());
    EXPECT_FALSE(lonely.isReady());
    EXPECT_EQ(lonely.state().width, 1400);
    EXPECT_TRUE(QCoro::waitFor(lonely.handleCloseRequest()));
}

TEST(DesktopWindowManager, StoresClampedGeometryWithItsSnapEdge)
{
    // At x 40 a width of 1000 snaps left and 1100 does not snap; at x 100 the width of 1000
    // already counts as right. Maximized wins over geometry: the last row repeats the first one's
    // numbers and has no edge.
    const struct
    {
        double width, x;
        bool maximized;
        std::optional<QString> edge;
    } edges[] = {{1000, 40, false, QStringLiteral("left")}, {1000, 100, false, QStringLiteral("right")},
                 {1100, 40, false, std::nullopt},           {864, 0, false, QStringLiteral("left")},
                 {1056, 500, false, QStringLiteral("right")}, {1000, 40, true, std::nullopt}};
    for (const auto &e : edges) {
        EXPECT_EQ(DesktopWindowState::snapEdgeFor(e.width, e.x, e.maximized, false), e.edge) << e.width << " " << e.x;
    }

    WindowFixture f;
    QCoro::waitFor(f.window->initialize());
    // Initializing set a minimum of 1200 by 700; without lifting it Qt would not let the window
    // shrink to the 1000 needed here.
    f.main->setMinimumSize(0, 0);
    f.main->resize(1000, 800);
    f.main->move(-25000, 30);
    QCoro::waitFor(f.window->persistCurrentGeometry());
    EXPECT_EQ(f.storedDouble("x"), -20000);
    // Widths below the minimum are stored clamped.
    EXPECT_EQ(f.storedDouble("width"), 1200);
    // Left fits the real width of 1000. In the table above even 1100 has no edge, so the edge has
    // to be read together with the unclamped width, not with the 1200 that is stored.
    EXPECT_EQ(f.prefs->getString(QStringLiteral("desktop.window.snapEdge")), QStringLiteral("left"));

    // Resizes and moves are coalesced: the last geometry is the one stored.
    f.main->resize(1300, 750);
    f.main->resize(1350, 760);
    // The save follows the resize with a delay, hence the poll. The height is checked without
    // another wait, so it has to be there as soon as the width is.
    ASSERT_TRUE(veltra::test::waitUntil([&] { return f.storedDouble("width") == 1350; }));
    EXPECT_EQ(f.storedDouble("height"), 760);

    // Saving clamps to the nearest limit, unlike opening, which falls back to the default: the
    // width of 20000 is stored as 10000 and the ratio of 9 as 4.
    DesktopWindowState big = f.window->state();
    big.devicePixelRatio = 9;
    big.width = 20000;
    QCoro::waitFor(f.window->saveState(big));
    EXPECT_EQ(f.storedDouble("devicePixelRatio"), 4.0);
    EXPECT_EQ(f.storedDouble("width"), 10000);
}

TEST(DesktopWindowManager, TheCloseHandlerDecidesBothWays)
{
    WindowFixture f;
    f.main->show();
    QCoro::waitFor(f.window->initialize());
    int asked = 0;
    bool answer = false;
    f.window->setCloseInterceptor([&]() -> QCoro::Task<bool> {
        ++asked;
        co_return answer;
    });
    // Resized right before the close request, so the width of 1234 has to reach the store even
    // though this close is refused.
    f.main->resize(1234, 777);
    f.native->requestClose();
    ASSERT_TRUE(veltra::test::waitUntil([&] { return asked == 1; }));
    // A refusal leaves nothing to poll for, so an unwanted hide or exit gets 50 ms to show itself.
    QCoro::waitFor(QCoro::sleepFor(std::chrono::milliseconds(50)));
    EXPECT_TRUE(f.main->isVisible());
    EXPECT_EQ(f.exits, 0);
    EXPECT_EQ(f.storedDouble("width"), 1234);

    // The interceptor is asked again for each request; the earlier refusal is not remembered. This
    // time the window hides, the exit handler runs once and the manager is no longer ready.
    answer = true;
    f.native->requestClose();
    ASSERT_TRUE(veltra::test::waitUntil([&] { return !f.main->isVisible(); }));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(f.exits, 1);
    EXPECT_FALSE(f.window->isReady());

    // A failing handler lets the window close.
    WindowFixture g;
    g.main->show();
    QCoro::waitFor(g.window->initialize());
    // The co_return after the throw is unreachable but makes the lambda a coroutine, so the
    // exception surfaces when the task is awaited and not when the lambda is called.
    g.window->setCloseInterceptor([]() -> QCoro::Task<bool> {
        throw std::runtime_error("broken");
        co_return false;
    });
    // The exception counts as consent: the request returns true and the exit handler still runs.
    EXPECT_TRUE(QCoro::waitFor(g.window->handleCloseRequest()));
    EXPECT_EQ(g.exits, 1);
}

// Storage is initialized before the preferences built on it, and both come before the window and
// the tray. The fake backend is kept as a member so that tests can click menu items and read back
// the menu.
struct TrayFixture : WindowFixture
{
    std::shared_ptr<FakeSystemTray> fake = std::make_shared<FakeSystemTray>();
    std::shared_ptr<DesktopPreferences> preferences;
    std::shared_ptr<DesktopSystemTray> tray;
    QStringList actions;

    TrayFixture()
    {
        QCoro::waitFor(storage->initialize());
        auto store = prefs;
        preferences = std::make_shared<DesktopPreferences>(storage, [store] { return store; });
        QCoro::waitFor(preferences->initialize());
        QCoro::waitFor(window->initialize());
        tray = std::make_shared<DesktopSystemTray>(true, createTray(preferences, window, fake));
    }
    // Separate from the constructor so that a test can make the fake unavailable first. The
    // connection is made after initialize, so actions holds just what is emitted from then on.
    void start()
    {
        QCoro::waitFor(tray->initialize());
        QObject::connect(tray->actions(), &TrayBackend::action, [this](const QString &key) { actions << key; });
    }
};

TEST(DesktopSystemTray, MenuAndRouting)
{
    TrayFixture f;
    f.start();
    ASSERT_TRUE(f.tray->isReady());
    EXPECT_EQ(f.fake->toolTip(), QStringLiteral("Veltra School ERP"));
    EXPECT_TRUE(QFileInfo::exists(f.fake->iconPath()));
    QStringList labels;
    // Separators are written as a dash so that one list comparison checks both the labels and the
    // grouping.
    for (const auto &item : f.fake->menu()) {
        labels << (item.separator ? QStringLiteral("-") : item.label);
    }
    EXPECT_EQ(labels, (QStringList {QStringLiteral("Show Veltra ERP"), QStringLiteral("Sync status: idle"),
                                    QStringLiteral("-"), QStringLiteral("Sync Now"), QStringLiteral("Backup Now"),
                                    QStringLiteral("-"), QStringLiteral("Quit")}));

    f.main->show();
    // Hiding shows up as a minimized window plus a stored flag; restoring has to undo both, which
    // is why the two are checked again after the click.
    QCoro::waitFor(f.tray->hideToTray());
    EXPECT_TRUE(f.main->isMinimized());
    EXPECT_EQ(f.prefs->getBool(QStringLiteral("desktop.prefs.window.hiddenToTray")), true);
    // The click on tray.show is reported as tray.restore, so listeners have to wait for the
    // translated key.
    f.fake->clickMenuItem(QStringLiteral("tray.show"));
    ASSERT_TRUE(veltra::test::waitUntil([&] { return f.actions.contains(QStringLiteral("tray.restore")); }));
    EXPECT_FALSE(f.main->isMinimized());
    EXPECT_EQ(f.prefs->getBool(QStringLiteral("desktop.prefs.window.hiddenToTray")), false);
    // These keys are passed on unchanged and in click order, unlike tray.show.
    for (const char *key : {"tray.sync_now", "tray.backup", "tray.quit", "tray.sync"}) {
        f.fake->clickMenuItem(QString::fromLatin1(key));
    }
    EXPECT_EQ(f.actions, (QStringList {QStringLiteral("tray.restore"), QStringLiteral("tray.sync_now"),
                                       QStringLiteral("tray.backup"), QStringLiteral("tray.quit"),
                                       QStringLiteral("tray.sync")}));
    QCoro::waitFor(f.tray->dispose());
    f.fake->clickMenuItem(QStringLiteral("tray.backup"));
    // One restore and four clicks make five; the click after dispose must not add a sixth.
    EXPECT_EQ(f.actions.size(), 5);

    // Without a tray host the tray is not ready and hiding does nothing.
    TrayFixture none;
    // Has to precede start, because initialize is where the tray finds out whether it has a host.
    none.fake->setAvailable(false);
    none.start();
    EXPECT_FALSE(none.tray->isReady());
    none.main->show();
    QCoro::waitFor(none.tray->hideToTray());
    EXPECT_FALSE(none.main->isMinimized());
}

TEST(DesktopStatusBar, RefreshesASnapshot)
{
    veltra::desktop::test::DesktopStorageFixture f;
    QCoro::waitFor(f.storage->initialize());
    auto store = f.prefs;
    auto preferences = std::make_shared<DesktopPreferences>(f.storage, [store] { return store; });
    QCoro::waitFor(preferences->initialize());
    auto service = std::make_shared<DesktopNotificationService>(std::make_shared<veltra::platform::RecordingNotifications>());
    QCoro::waitFor(service->initialize());
    auto center = std::make_shared<DesktopNotificationCenter>(service, preferences, f.storage);
    auto tasks = std::make_shared<DesktopBackgroundTaskManager>();
    // Created without a port; the snapshot then reports 0 pending syncs.
    auto sync = std::make_shared<DesktopSyncService>(tasks, nullptr);
    bool online = false;
    DesktopStatusBarController bar([&online] { return std::optional<bool>(online); }, center, sync, tasks);
    // The epoch marks a snapshot that has not been refreshed yet.
    EXPECT_EQ(bar.current().refreshedAt, QDateTime::fromMSecsSinceEpoch(0));
    int refreshes = 0;
    // Connected before the notification and the task are added, so the count of 1 checked after
    // start leaves no room for a refresh of their own.
    QObject::connect(&bar, &DesktopStatusBarController::stateChanged, [&refreshes] { ++refreshes; });
    QCoro::waitFor(center->enqueue(QStringLiteral("error"), QStringLiteral("t"), QStringLiteral("b"), true));
    bool release = false;
    // The task reads a local by reference, so the test has to release it and wait for its end
    // before returning.
    tasks->schedule(QStringLiteral("x"), QStringLiteral("Long"), [&release](auto) -> QCoro::Task<> {
        while (!release) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        }
    });
    bar.start();
    EXPECT_TRUE(bar.isRunning());
    EXPECT_EQ(refreshes, 1);
    EXPECT_FALSE(bar.current().online);
    EXPECT_EQ(bar.current().pendingNotifications, 1);
    ASSERT_EQ(bar.current().activeTasks.size(), 1u);
    EXPECT_EQ(bar.current().activeTasks[0].name, QStringLiteral("Long"));
    EXPECT_EQ(bar.current().pendingSync, 0);
    release = true;
    // Changing the source is not enough: the bar shows the snapshot of its last refresh, so online
    // turns true there only after another one.
    online = true;
    bar.refresh();
    // Refreshes inside the condition because the task ends on a later turn of the event loop, and
    // the snapshot would otherwise go on listing it.
    ASSERT_TRUE(veltra::test::waitUntil([&] {
        bar.refresh();
        return bar.current().activeTasks.empty();
    }));
    EXPECT_TRUE(bar.current().online);
    bar.stop();
    EXPECT_FALSE(bar.isRunning());
}

TEST(DesktopLifecycleObserver, PauseResumeAndDetach)
{
    veltra::desktop::test::DesktopStorageFixture f;
    QCoro::waitFor(f.paths->initialize());
    auto tasks = std::make_shared<DesktopBackgroundTaskManager>();
    // Reports a manager, a connection and no pause, so that nothing holds the sync back before
    // syncAll throws.
    class FailingPort : public DesktopSyncPort
    {
    public:
        bool hasManager() const override { return true; }
        bool isOnline() const override { return true; }
        bool isPaused() const override { return false; }
        Json statusMap() const override { return Json {{"ready", true}}; }
        QCoro::Task<std::optional<QString>> syncAll(bool) override
        {
            throw std::runtime_error("resume broke");
            co_return std::nullopt;
        }
    };
    auto sync = std::make_shared<DesktopSyncService>(tasks, std::make_shared<FailingPort>());
    auto crash = std::make_shared<DesktopCrashReporter>(std::make_shared<SafeFileIo>(), f.paths);
    // The observer is a shared instance that outlives this test, so whatever is bound here has to
    // be unbound at the end.
    auto &observer = DesktopLifecycleObserver::instance();
    observer.bind(sync, tasks, crash);
    bool release = false;
    const QString id = tasks->schedule(QStringLiteral("x"), QStringLiteral("Long"), [&release](auto) -> QCoro::Task<> {
        while (!release) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        }
    });
    QCoro::waitFor(observer.onStateChanged(AppLifecycleState::inactive));
    QCoro::waitFor(observer.onStateChanged(AppLifecycleState::hidden));
    QCoro::waitFor(observer.onStateChanged(AppLifecycleState::paused));
    // Going inactive, hidden or paused neither cancels work nor writes a crash file; the empty
    // folder also gives the later count of one its meaning.
    EXPECT_EQ(tasks->task(id)->status, DesktopTaskStatus::running);
    const QString crashFolder = *f.paths->erpSubpath(QStringLiteral("crash"));
    EXPECT_TRUE(QDir(crashFolder).isEmpty());
    // Resuming starts the sync. Its exception does not escape from the observer but ends up as one
    // file in the crash folder.
    QCoro::waitFor(observer.onStateChanged(AppLifecycleState::resumed));
    EXPECT_EQ(QDir(crashFolder).entryList(QDir::Files).size(), 1);
    // The task is still waiting for release, so its cancelled status can come only from the detach
    // and not from the work having ended.
    QCoro::waitFor(observer.onStateChanged(AppLifecycleState::detached));
    EXPECT_EQ(tasks->task(id)->status, DesktopTaskStatus::cancelled);
    release = true;
    observer.attach();
    // Attaching twice is allowed and leaves the observer attached.
    observer.attach();
    EXPECT_TRUE(observer.isAttached());
    // Null services detach the shared instance from the objects of this test.
    observer.bind(nullptr, nullptr, nullptr);
}

TEST(DesktopMultiWindowManager, OneRecordPerKindWithMergedPayloads)
{
    DesktopMultiWindowManager windows;
    const auto first = QCoro::waitFor(windows.open(DesktopWindowKind::settings, Json {{"a", 1}, {"b", 1}}));
    // The kind decides identity: opening settings again returns the same record with the payloads
    // merged. The new b of 2 replaces 1, while a, which the second call leaves out, keeps its 1.
    const auto second = QCoro::waitFor(windows.open(DesktopWindowKind::settings, Json {{"b", 2}}));
    EXPECT_EQ(first.id, second.id);
    EXPECT_EQ(second.payload, (Json {{"a", 1}, {"b", 2}}));
    EXPECT_EQ(second.title, QStringLiteral("Settings"));
    const auto backup = QCoro::waitFor(windows.openBackupProgress(QStringLiteral("t1")));
    EXPECT_EQ(backup.title, QStringLiteral("Backup Progress"));
    EXPECT_EQ(backup.payload["taskId"], "t1");
    // Called without a task id, the import window falls back to the id palette.
    EXPECT_EQ(QCoro::waitFor(windows.openImportProgress()).payload["taskId"], "palette");
    // Four opens leave three records, as both settings calls share one.
    EXPECT_EQ(windows.count(), 3);
}

// ---- palette

QStringList paletteTitles(const std::vector<DesktopCommand> &commands, size_t n = 1000)
{
    QStringList titles;
    for (size_t i = 0; i < commands.size() && i < n; ++i) {
        titles << commands[i].title;
    }
    return titles;
}

TEST(DesktopCommandPalette, ScoredSearch)
{
    DesktopCommandPalette palette;
    ASSERT_EQ(palette.commands().size(), 54u);
    // A query of spaces counts as empty: it returns the full list instead of searching for blanks.
    for (const char *blank : {"", "   "}) {
        const auto all = palette.search(QString::fromLatin1(blank));
        ASSERT_EQ(all.size(), 54u);
        const QStringList titles = paletteTitles(all);
        EXPECT_LT(titles.indexOf(QStringLiteral("Close Command Palette")), titles.indexOf(QStringLiteral("Create Backup")));
        EXPECT_EQ(titles.front(), QStringLiteral("Close Command Palette"));
    }
    // Upper and lower case do not matter to the search, and a full title match comes first.
    EXPECT_EQ(palette.search(QStringLiteral("oPEN fEES")).front().id, QStringLiteral("nav.fees"));
    // A notice is found as the office calls it: the board to read, the composer to post one.
    const QStringList notice = paletteTitles(palette.search(QStringLiteral("notice")), 2);
    EXPECT_EQ(notice, (QStringList {QStringLiteral("Open Notice Board"), QStringLiteral("Post a Notice")}));
    EXPECT_EQ(DesktopCommandPalette::score(*palette.command(QStringLiteral("nav.fees")), QStringLiteral("open fees")), 100);

    const auto layouts = palette.search(QStringLiteral("layout"));
    // Weaker matches may follow, so only the first eight are compared. They tie at 80, which
    // leaves the title to decide their order.
    ASSERT_GE(layouts.size(), 8u);
    EXPECT_EQ(paletteTitles(layouts, 8),
              (QStringList {QStringLiteral("Layout: Accounts"), QStringLiteral("Layout: Admin"),
                            QStringLiteral("Layout: Default"), QStringLiteral("Layout: Exam"),
                            QStringLiteral("Layout: Library"), QStringLiteral("Layout: Principal"),
                            QStringLiteral("Layout: Reception"), QStringLiteral("Layout: Teacher")}));
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(DesktopCommandPalette::score(layouts[i], QStringLiteral("layout")), 80);
    }
    // The trailing space is trimmed and the case ignored, so this finds the same command as esc.
    const auto esc = palette.search(QStringLiteral("ESC "));
    ASSERT_EQ(esc.size(), 1u);
    EXPECT_EQ(esc[0].id, QStringLiteral("palette.close"));
    EXPECT_EQ(DesktopCommandPalette::score(esc[0], QStringLiteral("esc")), 50);

    // The rows cover the levels of the score: the whole id gives 100, the start of the title 80,
    // text inside the title 60, the start of a keyword 50, the category 40, text inside a keyword
    // 30, and words in another order 25. No match gives 0.
    const struct
    {
        const char *id;
        const char *q;
        int score;
    } rules[] = {{"nav.fees", "nav.fees", 100},       {"nav.fees", "open f", 80},   {"nav.fees", "fees", 60},
                 {"nav.backup", "tools", 40},         {"nav.fees", "invoice", 50},  {"nav.fees", "voice", 30},
                 {"nav.accounting.trial", "balance trial", 25}, {"nav.fees", "zebra", 0},
                 // A category match wins over a keyword that starts with the query.
                 {"action.sync", "action", 40},
                 // The first keyword that merely contains the query ends the search.
                 {"nav.hr.leave", "ence", 30}};
    for (const auto &r : rules) {
        EXPECT_EQ(DesktopCommandPalette::score(*palette.command(QString::fromLatin1(r.id)), QString::fromLatin1(r.q)),
                  r.score)
            << r.id << " / " << r.q;
    }
}

TEST(DesktopCommandPalette, ExecuteAndOpenState)
{
    DesktopCommandPalette palette;
    QStringList executed;
    int closes = 0;
    QObject::connect(&palette, &DesktopCommandPalette::executed, [&executed](const QString &id) { executed << id; });
    // Adds 1 only when the palette closes, since !open is 0 on opening.
    QObject::connect(&palette, &DesktopCommandPalette::visibilityChanged, [&closes](bool open) { closes += !open; });
    // An unknown id returns false and emits no signal.
    EXPECT_FALSE(palette.execute(QStringLiteral("nope")));
    EXPECT_TRUE(executed.isEmpty());

    palette.open();
    palette.setQuery(QStringLiteral("sync"));
    DesktopCommand closeCommand = *palette.command(QStringLiteral("palette.close"));
    closeCommand.action = [&palette] { palette.close(); };
    // Putting a command whose id exists replaces it, so the count stays at 54.
    palette.put(closeCommand);
    EXPECT_EQ(palette.commands().size(), 54u);
    EXPECT_TRUE(palette.execute(QStringLiteral("palette.close")));
    EXPECT_EQ(executed, QStringList {QStringLiteral("palette.close")});
    // The action closes the palette itself and execute must not announce a second close.
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(palette.isOpen());
    // Closing clears the query, so the next opening starts from the full list.
    EXPECT_EQ(palette.query(), QString());

    int ran = 0;
    DesktopCommand sync = *palette.command(QStringLiteral("action.sync"));
    sync.action = [&ran] { ++ran; };
    palette.put(sync);
    palette.open();
    palette.setQuery(QStringLiteral("sync n"));
    // The index refers to the filtered results, not to the list of commands: for this query,
    // position 0 is the sync command.
    EXPECT_TRUE(palette.executeAt(0));
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(palette.isOpen());
    // With 54 commands the last index is 53, so 54 is the first one refused, with false and not an
    // exception.
    EXPECT_FALSE(palette.executeAt(54));

    DesktopCommand broken = *palette.command(QStringLiteral("action.print"));
    broken.action = [] { throw std::runtime_error("no printer"); };
    palette.put(broken);
    palette.open();
    // The exception reaches the caller. The palette stays open and executed is not emitted, so
    // both closing and reporting depend on the action returning normally.
    EXPECT_THROW(palette.execute(QStringLiteral("action.print")), std::runtime_error);
    EXPECT_TRUE(palette.isOpen());
    EXPECT_FALSE(executed.contains(QStringLiteral("action.print")));
    // Still open after the failure, so toggling closes it.
    palette.toggle();
    EXPECT_FALSE(palette.isOpen());
}

TEST(DesktopShortcutEngine, DefaultsAndOverrides)
{
    veltra::desktop::test::DesktopStorageFixture f;
    QCoro::waitFor(f.storage->initialize());
    auto store = f.prefs;
    auto preferences = std::make_shared<DesktopPreferences>(f.storage, [store] { return store; });
    QCoro::waitFor(preferences->initialize());
    // Written before registerDefaults, which reads the overrides. The first entry names a default
    // shortcut, the second an id that has none.
    f.prefs->setString(QStringLiteral("desktop.prefs.shortcuts.overrides"),
                       QStringLiteral(R"({"save":"Ctrl+Alt+S","ghost":"F9"})"));
    DesktopShortcutEngine engine(preferences);
    QCoro::waitFor(engine.registerDefaults());
    const auto all = engine.bindings();
    ASSERT_EQ(all.size(), 21u);
    EXPECT_EQ(all.front().id, QStringLiteral("new"));
    EXPECT_EQ(all.back().id, QStringLiteral("fullscreen"));
    const auto save = *engine.binding(QStringLiteral("save"));
    // The override replaces the accelerator text only; the key and the modifier flags stay those
    // of the default, so alt is false although the text names it.
    EXPECT_EQ(save.accelerator, QStringLiteral("Ctrl+Alt+S"));
    EXPECT_EQ(save.key, int(Qt::Key_S));
    EXPECT_TRUE(save.ctrl);
    EXPECT_FALSE(save.alt);
    // An override cannot create a shortcut: 21 bindings remain and this id is not among them.
    EXPECT_FALSE(engine.binding(QStringLiteral("ghost")));
    int fired = 0;
    // A handler for an unknown id is ignored, so the count of 1 below comes from reload alone.
    engine.bindHandler(QStringLiteral("ghost"), [&fired] { ++fired; });
    engine.bindHandler(QStringLiteral("reload"), [&fired] { ++fired; });
    engine.binding(QStringLiteral("reload"))->onActivate();
    EXPECT_EQ(fired, 1);
    // A shortcut without a handler has an empty callback, so a caller has to check it before
    // calling.
    EXPECT_FALSE(engine.binding(QStringLiteral("quit"))->onActivate);
}

} // namespace
