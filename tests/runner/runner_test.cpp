// Starts the real program offscreen, waits for its main window, asks it to stop as a desktop session
// would, and checks the plugin registrations and the clean exit.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

TEST(Runner, StartsRegistersPluginsInOrderAndExitsCleanly)
{
    QProcess process;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/" VELTRA_RUNNER_NAME), {});
    ASSERT_TRUE(process.waitForStarted(10000));

    QByteArray output;
    QElapsedTimer timer;
    timer.start();
    while (!output.contains("[Runner] main window shown") && timer.elapsed() < 30000) {
        process.waitForReadyRead(200);
        output += process.readAll();
        ASSERT_NE(process.state(), QProcess::NotRunning) << output.toStdString();
    }
    ASSERT_TRUE(output.contains("[Runner] main window shown")) << output.toStdString();
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(15000));
    output += process.readAll();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << output.toStdString();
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
    QProcess process;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("VELTRA_HOME"), home.path());
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/" VELTRA_RUNNER_NAME), {});
    ASSERT_TRUE(process.waitForStarted(10000));
    QByteArray output;
    QElapsedTimer timer;
    timer.start();
    const QByteArray ready = "Phase 6.8 DesktopBootstrap ready (platform=linux, desktop=true, window=true, workspace=";
    while (!output.contains(ready) && timer.elapsed() < 60000) {
        process.waitForReadyRead(200);
        output += process.readAll();
        ASSERT_NE(process.state(), QProcess::NotRunning) << output.toStdString();
    }
    ASSERT_TRUE(output.contains(ready)) << output.toStdString();
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(15000));
    output += process.readAll();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << output.toStdString();

    QFile preferences(home.filePath(QStringLiteral("preferences.json")));
    ASSERT_TRUE(preferences.open(QIODevice::ReadOnly));
    const QByteArray stored = preferences.readAll();
    EXPECT_TRUE(stored.contains("native_storage.session.state")) << stored.toStdString();
    EXPECT_TRUE(stored.contains("closedAt"));
    EXPECT_TRUE(stored.contains("desktop.window.width"));
}
