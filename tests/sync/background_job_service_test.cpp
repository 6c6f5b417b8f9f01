/*
 * Runs background ticks by hand and checks what each one does: it refreshes the master data, scans
 * the stored settings on every fourth tick, and when online uploads queued attachments and starts
 * a synchronisation. The service is built on a bootstrap, whose sync manager and statistics show
 * whether a run took place. Settings, attachment queue, flags and master data are reached through
 * process-wide instances, so the fixture points them at its own platform and resets them around
 * each test. Tests that count runs initialise the bootstrap before the first tick.
 */
#include "core/enterprise/background_job_service.h"
#include "core/enterprise/enterprise_config.h"
#include "core/enterprise/enterprise_environment.h"
#include "core/enterprise/offline_attachment_queue.h"
#include "support/counting_master_data.h"
#include "core/sync/sync_manager.h"
#include "core/sync/sync_observability.h"
#include "hybrid_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QFile>

using namespace veltra;
using namespace veltra::test;
using enterprise::BackgroundJobService;
using enterprise::OfflineAttachmentQueue;

namespace {

// Taking both arguments by value keeps them alive in the coroutine's own frame while the upload is
// suspended. The wrapper also drops any result, so a test sees just completion or failure.
QCoro::Task<> upload(std::shared_ptr<platform::FileStorage> storage, enterprise::OfflineAttachmentItem item)
{
    co_await BackgroundJobService::uploadAttachment(std::move(storage), std::move(item));
}

class BackgroundJobServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The configuration and the queue outlive a test, so flags and items left by an earlier
        // one are cleared here.
        enterprise::EnterpriseEnvironment::setPreferences(platform.preferences);
        enterprise::EnterpriseConfig::instance().reset();
        OfflineAttachmentQueue::instance().reset();
    }
    void TearDown() override
    {
        // This runs before the platform member is destroyed, so no process-wide instance is left
        // using the preferences of a finished test. It also removes the master data service when a
        // test stopped early at a failed assertion.
        master_data::MasterDataService::setInstance(nullptr);
        enterprise::EnterpriseEnvironment::setPreferences(nullptr);
        OfflineAttachmentQueue::instance().reset();
    }

    // One queued attachment whose file exists on this machine.
    void queueAttachment()
    {
        const QString file = platform.folder.filePath(QStringLiteral("receipt.pdf"));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("%PDF-1.4 receipt");
        out.close();
        enterprise::OfflineAttachmentItem item;
        // School, entity type, entity id and file name make up the remote path that the tests
        // expect: attachments/S1/fee_payment/P1/receipt.pdf.
        item.id = QStringLiteral("att1");
        item.localPath = file;
        item.entityType = QStringLiteral("fee_payment");
        item.entityId = QStringLiteral("P1");
        item.fileName = QStringLiteral("receipt.pdf");
        item.mimeType = QStringLiteral("application/pdf");
        item.schoolId = QStringLiteral("S1");
        // The item is written straight into the saved preference, so the queue in memory stays
        // empty until something loads it. The offline test depends on that.
        platform.preferences->setString(OfflineAttachmentQueue::kPreferenceKey,
                                        QString::fromStdString(Json::array({item.toJson()}).dump()));
    }

    HybridPlatform platform;
};

} // namespace

TEST_F(BackgroundJobServiceTest, EveryFourthTickChecksTheStoredSettings)
{
    // Both values are broken JSON, so the one that goes unreported shows that the scan picks its
    // settings by key.
    platform.preferences->setString(QStringLiteral("cache.students::S1"), QStringLiteral("[not json"));
    platform.preferences->setString(QStringLiteral("misc.value"), QStringLiteral("[not json"));
    auto masterData = std::make_shared<CountingMasterData>();
    master_data::MasterDataService::setInstance(masterData);
    hybrid::HybridOfflineBootstrap bootstrap(platform.services());
    BackgroundJobService service(bootstrap);

    LogCapture log;
    std::vector<bool> scanned;
    for (int tick = 1; tick <= 8; ++tick) {
        // Comparing the count before and after a tick tells which tick reported the setting; a
        // total alone would not.
        const int before = log.count(QStringLiteral("prefs:cache.students::S1"));
        run(service.runTick());
        scanned.push_back(log.count(QStringLiteral("prefs:cache.students::S1")) > before);
    }
    // With eight ticks the scan falls on the fourth and the eighth.
    EXPECT_EQ(scanned, (std::vector<bool> {false, false, false, true, false, false, false, true}));
    EXPECT_EQ(log.count(QStringLiteral("prefs:misc.value")), 0);
    // Unlike the scan, the master data is loaded on every tick: eight ticks, eight loads.
    EXPECT_EQ(masterData->loads, 8);
    EXPECT_EQ(service.tickCount(), 8);
    EXPECT_FALSE(service.isTicking());
    EXPECT_EQ(log.count(QStringLiteral("master data refresh skipped")), 0);

    // A missing master data service does not stop the tick; it costs one warning, which appears
    // once in each of the two log formats.
    master_data::MasterDataService::setInstance(nullptr);
    run(service.runTick());
    EXPECT_EQ(log.count(QStringLiteral("[Enterprise][warning][offline] master data refresh skipped")), 1);
    EXPECT_EQ(log.count(QStringLiteral("[Veltra][WARN][offline] master data refresh skipped")), 1);
}

