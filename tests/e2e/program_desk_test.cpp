// The end-to-end tests' desk ends the program as the program's own end does: the window's close runs the
// program's shut-down, and the services of the whole process (the desktop services, the local-first layer and
// its local store) end while the application object still exists, not in the destruction of statics at exit.
#include "core/desktop/workspace/desktop_bootstrap.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "support/program_desk.h"
#include "support/test_env.h"
#include "support/visible_ui.h"
#include "veltra/platform/standard_folders.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

namespace veltra::test {

namespace {

namespace ui = veltra::test::ui;

const QString kOffice = QStringLiteral("office@lakeside.example.org");

// The journals of the local store's tables, every account's.
QStringList storeJournals()
{
    QStringList found;
    QDirIterator it(QDir(platform::applicationFolder()).filePath(QStringLiteral("local_store")),
                    {QStringLiteral("*.journal")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        found << it.next();
    }
    return found;
}

// The threads of this process that run without a name of their own (the store's append threads), the main
// thread left out.
int unnamedThreads()
{
    QFile own(QStringLiteral("/proc/self/comm"));
    if (!own.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray name = own.readAll();
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll() == name) {
            ++count;
        }
    }
    return count - 1;
}

// The school's administrator signs in with the temporary password and replaces it.
bool signInAsTheSchool(const QString &temporary, const QString &password)
{
    return ui::waitForText(QStringLiteral("Select your role, then sign in to your portal.")) && ui::click(QStringLiteral("School Admin"))
        && ui::type(QStringLiteral("Email Address"), kOffice)
        && ui::type(QStringLiteral("Password"), temporary) && ui::click(QStringLiteral("Sign In"))
        && ui::waitForText(QStringLiteral("Change temporary password")) && ui::type(QStringLiteral("New password"), password)
        && ui::type(QStringLiteral("Confirm password"), password) && ui::click(QStringLiteral("Save and continue"))
        && ui::waitForText(QStringLiteral("Dashboard Quick Menu")) && ui::waitForText(QStringLiteral("Total Students"));
}

} // namespace

TEST(ProgramDeskTest, ClosingTheDeskEndsTheServicesOfTheProcessAndASecondDeskStartsAgain)
{
    ScopedApplicationFolder folder;
    QTemporaryDir userHome;
    ASSERT_TRUE(userHome.isValid());
    const QByteArray realHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(userHome.path()));
    const auto restoreHome = qScopeGuard([realHome] { qputenv("HOME", realHome); });
    // A school of its own, made with the console; its administrator's temporary password is shown once.
    const QStringList made {QStringLiteral("create-school"), QStringLiteral("--code"), QStringLiteral("LKS"), QStringLiteral("--name"),
                            QStringLiteral("Lakeside School"), QStringLiteral("--admin-email"), kOffice, QStringLiteral("--admin-first-name"),
                            QStringLiteral("Farida")};
    const auto school = runConsole(made);
    ASSERT_EQ(school.code, 0) << school.err.toStdString();
    const QString temporary = QRegularExpression(QStringLiteral("first sign-in\\): (\\S+)")).match(school.out).captured(1);
    ASSERT_FALSE(temporary.isEmpty()) << school.out.toStdString();
    const int threadsBefore = unnamedThreads();

    {
        ProgramDesk desk(QSize(1600, 1000));
        ASSERT_EQ(desk.code, 0);
        ASSERT_TRUE(signInAsTheSchool(temporary, QStringLiteral("lakeside-office-2"))) << ui::describe();
        ASSERT_TRUE(hybrid::HybridOfflineBootstrap::instance().isInitialized());
        ASSERT_TRUE(waitUntil([] { return desktop::DesktopBootstrap::instance().isInitialized(); }, ui::kUiWaitMs));
        // The signed-in account's tables are written by appends to their journals, each on its own thread.
        ASSERT_TRUE(waitUntil([] { return !storeJournals().isEmpty(); }, ui::kUiWaitMs));
        ASSERT_GT(unnamedThreads(), threadsBefore);
    }
    // The process runs on: the services are released, every journal is folded into its table file and its
    // thread has ended.
    EXPECT_FALSE(hybrid::HybridOfflineBootstrap::instance().isInitialized());
    EXPECT_FALSE(desktop::DesktopBootstrap::instance().isInitialized());
    EXPECT_TRUE(storeJournals().isEmpty()) << storeJournals().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(unnamedThreads(), threadsBefore);

    // A second desk in the same process starts its services again: the session the first one kept on closing
    // opens the school's dashboard.
    ProgramDesk again(QSize(1600, 1000));
    ASSERT_EQ(again.code, 0);
    ASSERT_TRUE(ui::waitForText(QStringLiteral("Dashboard Quick Menu"))) << ui::describe();
    ASSERT_TRUE(ui::waitForText(QStringLiteral("Total Students"))) << ui::describe();
    EXPECT_TRUE(hybrid::HybridOfflineBootstrap::instance().isInitialized());
    EXPECT_TRUE(waitUntil([] { return desktop::DesktopBootstrap::instance().isInitialized(); }, ui::kUiWaitMs));
}

} // namespace veltra::test
