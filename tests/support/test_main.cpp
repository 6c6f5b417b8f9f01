// Shared main of every test executable: pins the time zone and locale, gives the process a fresh
// application folder (VELTRA_HOME) and an offscreen QApplication, then runs the tests.
//
// The application folder also holds the process's temporary folder (TMPDIR): every QTemporaryDir or
// QTemporaryFile that a test makes, and the application folder of every test process that a test starts
// (peers, writers killed on purpose), lands inside it and goes when this process ends. A process that
// dies before removing its folder (a crash, a kill, a time limit) leaves a folder named after its
// process id, which the next test process removes.
#include "veltra/foundation/private_files.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <ctime>
#include <unistd.h>

namespace {

constexpr char kTestHomePrefix[] = "veltra-tests-";

// Removes the application folders of test processes that are gone. A folder whose process still runs,
// or that belongs to someone else, stays.
void removeFoldersOfEndedTestProcesses(const QString &tempFolder)
{
    static const QRegularExpression name(QStringLiteral(R"(^veltra-tests-(\d+)-[A-Za-z0-9]{6}$)"));
    const QDir temp(tempFolder);
    const auto entries = temp.entryInfoList({QLatin1String(kTestHomePrefix) + QLatin1Char('*')},
                                            QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo &entry : entries) {
        const auto match = name.match(entry.fileName());
        if (!match.hasMatch() || entry.ownerId() != ::getuid()) {
            continue;
        }
        const pid_t owner = pid_t(match.captured(1).toLongLong());
        if (owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH) {
            QDir(entry.filePath()).removeRecursively();
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    // As the program does: files the tests create are private to the user.
    veltra::privatefiles::restrictNewFilesToOwner();
    qputenv("TZ", "Asia/Kolkata");
    tzset();
    qputenv("LC_ALL", "C.UTF-8");
    std::setlocale(LC_ALL, "C.UTF-8");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // A test process started by another one finds that one's folder as its temporary folder.
    const QString tempFolder = QDir::tempPath();
    removeFoldersOfEndedTestProcesses(tempFolder);
    QTemporaryDir home(QDir(tempFolder).filePath(
        QLatin1String(kTestHomePrefix) + QString::number(::getpid()) + QLatin1String("-XXXXXX")));
    if (!home.isValid()) {
        return 2;
    }
    qputenv("VELTRA_HOME", home.path().toUtf8());
    const QString temporaries = home.filePath(QStringLiteral("tmp"));
    if (!QDir().mkpath(temporaries)) {
        return 2;
    }
    qputenv("TMPDIR", temporaries.toUtf8());

    QApplication application(argc, argv);
    QLocale::setDefault(QLocale::c());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
