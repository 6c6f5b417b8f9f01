/*
 * Builds a complete desktop for each test, with a pinned clock, counted ids, an embedded cloud and
 * the offline-first services on top of it, and takes it apart again in a fixed order. The services
 * and the chat repositories reach the cloud through DeskStore, which can refuse batches and counts
 * the others. The seeding and reading helpers go to the embedded cloud directly, so they neither
 * change that count nor fail with it.
 */
#include "support_desk_test_support.h"

#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/services/hybrid/offline_first_records.h"

namespace veltra::test {

QCoro::Task<platform::PlatformResult<void>> DeskStore::commit(platform::WriteBatch batch)
{
    // Refused before the count, so commits covers only the batches passed on.
    if (failCommits) {
        co_return platform::platformError(QStringLiteral("unavailable"), QStringLiteral("the batch was refused"));
    }
    ++commits;
    co_return co_await FaultyDocumentStore::commit(std::move(batch));
}

void SupportDeskTest::SetUp()
{
    // Ids and clock are replaced before anything is built, so the services see the pinned values
    // from the start.
    IdGenerator::setInstance(std::make_shared<SequentialIdGenerator>());
    clock = std::make_shared<FakeClock>(QDateTime(QDate(2026, 3, 5), QTime(9, 30), Qt::LocalTime));
    Clock::setInstance(clock);
    platform = std::make_unique<HybridPlatform>();
    platform->cloud->setPollInterval(10);
    store = std::make_shared<DeskStore>(platform->cloud);
    auto services = platform->services();
    // The bootstrap must get the wrapped store, or its writes would bypass the counting and the
    // refusals.
    services.cloud = store;
    bootstrap = std::make_unique<hybrid::HybridOfflineBootstrap>(services);
    awaitTask(bootstrap->ensureInitialized());
    setOnline(true);
}

void SupportDeskTest::TearDown()
{
    // Background work still uses the bootstrap and the platform, so it has to reach zero before
    // either is destroyed.
    EXPECT_TRUE(waitUntil([] { return hybrid::OfflineFirstRecords::backgroundWork() == 0; }, 10000));
    // Background sends and local writes end before the stores they use go.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
    }
    awaitTask(bootstrap->syncManager()->dispose());
    bootstrap.reset();
    platform.reset();
    // Both are process-wide, so they are reset for the next test.
    Clock::setInstance(nullptr);
    IdGenerator::setInstance(nullptr);
}

void SupportDeskTest::setOnline(bool online)
{
    platform->setOnline(online);
    // Connectivity is noticed with a delay; returning earlier would let a test act on the old
    // state.
    ASSERT_TRUE(waitUntil([&] { return bootstrap->connectivity()->isOnline() == online; }));
}

std::shared_ptr<chat::ChatRepositoryImpl> SupportDeskTest::chatCloud(const QString &schoolId)
{
    return std::make_shared<chat::ChatRepositoryImpl>(store, schoolId);
}

std::shared_ptr<chat::HybridChatRepository> SupportDeskTest::chatRepository(const QString &schoolId)
{
    chat::HybridChatRepository::Collaborators c;
    c.cloud = chatCloud(schoolId);
    c.localDb = bootstrap->localDb();
    c.connectivity = bootstrap->connectivity();
    c.queue = bootstrap->syncQueue();
    // Only counts the requests for a sync; none is run.
    c.syncAll = [this] { ++syncRuns; };
    return std::make_shared<chat::HybridChatRepository>(std::move(c));
}

void SupportDeskTest::putCloud(const QString &path, Json data)
{
    // Laid down as another program writes it: a record already there is replaced by the seeding writer.
    platform::WriteBatch batch;
    batch.replace(path, std::move(data), QStringLiteral("seeding"));
    const auto written = awaitTask(platform->cloud->commit(std::move(batch)));
    ASSERT_TRUE(written.has_value()) << written.error().toString().toStdString();
}

std::optional<Json> SupportDeskTest::cloudDoc(const QString &path)
{
    const auto read = awaitTask(platform->cloud->get(path));
    // A failed read and a missing document both give nullopt.
    if (!read || !read->exists) {
        return std::nullopt;
    }
    return read->data;
}

std::vector<platform::DocumentSnapshot> SupportDeskTest::cloudAll(const QString &collection)
{
    const auto read = awaitTask(platform->cloud->runQuery(platform::Query(collection)));
    // A failed query looks like an empty collection.
    return read ? read->docs : std::vector<platform::DocumentSnapshot> {};
}

void SupportDeskTest::putUser(const QString &uid, const QString &schoolId, const QString &role)
{
    putCloud(QStringLiteral("users/") + uid, Json {{"schoolId", schoolId.toStdString()},
                                                  {"role", role.toStdString()},
                                                  {"approved", true}});
}

} // namespace veltra::test
