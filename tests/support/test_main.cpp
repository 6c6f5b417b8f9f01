// Shared main of every test executable: pins the time zone and locale, gives the process a fresh
// application folder (VELTRA_HOME) and an offscreen QApplication, then runs the tests.
#include "veltra/foundation/private_files.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>
#include <QTemporaryDir>

#include <clocale>
#include <ctime>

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
    QTemporaryDir home;
    if (!home.isValid()) {
        return 2;
    }
    qputenv("VELTRA_HOME", home.path().toUtf8());

    QApplication application(argc, argv);
    QLocale::setDefault(QLocale::c());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
