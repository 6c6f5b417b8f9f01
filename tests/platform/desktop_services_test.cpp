#include "veltra/platform/desktop_notifications.h"
#include "veltra/platform/file_dialogs.h"
#include "veltra/platform/launch_at_login.h"
#include "veltra/platform/package_info.h"
#include "veltra/platform/plugin_registry.h"
#include "veltra/platform/plugins.h"
#include "veltra/platform/printing.h"
#include "veltra/platform/screens.h"
#include "veltra/platform/system_tray.h"
#include "veltra/platform/url_launcher.h"
#include "veltra/platform/window_manager.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QImage>
#include <QMainWindow>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>
#include <stdexcept>

using namespace veltra::platform;

namespace {

// Answers a marker text for a file that cannot be opened, so a later check on the content fails
// and shows why, where an empty array could pass for an empty file.
QByteArray readDesktopFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

TEST(SystemTray, ReportsUnavailableUnderTheOffscreenPlatform)
{
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    QtSystemTray tray;
    EXPECT_FALSE(tray.isAvailable());
    EXPECT_FALSE(tray.supportsMessages());
    // The list is built in full before the loop starts, so the four calls run in the order
    // written, and each must be refused on its own, not only the first one.
    for (const auto &result :
         {tray.setToolTip(QStringLiteral("Veltra School ERP")), tray.show(),
          tray.setMenu({TrayMenuItem {QStringLiteral("tray.quit"), QStringLiteral("Quit")}}),
          tray.showMessage(QStringLiteral("t"), QStringLiteral("b"))}) {
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(result.error().is("unavailable"));
    }
    EXPECT_FALSE(tray.isVisible());

    PluginRegistry registry;
    // Notifications are registered before the tray they are shown through; the registry must still
    // hand out a service, one that reports itself unavailable instead of being null.
    DesktopNotificationsPlugin::registerWithRegistrar(
        registry.registrarForPlugin("DesktopNotificationsPlugin"));
    TrayPlugin::registerWithRegistrar(registry.registrarForPlugin("TrayPlugin"));
    auto notifications = registry.service<DesktopNotifications>();
    ASSERT_NE(notifications, nullptr);
    EXPECT_FALSE(notifications->isAvailable());
    const auto shown = notifications->show(QStringLiteral("Backup complete"), QStringLiteral("done"));
    ASSERT_FALSE(shown.has_value());
    EXPECT_TRUE(shown.error().is("unavailable"));
    ASSERT_NE(registry.service<SystemTray>(), nullptr);
    EXPECT_FALSE(registry.service<SystemTray>()->isAvailable());
}

TEST(SystemTray, NotificationsGoThroughTheTrayAndNeedAnIcon)
{
    QTemporaryDir dir;
    const QString iconPath = dir.filePath(QStringLiteral("icon.png"));
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(iconPath));

    auto tray = std::make_shared<FakeSystemTray>();
    TrayNotifications notifications(tray);
    // The tray is available but has no icon yet, which is a different error from having no tray:
    // failed-precondition here, unavailable at the end of this test.
    const auto withoutIcon = notifications.show(QStringLiteral("t"), QStringLiteral("b"));
    ASSERT_FALSE(withoutIcon.has_value());
    EXPECT_TRUE(withoutIcon.error().is("failed-precondition"));
    EXPECT_FALSE(tray->setIcon(dir.filePath(QStringLiteral("missing.png"))).has_value());
    ASSERT_TRUE(tray->setIcon(iconPath).has_value());
    ASSERT_TRUE(
        notifications.show(QStringLiteral("Backup complete"), QStringLiteral("42 tables")).has_value());
    // The test never calls show on the tray, so the visible state must come from setting the icon
    // or from sending the notification.
    EXPECT_TRUE(tray->isVisible());
    ASSERT_EQ(tray->messages().size(), 1);
    EXPECT_EQ(tray->messages()[0].title, QStringLiteral("Backup complete"));

    QSignalSpy clicks(tray.get(), &SystemTray::menuItemClicked);
    tray->clickMenuItem(QStringLiteral("tray.backup"));
    ASSERT_EQ(clicks.count(), 1);
    EXPECT_EQ(clicks.at(0).at(0).toString(), QStringLiteral("tray.backup"));

    // The icon is still set, so the refusal below can come only from the tray having gone away.
    tray->setAvailable(false);
    EXPECT_FALSE(notifications.isAvailable());
    EXPECT_TRUE(notifications.show(QStringLiteral("t"), QStringLiteral("b")).error().is("unavailable"));
}

