// The inventory item list with 10,000 items and the transport assignment list with 2,000 assignments, as
// their screens meet them on an embedded back end: from opening the screen to the first page painted, and
// one search over the loaded list.
#include <nlohmann/json.hpp>

#include "bench_main.h"
#include "bench_support.h"
#include "core/presentation/action_list.h"
#include "core/presentation/data_list.h"
#include "core/presentation/screen_frame.h"
#include "core/providers/provider_container.h"
#include "features/inventory/data/campus_list_store.h"
#include "features/inventory/data/inventory_repository_impl.h"
#include "features/inventory/presentation/inventory_providers.h"
#include "features/inventory/presentation/inventory_screens.h"
#include "features/transport/data/transport_repository_impl.h"
#include "features/transport/presentation/transport_providers.h"
#include "features/transport/presentation/transport_screens.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

using namespace veltra;

namespace {

constexpr int kScreenItems = 10000;
constexpr int kScreenAssignments = 2000;

// Gives a screen up to 20 seconds to reach the wanted state. The result is false on timeout, and
// the callers turn that into a skipped benchmark.
bool screensWait(const std::function<bool()> &done, int timeoutMs = 20000)
{
    return benchsupport::waitUntil(done, timeoutMs);
}

// Derives an item from its index alone, so each run seeds the same data and the searches below
// have known matches. Item 8, for example, is "Sports article 8" with the code INV-00008.
inventory::InventoryItem screensItem(int i)
{
    static const QStringList categories {"Stationery", "Laboratory", "Sports", "Furniture", "Cleaning", "Library"};
    inventory::InventoryItem item;
    // Padding to five digits keeps the text order of the ids equal to their number order:
    // item00042 comes before item00100.
    item.id = QStringLiteral("item%1").arg(i, 5, 10, QLatin1Char('0'));
    item.schoolId = QStringLiteral("S1");
    item.name = QStringLiteral("%1 article %2").arg(categories[i % categories.size()]).arg(i);
    item.code = QStringLiteral("INV-%1").arg(i, 5, 10, QLatin1Char('0'));
    item.category = categories[i % categories.size()];
    item.unit = QStringLiteral("pcs");
    // % and * have the same rank and group from the left, so this is 1000 + (i % 500) * 100. Item
    // 503 costs 1,300 paise, and prices run from 1,000 to 50,900 paise.
    item.purchasePrice = Money::fromPaise(1000 + i % 500 * 100);
    item.openingStock = 100;
    // Every ninth item, starting with item 0, has 3 in stock against a minimum of 10. That puts
    // 1,112 of the 10,000 items below their minimum.
    item.currentStock = i % 9 == 0 ? 3 : 100;
    item.minStock = 10;
    // Items are created one second apart, so no two share a creation time. Item 9999 falls at
    // 11:46:39.
    item.createdAt = QDateTime(QDate(2025, 4, 1), QTime(9, 0)).addSecs(i);
    item.updatedAt = item.createdAt;
    return item;
}

// Spreads the assignments over classes, sections, routes and stops by remainders of the index.
// Assignment 17 is in class 6, section B, on route17 at stop1, with a fee of 94,000 paise.
transport::StudentTransportAssignment screensAssignment(int i)
{
    transport::StudentTransportAssignment a;
    a.id = QStringLiteral("as%1").arg(i, 5, 10, QLatin1Char('0'));
    a.schoolId = QStringLiteral("S1");
    a.studentId = QStringLiteral("st%1").arg(i, 5, 10, QLatin1Char('0'));
    a.studentName = QStringLiteral("Student %1").arg(i);
    a.className = QString::number(1 + i % 12);
    a.section = QString(QChar(u'A' + i % 4));
    a.routeId = QStringLiteral("route%1").arg(i % 40, 2, 10, QLatin1Char('0'));
    a.stopId = QStringLiteral("stop%1").arg(i % 8);
    // The fee uses the same remainder as the route, so assignments on one route pay the same:
    // 60,000 paise on route00 and 138,000 on route39.
    a.monthlyFee = Money::fromPaise(60000 + i % 40 * 2000);
    return a;
}

// One school's items and assignments in an embedded back end, and the screens' providers over it.
struct ScreensDesk
{
    QTemporaryDir folder;
    std::shared_ptr<platform::EmbeddedBackend> backend;
    std::shared_ptr<platform::EmbeddedDocumentStore> cloud;
    std::unique_ptr<providers::ProviderContainer> container;

