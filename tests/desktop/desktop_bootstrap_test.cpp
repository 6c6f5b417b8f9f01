/*
 * Runs the desktop bootstrap and its workspace UI end to end against in-memory preferences, a fake
 * tray, recorded notifications and folders under a temporary directory. The fixture's constructor
 * wires these services but starts nothing, so a test can change preferences, tray or report
 * definitions first and then call start(). From there the tests act as a user would, through
 * palette commands, key presses, tray clicks or a close request. Effects show up in shared fixture
 * state (locations navigated to, exit count, preference store) and in the bootstrap's own
 * services. Much of the work finishes after the triggering call returns, so many checks wait on a
 * condition first.
 */
#include "core/desktop/workspace/desktop_background_tasks.h"
#include "core/desktop/workspace/desktop_bootstrap.h"
#include "core/desktop/workspace/desktop_command_palette.h"
#include "core/desktop/workspace/desktop_notification_center.h"
#include "core/desktop/workspace/desktop_preferences.h"
#include "core/desktop/workspace/desktop_reporting.h"
#include "core/desktop/workspace/desktop_window_manager.h"
#include "core/desktop/workspace/desktop_workspace_manager.h"
#include "core/desktop/workspace/desktop_workspace_ui.h"
#include "core/desktop/native_storage_provider.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "support/test_env.h"
#include "veltra/platform/desktop_notifications.h"
#include "veltra/platform/preferences.h"
#include "veltra/platform/standard_folders.h"
#include "veltra/platform/system_tray.h"
#include "veltra/platform/window_manager.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QShortcut>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QCoroTimer>

using namespace veltra::desktop;
using veltra::Json;

namespace {

// Takes the place of the reporting layer: it counts starts and keeps the requests it is handed.
// The id it returns is a fixed text, so a report command adds nothing to the bootstrap's task
// manager.
class RecordingReporting : public DesktopReportingLayer
{
public:
    // Tests that want report commands in the palette fill this before start().
    std::vector<DesktopReportDefinition> defs;
    std::vector<DesktopReportRequest> requests;
    int started = 0;
    QCoro::Task<> ensureInitialized(DesktopReportingServices services) override
    {
        ++started;
        // EXPECT rather than ASSERT, because a failing ASSERT expands to a plain return, which a
        // coroutine body does not accept.
        EXPECT_TRUE(services.commandPalette && services.activityCenter && services.taskManager && services.storage);
        co_return;
    }
    std::vector<DesktopReportDefinition> definitions() const override { return defs; }
    QString generateInBackground(DesktopReportRequest request) override
    {
        requests.push_back(request);
        return QStringLiteral("task");
    }
};

// A sync port without a manager. It reports itself online and not paused, so the missing manager
// is the one reason left for a forced sync to fail.
class NoSyncPort : public DesktopSyncPort
{
public:
    bool hasManager() const override { return false; }
    bool isOnline() const override { return true; }
    bool isPaused() const override { return false; }
    Json statusMap() const override { return Json {{"ready", false}}; }
    QCoro::Task<std::optional<QString>> syncAll(bool) override { co_return std::nullopt; }
};

// Holds one complete desktop with its replaceable services. Members are destroyed in reverse
// order, so the bootstrap goes before the window, the preferences and the temporary directory it
// works with.
struct BootstrapFixture
{
    QTemporaryDir root;
    std::shared_ptr<veltra::platform::MemoryPreferences> prefs = std::make_shared<veltra::platform::MemoryPreferences>();
    std::unique_ptr<QMainWindow> main = std::make_unique<QMainWindow>();
    std::shared_ptr<veltra::platform::WindowManager> native = std::make_shared<veltra::platform::WindowManager>();
    std::shared_ptr<veltra::platform::FakeSystemTray> tray = std::make_shared<veltra::platform::FakeSystemTray>();
    std::shared_ptr<veltra::platform::RecordingNotifications> shown
        = std::make_shared<veltra::platform::RecordingNotifications>();
    std::shared_ptr<RecordingReporting> reporting = std::make_shared<RecordingReporting>();
    std::unique_ptr<DesktopBootstrap> bootstrap = std::make_unique<DesktopBootstrap>();
    QStringList navigated;
    // Empty means nobody is signed in; a report command then hands no request to the reporting
    // layer.
    std::optional<DesktopRequester> requester;
    int exits = 0;

