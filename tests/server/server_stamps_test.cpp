// The server's "updatedAt" stamps and the sync engine's incremental download: a commit stamped earlier
// but committed later than another is never skipped by a desktop whose download ran in between.
#include "server/server_test_support.h"

#include "veltra/foundation/json_text.h"
#include "veltra/platform/cloud_values.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <thread>

using namespace veltra;
using namespace veltra::platform;
using veltra::test::Desktop;
using veltra::test::ServerTest;

namespace {

const Json kAdminS1 {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true}, {"approvalStatus", "approved"}};

Json student(const QString &name)
{
    return Json {{"schoolId", "S1"}, {"name", name.toStdString()}, {"updatedAt", cloud::serverTimestamp()}};
}

qint64 stampOf(const Json &data)
{
    const auto stamp = data.is_object() && data.contains("updatedAt") ? cloud::asTimestamp(data["updatedAt"]) : std::nullopt;
    return stamp ? stamp->toMicros() : -1;
}

// A desktop's incremental download as the sync engine pages it: documents of school S1 stamped after the
// last time it completed, ordered by ("updatedAt", id), page by page after the last pair read; a short
// page completes the pass at the newest stamp read.
class Downloader
{
public:
    Downloader(std::shared_ptr<DocumentStore> store, qint64 sinceMicros)
        : m_store(std::move(store))
        , m_since(sinceMicros)
    {
    }

    // One pass; answers the ids in the order they came.
    std::vector<std::string> pass(int pageSize)
    {
        std::vector<std::string> ids;
        Json positionTime;
        std::optional<QString> positionId;
        qint64 newest = m_since;
        while (true) {
            Query query = Query(QStringLiteral("students"))
                              .whereEqualTo(QStringLiteral("schoolId"), "S1")
                              .where(QStringLiteral("updatedAt"), FilterOp::Greater,
                                     cloud::timestampValue(Timestamp::fromMicros(m_since)))
                              .orderBy(QStringLiteral("updatedAt"))
                              .orderByDocumentId()
                              .limit(pageSize);
            if (positionId) {
                query = query.startAfter(Json::array({positionTime, positionId->toStdString()}));
            }
            const auto page = QCoro::waitFor(m_store->runQuery(query));
            EXPECT_TRUE(page.has_value()) << page.error().toString().toStdString();
            if (!page) {
                return ids;
            }
            for (const auto &doc : page->docs) {
                ids.push_back(doc.id.toStdString());
                newest = std::max(newest, stampOf(doc.data));
            }
            if (!page->docs.empty()) {
                positionId = page->docs.back().id;
                positionTime = page->docs.back().data["updatedAt"];
            }
            if (int(page->docs.size()) < pageSize) {
                m_since = newest;
                return ids;
            }
        }
    }

private:
    std::shared_ptr<DocumentStore> m_store;
    qint64 m_since;
};

class ServerStamps : public ServerTest
{
protected:
    // The office's own work: nothing it does is refused.
    ServerStamps() { officeWork = true; }

    qint64 serverTime()
    {
        server::BackendServer::Incoming in;
        in.method = QByteArrayLiteral("GET");
        in.path = QStringLiteral("/v1/time");
        const auto reply = wait(server->handle(in));
        EXPECT_EQ(reply.status, 200);
        return reply.body.value("micros", qint64(-1));
    }
};

} // namespace

TEST_F(ServerStamps, ADownloadHoldsBackWhatWasStampedAfterACommitStillInFlightThenBothComeInOrder)
{
    account(QStringLiteral("office@s1.in"), kAdminS1);
    put(QStringLiteral("schools/S1"), Json {{"name", "Green Valley"}, {"tenantId", "T1"}, {"active", true}});
    const Desktop desktop = this->desktop(QStringLiteral("office@s1.in"));
    const qint64 start = serverTime();
    Downloader download(desktop.store, start);
    EXPECT_TRUE(download.pass(200).empty());

    // Another server's commit of "early" is held open between its stamp and its commit.
    auto other = server::PgDocumentStore::open(conninfo);
    ASSERT_TRUE(other.has_value()) << other.error().toString().toStdString();
    std::promise<void> stamped;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    (*other)->setAfterStampForTests([&stamped, released] {
        stamped.set_value();
        released.wait();
    });
    std::thread slow([&] {
        WriteBatch batch;
        batch.set(QStringLiteral("students/early"), student(QStringLiteral("Early")));
        const auto done = (*other)->commitChecked(batch);
        EXPECT_TRUE(done.has_value()) << done.error().toString().toStdString();
    });
    stamped.get_future().wait();

    // "late" is stamped after it and commits first. (No ASSERT until the held commit is released.)
    put(QStringLiteral("students/late"), student(QStringLiteral("Late")));
    const qint64 lateStamp = stampOf(stored(QStringLiteral("students/late")).value_or(Json()));
    EXPECT_GT(lateStamp, start);
    EXPECT_GE(serverTime(), lateStamp);

    // The download does not answer "late" yet: its cursor would pass "early". A query in id order (no
    // cursor on time) answers what has committed.
    EXPECT_EQ(download.pass(200), std::vector<std::string> {});
    const auto listed = wait(desktop.store->runQuery(
        Query(QStringLiteral("students")).whereEqualTo(QStringLiteral("schoolId"), "S1").orderByDocumentId()));
    EXPECT_TRUE(listed && listed->docs.size() == 1 && listed->docs[0].id == QLatin1String("late"));

    release.set_value();
    slow.join();
    const qint64 earlyStamp = stampOf(stored(QStringLiteral("students/early")).value_or(Json()));
    EXPECT_GT(earlyStamp, start);
    EXPECT_LT(earlyStamp, lateStamp);
    EXPECT_EQ(download.pass(200), (std::vector<std::string> {"early", "late"}));
    EXPECT_TRUE(download.pass(200).empty());
}