// Builds a document painted by callback instead of from HTML. The callback gets a page index
// counted from zero: with three pages it is called for 0, 1 and 2 and writes Page 1 to Page 3. The
// rupee sign puts a character outside Latin-1 through the PDF text path.
PrintDocument paintedPages(int pages)
{
    PrintDocument document;
    document.title = QStringLiteral("Enterprise Import Summary");
    document.pageCount = pages;
    document.paintPage = [](QPainter &painter, int page, const QRectF &rect) {
        painter.drawText(rect, Qt::AlignCenter, QStringLiteral("Page %1 ₹").arg(page + 1));
    };
    return document;
}

TEST(Printing, SavePdfWritesARealPdfFile)
{
    QTemporaryDir dir;
    QtPrinting printing;
    // The folder out does not exist yet, so saving has to create it.
    const QString pagesPath = dir.filePath(QStringLiteral("out/pages.pdf"));
    ASSERT_TRUE(printing.savePdf(pagesPath, paintedPages(3)).has_value());
    const QByteArray pages = readDesktopFile(pagesPath);
    EXPECT_TRUE(pages.startsWith("%PDF"));
    // The line ending is part of the search text, so the page tree's own entry, /Type /Pages, is
    // not counted. Both endings are tried because the writer may use either.
    EXPECT_EQ(pages.count("/Type /Page\n") + pages.count("/Type /Page\r"), 3) << "three pages";

    PrintDocument html;
    html.title = QStringLiteral("Notice");
    html.html = QStringLiteral("<h1>Notice</h1><p>School reopens on 1 April.</p>");
    const QString htmlPath = dir.filePath(QStringLiteral("notice.pdf"));
    ASSERT_TRUE(printing.savePdf(htmlPath, html).has_value());
    EXPECT_TRUE(readDesktopFile(htmlPath).startsWith("%PDF"));

    // A document with neither HTML nor painted pages has nothing to print; it must be refused
    // before an empty file is left at the target.
    const auto empty = printing.savePdf(dir.filePath(QStringLiteral("empty.pdf")), PrintDocument {});
    ASSERT_FALSE(empty.has_value());
    EXPECT_TRUE(empty.error().is("invalid-argument"));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("empty.pdf"))));
}

TEST(Printing, PrintingWithoutAPrinterIsUnavailable)
{
    QtPrinting printing;
    // The outcome depends on the machine, and with a printer present the call below would send it
    // a real page.
    if (printing.canPrint()) {
        GTEST_SKIP() << "a printer is installed on this machine";
    }
    const auto result = QCoro::waitFor(printing.print(paintedPages(1)));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is("unavailable"));
}

// Points XDG_CONFIG_HOME at a temporary folder for the length of each test, so autostart entries
// are written there and not into the settings of whoever runs the tests. The previous value is put
// back before the folder is removed, since TearDown runs ahead of the members' destruction.
class LaunchAtLoginTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_saved = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    }
    void TearDown() override { qputenv("XDG_CONFIG_HOME", m_saved); }
    QTemporaryDir config;

private:
    QByteArray m_saved;
};

TEST_F(LaunchAtLoginTest, EnableWritesTheAutostartEntryAndDisableRemovesIt)
{
    // The program path holds a space, a dollar sign, double quotes and a percent sign, each of
    // which has a meaning of its own in the Exec line of a desktop entry.
    XdgLaunchAtLogin launch(QStringLiteral("veltra_school_erp"), QStringLiteral("Veltra School ERP"),
                            QStringLiteral("/opt/Veltra ERP/bin/veltra $HOME \"x\" 100%"));
    ASSERT_TRUE(launch.isAvailable());
    const QString entry = config.filePath(QStringLiteral("autostart/veltra_school_erp.desktop"));
    EXPECT_EQ(launch.entryPath(), entry);
    EXPECT_EQ(launch.isEnabled(), false);

    ASSERT_TRUE(launch.enable().has_value());
    const QString text = QString::fromUtf8(readDesktopFile(entry));
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nName=Veltra School ERP\n")));
    // Without the C++ escapes the expected line reads Exec="/opt/Veltra ERP/bin/veltra \\$HOME
    // \\"x\\" 100%%". The dollar sign and the quotes are escaped once for the quoted argument, and
    // that backslash is doubled because the entry's string values have escapes too. The percent
    // sign is doubled because a single one starts a field code such as %f.
    EXPECT_TRUE(text.contains(
        QStringLiteral("\nExec=\"/opt/Veltra ERP/bin/veltra \\\\$HOME \\\\\"x\\\\\" 100%%\"\n")))
        << text.toStdString();
    EXPECT_EQ(launch.isEnabled(), true);
    // No temporary file may stay beside the entry, as a desktop reads this folder at login.
    EXPECT_TRUE(
        QDir(config.filePath(QStringLiteral("autostart"))).entryList({"*.tmp.*"}, QDir::Files).isEmpty());

    // Switched off in the desktop's own settings.
    QFile file(entry);
    // Appending keeps the valid entry and adds the key that makes a desktop treat it as deleted,
    // so isEnabled has to read the content and not just look for the file.
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("Hidden=true\n");
    file.close();
    EXPECT_EQ(launch.isEnabled(), false);

    ASSERT_TRUE(launch.disable().has_value());
    EXPECT_FALSE(QFile::exists(entry));
    // Disabling twice is no error: the wanted state, no entry, is already reached.
    ASSERT_TRUE(launch.disable().has_value());
    EXPECT_EQ(launch.isEnabled(), false);
}

