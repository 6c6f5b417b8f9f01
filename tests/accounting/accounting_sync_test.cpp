// The ledger with the rest of the system: a refused write uploaded by the synchronisation run, and two
// programs posting the same sources into one back end.
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/sync/sync_manager.h"
#include "ledger_backend_fixture.h"
#include "sync/hybrid_fixture.h"
#include "veltra/platform/cloud_values.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

using namespace veltra;
using namespace veltra::accounting;
using namespace veltra::test;

namespace {

// The first variable both carries the path of the shared back-end file and picks the role: a
// program that finds it set is the peer. The second carries the start instant in milliseconds as
// decimal text.
constexpr char kLedgerPeerCloud[] = "VELTRA_TEST_LEDGER_PEER_CLOUD";
constexpr char kLedgerPeerStart[] = "VELTRA_TEST_LEDGER_PEER_START";
constexpr int kLedgerPeerSources = 30;

// Posts the fee payments pay0 .. pay29 of school s1 into the back end at `cloudFile`, with no local store,
// starting at the wall-clock instant `startMs` so that both programs post each payment at the same time.
void ledgerPeerPostAll(const QString &cloudFile, const QString &who, qint64 startMs)
{
    auto backend = platform::EmbeddedBackend::open(cloudFile);
    ASSERT_TRUE(backend.has_value());
    auto cloud = std::make_shared<platform::FaultyDocumentStore>(std::make_shared<platform::EmbeddedDocumentStore>(*backend));
    // The delay stretches a posting so that the work of the two programs overlaps, instead of one
    // finishing a payment before the other looks at it.
    cloud->setDelay(std::chrono::milliseconds(4));
    AccountingRepositoryCollaborators c;
    c.documents = cloud;
    AccountingRepositoryImpl repo(c);
    // An instant already past ends the loop at once, so a program that comes up late still posts
    // everything, just with less overlap.
    while (QDateTime::currentMSecsSinceEpoch() < startMs) {
        QThread::msleep(1);
    }
    for (int i = 0; i < kLedgerPeerSources; ++i) {
        // Both programs use the same source ids, so whichever comes second for a payment must
        // still get a value back, not an error.
        auto posted = ledgerRun(repo.postFeeCollection(QStringLiteral("s1"), QStringLiteral("pay%1").arg(i), money(10),
                                                       QStringLiteral("Cash"), who));
        EXPECT_TRUE(posted.has_value()) << i << (posted ? "" : posted.error().message().toStdString());
    }
}

} // namespace

TEST(AccountingSync, ARefusedWriteIsQueuedAndUploaded)
{
    HybridPlatform platform;
    hybrid::HybridOfflineBootstrap desktop(platform.services());
    ledgerRun(desktop.ensureInitialized());
    // A run still going could empty the queue between the refused write and the check of its size.
    ASSERT_TRUE(waitUntil([&] { return !desktop.syncManager()->status().isRunning; }));
    // The fault decorator belongs to the repository alone. The bootstrap was built on the
    // platform's own services and does not go through it.
    auto cloud = std::make_shared<platform::FaultyDocumentStore>(platform.cloud);
    AccountingRepositoryCollaborators c;
    c.documents = cloud;
    // Sharing the desktop's database and queue is what links the two halves: the write the
    // repository queues is the one the synchronisation run finds.
    c.localCache = std::make_shared<AccountingLocalCache>(desktop.localDb(), desktop.syncQueue());
    AccountingRepositoryImpl repo(c);
    // The chart is made while the cloud still answers, so that the queue later holds the journal
    // and nothing else.
    ASSERT_TRUE(ledgerRun(repo.ensureDefaultChart(QStringLiteral("s1"))).has_value());

    cloud->setUnreachable(true);
    const QDateTime date(QDate(2026, 4, 9), QTime(11, 30), Qt::LocalTime);
    auto kept = ledgerRun(repo.postJournal(QStringLiteral("s1"), date, QStringLiteral("Offline"),
                                           {line("1000", 12.5, 0), line("4000", 0, 12.5)}));
    // The caller sees success although the cloud refused, because the entry was kept locally.
    ASSERT_TRUE(kept.has_value());
    const auto items = ledgerRun(desktop.syncQueue()->allItems());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items.front().entityType, "fin_journal");
    EXPECT_EQ(items.front().priority, 3);

    cloud->clearFaults();
    ledgerRun(desktop.syncManager()->syncAll(false, QStringLiteral("s1")));
    EXPECT_EQ(ledgerRun(desktop.syncQueue()->count()), 0);
    const auto uploaded = ledgerRun(platform.cloud->get(QStringLiteral("fin_journal_entries/") + kept->id));
    ASSERT_TRUE(uploaded && uploaded->exists);
    // The date must come out of the queue as the same instant, 11:30 local time, and not just the
    // same day.
    EXPECT_EQ(platform::cloud::asTimestamp(uploaded->data["date"]), Timestamp::fromDateTime(date));
    EXPECT_EQ(uploaded->data["totalDebit"], 12.5);
    // The entry now exists both locally and in the cloud; the listing must join the two copies by
    // id into one.
    const auto listed = ledgerRun(repo.listJournals(QStringLiteral("s1")));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.front().id, kept->id);
    EXPECT_EQ(listed.front().date, date);
}

