/*
 * Checks that transactions on the document store stay correct when several connections change the
 * same counter document. Handlers read the counter through the transaction and queue a write, and
 * the store runs them again when another connection has changed what they read. The tests provoke
 * such conflicts with a second store inside the handler or with two threads, then compare the
 * number of runs and the final counter. They also cover handler errors, reads after writes,
 * exhausted attempts and missing documents.
 */
#include "cloud_test_support.h"
#include "veltra/platform/cloud_values.h"

#include <QThread>

#include <atomic>

using namespace veltra;
using namespace veltra::platform;
using veltra::test::CloudStoreTest;

namespace {
const QString kCounter = QStringLiteral("counters/receipts");

// Built outside the coroutines: GCC 12 miscompiles braced JSON initialisers inside coroutine lambdas.
Json counterDocument(qint64 next)
{
    return Json {{"next", next}};
}

Json incrementByOne()
{
    return Json {{"next", cloud::increment(qint64(1))}};
}

qint64 counterValue(DocumentStore &store)
{
    auto doc = QCoro::waitFor(store.get(kCounter));
    // A failed read, a missing document and a missing field all give -1, which keeps them apart
    // from a counter that is really 0.
    return doc && doc->exists ? doc->data.value("next", qint64(-1)) : -1;
}

// Reads the counter and writes it back plus one, as a receipt number would be taken.
QCoro::Task<PlatformResult<void>> takeNumber(Transaction &tx, qint64 *taken)
{
    auto doc = co_await tx.get(kCounter);
    if (!doc) {
        co_return std::unexpected(doc.error());
    }
    // A missing counter counts as 0, so the first caller takes 0 and leaves 1 behind. Each run
    // overwrites the taken number, so after a retry the caller sees the one from the last run.
    const qint64 next = doc->exists ? doc->data.value("next", qint64(0)) : 0;
    *taken = next;
    tx.set(kCounter, Json {{"next", next + 1}});
    co_return PlatformResult<void> {};
}
} // namespace

using CloudTransactions = CloudStoreTest;

TEST_F(CloudTransactions, LoserOfARaceRunsAgainOnFreshData)
{
    ASSERT_TRUE(wait(store->set(kCounter, Json {{"next", 10}})));
    auto other = secondStore();
    int runs = 0;
    qint64 taken = -1;
    auto result = wait(store->runTransaction([&](Transaction &tx) -> QCoro::Task<PlatformResult<void>> {
        ++runs;
        auto doc = co_await tx.get(kCounter);
        const qint64 next = doc->data.value("next", qint64(0));
        // Only the first run is disturbed, so the second can commit.
        if (runs == 1) {
            // Another program takes a number between this read and this commit.
            auto done = co_await other->update(kCounter, incrementByOne());
            if (!done) {
                co_return std::unexpected(done.error());
            }
        }
        taken = next;
        tx.set(kCounter, counterDocument(next + 1));
        co_return PlatformResult<void> {};
    }));
    ASSERT_TRUE(result.has_value()) << result.error().toString().toStdString();
    // The first run reads 10 and the other store moves the counter to 11, so its write of 11 is
    // dropped. The second run reads 11 and writes 12.
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(taken, 11);
    EXPECT_EQ(counterValue(*store), 12);
}

TEST_F(CloudTransactions, TwoConnectionsOnTwoThreadsNeverBothWin)
{
    constexpr int kPerThread = 40;
    // Both threads add to this count, so it is atomic. Each thread appends only to its own vector
    // in numbers, which therefore needs no lock.
    std::atomic<int> failures {0};
    std::vector<qint64> numbers[2];
    const auto worker = [&](int slot) {
        auto opened = openStore();
        if (!opened) {
            // Without a store none of this thread's transactions can run, so all 40 count as
            // failed.
            failures += kPerThread;
            return;
        }
        DocumentStore &threadStore = *opened;
        for (int i = 0; i < kPerThread; ++i) {
            qint64 taken = -1;
            // The high attempt limit of 200 leaves room for many lost races, as a transaction that
            // runs out of attempts would count as a failure.
            auto result = QCoro::waitFor(threadStore.runTransaction(
                [&taken](Transaction &tx) { return takeNumber(tx, &taken); }, TransactionOptions {200}));
            if (result) {
                numbers[slot].push_back(taken);
            } else {
                ++failures;
            }
        }
    };
    std::unique_ptr<QThread> first(QThread::create(worker, 0));
    std::unique_ptr<QThread> second(QThread::create(worker, 1));
    first->start();
    second->start();
    // Both threads must have finished before their vectors are read below. The limit is 60 seconds
    // for each wait.
    ASSERT_TRUE(first->wait(60000));
    ASSERT_TRUE(second->wait(60000));

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(counterValue(*store), 2 * kPerThread);
    // Every number was taken exactly once.
    std::vector<qint64> all = numbers[0];
    all.insert(all.end(), numbers[1].begin(), numbers[1].end());
    std::sort(all.begin(), all.end());
    // This is fatal because the loop below indexes up to 79.
    ASSERT_EQ(all.size(), size_t(2 * kPerThread));
    for (int i = 0; i < 2 * kPerThread; ++i) {
        // The counter starts out missing, so the sorted numbers must run from 0 to 79. A number
        // taken twice would put some entry out of step with its index.
        EXPECT_EQ(all[size_t(i)], i);
    }
}