TEST_F(LaunchAtLoginTest, RefusesNamesThatLeaveTheAutostartFolder)
{
    // The id becomes a file name. The four values climb out of the folder, name a subfolder, are
    // empty, or start with a dot, and each must be turned down by isAvailable as well as by
    // enable.
    for (const QString &id :
         {QStringLiteral("../evil"), QStringLiteral("a/b"), QString(), QStringLiteral(".hidden")}) {
        XdgLaunchAtLogin launch(id, QStringLiteral("x"), QStringLiteral("/usr/bin/true"));
        EXPECT_FALSE(launch.isAvailable()) << id.toStdString();
        const auto result = launch.enable();
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(result.error().is("invalid-argument"));
    }
    XdgLaunchAtLogin relative(QStringLiteral("ok"), QStringLiteral("x"), QStringLiteral("bin/app"));
    EXPECT_FALSE(relative.enable().has_value());
    // The refusals must come before any writing: not even the autostart folder may have been
    // created.
    EXPECT_TRUE(QDir(config.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    EXPECT_TRUE(XdgLaunchAtLogin::forThisApplication().isAvailable());
}

TEST(WindowManager, CloseInterceptorCanVetoTheClose)
{
    QMainWindow window;
    WindowManager manager;
    manager.setMainWindow(&window);
    ASSERT_TRUE(manager.show());
    int asked = 0;
    bool answer = false;
    // Captures asked and answer by reference, so the test can change the answer between two closes
    // without installing a new interceptor.
    manager.setCloseInterceptor([&]() -> QCoro::Task<bool> {
        ++asked;
        co_return answer;
    });
    QSignalSpy requested(&manager, &WindowManager::closeRequested);
    // The close event is refused at once, since the interceptor's answer arrives through a
    // coroutine. With the answer false, nothing closes the window afterwards either.
    EXPECT_FALSE(window.close());
    QCoreApplication::processEvents();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(requested.count(), 1);
    EXPECT_TRUE(window.isVisible());

    answer = true;
    // Takes the same route as the user's close, interceptor included; this time the answer lets
    // the window go once events are processed.
    ASSERT_TRUE(manager.requestClose());
    QCoreApplication::processEvents();
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(window.isVisible());

    // A failing interceptor lets the window close.
    manager.show();
    manager.setCloseInterceptor([]() -> QCoro::Task<bool> {
        // The co_return below is never reached, but it makes the lambda a coroutine. The exception
        // is therefore carried by the task and appears when it is awaited, not when the
        // interceptor is called.
        throw std::runtime_error("boom");
        co_return false;
    });
    window.close();
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.isVisible());

    // `close` does not ask.
    manager.show();
    manager.setCloseInterceptor([&]() -> QCoro::Task<bool> {
        ++asked;
        co_return false;
    });
    ASSERT_TRUE(manager.close());
    EXPECT_FALSE(window.isVisible());
    // Still 2 from the earlier closes: the interceptor installed last would have raised it to 3
    // and kept the window open.
    EXPECT_EQ(asked, 2);
}

TEST(WindowManager, ControlsTheWindowAndReportsItsChanges)
{
    QMainWindow window;
    WindowManager manager;
    manager.setMainWindow(&window);
    QSignalSpy resized(&manager, &WindowManager::resized);
    QSignalSpy full(&manager, &WindowManager::enteredFullScreen);
    QSignalSpy left(&manager, &WindowManager::leftFullScreen);
    ASSERT_TRUE(manager.setMinimumSize(QSize(1200, 700)));
    // Asks for less than the minimum: 1000 by 500 is raised to 1200 by 700 in both directions.
    ASSERT_TRUE(manager.setSize(QSize(1000, 500)));
    EXPECT_EQ(manager.size(), QSize(1200, 700));
    ASSERT_TRUE(manager.setTitle(QStringLiteral("Veltra School ERP")));
    EXPECT_EQ(manager.title(), QStringLiteral("Veltra School ERP"));
    ASSERT_TRUE(manager.show());
    ASSERT_TRUE(manager.setSize(QSize(1400, 900)));
    QCoreApplication::processEvents();
    EXPECT_GE(resized.count(), 1);
    EXPECT_EQ(manager.size(), QSize(1400, 900));
    ASSERT_TRUE(manager.setFullScreen(true));
    EXPECT_EQ(manager.isFullScreen(), true);
    ASSERT_TRUE(manager.setFullScreen(false));
    EXPECT_EQ(manager.isFullScreen(), false);
    EXPECT_EQ(full.count(), 1);
    EXPECT_EQ(left.count(), 1);
    ASSERT_TRUE(manager.maximize());
    EXPECT_EQ(manager.isMaximized(), true);
    ASSERT_TRUE(manager.unmaximize());
    EXPECT_EQ(manager.isMaximized(), false);
    ASSERT_TRUE(manager.minimize());
    EXPECT_EQ(manager.isMinimized(), true);
    ASSERT_TRUE(manager.restore());
    EXPECT_EQ(manager.isMinimized(), false);

    // Detaching the window is allowed at any time; afterwards queries answer no value and commands
    // fail, instead of touching the old window.
    manager.setMainWindow(nullptr);
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(manager.size(), std::nullopt);
    EXPECT_FALSE(manager.show());
}

TEST(WindowManager, CentringFitsAWindowLargerThanTheScreenOnIt)
{
    QMainWindow window;
    WindowManager manager;
    manager.setMainWindow(&window);
    ASSERT_TRUE(manager.show());
    const QRect available = window.screen()->availableGeometry();
    // The largest client size whose frame still fits: the work area less the space taken by
    // borders and title bar. The frame can be measured only once the window is shown.
    const QSize inside = available.size() - (window.frameGeometry().size() - window.size());
    struct Case
    {
        QSize minimum;
        QSize asked;
        QSize expected;
    };
    // Larger than the work area: shrunk to it; kept when the work area cannot hold the minimum size; smaller:
    // kept as it is.
    const QSize larger = available.size() + QSize(600, 100);
    const QSize half = available.size() / 2;
    // With a work area of 800 by 800 and no frame, the first row asks for 1400 by 900 and gets 800
    // by 800. The second has a minimum width of 1200, which cannot fit, so 1400 by 900 stays. The
    // third asks for 400 by 400 and keeps it.
    const Case cases[] = {
        {QSize(100, 100), larger, inside},
        {QSize(available.width() + 400, 100), larger, larger},
        {QSize(100, 100), half, half},
    };
    for (const Case &c : cases) {
        // The rows share one window, so the minimum is replaced before the size is set; the wide
        // minimum of the second row would otherwise stretch the third.
        ASSERT_TRUE(manager.setMinimumSize(c.minimum));
        ASSERT_TRUE(manager.setSize(c.asked));
        ASSERT_TRUE(manager.center());
        QCoreApplication::processEvents();
        EXPECT_EQ(manager.size(), c.expected) << c.asked.width() << "x" << c.asked.height();
        const QRect frame = window.frameGeometry();
        // Holds for the oversized row as well: a window that cannot fit starts at the top left
        // corner of the work area and runs over on the other sides.
        EXPECT_GE(frame.left(), available.left());
        EXPECT_GE(frame.top(), available.top());
        // A window wider than the screen is not centred. The tolerance of one pixel covers the
        // rounding of a middle between two pixels.
        if (c.expected.width() <= available.width()) {
            EXPECT_LE(std::abs(frame.center().x() - available.center().x()), 1);
        }
    }
    manager.setMainWindow(nullptr);
}

TEST(UrlLauncher, OnlyWellFormedLinksOfKnownSchemesAreOpened)
{
    struct Case
    {
        const char *url;
        bool accepted;
    };
    // The last row has an accepted scheme but no host, so the scheme alone is not enough.
    const Case cases[] = {{"https://veltra.example/help", true},
                          {"http://localhost:8080/x", true},
                          {"mailto:office@school.example", true},
                          {"file:///tmp/report.pdf", true},
                          {"", false},
                          {"javascript:alert(1)", false},
                          {"smb://host/share", false},
                          {"https://", false}};
    RecordingUrlLauncher launcher;
    for (const Case &c : cases) {
        const auto result = launcher.openUrl(QUrl(QString::fromUtf8(c.url)));
        EXPECT_EQ(result.has_value(), c.accepted) << c.url;
        if (!c.accepted) {
            EXPECT_TRUE(result.error().is("invalid-argument")) << c.url;
        }
    }
    // The four accepted rows; a refused link must not reach the step that records an opening.
    EXPECT_EQ(launcher.opened().size(), 4);
    launcher.setUnavailable(true);
    EXPECT_TRUE(launcher.openUrl(QUrl(QStringLiteral("https://a.example"))).error().is("unavailable"));
}

TEST(ScreensAndVersion, DescribeTheOffscreenDisplayAndTheBuild)
{
    QtScreens screens;
    const auto all = screens.screens();
    ASSERT_FALSE(all.isEmpty());
    const auto primary = screens.primary();
    ASSERT_TRUE(primary.has_value());
    EXPECT_FALSE(primary->geometry.isEmpty());
    EXPECT_GT(primary->scaleFactor, 0);
    EXPECT_FALSE(FakeScreens().primary().has_value());

    QtPackageInfo info;
    // With no version set on the application, the one given must still have three numeric parts; a
    // version that is set takes precedence, as the 2.3.4 below shows.
    QCoreApplication::setApplicationVersion(QString());
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$")).match(info.details().version).hasMatch());
    EXPECT_EQ(info.details().appName, QCoreApplication::applicationName());
    QCoreApplication::setApplicationVersion(QStringLiteral("2.3.4"));
    EXPECT_EQ(info.details().version, QStringLiteral("2.3.4"));
    // The version belongs to the whole process, so it is cleared again for the tests that follow.
    QCoreApplication::setApplicationVersion(QString());
}

// Acts on the first visible file dialog as soon as one is shown.
void whenDialogShown(std::function<void(QFileDialog *)> act)
{
    // The timer has no parent and frees itself after the first hit. This must be called before the
    // dialog is opened, because the waiting call then runs the event loop in which the timer
    // fires.
    auto *poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *dialog = qobject_cast<QFileDialog *>(widget); dialog && dialog->isVisible()) {
                // Stopped before acting, so the action runs once even if it lets the event loop
                // turn again.
                poll->stop();
                poll->deleteLater();
                act(dialog);
                return;
            }
        }
    });
    poll->start();
}