    BootstrapFixture()
    {
        // The window manager receives a raw pointer; the fixture keeps owning the window through
        // main.
        native->setMainWindow(main.get());
        main->show();
        auto folders = std::make_shared<veltra::platform::FakeStandardFolders>();
        // The folders lie inside the temporary directory, so backups and other files written by a
        // test stay out of the user's real folders and vanish with the fixture.
        folders->set(veltra::platform::StandardFolder::ApplicationSupport, root.filePath(QStringLiteral("support")));
        folders->set(veltra::platform::StandardFolder::Documents, root.filePath(QStringLiteral("home/Documents")));
        folders->set(veltra::platform::StandardFolder::Temporary, root.filePath(QStringLiteral("tmp")));
        DesktopPlatformServices services;
        auto store = prefs;
        // Hands out the same preferences object on each opening. That lets a test write a key
        // through prefs and have the bootstrap read it, and the other way round.
        services.openPreferences = [store] { return store; };
        services.window = native;
        services.tray = tray;
        services.notifications = shown;
        services.folders = folders;
        services.sync = std::make_shared<NoSyncPort>();
        DesktopShellHooks hooks;
        hooks.navigate = [this](const QString &location) { navigated << location; };
        // The lambda reads the member when it is called, not when it is wired, so a test can sign
        // a user in after start().
        hooks.requester = [this] { return requester; };
        bootstrap->configure(services, hooks, reporting);
    }
    // Blocks until initialization is done, then replaces the exit step with a counter.
    // Preferences, tray availability and report definitions that should affect the start have to
    // be set before this call.
    void start()
    {
        QCoro::waitFor(bootstrap->ensureInitialized());
        bootstrap->window()->setExitHandler([this]() -> QCoro::Task<> {
            ++exits;
            co_return;
        });
    }
    // Blocks on the stored history of one kind, for example "restore". waitFor runs an event loop,
    // so pending desktop work can move on while a test polls this.
    std::vector<Json> history(const char *kind)
    {
        return QCoro::waitFor(bootstrap->operationHistory()->entries(QString::fromLatin1(kind)));
    }
    // The kinds of the background tasks started so far.
    QStringList taskKinds()
    {
        QStringList seen;
        // The checkpoint also lists tasks that have ended, unlike active(), so a task that failed
        // at once is still seen here.
        const Json checkpoint = QCoro::waitFor(bootstrap->tasks()->checkpointAll());
        for (const auto &t : checkpoint["tasks"]) {
            seen << QString::fromStdString(t["kind"].get<std::string>());
        }
        return seen;
    }
};

// The first half checks a full start and that a repeated one does nothing; the second half starts
// a bootstrap that has almost no platform services.
TEST(DesktopBootstrap, StartsEveryServiceOnceAndAnnouncesItself)
{
    BootstrapFixture f;
    // Desktop storage keeps its entries in the preferences under the prefix "native_storage.", so
    // this is the stored "workspace.layout" entry. Its profile comes back as workspace=exam in the
    // ready line.
    f.prefs->setString(QStringLiteral("native_storage.workspace.layout"), QStringLiteral(R"({"profile":"exam"})"));
    f.start();
    ASSERT_TRUE(f.bootstrap->isInitialized());
    EXPECT_EQ(f.reporting->started, 1);
    EXPECT_EQ(f.bootstrap->readyLine(),
              QStringLiteral("Phase 6.8 DesktopBootstrap ready (platform=linux, desktop=true, window=true, workspace=exam)"));
    EXPECT_TRUE(f.bootstrap->systemTray()->isReady());
    EXPECT_TRUE(f.bootstrap->statusBar()->isRunning());
    // The palette's size with no report definitions. The palette dialog test expects the same 54
    // rows, so adding a default command changes both numbers.
    EXPECT_EQ(f.bootstrap->commandPalette()->commands().size(), 54u);
    // The session restore ran (the first start: only the sync action).
    ASSERT_TRUE(veltra::test::waitUntil([&] { return !f.history("restore").empty(); }));
    EXPECT_EQ(f.history("restore")[0]["message"], "Session recovery completed (0 items)");
    QCoro::waitFor(f.bootstrap->ensureInitialized()); // returns at once
    EXPECT_EQ(f.reporting->started, 1);

    // Without a window to manage the line says so; a failed start cannot be repeated.
    BootstrapFixture g;
    g.native->setMainWindow(nullptr);
    g.native = std::make_shared<veltra::platform::WindowManager>();
    g.prefs->setBool(QStringLiteral("desktop.prefs.startup.restoreSession"), false);
    // Window, tray, notifications and folders stay unset here, and configure gets empty hooks and
    // no reporting layer. Initialization must still finish and report window=false.
    DesktopPlatformServices services;
    auto store = g.prefs;
    services.openPreferences = [store] { return store; };
    services.sync = std::make_shared<NoSyncPort>();
    g.bootstrap = std::make_unique<DesktopBootstrap>();
    g.bootstrap->configure(services, {}, nullptr);
    QCoro::waitFor(g.bootstrap->ensureInitialized());
    EXPECT_TRUE(g.bootstrap->readyLine().contains(QStringLiteral("window=false, workspace=defaultLayout")));
    // Gives a restore that was started by mistake time to write its entry. Without the pause the
    // emptiness check could pass simply because it ran too early.
    QCoro::waitFor(QCoro::sleepFor(std::chrono::milliseconds(20)));
    EXPECT_TRUE(g.history("restore").empty());
}

// Walks through the kinds of palette commands: navigation, payroll, reports, backup, sync and
// layout. One fixture serves them all, so later steps see the locations, events and tasks left by
// earlier ones.
TEST(DesktopBootstrap, PaletteCommandsDoTheirWork)
{
    BootstrapFixture f;
    f.reporting->defs = {{QStringLiteral("accounting.trial_balance"), QStringLiteral("Trial Balance"), QStringLiteral("accounting")},
                         {QStringLiteral("accounting.misc"), QStringLiteral("Misc"), QStringLiteral("system")},
                         {QStringLiteral("hr.leave"), QStringLiteral("Leave Requests"), QStringLiteral("leave")},
                         {QStringLiteral("student.list"), QStringLiteral("Students"), QStringLiteral("student")}};
    f.start();
    auto palette = f.bootstrap->commandPalette();
    // Four definitions raise the count from 54 to 57, not 58, so one of them adds no command of
    // its own.
    EXPECT_EQ(palette->commands().size(), 57u);
    // The command id is "report." plus the definition id. This definition's third field is
    // "system", yet the command lands in "Accounting Reports", matching the "accounting." start of
    // its id.
    const auto misc = *palette->command(QStringLiteral("report.accounting.misc"));
    EXPECT_EQ(misc.category, QStringLiteral("Accounting Reports"));
    EXPECT_EQ(misc.title, QStringLiteral("Generate Misc"));
    const auto leave = *palette->command(QStringLiteral("report.hr.leave"));
    // The keywords are the word "report", the definition's third field and its full id, in that
    // order.
    EXPECT_EQ(leave.keywords, (QStringList {QStringLiteral("report"), QStringLiteral("leave"), QStringLiteral("hr.leave")}));
    // Wired commands keep the title, category and keywords of their default.
    const auto payroll = *palette->command(QStringLiteral("nav.payroll"));
    EXPECT_EQ(payroll.title, QStringLiteral("Open Payroll"));
    EXPECT_EQ(payroll.category, QStringLiteral("Navigation"));

    // "Open ..." commands open their location, wired or not.
    palette->open();
    // The palette is opened first to show that running a command closes it. The next command runs
    // while it is closed, which works as well.
    EXPECT_TRUE(palette->execute(QStringLiteral("nav.payroll")));
    EXPECT_FALSE(palette->isOpen());
    EXPECT_TRUE(palette->execute(QStringLiteral("nav.attendance")));
    EXPECT_EQ(f.navigated, (QStringList {QStringLiteral("/dashboard/hr/payroll"), QStringLiteral("/dashboard/attendance")}));
    // The activity entry may arrive after execute has returned, so wait for one before calling
    // front(), which must not be used on an empty list.
    ASSERT_TRUE(veltra::test::waitUntil([&] { return !f.bootstrap->activityCenter()->events().empty(); }));
    EXPECT_EQ(f.bootstrap->activityCenter()->events().front().summary, QStringLiteral("Open /dashboard/hr/payroll"));
    EXPECT_EQ(f.bootstrap->activityCenter()->events().front().type, QStringLiteral("hr.navigate"));

    // Processing payroll records its request and opens payroll; it starts no task.
    EXPECT_TRUE(palette->execute(QStringLiteral("action.hr.payroll_process")));
    EXPECT_EQ(f.navigated.back(), QStringLiteral("/dashboard/hr/payroll"));
    EXPECT_TRUE(f.bootstrap->tasks()->active().empty());
    // Searches the whole list because the navigation steps have put events there too, and the
    // position of the payroll entry is not fixed.
    ASSERT_TRUE(veltra::test::waitUntil([&] {
        for (const auto &e : f.bootstrap->activityCenter()->events()) {
            if (e.type == QLatin1String("hr.payroll.task")) {
                return true;
            }
        }
        return false;
    }));

    // Report commands carry the signed-in user's school, uid and roles, and need one.
    EXPECT_TRUE(palette->execute(QStringLiteral("report.hr.leave")));
    EXPECT_TRUE(f.reporting->requests.empty());
    f.requester = DesktopRequester {QStringLiteral("S1"), QStringLiteral("u1"), {QStringLiteral("hrmanager")}};
    EXPECT_TRUE(palette->execute(QStringLiteral("report.hr.leave")));
    // ASSERT stops the test here if nothing was recorded; the next line indexes the first request.
    ASSERT_EQ(f.reporting->requests.size(), 1u);
    const auto request = f.reporting->requests[0];
    EXPECT_EQ(request.definitionId, QStringLiteral("hr.leave"));
    EXPECT_EQ(request.schoolId, QStringLiteral("S1"));
    EXPECT_EQ(request.userId, QStringLiteral("u1"));
    EXPECT_EQ(request.userRoles, QStringList {QStringLiteral("hrmanager")});
    EXPECT_EQ(request.format, QStringLiteral("pdf"));
    ASSERT_TRUE(veltra::test::waitUntil([&] { return !f.bootstrap->notificationCenter()->history().empty(); }));
    EXPECT_EQ(f.bootstrap->notificationCenter()->history().front().body, QStringLiteral("HR report queued"));

    // "Create Backup" starts a real backup; without a local store up it fails with the reason.
    EXPECT_TRUE(palette->execute(QStringLiteral("action.backup")));
    // The command returns no task id. The backup progress window's record carries it in its
    // payload, so the test waits for that record and reads the id from there.
    ASSERT_TRUE(veltra::test::waitUntil([&] { return f.bootstrap->multiWindow()->record(DesktopWindowKind::backupProgress).has_value(); }));
    const QString taskId = QString::fromStdString(
        f.bootstrap->multiWindow()->record(DesktopWindowKind::backupProgress)->payload["taskId"].get<std::string>());
    // Confirms that the id is known before the wait below dereferences the task on each poll.
    ASSERT_TRUE(f.bootstrap->tasks()->task(taskId).has_value());
    ASSERT_TRUE(veltra::test::waitUntil([&] { return !f.bootstrap->tasks()->task(taskId)->isActive(); }));
    EXPECT_EQ(f.bootstrap->tasks()->task(taskId)->status, DesktopTaskStatus::failed);

    // A forced sync without a synchronisation manager fails with the reason.
    EXPECT_TRUE(palette->execute(QStringLiteral("action.sync")));
    // The sync command gives no id either, so the test looks for a failed task of kind "sync" in
    // the checkpoint. active() would not do, since a failed task is no longer active.
    ASSERT_TRUE(veltra::test::waitUntil([&] {
        const Json checkpoint = QCoro::waitFor(f.bootstrap->tasks()->checkpointAll());
        for (const auto &t : checkpoint["tasks"]) {
            if (t["kind"] == "sync" && t["status"] == "failed") {
                return true;
            }
        }
        return false;
    }));

    // Layout commands and the layout switch.
    EXPECT_TRUE(palette->execute(QStringLiteral("workspace.principal")));
    ASSERT_TRUE(veltra::test::waitUntil([&] { return f.bootstrap->workspace()->state().profile == DesktopLayoutProfile::principal; }));
    // Triggers the shortcut's action directly, without a key press. Starting from principal it
    // must lead back to defaultLayout, which is why the previous wait has to finish first.
    f.bootstrap->shortcuts()->binding(QStringLiteral("layout_switch"))->onActivate();
    ASSERT_TRUE(veltra::test::waitUntil([&] { return f.bootstrap->workspace()->state().profile == DesktopLayoutProfile::defaultLayout; }));
    EXPECT_TRUE(palette->execute(QStringLiteral("action.restore")));
}

TEST(DesktopBootstrap, ClosingSavesTheSessionOrHidesToTheTray)
{
    // The window stays only when the user wants closing to hide it and a tray is available. The
    // third row has the wish but no tray: hiding would leave no icon to bring the window back, so
    // the close must go through.
    const struct
    {
        bool closeToTray;
        bool trayHost;
        bool staysOpen;
    } cases[] = {{false, true, false}, {true, true, true}, {true, false, false}};
    for (const auto &c : cases) {
        // A fresh fixture per row, because closing stores a session or a hidden flag that would
        // carry over into the next row.
        BootstrapFixture f;
        f.tray->setAvailable(c.trayHost);
        f.prefs->setBool(QStringLiteral("desktop.prefs.window.closeToTray"), c.closeToTray);
        f.start();
        f.native->requestClose();
        if (c.staysOpen) {
            // Hiding to the tray shows up as a minimized window. Qt still counts a minimized
            // window as visible, so the next check holds together with this one.
            ASSERT_TRUE(veltra::test::waitUntil([&] { return f.main->isMinimized(); }));
            EXPECT_TRUE(f.main->isVisible());
            EXPECT_EQ(f.prefs->getBool(QStringLiteral("desktop.prefs.window.hiddenToTray")), true);
            // Staying in the tray is not an end of the session: nothing is saved, the exit handler
            // does not run and the status bar keeps going.
            EXPECT_FALSE(f.prefs->contains(QStringLiteral("native_storage.session.state")));
            EXPECT_EQ(f.exits, 0);
            EXPECT_TRUE(f.bootstrap->statusBar()->isRunning());
        } else {
            // The wait ends when the window disappears, and the checks after it do not wait again.
            // The session must therefore be stored, and the exit handler run, by then.
            ASSERT_TRUE(veltra::test::waitUntil([&] { return !f.main->isVisible(); })) << c.closeToTray;
            EXPECT_EQ(f.exits, 1);
            const Json session = *QCoro::waitFor(f.bootstrap->storage()->getJson(QStringLiteral("session.state")));
            EXPECT_TRUE(session.contains("closedAt") && session.contains("savedAt"));
            EXPECT_EQ(session["window"]["title"], "Veltra School ERP");
            EXPECT_EQ(session["workspace"]["profile"], "defaultLayout");
            EXPECT_FALSE(f.bootstrap->statusBar()->isRunning());
        }
    }
}

// Exercises the palette dialog through real key events, then the status bar text, the task panel
// and the toast for restoring.
TEST(DesktopWorkspaceUi, ThePaletteNarrowsAsOneTypesAndEnterRunsTheTopCommand)
{
    BootstrapFixture f;
    f.start();
    // The UI keeps working on the fixture's bootstrap and window. Declared after the fixture, it
    // is destroyed before them.
    DesktopWorkspaceUi ui(*f.bootstrap, f.main.get());
    auto palette = f.bootstrap->commandPalette();
    auto *dialog = ui.paletteDialog();
    EXPECT_FALSE(dialog->isVisible());
    // shortcuts() is called separately for begin and end, so it has to return a reference to one
    // list; two copies would make the iterators unrelated.
    auto shortcut = std::find_if(ui.shortcuts().begin(), ui.shortcuts().end(), [](QShortcut *s) {
        return s->objectName() == QLatin1String("shortcut.command_palette");
    });
    ASSERT_NE(shortcut, ui.shortcuts().end());
    EXPECT_EQ((*shortcut)->key(), QKeySequence(QStringLiteral("Ctrl+Shift+P")));
    // A window shortcut on Enter or Esc would take the key before the dialog's query field could
    // handle it.
    for (QShortcut *s : ui.shortcuts()) {
        EXPECT_NE(s->key(), QKeySequence(Qt::Key_Return)); // Enter and Esc belong to the palette
        EXPECT_NE(s->key(), QKeySequence(Qt::Key_Escape));
    }
    // Emitting the signal opens the palette without a key press, so this step does not depend on
    // the window being active.
    Q_EMIT(*shortcut)->activated();
    ASSERT_TRUE(dialog->isVisible());
    // An empty query lists the whole palette.
    EXPECT_EQ(dialog->results()->count(), 54);
    QTest::keyClicks(dialog->queryField(), QStringLiteral("attend"));
    EXPECT_EQ(palette->query(), QStringLiteral("attend"));
    ASSERT_GE(dialog->results()->count(), 1);
    // Fewer than 52 rows means that at least three of the 54 commands were filtered out.
    EXPECT_LT(dialog->results()->count(), 52);
    EXPECT_TRUE(dialog->results()->item(0)->text().startsWith(QStringLiteral("Open Attendance")));
    // Enter runs row 0 without a selection being made, then closes the palette, and the dialog
    // hides with it.
    QTest::keyClick(dialog->queryField(), Qt::Key_Return);
    EXPECT_EQ(f.navigated, QStringList {QStringLiteral("/dashboard/attendance")});
    EXPECT_FALSE(palette->isOpen());
    EXPECT_FALSE(dialog->isVisible());

    // Arrow keys choose; Esc closes without running anything.
    palette->open();
    // The query field has to be empty after reopening; text left over from before would turn this
    // into "attendlayout".
    QTest::keyClicks(dialog->queryField(), QStringLiteral("layout"));
    QTest::keyClick(dialog->queryField(), Qt::Key_Down);
    // One press of Down moves from row 0 to row 1, so the top row was already selected after
    // typing.
    EXPECT_EQ(dialog->results()->currentRow(), 1);
    QTest::keyClick(dialog->queryField(), Qt::Key_Escape);
    EXPECT_FALSE(palette->isOpen());
    // The single location is the one from the attendance jump above; Esc added none.
    EXPECT_EQ(f.navigated.size(), 1);

    // The status bar shows the snapshot; a backup's panel follows its task.
    f.bootstrap->statusBar()->refresh();
    EXPECT_TRUE(ui.statusBarWidget()->text().contains(QStringLiteral("0 notifications")));
    Q_EMIT f.bootstrap->notificationCenter()->changed();
    QCoro::waitFor(f.bootstrap->notificationCenter()->enqueue(QStringLiteral("error"), QStringLiteral("t"), QStringLiteral("b"), true));
    f.bootstrap->statusBar()->refresh();
    EXPECT_TRUE(ui.statusBarWidget()->text().contains(QStringLiteral("1 notification")));
    // "1 notifications" also contains "1 notification", so the check above alone would accept the
    // wrong plural.
    EXPECT_FALSE(ui.statusBarWidget()->text().contains(QStringLiteral("1 notifications")));
    f.bootstrap->shortcuts()->binding(QStringLiteral("print"))->onActivate();
    ASSERT_TRUE(veltra::test::waitUntil([&] { return ui.panel()->isVisible(); }));
    EXPECT_EQ(ui.panel()->statusText(), QStringLiteral("No task is running."));
    // The panel that was idle a moment ago now follows the backup task. No local store is up, so
    // the text settles on the failure.
    f.bootstrap->shortcuts()->binding(QStringLiteral("backup"))->onActivate();
    ASSERT_TRUE(veltra::test::waitUntil([&] { return ui.panel()->statusText().startsWith(QStringLiteral("Database Backup: failed")); }));
    EXPECT_EQ(ui.panel()->windowTitle(), QStringLiteral("Backup Progress"));

    // Nothing reads a backup back: "Restore Backup" says so.
    palette->open();
    EXPECT_TRUE(palette->execute(QStringLiteral("action.restore")));
    EXPECT_FALSE(palette->isOpen());
    auto *toast = f.main->findChild<veltra::presentation::Toast *>();
    // findChild returns null when the window has no toast, and the text is read right after.
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->text(), QStringLiteral("Restoring a backup is not available."));
}

