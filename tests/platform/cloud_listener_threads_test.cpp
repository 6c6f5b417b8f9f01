// Live query listeners of the embedded back end run their queries on its query thread, as one-off queries
// do: the event loop keeps turning while a large result is read, results reach a listener in order, and
// nothing reaches a listener once it is removed.
#include "cloud_test_support.h"
#include "support/loop_turn_counter.h"

#include <QCoreApplication>
#include <QTest>

using namespace veltra;
using namespace veltra::platform;
using veltra::test::CloudStoreTest;

namespace {

// What a listener over the large collection received: the size of each result and the value of "n" of its
// watched document (-1 when it is not in the result), and errors.
struct ListenerHeard
{
    std::vector<qsizetype> sizes;
    std::vector<qint64> marks;
    int errors = 0;

    QueryListener callback()
    {
        return [this](const PlatformResult<QuerySnapshot> &result) {
            if (!result) {
                ++errors;
                return;
            }
            sizes.push_back(result->size());
            qint64 mark = -1;
            for (const auto &doc : result->docs) {
                if (doc.id == QLatin1String("m00001")) {
                    mark = doc.data.value("n", qint64(-1));
                }
            }
            marks.push_back(mark);
        };
    }
};

class CloudListenerThreads : public CloudStoreTest
{
protected:
    void SetUp() override
    {
        CloudStoreTest::SetUp();
        if (!backend) {
            GTEST_SKIP() << "the embedded back end's threading: the shared server's store answers on its own threads";
        }
        ASSERT_NO_FATAL_FAILURE(writeMany(Json {{"n", 0}}));
    }

    // Sets "n" of the watched document.
    bool mark(qint64 n)
    {
        const auto written = wait(store->update(QStringLiteral("many/m00001"), Json {{"n", n}}));
        EXPECT_TRUE(written.has_value()) << (written ? "" : written.error().toString().toStdString());
        return written.has_value();
    }

    const Query school = Query(QStringLiteral("many")).whereEqualTo("school", "S1").orderBy("name");
};

TEST_F(CloudListenerThreads, LargeListenersLeaveTheEventLoopTurning)
{
    // A program that has not read the collection yet: its listener's first query reads and decodes all of it.
    auto cold = secondStore();
    ListenerHeard heard;
    auto registration = cold->listenQuery(school, heard.callback());
    EXPECT_TRUE(heard.sizes.empty()) << "the first result was read before the event loop turned";
    test::LoopTurnCounter turns;
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.sizes.size() == 1; }, 10000));
    EXPECT_EQ(heard.sizes[0], 10000);
    EXPECT_EQ(heard.marks[0], 0);

    // A change of a document in the result: the listener queries again, off the event loop's thread.
    const int turnsForFirst = turns.turns();
    ASSERT_TRUE(mark(1));
    EXPECT_EQ(heard.sizes.size(), 1u) << "the second result was read before the event loop turned";
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.sizes.size() == 2; }, 10000));
    turns.stop();
    EXPECT_EQ(heard.marks[1], 1);
    EXPECT_EQ(heard.errors, 0);
    // Both results were read off the event loop's thread, which turned while each was pending (how long it
    // stood still at most is cloud_documents_bench's to measure).
    EXPECT_GE(turnsForFirst, 1);
    EXPECT_GT(turns.turns(), turnsForFirst);
}

TEST_F(CloudListenerThreads, ResultsComeInOrderAndNeverAfterRemoval)
{
    ListenerHeard heard;
    auto registration = store->listenQuery(school, heard.callback());
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.sizes.size() == 1; }, 10000));

    // Commits while the listener's queries run: every result it receives is newer than the one before (an
    // unchanged result is not delivered again), and the last one holds the last commit.
    for (qint64 n = 1; n <= 6; ++n) {
        ASSERT_TRUE(mark(n));
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.marks.back() == 6; }, 10000));
    QTest::qWait(200);
    EXPECT_EQ(heard.marks.back(), 6);
    for (size_t i = 1; i < heard.marks.size(); ++i) {
        EXPECT_LT(heard.marks[i - 1], heard.marks[i]) << "result " << i << " is older than the one before it";
    }

    // Removed while a query of it waits for the query thread (busy with another program's first read of
    // the collection): its result is dropped.
    auto cold = secondStore();
    auto busy = cold->runQuery(school);
    ASSERT_TRUE(mark(7));
    QCoreApplication::processEvents(); // the change is noticed and the listener's query is asked for
    registration.remove();
    const size_t received = heard.sizes.size();
    ASSERT_TRUE(wait(std::move(busy)).has_value());
    QTest::qWait(300);
    ASSERT_TRUE(mark(8));
    QTest::qWait(200);
    EXPECT_EQ(heard.sizes.size(), received);
    EXPECT_EQ(heard.errors, 0);
}

} // namespace
