/*
 * Checks what listeners of documents and queries receive, and when. Each test registers a callback
 * that stores its results, waits for the first one, then commits changes and counts what arrives.
 * Results come through the event loop, so a test has to let the loop run before it looks. An
 * expected result is awaited by its count, while the absence of one is shown by running the loop
 * for a short time and finding the count unchanged.
 */
#include "cloud_test_support.h"
#include "veltra/platform/faulty_document_store.h"

#include <QTest>

using namespace veltra;
using namespace veltra::platform;
using veltra::test::j;
using veltra::test::CloudStoreTest;

namespace {
// Collects what a listener receives.
template<typename T> struct Received
{
    std::vector<PlatformResult<T>> results;
    bool duringWrite = false;
    // Optional: points to a flag of the test that is true while a write call runs. Left null,
    // deliveries are stored without that check.
    bool *writing = nullptr;

    auto callback()
    {
        // The callback keeps a pointer to this object, so the object must not move or go away
        // while the listener can still call it. The tests declare it before the registration, so
        // it is destroyed after it.
        return [this](const PlatformResult<T> &result) {
            if (writing && *writing) {
                duringWrite = true;
            }
            results.push_back(result);
        };
    }
    size_t size() const { return results.size(); }
};

// Lets queued deliveries and poll timers run for a while.
void settle(int ms = 60)
{
    // This waits out the full time, unlike qWaitFor, which returns once its condition holds. It
    // suits checks that nothing more arrives.
    QTest::qWait(ms);
}
} // namespace

using CloudListeners = CloudStoreTest;

TEST_F(CloudListeners, DocumentListenerGetsFirstResultThenOnePerCommitOutsideTheWrite)
{
    const QString path = QStringLiteral("chatRooms/R1");
    bool writing = false;
    Received<DocumentSnapshot> received;
    received.writing = &writing;
    auto registration = store->listenDocument(path, received.callback());
    EXPECT_EQ(received.size(), 0u); // never from inside the call that registers
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 1; }, 1000));
    ASSERT_TRUE(received.results[0].has_value());
    EXPECT_FALSE(received.results[0]->exists);

    for (int i = 1; i <= 3; ++i) {
        // The flag covers the call to set() and nothing else. A result delivered from inside that
        // call sets duringWrite, while one delivered by the event loop in waitFor() comes after
        // the flag is cleared.
        writing = true;
        auto task = store->set(path, Json {{"n", i}}); // the embedded write completes before it returns
        writing = false;
        ASSERT_TRUE(QCoro::waitFor(std::move(task)).has_value());
        // The first result counts too, so write i brings the total to i + 1: after n = 3 there are
        // four. Waiting here keeps the commits apart, so each can be matched with its own result.
        ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == size_t(i + 1); }, 1000));
        EXPECT_EQ(received.results.back()->data, (Json {{"n", i}}));
    }
    EXPECT_FALSE(received.duringWrite);

    // A write to another document does not reach it; an unchanged rewrite neither.
    ASSERT_TRUE(wait(store->set(QStringLiteral("chatRooms/R2"), j("{}"))));
    // The loop left n at 3, so this commit changes nothing in the document.
    ASSERT_TRUE(wait(store->set(path, Json {{"n", 3}})));
    settle();
    EXPECT_EQ(received.size(), 4u);

    ASSERT_TRUE(wait(store->remove(path)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 5; }, 1000));
    EXPECT_FALSE(received.results.back()->exists);

    registration.remove();
    ASSERT_TRUE(wait(store->set(path, j("{}"))));
    settle();
    EXPECT_EQ(received.size(), 5u);
}

TEST_F(CloudListeners, QueryListenerFollowsChangesThatAlterItsResult)
{
    const Query query = Query(QStringLiteral("schools/S1/inventory_items")).whereEqualTo("status", "Active");
    Received<QuerySnapshot> received;
    auto registration = store->listenQuery(query, received.callback());
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 1; }, 1000));
    EXPECT_TRUE(received.results[0]->empty());

    WriteBatch batch;
    batch.set(QStringLiteral("schools/S1/inventory_items/a"), j(R"({"status": "Active"})"));
    batch.set(QStringLiteral("schools/S1/inventory_items/b"), j(R"({"status": "Active"})"));
    ASSERT_TRUE(wait(store->commit(batch)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 2; }, 1000));
    EXPECT_EQ(received.results[1]->size(), 2); // one result for the whole batch

    // A document that does not match, and another collection, change nothing.
    ASSERT_TRUE(
        wait(store->set(QStringLiteral("schools/S1/inventory_items/c"), j(R"({"status": "Retired"})"))));
    ASSERT_TRUE(
        wait(store->set(QStringLiteral("schools/S2/inventory_items/a"), j(R"({"status": "Active"})"))));
    settle();
    EXPECT_EQ(received.size(), 2u);

    // A change of the item as read (its version named, as every writer of a stored item does).
    const auto held = wait(store->get(QStringLiteral("schools/S1/inventory_items/a")));
    ASSERT_TRUE(held && held->exists);
    WriteBatch lost;
    // The precondition names the syncRevision just read. If the document has no such field,
    // value() gives a null Json instead of throwing.
    lost.write(WriteOperation {WriteOperation::Kind::Update, QStringLiteral("schools/S1/inventory_items/a"),
                               j(R"({"status": "Lost"})"), false,
                               WritePrecondition {true, QStringLiteral("syncRevision"), held->data.value("syncRevision", Json())}});
    ASSERT_TRUE(wait(store->commit(lost)));
    // Item a no longer has the status Active, so it leaves the result and b remains. A document
    // that stops matching is a change of the result, just as a new match is.
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 3; }, 1000));
    ASSERT_EQ(received.results[2]->size(), 1);
    EXPECT_EQ(received.results[2]->docs[0].id, QStringLiteral("b"));
}