// After a palette jump the keyboard is on the screen shown, not where it was before the palette opened.
TEST(DesktopWorkspaceUi, AfterAPaletteJumpTheScreenShownHasTheKeyboard)
{
    BootstrapFixture f;
    f.start();
    DesktopWorkspaceUi ui(*f.bootstrap, f.main.get());
    // The widgets are created without parents. The layout, the stacked widget and finally the main
    // window take them over, so nothing here deletes them.
    auto *pages = new QStackedWidget;
    auto *screen = new QWidget;
    auto *layout = new QVBoxLayout(screen);
    auto *frame = new veltra::presentation::ScreenFrame(QStringLiteral("Attendance"));
    layout->addWidget(frame);
    auto *search = frame->enableSearch(QStringLiteral("Search students…"));
    pages->addWidget(screen);
    f.main->setCentralWidget(pages);
    QApplication::setActiveWindow(f.main.get());
    // Keyboard focus needs an active window and a visible screen, and both can take a few turns of
    // the event loop.
    ASSERT_TRUE(veltra::test::waitUntil(
        [&] { return QApplication::activeWindow() == f.main.get() && frame->isVisible(); }));
    // Parks the focus away from the search field, so finding it there at the end proves that the
    // jump moved it.
    ui.statusBarWidget()->setFocus();
    ASSERT_EQ(f.main->focusWidget(), ui.statusBarWidget());

    auto palette = f.bootstrap->commandPalette();
    palette->open();
    QTest::keyClicks(ui.paletteDialog()->queryField(), QStringLiteral("attend"));
    QTest::keyClick(ui.paletteDialog()->queryField(), Qt::Key_Return);
    EXPECT_EQ(f.navigated, QStringList {QStringLiteral("/dashboard/attendance")});
    // The navigate hook just records the location and changes no page, so the search field of the
    // screen already shown must get the focus. On a timeout the message names the class of the
    // widget that holds it.
    ASSERT_TRUE(veltra::test::waitUntil([&] { return f.main->focusWidget() == search; }))
        << (f.main->focusWidget() ? f.main->focusWidget()->metaObject()->className() : "nothing");
}

