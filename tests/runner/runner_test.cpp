// Starts the real program offscreen, waits for its main window, asks it to stop as a desktop session
// would, and checks the plugin registrations and the clean exit.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// Runs the program offscreen (with `home` as its home when given) until it prints `marker`, within `ms`, then asks
// it to stop as a desktop session would: it ends normally, with exit code 0. `output` holds what it printed.
void runUntilAndStop(const QString &home, const QByteArray &marker, int ms, QByteArray &output)
{
    QProcess process;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (!home.isEmpty()) {
        env.insert(QStringLiteral("VELTRA_HOME"), home);
    }
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/" VELTRA_RUNNER_NAME), {});
    ASSERT_TRUE(process.waitForStarted(10000));
    QElapsedTimer timer;
    timer.start();
    while (!output.contains(marker) && timer.elapsed() < ms) {
        process.waitForReadyRead(200);
        output += process.readAll();
        ASSERT_NE(process.state(), QProcess::NotRunning) << output.toStdString();
    }
    ASSERT_TRUE(output.contains(marker)) << output.toStdString();
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(15000));
    output += process.readAll();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << output.toStdString();
}

} // namespace

TEST(Runner, StartsRegistersPluginsInOrderAndExitsCleanly)
{
    QByteArray output;
    ASSERT_NO_FATAL_FAILURE(runUntilAndStop({}, "[Runner] main window shown", 30000, output));
    EXPECT_FALSE(output.contains("could not be loaded")) << output.toStdString();

    const QStringList expected = {
        "CloudDocumentsPlugin", "ConnectivityPlugin", "FilePickerPlugin", "FileSelectorPlugin",
        "AnalyticsPlugin", "AppAttestationPlugin", "IdentityPlugin", "CloudCorePlugin", "CrashReportsPlugin",
        "PushMessagingPlugin", "FileStoragePlugin", "DesktopNotificationsPlugin", "GoogleSignInPlugin",
        "EmbeddedDatabasePlugin", "PackageInfoPlugin", "PrintingPlugin", "ScreenRetrieverPlugin",
        "PreferencesPlugin", "TrayPlugin", "UrlLauncherPlugin", "WindowManagerPlugin",
    };
    QStringList registered;
    static const QRegularExpression line(QStringLiteral(R"(\[Plugins\] registering (\w+) \(#(\d+)\))"));
    for (auto it = line.globalMatch(QString::fromUtf8(output)); it.hasNext();) {
        const auto m = it.next();
        EXPECT_EQ(m.captured(2).toInt(), registered.size() + 1);
        registered.append(m.captured(1));
    }
    EXPECT_EQ(registered, expected);
}

// Without a tray host the desktop workspace still comes up; asking the program to stop closes the main
// window, which saves the session and ends the run with exit code 0.
TEST(Runner, DesktopWorkspaceComesUpAndClosingSavesTheSession)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray ready = "Phase 6.8 DesktopBootstrap ready (platform=linux, desktop=true, window=true, workspace=";
    QByteArray output;
    ASSERT_NO_FATAL_FAILURE(runUntilAndStop(home.path(), ready, 60000, output));

    QFile preferences(home.filePath(QStringLiteral("preferences.json")));
    ASSERT_TRUE(preferences.open(QIODevice::ReadOnly));
    const QByteArray stored = preferences.readAll();
    EXPECT_TRUE(stored.contains("native_storage.session.state")) << stored.toStdString();
    EXPECT_TRUE(stored.contains("closedAt"));
    EXPECT_TRUE(stored.contains("desktop.window.width"));
}