    // Seeds the database once, then calls reset() to build the first container. The seeded
    // documents stay as they are for the life of the desk; only the container is replaced between
    // measurements.
    ScreensDesk()
    {
        backend = *platform::EmbeddedBackend::open(folder.filePath(QStringLiteral("cloud.sqlite")));
        cloud = std::make_shared<platform::EmbeddedDocumentStore>(backend);
        std::vector<std::pair<QString, Json>> docs;
        for (int i = 0; i < kScreenItems; ++i) {
            const auto item = screensItem(i);
            // Items lie beneath their school's path, whereas assignments go to a top-level
            // collection and carry the school in a field. The paths have to agree with where the
            // two repositories read.
            docs.emplace_back(QStringLiteral("schools/S1/inventory_items/") + item.id, item.toJson());
        }
        for (int i = 0; i < kScreenAssignments; ++i) {
            const auto a = screensAssignment(i);
            docs.emplace_back(QStringLiteral("transport_assignments/") + a.id, a.toJson());
        }
        // The 12,000 documents are cut into batches no larger than the store's limit. The end is
        // capped at the list's size, so the last batch may be short, and one batch may hold both
        // items and assignments.
        for (size_t first = 0; first < docs.size(); first += platform::WriteBatch::kMaxOperations) {
            platform::WriteBatch batch;
            const size_t end = std::min(docs.size(), first + size_t(platform::WriteBatch::kMaxOperations));
            for (size_t i = first; i < end; ++i) {
                batch.set(docs[i].first, docs[i].second);
            }
            if (!QCoro::waitFor(cloud->commit(std::move(batch)))) {
                qFatal("campus screens bench: seeding failed");
            }
        }
        reset();
    }