TEST_F(CloudListeners, SeeCommitsOfAnotherConnection)
{
    auto other = secondStore();
    Received<DocumentSnapshot> doc;
    Received<QuerySnapshot> query;
    auto r1 = store->listenDocument(QStringLiteral("platform_stats/B1"), doc.callback());
    auto r2 = store->listenQuery(Query(QStringLiteral("platform_stats")), query.callback());
    ASSERT_TRUE(QTest::qWaitFor([&] { return doc.size() == 1 && query.size() == 1; }, 1000));

    ASSERT_TRUE(wait(other->set(QStringLiteral("platform_stats/B1"), j(R"({"copies": 2})"))));
    // The commit is made through the other store, so this one has to notice it by itself. The
    // limit is 2000 ms here, against 1000 ms for its own commits.
    ASSERT_TRUE(QTest::qWaitFor([&] { return doc.size() == 2 && query.size() == 2; }, 2000));
    EXPECT_EQ(doc.results[1]->data, j(R"({"copies": 2})"));
    EXPECT_EQ(query.results[1]->size(), 1);

    ASSERT_TRUE(wait(other->update(QStringLiteral("platform_stats/B1"), j(R"({"copies": 1})"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return doc.size() == 3; }, 2000));
    EXPECT_EQ(doc.results[2]->data, j(R"({"copies": 1})"));
}

TEST_F(CloudListeners, ErrorEndsTheStream)
{
    Received<QuerySnapshot> received;
    // The In operator needs an array, so the operand 5 is malformed. The error arrives through the
    // callback, like any other result, and is the last thing this listener receives.
    auto registration
        = store->listenQuery(Query(QStringLiteral("a")).where("x", FilterOp::In, 5), received.callback());
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 1; }, 1000));
    ASSERT_FALSE(received.results[0].has_value());
    EXPECT_TRUE(received.results[0].error().is("invalid-argument"));
    ASSERT_TRUE(wait(store->set(QStringLiteral("a/1"), j(R"({"x": 5})"))));
    settle();
    EXPECT_EQ(received.size(), 1u);

    FaultyDocumentStore faulty(store);
    faulty.setPermissionDenied(true);
    Received<DocumentSnapshot> denied;
    auto r2 = faulty.listenDocument(QStringLiteral("a/1"), denied.callback());
    EXPECT_EQ(denied.size(), 0u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return denied.size() == 1; }, 1000));
    EXPECT_TRUE(denied.results[0].error().is("permission-denied"));
    // This goes to the inner store, which has no fault set, so the commit does happen. The refused
    // listener must still stay silent.
    ASSERT_TRUE(wait(store->set(QStringLiteral("a/1"), j(R"({"x": 6})"))));
    settle();
    EXPECT_EQ(denied.size(), 1u);
}

TEST_F(CloudListeners, RemovingInsideTheCallbackStopsIt)
{
    Received<DocumentSnapshot> received;
    // The callback captures the registration by reference and is handed over before the assignment
    // is done. This works because a listener is not called from inside the registering call.
    ListenerRegistration registration;
    registration
        = store->listenDocument(QStringLiteral("a/1"), [&](const PlatformResult<DocumentSnapshot> &r) {
              received.results.push_back(r);
              // The first result makes one and the write of v = 1 makes two, where the listener
              // removes itself. The write of v = 2 must then leave the count at two.
              if (received.size() == 2) {
                  registration.remove();
              }
          });
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 1; }, 1000));
    ASSERT_TRUE(wait(store->set(QStringLiteral("a/1"), j(R"({"v": 1})"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 2; }, 1000));
    ASSERT_TRUE(wait(store->set(QStringLiteral("a/1"), j(R"({"v": 2})"))));
    settle();
    EXPECT_EQ(received.size(), 2u);
    EXPECT_FALSE(registration.isActive());
}
