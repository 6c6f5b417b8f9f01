// Lists read from the local store follow what synchronisation runs write into it.

#include "sync_engine_fixture.h"

#include "core/providers/providers.h"
#include "core/sync/synced_table_provider.h"
#include "veltra/foundation/clock.h"

#include <QObject>
#include <QSignalSpy>

using namespace veltra;
using database::LocalEntityType;
using test::run;

namespace {

// The local store the list providers below read.
const providers::Provider<std::shared_ptr<database::LocalDatabase>> listedStoreProvider {
    "listedStoreProvider", [](providers::Ref &) -> std::shared_ptr<database::LocalDatabase> { return nullptr; }};

// Counts how often the student list's body has run. SetUp sets both counters back to zero, because
// globals would otherwise carry one test's reads into the next.
int studentReads = 0;
int feeReads = 0;

// A list of the school's rows of one table, read as the list screens' providers read theirs.
QCoro::Task<int> listedRows(providers::Ref ref, LocalEntityType table, int &reads)
{
    // Both watches come before the first co_await. This one makes the list depend on its table, so
    // a run that writes the table causes another read; without it the list would keep its first
    // result.
    ref.watch(sync::syncedTableProvider(table));
    const auto store = ref.watch(listedStoreProvider);
    // Counted before the store is awaited, so a read that has started but not finished is
    // included.
    ++reads;
    const auto rows = co_await store->getAll(table, QStringLiteral("S1"));
    co_return int(rows.size());
}

const providers::FutureProvider<int> studentRowsProvider {
    "studentRowsProvider",
    [](providers::Ref ref) -> QCoro::Task<int> { return listedRows(ref, LocalEntityType::student, studentReads); }};

const providers::FutureProvider<int> feeRowsProvider {
    "feeRowsProvider",
    [](providers::Ref ref) -> QCoro::Task<int> { return listedRows(ref, LocalEntityType::fee, feeReads); }};

// Runs one desk's sync stack against the fixture's cloud, with a provider container bound to its
// manager, so that a test can compare the rows a list shows with the number of times it was read.
class SyncedListsTest : public test::SyncEngineTest
{
protected:
    void SetUp() override
    {
        SyncEngineTest::SetUp();
        // Installed before the stack is created, so the stack never runs on the real clock; time
        // then moves only when a test advances it.
        Clock::setInstance(clock);
        studentReads = 0;
        feeReads = 0;
        stack = test::SyncStack::create(cloudStore, QStringLiteral("device-A"));
        putCloud(QStringLiteral("schools/S1"), Json {{"name", "School One"}, {"tenantId", "T1"}});
        std::vector<providers::Override> overrides;
        // The provider's own value is null and listedRows dereferences it, so the override has to
        // be in place before any list is read.
        overrides.push_back(listedStoreProvider.overrideWithValue(stack.db));
        container = std::make_unique<providers::ProviderContainer>(std::move(overrides));
        sync::bindSyncedTables(*stack.manager, *container, &context);
    }

    void TearDown() override
    {
        // The manager is disposed of while the container it was bound to still exists.
        run(stack.manager->dispose());
        container.reset();
        Clock::setInstance(nullptr);
    }

    void putStudents(int count)
    {
        for (int i = 1; i <= count; ++i) {
            putCloud(QStringLiteral("students/st%1").arg(i),
                     Json {{"schoolId", "S1"}, {"firstName", QStringLiteral("Pupil %1").arg(i).toStdString()}});
        }
    }

    // The list's rows once it has settled.
    int shown(const providers::FutureProvider<int> &list)
    {
        // A failed list yields -1, which keeps it apart from an empty one, which yields 0.
        EXPECT_TRUE(test::waitUntil([&] { return !container->read(list).isLoading(); }));
        return container->read(list).valueOr(-1);
    }

    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(QDateTime::currentDateTimeUtc());
    test::SyncStack stack;
    QObject context;
    std::unique_ptr<providers::ProviderContainer> container;
};

TEST_F(SyncedListsTest, AListOpenedBeforeTheFirstDownloadShowsWhatTheDownloadWrote)
{
    // The cloud's st1 has the same id as the row stored locally below, so the list goes from 1 row
    // to 3, not 4.
    putStudents(3);
    putCloud(QStringLiteral("teachers/t1"), Json {{"schoolId", "S1"}, {"firstName", "Ravi"}});
    // The first page had arrived when the list was opened.
    run(stack.db->put(LocalEntityType::student, Json {{"id", "st1"}, {"schoolId", "S1"}, {"name", "Pupil 1"}}));
    auto students = container->listen(studentRowsProvider, [](const auto &, const auto &) {});
    auto fees = container->listen(feeRowsProvider, [](const auto &, const auto &) {});
    EXPECT_EQ(shown(studentRowsProvider), 1);
    EXPECT_EQ(shown(feeRowsProvider), 0);
    QSignalSpy written(stack.manager.get(), &sync::SyncManager::localTablesWritten);

    run(stack.manager->syncAll(false, QStringLiteral("S1")));

    // Waits for the value itself: just after the run the list may still be settled on its old
    // count of 1, which shown() would accept.
    EXPECT_TRUE(test::waitUntil([&] { return container->read(studentRowsProvider).valueOr(-1) == 3; }))
        << container->read(studentRowsProvider).valueOr(-1);
    EXPECT_EQ(shown(studentRowsProvider), 3);
    ASSERT_EQ(written.count(), 1);
    // One signal carries both tables the run wrote. Fees are not among them, so the fee list stays
    // at its single read.
    EXPECT_EQ(written.front().front().value<QList<LocalEntityType>>(),
              (QList<LocalEntityType> {LocalEntityType::student, LocalEntityType::teacher}));
    // Read once more, and only the list whose table the run wrote.
    EXPECT_EQ(studentReads, 2);
    EXPECT_EQ(feeReads, 1);
}

TEST_F(SyncedListsTest, ARunThatDownloadedNothingReadsNoListAgain)
{
    putStudents(2);
    auto students = container->listen(studentRowsProvider, [](const auto &, const auto &) {});
    EXPECT_EQ(shown(studentRowsProvider), 0);
    run(stack.manager->syncAll(false, QStringLiteral("S1")));
    ASSERT_TRUE(test::waitUntil([&] { return container->read(studentRowsProvider).valueOr(-1) == 2; }));
    EXPECT_EQ(studentReads, 2);

    // Past the download pause the next run asks the cloud again; nothing changed there since.
    clock->advanceSeconds(sync::SyncManager::kDownloadThrottleSeconds + 1);
    // Created after the first run, so that run's signal is not counted here.
    QSignalSpy written(stack.manager.get(), &sync::SyncManager::localTablesWritten);
    run(stack.manager->syncAll(false, QStringLiteral("S1")));
    // Lets queued work run first, so a late reload would show up in the checks below.
    QCoreApplication::processEvents();

    // Zero skips shows the run was not held back by the pause, so the missing signal comes from
    // unchanged data.
    EXPECT_EQ(stack.observability->session().duplicateDownloadsSkipped, 0);
    EXPECT_EQ(written.count(), 0);
    EXPECT_FALSE(container->read(studentRowsProvider).isLoading());
    EXPECT_EQ(studentReads, 2);
}

} // namespace