TEST_F(ServerStamps, UnderConcurrentCommitsEveryDocumentReachesTheOtherDesktop)
{
    account(QStringLiteral("office1@s1.in"), kAdminS1);
    account(QStringLiteral("office2@s1.in"), kAdminS1);
    put(QStringLiteral("schools/S1"), Json {{"name", "Green Valley"}, {"tenantId", "T1"}, {"active", true}});
    const Desktop a = desktop(QStringLiteral("office1@s1.in"));
    const Desktop b = desktop(QStringLiteral("office2@s1.in"));
    const qint64 start = serverTime();

    // Desktop A's students reach the database through three other server processes at once (each a
    // connection of its own); each commit lingers a moment between its stamp and its commit, as a busy
    // server's do. Desktop A uploads some itself through the test's server meanwhile.
    constexpr int kWriters = 3;
    constexpr int kPerWriter = 80;
    std::vector<std::shared_ptr<server::PgDocumentStore>> writers;
    for (int w = 0; w < kWriters; ++w) {
        auto opened = server::PgDocumentStore::open(conninfo);
        ASSERT_TRUE(opened.has_value()) << opened.error().toString().toStdString();
        (*opened)->setAfterStampForTests([] {
            std::this_thread::sleep_for(std::chrono::microseconds(QRandomGenerator::global()->bounded(4000)));
        });
        writers.push_back(*opened);
    }
    std::set<QString> written;
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kPerWriter; ++i) {
            written.insert(QStringLiteral("w%1-%2").arg(w).arg(i, 3, 10, QLatin1Char('0')));
        }
    }
    std::atomic<int> running {kWriters};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < kPerWriter; ++i) {
                const QString id = QStringLiteral("w%1-%2").arg(w).arg(i, 3, 10, QLatin1Char('0'));
                WriteBatch batch;
                batch.set(QStringLiteral("students/") + id, student(id));
                const auto done = writers[size_t(w)]->commitChecked(batch);
                EXPECT_TRUE(done.has_value()) << done.error().toString().toStdString();
            }
            --running;
        });
    }

    // Desktop B downloads again and again while they commit, in small pages.
    Downloader download(b.store, start);
    std::map<std::string, int> received;
    int uploaded = 0;
    QElapsedTimer clock;
    clock.start();
    while (running > 0 && clock.elapsed() < 60000) {
        const QString id = QStringLiteral("a-%1").arg(uploaded++, 3, 10, QLatin1Char('0'));
        written.insert(id);
        const auto up = wait(a.store->set(QStringLiteral("students/") + id, student(id)));
        EXPECT_TRUE(up.has_value()) << up.error().toString().toStdString();
        for (const auto &got : download.pass(7)) {
            ++received[got];
        }
    }
    for (auto &thread : threads) {
        thread.join();
    }
    for (const auto &got : download.pass(7)) {
        ++received[got];
    }

    std::set<QString> missing;
    for (const auto &id : written) {
        if (!received.count(id.toStdString())) {
            missing.insert(id);
        }
    }
    EXPECT_TRUE(missing.empty()) << missing.size() << " of " << written.size() << " never reached desktop B, first "
                                 << missing.begin()->toStdString();
    for (const auto &[id, times] : received) {
        EXPECT_EQ(times, 1) << id << " came more than once";
    }
    EXPECT_EQ(received.size(), written.size());
}

TEST_F(ServerStamps, ATimeWrittenAheadOfTheServersClockWaitsUntilItIsPast)
{
    account(QStringLiteral("office@s1.in"), kAdminS1);
    put(QStringLiteral("schools/S1"), Json {{"name", "Green Valley"}, {"tenantId", "T1"}, {"active", true}});
    const Desktop desktop = this->desktop(QStringLiteral("office@s1.in"));
    const qint64 start = serverTime();
    Downloader download(desktop.store, start);

    // A desktop whose clock runs ahead wrote its own time; the server stamps the other.
    const qint64 ahead = start + 1500000;
    Json own = student(QStringLiteral("Ahead"));
    own["updatedAt"] = cloud::timestampValue(Timestamp::fromMicros(ahead));
    put(QStringLiteral("students/ahead"), own);
    put(QStringLiteral("students/now"), student(QStringLiteral("Now")));
    EXPECT_EQ(download.pass(200), std::vector<std::string> {"now"});

    // Once the server's clock has passed it, it comes.
    QElapsedTimer clock;
    clock.start();
    while (serverTime() <= ahead && clock.elapsed() < 10000) {
        test::waitUntil([] { return false; }, 100);
    }
    EXPECT_EQ(download.pass(200), std::vector<std::string> {"ahead"});
}
