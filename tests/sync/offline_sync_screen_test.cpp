/*
 * Checks that the offline sync dashboard and the pending-items provider show what the write queue
 * holds. The first test builds its own queue over an in-memory database, puts one failed and one
 * waiting write into it, and finds their cards by object names that end in the ids enqueue
 * returned. The second goes through the process-wide bootstrap, whose provider throws until that
 * layer is initialised, so its steps depend on their order.
 */
#include "core/database/local_database.h"
#include "core/database/local_database_memory.h"
#include "core/offline_core/offline_sync_providers.h"
#include "core/offline_core/offline_sync_repository_impl.h"
#include "core/providers/provider_container.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/sync/presentation/offline_sync_dashboard_screen.h"
#include "core/sync/sync_queue_store.h"
#include "hybrid_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QLabel>
#include <QStackedLayout>
#include <QToolButton>

using namespace veltra;
using namespace veltra::test;

namespace {

// A missing label gives an empty string, so the comparison fails instead of crashing. Every card
// uses the same label names; `within` limits the search to one card.
QString labelText(QWidget &screen, const QString &name, QWidget *within = nullptr)
{
    auto *label = (within ? within : &screen)->findChild<QLabel *>(name);
    return label ? label->text() : QString();
}

bool showsMessage(QWidget &screen, const QString &text)
{
    // The screens here are never shown, so isVisible() would be false throughout; isVisibleTo()
    // tells whether the label would appear if the screen were shown.
    auto *message = screen.findChild<QLabel *>(QStringLiteral("offlineSyncMessage"));
    return message && message->isVisibleTo(&screen) && message->text() == text;
}

} // namespace

TEST(OfflineSyncDashboardScreenTest, ListsTheRealQueueAndRetriesAFailedWrite)
{
    auto db = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseMemory>());
    run(db->initialize());
    auto queue = std::make_shared<sync::SyncQueueStore>(db);
    int uploadsStarted = 0;
    // The callback only counts, so a retry uploads nothing and the write is still in the queue
    // afterwards.
    auto repository
        = std::make_shared<offline_core::OfflineSyncRepositoryImpl>(db, queue, [&] { ++uploadsStarted; });

    {
        // The block destroys this screen before any write is queued.
        sync::OfflineSyncDashboardScreen empty(repository);
        ASSERT_TRUE(
            waitUntil([&] { return showsMessage(empty, QStringLiteral("All data is synchronized.")); }));
    }

    sync::SyncQueueStore::Enqueue first;
    first.entityId = QStringLiteral("std_1");
    first.entityType = QStringLiteral("student");
    first.operation = QStringLiteral("UPDATE");
    first.payload = Json {{"id", "std_1"}, {"name", "Asha"}};
    first.schoolId = QStringLiteral("S1");
    const QString failedId = run(queue->enqueue(first));
    run(queue->markRetry(failedId, QStringLiteral("Network timeout"), sync::SyncFailureKind::network));
    sync::SyncQueueStore::Enqueue second = first;
    second.entityId = QStringLiteral("att_1");
    second.entityType = QStringLiteral("attendance");
    second.operation = QStringLiteral("INSERT");
    const QString pendingId = run(queue->enqueue(second));
    EXPECT_TRUE(run(queue->pending()).size() == 1); // the failed write waits for its back-off

    sync::OfflineSyncDashboardScreen screen(repository);
    QWidget *failedCard = nullptr;
    // The cards appear only once the screen has loaded the queue, so the lookup is repeated on
    // each poll and leaves the card in failedCard for the checks below.
    ASSERT_TRUE(waitUntil([&] {
        failedCard = screen.findChild<QWidget *>(QStringLiteral("offlineSyncItem_") + failedId);
        return failedCard && failedCard->isVisibleTo(&screen);
    }));
    auto *pendingCard = screen.findChild<QWidget *>(QStringLiteral("offlineSyncItem_") + pendingId);
    ASSERT_NE(pendingCard, nullptr);
    EXPECT_EQ(labelText(screen, QStringLiteral("offlineSyncItemTitle"), failedCard),
              QStringLiteral("UPDATE student"));
    // Only the end of the subtitle is compared. The single markRetry call took the count from 0 to
    // 1 and stored its message; the untouched write below still shows 0 and None.
    EXPECT_TRUE(labelText(screen, QStringLiteral("offlineSyncItemSubtitle"), failedCard)
                    .endsWith(QStringLiteral("\nRetries: 1 | Error: Network timeout")));
    EXPECT_EQ(labelText(screen, QStringLiteral("offlineSyncItemTitle"), pendingCard),
              QStringLiteral("INSERT attendance"));
    EXPECT_TRUE(labelText(screen, QStringLiteral("offlineSyncItemSubtitle"), pendingCard)
                    .endsWith(QStringLiteral("\nRetries: 0 | Error: None")));

    auto *retry = screen.findChild<QToolButton *>(QStringLiteral("offlineSyncRetry_") + failedId);
    ASSERT_NE(retry, nullptr);
    retry->click();
    ASSERT_TRUE(waitUntil([&] { return uploadsStarted == 1; }));
    EXPECT_EQ(run(queue->pending()).size(), 2u); // due again at once

    // These calls change the queue behind the screen's back, so it has to be reloaded; run() waits
    // for that, and the message can then be checked without polling.
    run(queue->markCompleted(failedId));
    run(queue->markCompleted(pendingId));
    run(screen.reload());
    EXPECT_TRUE(showsMessage(screen, QStringLiteral("All data is synchronized.")));
}

TEST(OfflineSyncProvidersTest, PendingItemsComeFromTheSharedWriteQueueOnceTheLayerIsUp)
{
    // The throw depends on nothing in this process having initialised the shared bootstrap
    // earlier. The read after initialisation uses a fresh container.
    providers::ProviderContainer before;
    EXPECT_THROW(before.read(offline_core::offlineSyncRepositoryProvider), std::runtime_error);

    // The shared layer stays up for the rest of the process, so its platform does too.
    static HybridPlatform *platform = new HybridPlatform;
    // Offline before the layer starts, so that the homework write is still pending when the
    // provider reads it.
    platform->setOnline(false);
    auto &shared = hybrid::HybridOfflineBootstrap::instance();
    shared.setPlatformServices(platform->services());
    run(shared.ensureInitialized());
    sync::SyncQueueStore::Enqueue write;
    write.entityId = QStringLiteral("h1");
    write.entityType = QStringLiteral("homework");
    write.operation = QStringLiteral("INSERT");
    write.schoolId = QStringLiteral("S1");
    run(shared.syncQueue()->enqueue(write));

    providers::ProviderContainer container;
    const auto items = QCoro::waitFor(container.read(offline_core::pendingSyncItemsProvider.future()));
    // The queue is shared by the whole process: a pending write left there by another test would
    // break this count.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].entityType, QStringLiteral("homework"));
    EXPECT_EQ(items[0].operation, QStringLiteral("INSERT"));
}
