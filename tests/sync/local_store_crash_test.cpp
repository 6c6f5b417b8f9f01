// A writer process killed at random moments (during table rewrites, journal appends and compactions)
// never leaves a torn table file behind and never loses a write it had finished.
#include "local_store_fixture.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>

#include <cstdio>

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

// Tells the parent which writes have finished: "<table> <round> <rows>".
void reportFinished(const char *table, int round, int rows)
{
    std::printf("done %s %d %d\n", table, round, rows);
    std::fflush(stdout);
}

// Writes in a loop until killed (or for at most 30 seconds): the student table is large enough to be
// journalled and compacted often (a large putAll rewrites it whole); the queue table is small and
// rewritten whole. Compactions that finished are reported too.
QCoro::Task<> writeUntilKilled(QString folder)
{
    LocalStoreJournalPolicy policy;
    policy.rewriteUpToRows = 64;
    policy.compactionMinBytes = 32 * 1024;
    auto db = LocalDatabase::createForTest(std::make_unique<LocalDatabaseIo>(folder, policy));
    auto &store = static_cast<LocalDatabaseIo &>(db->store());
    const std::string filler(400, 'y');
    qint64 lastJournal = 0;
    co_await db->initialize();
    QElapsedTimer elapsed;
    elapsed.start();
    for (int round = 0; elapsed.elapsed() < 30000; ++round) {
        if (round % 10 == 0) {
            const int n = 500 + (round * 37) % 1500; // the table grows and shrinks
            co_await db->putAll(LocalEntityType::student, roundRows(round, n));
            for (int i = n; i < 2000; ++i) {
                db->hardDelete(LocalEntityType::student, QString::number(i).prepend(QLatin1Char('s')));
            }
            reportFinished("student", round, n);
        } else if (round % 2 == 0) {
            // A block of rows: a journal append that soon takes the journal past its threshold, so that a
            // compaction runs while the next writes go on.
            const int start = (round * 97) % 460;
            std::vector<Json> block;
            for (int i = start; i < start + 40; ++i) {
                block.push_back(Json {{"id", "s" + std::to_string(i)}, {"round", round}, {"text", filler}});
            }
            co_await db->putAll(LocalEntityType::student, std::move(block));
            reportFinished("block", round, start);
        } else {
            // A single row: a small journal append.
            const std::string id = "s" + std::to_string((round * 97) % 500);
            Json row {{"id", id}, {"round", round}};
            co_await db->put(LocalEntityType::student, std::move(row));
            reportFinished("row", round, (round * 97) % 500);
        }
        // Appends only make the journal longer, and this table is rewritten only by the large putAll: a
        // shorter journal at any other round means a compaction has finished.
        const qint64 journal = store.journalBytes(LocalEntityType::student);
        if (round % 10 != 0 && journal < lastJournal) {
            reportFinished("compacted", round, 0);
        }
        lastJournal = journal;
        co_await db->put(LocalEntityType::syncQueue, queueRow(round));
        reportFinished("syncQueue", round, 0);
    }
}