TEST(DesktopWorkspaceUi, F5RefreshesTheScreenShownAndSyncsOnlyWhereItHasNoRefresh)
{
    BootstrapFixture f;
    f.start();
    DesktopWorkspaceUi ui(*f.bootstrap, f.main.get());
    // Two screens as the router shows them, one at a time: one with a Refresh of its own, one without.
    auto *pages = new QStackedWidget;
    int refreshed = 0;
    auto *list = new veltra::presentation::ScreenFrame(QStringLiteral("Students"));
    // This action is what separates the two screens: list refreshes itself, while overview has
    // none and leaves F5 to the sync.
    list->setRefreshAction([&] { ++refreshed; });
    auto *search = list->enableSearch(QStringLiteral("Search students…"));
    auto *overview = new veltra::presentation::ScreenFrame(QStringLiteral("Overview"));
    pages->addWidget(list);
    pages->addWidget(overview);
    f.main->setCentralWidget(pages);
    QApplication::setActiveWindow(f.main.get());
    ASSERT_TRUE(veltra::test::waitUntil(
        [&] { return QApplication::activeWindow() == f.main.get() && list->isVisible(); }));

    // Qt treats two enabled shortcuts with the same key in one window as ambiguous and does not
    // emit activated for either, so a second F5 would stop the key from working.
    int keys = 0;
    for (QShortcut *shortcut : f.main->findChildren<QShortcut *>()) {
        keys += shortcut->key() == QKeySequence(Qt::Key_F5) ? 1 : 0;
    }
    EXPECT_EQ(keys, 1) << "one F5 in the window";

    // The key goes to a text field first, to show that F5 still works while someone is typing a
    // search.
    search->setFocus();
    QTest::keyClick(search, Qt::Key_F5);
    EXPECT_EQ(refreshed, 1);
    // With the focus outside the screen (the status bar) the screen shown still refreshes.
    ui.statusBarWidget()->setFocus();
    QTest::keyClick(f.main.get(), Qt::Key_F5);
    EXPECT_EQ(refreshed, 2);
    EXPECT_TRUE(f.taskKinds().isEmpty()) << "no sync where the screen refreshes itself";

    // Now the screen without a refresh is shown. The counter stays at 2 and the first sync task
    // appears.
    pages->setCurrentWidget(overview);
    QTest::keyClick(f.main.get(), Qt::Key_F5);
    EXPECT_EQ(refreshed, 2);
    EXPECT_EQ(f.taskKinds(), QStringList {QStringLiteral("sync")});
}

