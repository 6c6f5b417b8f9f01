/*
 * Opens, uses and drops an embedded back end six times, each on a new file, and compares the
 * process's open files after the first round and after the last. Each round writes the same
 * document ids with its own round number, then reads, queries and counts them, so an answer from
 * an earlier file would show.
 */
#include "support/test_env.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <QDir>
#include <QUuid>

using namespace veltra;
using namespace veltra::platform;

namespace {

// Counts one entry for each open descriptor. System entries are included because sockets and pipes
// are not regular files. The descriptor used for the listing itself is in every count alike and
// cancels out.
qsizetype openFileCount()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
}

} // namespace

// The engine keeps its prepared statements between uses: a back end that is done with still closes its
// file, its write-ahead log and its other connections, and the next one answers from its own file.
TEST(CloudConnections, ABackEndDoneWithClosesItsFilesAndTheNextAnswersFromItsOwn)
{
    if (!QDir(QStringLiteral("/proc/self/fd")).exists()) {
        GTEST_SKIP() << "no /proc/self/fd here";
    }
    // The baseline is taken after the first round, so whatever the process opens once and keeps is
    // not mistaken for a leak.
    qsizetype afterFirst = 0;
    for (int round = 0; round < 6; ++round) {
        {
            // The inner block ends the life of the store and the back end before files are
            // counted.
            const QString path = QDir(test::veltraHome())
                                     .filePath(QStringLiteral("connections-%1/cloud.sqlite")
                                                   .arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
            auto backend = EmbeddedBackend::open(path);
            ASSERT_TRUE(backend.has_value()) << backend.error().toString().toStdString();
            auto store = std::make_shared<EmbeddedDocumentStore>(*backend);
            for (int i = 0; i < 3; ++i) {
                ASSERT_TRUE(QCoro::waitFor(store->set(QStringLiteral("marks/m%1").arg(i), Json {{"round", round}, {"n", i}})));
            }
            const auto read = QCoro::waitFor(store->get(QStringLiteral("marks/m1")));
            ASSERT_TRUE(read.has_value() && read->exists);
            // The fallback of -1 matches no round, so a missing field fails too.
            EXPECT_EQ(read->data.value("round", -1), round);
            const auto picked = QCoro::waitFor(
                store->runQuery(Query(QStringLiteral("marks")).whereEqualTo(QStringLiteral("round"), Json(round))));
            ASSERT_TRUE(picked.has_value());
            EXPECT_EQ(picked->docs.size(), 3u) << "round " << round;
            const auto counted = QCoro::waitFor(
                store->count(Query(QStringLiteral("marks")).whereEqualTo(QStringLiteral("n"), Json(2))));
            ASSERT_TRUE(counted.has_value());
            // Only m2 was written with n equal to 2.
            EXPECT_EQ(*counted, 1);
        }
        if (round == 0) {
            afterFirst = openFileCount();
        }
    }
    // Five rounds follow the baseline, so one file left open in each would raise the count by
    // five.
    EXPECT_EQ(openFileCount(), afterFirst) << "a back end done with left files open";
}