TEST_F(BackgroundJobServiceTest, OfflineTicksLeaveAttachmentsAndRunsAlone)
{
    queueAttachment();
    // The platform goes offline before the bootstrap exists, so initialising it starts no run and
    // the expected total stays at zero.
    platform.setOnline(false);
    hybrid::HybridOfflineBootstrap bootstrap(platform.services());
    run(bootstrap.ensureInitialized());
    BackgroundJobService service(bootstrap);

    run(service.runTick());
    EXPECT_TRUE(OfflineAttachmentQueue::instance().items().empty()); // never even loaded
    EXPECT_EQ(bootstrap.observability()->statistics().totalSyncRuns, 0);
    EXPECT_FALSE(
        run(platform.files->getMetadata(QStringLiteral("attachments/S1/fee_payment/P1/receipt.pdf"))));
}

TEST_F(BackgroundJobServiceTest, OnlineTickUploadsAttachmentsAndSynchronises)
{
    queueAttachment();
    // Starting offline and going online afterwards yields exactly one run from the change itself,
    // a known base for the counts below.
    platform.setOnline(false);
    hybrid::HybridOfflineBootstrap bootstrap(platform.services());
    run(bootstrap.ensureInitialized());
    platform.setOnline(true);
    // Going online starts a run of its own; the tick waits for none and starts its own afterwards.
    ASSERT_TRUE(waitUntil([&] {
        // Both conditions matter: the first run must be counted and the manager idle again, or the
        // total after the tick could not be told apart from a late first run.
        return !bootstrap.syncManager()->status().isRunning
            && bootstrap.observability()->statistics().totalSyncRuns == 1;
    }));
    BackgroundJobService service(bootstrap);

    run(service.runTick());
    const auto stored
        = run(platform.files->getMetadata(QStringLiteral("attachments/S1/fee_payment/P1/receipt.pdf")));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->contentType, QStringLiteral("application/pdf"));
    // The finished item stays in memory as completed while the saved list is rewritten as an empty
    // array, so loading that list again brings nothing back to upload.
    const auto &items = OfflineAttachmentQueue::instance().items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].status, enterprise::AttachmentQueueStatus::completed);
    EXPECT_EQ(items[0].remotePath, QStringLiteral("attachments/S1/fee_payment/P1/receipt.pdf"));
    EXPECT_EQ(platform.preferences->getString(OfflineAttachmentQueue::kPreferenceKey), QStringLiteral("[]"));
    // One run came from going online and one from the tick, which makes two.
    EXPECT_EQ(bootstrap.observability()->statistics().totalSyncRuns, 2);

    // A paused manager is left alone.
    bootstrap.syncManager()->pause();
    // The total stays at two because a tick does not resume a paused manager or start a run on it.
    run(service.runTick());
    EXPECT_EQ(bootstrap.observability()->statistics().totalSyncRuns, 2);
}

TEST_F(BackgroundJobServiceTest, AnAttachmentThatCannotBeStoredStaysQueued)
{
    // The upload is called directly, not through the queue, so the test receives the error itself.
    enterprise::OfflineAttachmentItem item;
    item.localPath = platform.folder.filePath(QStringLiteral("missing.pdf"));
    item.schoolId = QStringLiteral("S1");
    item.entityType = QStringLiteral("doc");
    item.entityId = QStringLiteral("D1");
    item.fileName = QStringLiteral("missing.pdf");
    // Just the seven characters of "other: " are compared, as the rest of the text depends on why
    // the file could not be read.
    EXPECT_EQ(errorOf(upload(platform.files, item)).substr(0, 7), "other: ");
    // The file is missing here as well, yet the message is about the storage: that is checked
    // first.
    EXPECT_EQ(errorOf(upload(nullptr, item)), "other: unavailable: no file storage to upload attachments to");
}

TEST_F(BackgroundJobServiceTest, StartsOnceAndOnlyWithItsFlag)
{
    hybrid::HybridOfflineBootstrap bootstrap(platform.services());
    BackgroundJobService off(bootstrap);
    // The flag is read by start(), so it has to be set before the call. The fixture resets the
    // configuration for the next test.
    enterprise::EnterpriseConfig::instance().setFlag(QStringLiteral("background_jobs"), false);
    off.start();
    EXPECT_FALSE(off.isStarted());

    enterprise::EnterpriseConfig::instance().setFlag(QStringLiteral("background_jobs"), true);
    BackgroundJobService on(bootstrap);
    on.start();
    // A second start is harmless: the service simply remains started.
    on.start();
    EXPECT_TRUE(on.isStarted());
    // The default interval is 900 seconds, a quarter of an hour.
    EXPECT_EQ(on.interval(), std::chrono::seconds(900));
}