// Kills `trials` writers at random moments and checks what each left.
void killWritersAndCheck(int trials)
{
    QTemporaryDir home;
    const QString tables = home.filePath(QStringLiteral("local_store/v1"));
    int filesChecked = 0;
    int journalsSeen = 0;
    int compactions = 0;
    for (int attempt = 0; attempt < trials; ++attempt) {
        QProcess writer;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kWriterFolder), home.path());
        writer.setProcessEnvironment(env);
        writer.start(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral("--gtest_filter=LocalStoreCrash.KilledWriterNeverLeavesATornTableNorLosesAWrite"),
             QStringLiteral("--gtest_also_run_disabled_tests")});
        ASSERT_TRUE(writer.waitForStarted());
        // The random moment is counted from the writer's first finished write, since starting a process
        // can take longer than the whole window on a busy machine.
        QByteArray output;
        QElapsedTimer starting;
        starting.start();
        while (!output.contains("done ") && writer.state() == QProcess::Running && starting.elapsed() < 60000) {
            writer.waitForReadyRead(100);
            output += writer.readAllStandardOutput();
        }
        writer.waitForFinished(int(QRandomGenerator::global()->bounded(700)));
        writer.kill(); // SIGKILL
        writer.waitForFinished();
        output += writer.readAllStandardOutput();

        // The last finished write of each kind, as the writer reported it before it died.
        int studentRound = -1;
        int studentRows = 0;
        int rowRound = -1;
        int rowIndex = 0;
        int queueRound = -1;
        int blockRound = -1;
        int blockStart = 0;
        for (const QByteArray &line : output.split('\n')) {
            const QList<QByteArray> parts = line.trimmed().split(' ');
            if (parts.size() != 4 || parts[0] != "done") {
                continue;
            }
            if (parts[1] == "student") {
                studentRound = parts[2].toInt();
                studentRows = parts[3].toInt();
            } else if (parts[1] == "row") {
                rowRound = parts[2].toInt();
                rowIndex = parts[3].toInt();
            } else if (parts[1] == "block") {
                blockRound = parts[2].toInt();
                blockStart = parts[3].toInt();
            } else if (parts[1] == "compacted") {
                ++compactions;
            } else {
                queueRound = parts[2].toInt();
            }
        }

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
        journalsSeen
            += QFileInfo::exists(QDir(tables).filePath(QStringLiteral("student.json.journal"))) ? 1 : 0;

        // Half the time the store is reloaded from a copy, so that the next writer starts from the files as
        // the kill left them; otherwise the reloaded store closes first, folding the journal in.
        QTemporaryDir copy;
        QString reloadFrom = home.path();
        if (attempt % 2 == 1) {
            reloadFrom = copy.path();
            const QString into = copy.filePath(QStringLiteral("local_store/v1"));
            QDir().mkpath(into);
            for (const QString &name : QDir(tables).entryList(QDir::Files)) {
                QFile::copy(QDir(tables).filePath(name), QDir(into).filePath(name));
            }
        }
        auto reloaded = test::openStore(reloadFrom);
        EXPECT_TRUE(static_cast<LocalDatabaseIo &>(reloaded->store()).folder().has_value());
        const auto roundOf = [&](LocalEntityType type, const std::string &id) {
            const auto row = reloaded->store().rowNow(type, QString::fromStdString(id));
            return row ? row->value("round", -2) : -1;
        };
        if (queueRound >= 0) {
            EXPECT_GE(roundOf(LocalEntityType::syncQueue, "q" + std::to_string(queueRound % 50)), queueRound)
                << "attempt " << attempt;
        }
        if (studentRound >= 0) {
            for (int i = 0; i < studentRows; i += 97) {
                EXPECT_GE(roundOf(LocalEntityType::student, "s" + std::to_string(i)), studentRound)
                    << "attempt " << attempt << " row " << i;
            }
        }
        if (blockRound >= 0) {
            for (const int i : {blockStart, blockStart + 39}) {
                EXPECT_GE(roundOf(LocalEntityType::student, "s" + std::to_string(i)), blockRound)
                    << "attempt " << attempt << " row " << i;
            }
        }
        if (rowRound >= 0) {
            EXPECT_GE(roundOf(LocalEntityType::student, "s" + std::to_string(rowIndex)), rowRound)
                << "attempt " << attempt;
        }
        if (::testing::Test::HasFailure()) {
            return;
        }
    }
    EXPECT_GT(filesChecked, 0);
    EXPECT_GT(journalsSeen, 0);
    EXPECT_GT(compactions, 0);
}

TEST(LocalStoreCrash, KilledWriterNeverLeavesATornTableNorLosesAWrite)
{
    const QString writerFolder = qEnvironmentVariable(kWriterFolder);
    if (!writerFolder.isEmpty()) {
        run(writeUntilKilled(writerFolder));
        return;
    }
    killWritersAndCheck(24);
}

// The long variant, outside the regular suite: run it with --gtest_also_run_disabled_tests.
TEST(LocalStoreCrash, DISABLED_ThousandKilledWriters)
{
    killWritersAndCheck(1000);
}

} // namespace
