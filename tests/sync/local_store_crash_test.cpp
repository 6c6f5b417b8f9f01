// A writer process killed at random moments never leaves a torn or empty table file behind.
#include "local_store_fixture.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>

using namespace veltra;
using namespace veltra::database;
using veltra::test::run;

namespace {

constexpr char kWriterFolder[] = "VELTRA_TEST_CRASH_WRITER";

std::vector<Json> roundRows(int round, int n)
{
    const std::string filler(400, 'x');
    std::vector<Json> rows;
    for (int i = 0; i < n; ++i) {
        rows.push_back(Json {{"id", "s" + std::to_string(i)}, {"round", round}, {"text", filler}});
    }
    return rows;
}

Json queueRow(int round)
{
    return Json {{"id", "q" + std::to_string(round % 50)}, {"round", round}};
}

// Rewrites two tables in a loop until killed (or for at most 30 seconds).
QCoro::Task<> writeUntilKilled(QString folder)
{
    auto db = LocalDatabase::createForTest(std::make_unique<LocalDatabaseIo>(folder));
    co_await db->initialize();
    QElapsedTimer elapsed;
    elapsed.start();
    for (int round = 0; elapsed.elapsed() < 30000; ++round) {
        const int n = 500 + (round * 37) % 1500; // the table grows and shrinks
        co_await db->putAll(LocalEntityType::student, roundRows(round, n));
        for (int i = n; i < 2000; ++i) {
            db->hardDelete(LocalEntityType::student, QString::number(i).prepend(QLatin1Char('s')));
        }
        co_await db->put(LocalEntityType::syncQueue, queueRow(round));
    }
}

TEST(LocalStoreCrash, KilledWriterNeverLeavesATornTable)
{
    const QString writerFolder = qEnvironmentVariable(kWriterFolder);
    if (!writerFolder.isEmpty()) {
        run(writeUntilKilled(writerFolder));
        return;
    }

    QTemporaryDir home;
    const QString tables = home.filePath(QStringLiteral("local_store/v1"));
    int filesChecked = 0;
    for (int attempt = 0; attempt < 12; ++attempt) {
        QProcess writer;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kWriterFolder), home.path());
        writer.setProcessEnvironment(env);
        writer.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--gtest_filter=LocalStoreCrash.KilledWriterNeverLeavesATornTable")});
        ASSERT_TRUE(writer.waitForStarted());
        writer.waitForFinished(300 + int(QRandomGenerator::global()->bounded(700)));
        writer.kill(); // SIGKILL
        writer.waitForFinished();

        QDirIterator files(tables, {QStringLiteral("*.json")}, QDir::Files);
        while (files.hasNext()) {
            const QString path = files.next();
            const QByteArray text = test::readAll(path);
            ASSERT_FALSE(text.isEmpty()) << path.toStdString();
            Json parsed;
            ASSERT_NO_THROW(parsed = Json::parse(text.toStdString())) << path.toStdString();
            ASSERT_TRUE(parsed.is_object());
            ASSERT_FALSE(parsed.empty());
            ++filesChecked;
        }
        auto reloaded = test::openStore(home.path());
        EXPECT_TRUE(static_cast<LocalDatabaseIo &>(reloaded->store()).folder().has_value());
    }
    EXPECT_GT(filesChecked, 0);
}

} // namespace