// Two programs post the same thirty fee payments into one back-end file at the same time: each payment
// ends with one entry.
TEST(AccountingSync, TwoProgramsPostingTheSameSourcesLeaveOneEntryEach)
{
    // One test body plays both roles. The peer returns after posting, so it neither starts a
    // further process nor runs the checks below.
    const QString peerCloud = qEnvironmentVariable(kLedgerPeerCloud);
    if (!peerCloud.isEmpty()) {
        ledgerPeerPostAll(peerCloud, QStringLiteral("peer"), qEnvironmentVariable(kLedgerPeerStart).toLongLong());
        return;
    }
    QTemporaryDir folder;
    const QString cloudFile = folder.filePath(QStringLiteral("cloud.sqlite"));
    {
        // The chart is in place before either program posts, so the race is about payments alone.
        auto backend = platform::EmbeddedBackend::open(cloudFile);
        ASSERT_TRUE(backend.has_value());
        AccountingRepositoryCollaborators c;
        c.documents = std::make_shared<platform::EmbeddedDocumentStore>(*backend);
        ASSERT_TRUE(ledgerRun(AccountingRepositoryImpl(c).ensureDefaultChart(QStringLiteral("s1"))).has_value());
    }
    QProcess peer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kLedgerPeerCloud), cloudFile);
    // Two seconds give the peer time to load and open the file before both begin.
    const qint64 startMs = QDateTime::currentMSecsSinceEpoch() + 2000;
    env.insert(QString::fromLatin1(kLedgerPeerStart), QString::number(startMs));
    peer.setProcessEnvironment(env);
    // The peer is this same executable; without the filter it would run the whole suite.
    peer.start(QCoreApplication::applicationFilePath(),
               {QStringLiteral("--gtest_filter=AccountingSync.TwoProgramsPostingTheSameSourcesLeaveOneEntryEach")});
    ASSERT_TRUE(peer.waitForStarted());
    ledgerPeerPostAll(cloudFile, QStringLiteral("here"), startMs);
    ASSERT_TRUE(peer.waitForFinished(60000));
    // A failed expectation in the peer shows up here only as a non-zero exit code, hence its
    // output in the message.
    EXPECT_EQ(peer.exitCode(), 0) << peer.readAllStandardOutput().toStdString();

    auto backend = platform::EmbeddedBackend::open(cloudFile);
    ASSERT_TRUE(backend.has_value());
    platform::EmbeddedDocumentStore store(*backend);
    auto entries = ledgerRun(store.runQuery(platform::Query(QStringLiteral("fin_journal_entries"))));
    ASSERT_TRUE(entries.has_value());
    // An entry without a source id would be counted under the empty key and make the size 31
    // instead of 30. The size finds lost payments, the counts below find doubled ones.
    QMap<QString, int> perSource;
    for (const auto &doc : entries->docs) {
        ++perSource[QString::fromStdString(doc.data.value("sourceId", std::string()))];
    }
    EXPECT_EQ(perSource.size(), kLedgerPeerSources);
    for (auto it = perSource.begin(); it != perSource.end(); ++it) {
        EXPECT_EQ(it.value(), 1) << it.key().toStdString();
    }
}