TEST_F(CloudTransactions, EndsWithoutWritingOnErrorsAndGivesUpAfterMaxAttempts)
{
    ASSERT_TRUE(wait(store->set(kCounter, Json {{"next", 1}})));

    // The handler's own error ends the transaction at once.
    int runs = 0;
    auto refused = wait(store->runTransaction([&](Transaction &tx) -> QCoro::Task<PlatformResult<void>> {
        ++runs;
        // The write is queued before the error is returned, so the counter staying at 1 shows that
        // queued writes are discarded.
        tx.set(kCounter, counterDocument(100));
        co_return platformError(QStringLiteral("failed-precondition"), QStringLiteral("No copies left"));
    }));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().toString(), QStringLiteral("failed-precondition: No copies left"));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(counterValue(*store), 1);

    // A read after a write is refused.
    auto late = wait(store->runTransaction([&](Transaction &tx) -> QCoro::Task<PlatformResult<void>> {
        // Queues a write first, so that the read after it breaks the order a transaction requires.
        // The document must not exist afterwards.
        tx.set(QStringLiteral("a/b"), Json::object());
        auto doc = co_await tx.get(kCounter);
        if (!doc) {
            co_return std::unexpected(doc.error());
        }
        co_return PlatformResult<void> {};
    }));
    ASSERT_FALSE(late.has_value());
    EXPECT_TRUE(late.error().is("invalid-argument"));
    EXPECT_FALSE(wait(store->get(QStringLiteral("a/b")))->exists);

    // Contention on every attempt: "aborted" after the last one, nothing of the handler written.
    auto other = secondStore();
    runs = 0;
    auto contended = wait(store->runTransaction(
        [&](Transaction &tx) -> QCoro::Task<PlatformResult<void>> {
            ++runs;
            auto doc = co_await tx.get(kCounter);
            // The increment goes through the other store, outside this transaction, so it stays in
            // place when the attempt is lost. Doing it on every run makes each of the three
            // attempts fail.
            co_await other->update(kCounter, incrementByOne());
            tx.set(kCounter, counterDocument(-5));
            co_return PlatformResult<void> {};
        },
        TransactionOptions {3}));
    ASSERT_FALSE(contended.has_value());
    EXPECT_TRUE(contended.error().is("aborted"));
    EXPECT_EQ(runs, 3);
    // Three outside increments take the counter from 1 to 4, and the handler's -5 never appears.
    EXPECT_EQ(counterValue(*store), 4);
}

TEST_F(CloudTransactions, ReadsMissingDocumentsAndCreatesThem)
{
    qint64 taken = -1;
    // Nothing has written the counter in this test yet, so takeNumber goes through its
    // missing-document case.
    auto result = wait(store->runTransaction([&](Transaction &tx) { return takeNumber(tx, &taken); }));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(counterValue(*store), 1);

    // Updating a missing document inside a transaction fails it with "not-found".
    auto missing = wait(store->runTransaction([](Transaction &tx) -> QCoro::Task<PlatformResult<void>> {
        tx.update(QStringLiteral("loans/none"), counterDocument(1));
        // This update alone would succeed, as the counter exists by now. The value staying at 1
        // shows that one failing write drops the whole transaction.
        tx.update(kCounter, counterDocument(50));
        co_return PlatformResult<void> {};
    }));
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().is("not-found"));
    EXPECT_EQ(counterValue(*store), 1);
}