    // A fresh provider container: nothing loaded, as when the program opens the screen the first time.
    void reset()
    {
        // Both repositories work on the same cloud store. The store outlives a reset, so what
        // starts afresh is the repositories and the providers, not the connection to the database.
        campus::CampusListStore::Collaborators c;
        c.cloud = cloud;
        std::vector<providers::Override> overrides;
        // This is the school the documents were seeded under. It goes to the inventory and the
        // transport provider alike.
        const std::optional<QString> school = QStringLiteral("S1");
        overrides.push_back(inventory::inventorySchoolIdProvider.overrideWithValue(school));
        overrides.push_back(inventory::inventoryRepositoryProvider.overrideWithValue(
            std::static_pointer_cast<inventory::InventoryRepository>(std::make_shared<inventory::InventoryRepositoryImpl>(c))));
        overrides.push_back(transport::transportSchoolIdProvider.overrideWithValue(school));
        overrides.push_back(transport::transportRepositoryProvider.overrideWithValue(
            std::static_pointer_cast<transport::TransportRepository>(std::make_shared<transport::TransportRepositoryImpl>(c))));
        // The old container is destroyed before the new one is built; assigning directly would
        // have both alive for a moment. Screens hold a reference to the container, so a screen
        // must be gone before reset() is called.
        container.reset();
        container = std::make_unique<providers::ProviderContainer>(std::move(overrides));
    }
};

// The desk is built and seeded on the first call and then shared. The benchmarks call this ahead
// of their loops, which keeps the seeding out of the measured time.
ScreensDesk &screensDesk()
{
    static ScreensDesk desk;
    return desk;
}

// Uses manual time so that only the stretch from creating the screen to the finished paint counts.
// Resetting the desk comes before the timer starts, and the screen is destroyed after the time has
// been taken, at the end of the loop body and so before the next reset.
void BM_ItemListFirstPage(benchmark::State &state)
{
    ScreensDesk &desk = screensDesk();
    for (auto _ : state) {
        desk.reset();
        QElapsedTimer timer;
        timer.start();
        inventory::InventoryItemsScreen screen(*desk.container, {});
        screen.resize(1200, 760);
        screen.show();
        // The full row count is the sign that loading is complete. Without this wait, the paint
        // below could measure an empty or half-filled table.
        if (!screensWait([&] { return screen.model()->rowCount() == kScreenItems; })) {
            state.SkipWithError("items did not load");
            break;
        }
        // repaint() draws at once, whereas update() would only queue the drawing and let the timer
        // stop before it happened.
        screen.list()->view()->viewport()->repaint();
        // The library expects seconds, so nanoseconds are divided by 1e9: 250,000,000 ns becomes
        // 0.25 and is reported as 250 ms.
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_ItemListFirstPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The read alone: what of the first page is the store's.
void BM_ItemListRead(benchmark::State &state)
{
    ScreensDesk &desk = screensDesk();
    for (auto _ : state) {
        // A new container means a new repository for each read, so nothing that an earlier
        // repository kept can answer this one. The reset lies inside the timed loop and is part of
        // the figure.
        desk.reset();
        auto repository = desk.container->read(inventory::inventoryRepositoryProvider);
        const auto items = QCoro::waitFor(repository->getInventoryItems(QStringLiteral("S1")));
        if (!items || int(items->size()) != kScreenItems) {
            state.SkipWithError("items did not load");
            break;
        }
    }
}
BENCHMARK(BM_ItemListRead)->Unit(benchmark::kMillisecond)->Iterations(5);

// Loads the screen once, outside the timed loop, and then measures filtering and repainting alone.
void BM_ItemListSearch(benchmark::State &state)
{
    ScreensDesk &desk = screensDesk();
    desk.reset();
    inventory::InventoryItemsScreen screen(*desk.container, {});
    screen.resize(1200, 760);
    screen.show();
    if (!screensWait([&] { return screen.model()->rowCount() == kScreenItems; })) {
        state.SkipWithError("items did not load");
        return;
    }
    int round = 0;
    for (auto _ : state) {
        // The two texts take turns, so each iteration sets a filter different from the one in
        // place. "INV-0420" fits the ten codes INV-04200 to INV-04209; "article 777" fits eleven
        // names, 777 and 7770 to 7779.
        const QString needle = round++ % 2 ? QStringLiteral("article 777") : QStringLiteral("INV-0420");
        screen.list()->setFilterText(needle);
        screen.list()->view()->viewport()->repaint();
        // Reading the filtered count makes the outcome of the filter part of the measured work and
        // keeps the compiler from dropping the call.
        benchmark::DoNotOptimize(screen.list()->filteredRowCount());
    }
}
BENCHMARK(BM_ItemListSearch)->Unit(benchmark::kMillisecond)->Iterations(20);

// Measured in the same way as the item list: reset, start the timer, build and show the screen,
// wait for all 2,000 rows, paint, then hand over the time.
void BM_AssignmentListFirstPage(benchmark::State &state)
{
    ScreensDesk &desk = screensDesk();
    for (auto _ : state) {
        desk.reset();
        QElapsedTimer timer;
        timer.start();
        transport::TransportAssignmentScreen screen(*desk.container);
        screen.resize(1200, 760);
        screen.show();
        if (!screensWait([&] { return screen.list()->rowCount() == kScreenAssignments; })) {
            state.SkipWithError("assignments did not load");
            break;
        }
        // The screen's list wraps a further list that owns the table view, hence the two calls
        // before the view is reached.
        screen.list()->list()->view()->viewport()->repaint();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_AssignmentListFirstPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_AssignmentSearch(benchmark::State &state)
{
    ScreensDesk &desk = screensDesk();
    desk.reset();
    transport::TransportAssignmentScreen screen(*desk.container);
    screen.resize(1200, 760);
    screen.show();
    if (!screensWait([&] { return screen.list()->rowCount() == kScreenAssignments; })) {
        state.SkipWithError("assignments did not load");
        return;
    }
    int round = 0;
    for (auto _ : state) {
        // The text goes in through the screen's own search field, so the path from the field to
        // the list is measured too. The first round looks for "route07", the route of 50
        // assignments. The next looks for "student 17" in small letters, which fits 111 names if
        // case is ignored: 17, 170 to 179 and 1700 to 1799.
        screen.frame()->searchField()->setText(round++ % 2 ? QStringLiteral("student 17") : QStringLiteral("route07"));
        screen.list()->list()->view()->viewport()->repaint();
        benchmark::DoNotOptimize(screen.list()->rowCount());
    }
}
BENCHMARK(BM_AssignmentSearch)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

VELTRA_SCREENS_BENCHMARK_MAIN()