TEST(DesktopBootstrap, QuitFromTheTrayOrCtrlQSavesTheSessionAndShutsDown)
{
    // Both ways of quitting must end in the same state, so they share one set of checks.
    for (const bool fromTray : {true, false}) {
        BootstrapFixture f;
        // Quitting is not closing: hiding to the tray does not apply.
        f.prefs->setBool(QStringLiteral("desktop.prefs.window.closeToTray"), true);
        f.start();
        // Ctrl+Q comes from the shortcuts this object installs on the window; the tray entry works
        // without it.
        DesktopWorkspaceUi ui(*f.bootstrap, f.main.get());
        ASSERT_TRUE(f.bootstrap->statusBar()->isRunning());
        if (fromTray) {
            f.tray->clickMenuItem(QStringLiteral("tray.quit"));
        } else {
            // A shortcut fires only in an active window, whereas the tray click needs none.
            QApplication::setActiveWindow(f.main.get());
            ASSERT_TRUE(veltra::test::waitUntil([&] { return QApplication::activeWindow() == f.main.get(); }));
            QTest::keyClick(f.main.get(), Qt::Key_Q, Qt::ControlModifier);
        }
        // The exit handler is the last step of quitting. Once it has run, the hidden window, the
        // stored session and the stopped services can be checked without further waiting.
        ASSERT_TRUE(veltra::test::waitUntil([&] { return f.exits == 1; })) << fromTray;
        EXPECT_FALSE(f.main->isVisible()) << fromTray;
        const auto session = QCoro::waitFor(f.bootstrap->storage()->getJson(QStringLiteral("session.state")));
        ASSERT_TRUE(session.has_value()) << fromTray;
        EXPECT_TRUE(session->contains("closedAt")) << fromTray;
        EXPECT_FALSE(f.bootstrap->statusBar()->isRunning()) << fromTray;
        EXPECT_FALSE(f.bootstrap->systemTray()->isReady()) << fromTray;
        // The flag may be missing or false; both mean that quitting was not treated as hiding.
        EXPECT_FALSE(f.prefs->getBool(QStringLiteral("desktop.prefs.window.hiddenToTray")).value_or(false)) << fromTray;
    }
}