TEST(FileDialogs, SaveDialogAnswersTheChosenPathAndCancelAnswersNothing)
{
    QTemporaryDir dir;
    QtFileDialogs dialogs(false);
    const QString target = dir.filePath(QStringLiteral("export.csv"));
    whenDialogShown([&](QFileDialog *dialog) {
        dialog->selectFile(target);
        // QFileDialog's accept is protected, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
        // The answer is read when the event loop comes back; the dialog's name field may have changed by then.
        if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))) {
            name->clear();
        }
    });
    const auto saved = QCoro::waitFor(dialogs.saveFile(
        FileDialogOptions {QStringLiteral("Export"), dir.path(), {QStringLiteral("CSV (*.csv)")}, {}}));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(*saved, QStringList {target}) << "the file accepted, not the folder";

    whenDialogShown([](QFileDialog *dialog) { dialog->reject(); });
    const auto cancelled
        = QCoro::waitFor(dialogs.openFiles(FileDialogOptions {{}, dir.path(), {}, {}}, true));
    // Cancelling is a successful answer with an empty list, not an error, so callers have to check
    // for emptiness separately.
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_TRUE(cancelled->isEmpty());

    ScriptedFileDialogs scripted;
    scripted.queueAnswer(QStringList {QStringLiteral("/a.xlsx"), QStringLiteral("/b.xlsx")});
    EXPECT_EQ(QCoro::waitFor(scripted.openFiles({}, true))->size(), 2);
    // Only one answer was queued and the call above used it up; with none left, the script behaves
    // like a cancelled dialog. The request is recorded all the same.
    EXPECT_TRUE(QCoro::waitFor(scripted.pickDirectory({}))->isEmpty());
    ASSERT_EQ(scripted.requests().size(), 2);
    EXPECT_TRUE(scripted.requests()[0].multiple);
}

} // namespace