// No workspace UI is created here, so the routing has to come from the bootstrap alone.
TEST(DesktopBootstrap, TrayActionsAreRouted)
{
    BootstrapFixture f;
    f.start();
    auto tasks = f.bootstrap->tasks();
    const auto kinds = [&tasks] {
        QStringList seen;
        const Json checkpoint = QCoro::waitFor(tasks->checkpointAll());
        for (const auto &t : checkpoint["tasks"]) {
            seen << QString::fromStdString(t["kind"].get<std::string>());
        }
        return seen;
    };
    f.tray->clickMenuItem(QStringLiteral("tray.sync_now"));
    f.tray->clickMenuItem(QStringLiteral("tray.backup"));
    // Passed straight to the router, not through the fake menu. Neither restore nor an unknown id
    // may start a task, so the list below holds just the sync and the backup, in click order.
    f.bootstrap->routeTrayAction(QStringLiteral("tray.restore"));
    f.bootstrap->routeTrayAction(QStringLiteral("tray.unknown"));
    EXPECT_EQ(kinds(), (QStringList {QStringLiteral("sync"), QStringLiteral("backup")}));
    ASSERT_TRUE(f.bootstrap->multiWindow()->record(DesktopWindowKind::backupProgress).has_value());
    EXPECT_EQ(f.exits, 0);
    f.tray->clickMenuItem(QStringLiteral("tray.quit"));
    ASSERT_TRUE(veltra::test::waitUntil([&] { return f.exits == 1; }));
    EXPECT_FALSE(f.main->isVisible());
}

} // namespace
