// Inventory and transport of one school on an embedded back end with the local-first layer: assigning
// 2,000 students to 40 bus routes one by one (each a store transaction that counts the seats), the
// occupancy of every route from the local store, stock movements on a school of 5,000 items, and the
// item list as the list screen first reads it from the local store.
#include "bench_main.h"
#include "bench_support.h"
#include "core/database/local_database.h"
#include "core/database/local_database_memory.h"
#include "core/enterprise/audit_logger.h"
#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/sync/sync_manager.h"
#include "features/inventory/data/campus_list_store.h"
#include "features/inventory/data/inventory_repository_impl.h"
#include "features/inventory/data/inventory_workflow_service.h"
#include "features/inventory/domain/campus_workflow_support.h"
#include "features/transport/data/transport_repository_impl.h"
#include "features/transport/data/transport_workflow_service.h"
#include "veltra/foundation/clock.h"
#include "veltra/platform/access_control.h"
#include "veltra/platform/connectivity.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"
#include "veltra/platform/preferences.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <algorithm>

using namespace veltra;

namespace {

// Student n goes to route n mod 40, so 2,000 students fill each route with exactly 50. The
// occupancy benchmark expects all of them seated, so a change here must keep students divided by
// routes within the seats of a bus.
constexpr int kCampusStudents = 2000;
constexpr int kCampusRoutes = 40;
constexpr int kCampusSeats = 60; // 50 students a route, a bus of 60 seats
constexpr int kCampusItems = 5000;
constexpr int kCampusMovements = 500;
const QString kCampusSchool = QStringLiteral("S1");

// Sorts its own copy, so the caller's times stay in the order they were measured. The index is the
// fraction of the count, rounded down: of 10 values, 0.5 picks index 5, the upper of the two
// middle ones, and 1.0 gives index 10, which is held to 9, the largest.
double campusPercentile(std::vector<double> values, double fraction)
{
    // Without this, size() - 1 would wrap around and the index would point into an empty list.
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

// Passes of the event loop last at most 10 ms, with a rest of 1 ms between them that leaves the
// processor to other threads.
bool campusWait(const std::function<bool()> &done, int timeoutMs)
{
    return benchsupport::waitUntil(done, timeoutMs, 10, 1000);
}

// Takes the pointer by value so that the coroutine's frame owns the database across the
// suspension. The opener in CampusDesk is a plain lambda calling this, so no coroutine depends on
// a lambda's captures.
QCoro::Task<std::shared_ptr<database::LocalDatabase>> campusOpen(std::shared_ptr<database::LocalDatabase> db)
{
    co_await db->initialize();
    co_return db;
}

// Pads to two digits: route 7 gives "route07". The seeded documents, the stop ids and the
// assignments all use this id, so they match only while it is built here.
QString campusRouteId(int route)
{
    return QStringLiteral("route%1").arg(route, 2, 10, QLatin1Char('0'));
}

transport::TransportRoute campusRoute(int route)
{
    transport::TransportRoute r;
    r.id = campusRouteId(route);
    r.schoolId = kCampusSchool;
    r.routeName = QStringLiteral("Route %1").arg(route + 1);
    r.source = QStringLiteral("Depot");
    r.destination = QStringLiteral("School");
    // Stops 0 to 7 get sequence 1 to 8 and minutes 10 to 45 in steps of five. The minutes are not
    // padded or carried over, so an eleventh stop would read "07:60".
    for (int stop = 0; stop < 8; ++stop) {
        transport::TransportStop s;
        s.id = QStringLiteral("%1_stop%2").arg(r.id).arg(stop);
        s.schoolId = kCampusSchool;
        s.stopName = QStringLiteral("Stop %1 of route %2").arg(stop + 1).arg(route + 1);
        s.pickupTime = QStringLiteral("07:%1").arg(10 + stop * 5);
        s.dropTime = QStringLiteral("15:%1").arg(10 + stop * 5);
        s.sequence = stop + 1;
        r.stops.push_back(std::move(s));
    }
    r.distance = 4.5 + route % 12;
    // Must equal the id campusVehicle gives the same route number, as this is the route's only
    // link to its bus.
    r.vehicleId = QStringLiteral("bus%1").arg(route, 2, 10, QLatin1Char('0'));
    return r;
}

transport::Vehicle campusVehicle(int route)
{
    transport::Vehicle v;
    v.id = QStringLiteral("bus%1").arg(route, 2, 10, QLatin1Char('0'));
    v.schoolId = kCampusSchool;
    v.vehicleNumber = QStringLiteral("MH12 AB %1").arg(1000 + route);
    v.vehicleName = QStringLiteral("Bus %1").arg(route + 1);
    v.vehicleType = QStringLiteral("Bus");
    v.capacity = kCampusSeats;
    return v;
}

// Depends on i alone, so the same number always gives the same item. The stock benchmark relies on
// this to rebuild a seeded item without reading it from a store.
inventory::InventoryItem campusItem(int i)
{
    static const QStringList categories {"Stationery", "Laboratory", "Sports", "Furniture", "Cleaning", "Library"};
    static const QStringList units {"pcs", "box", "kg", "dozen", "litre"};
    inventory::InventoryItem item;
    item.id = QStringLiteral("item%1").arg(i, 5, 10, QLatin1Char('0'));
    item.schoolId = kCampusSchool;
    item.name = QStringLiteral("%1 article %2").arg(categories[i % categories.size()]).arg(i);
    item.code = QStringLiteral("INV-%1").arg(i, 5, 10, QLatin1Char('0'));
    item.category = categories[i % categories.size()];
    item.unit = units[i % units.size()];
    // The remainder is taken first, then multiplied: item 501 gives 1 * 100 + 1000 = 1100 paise.
    // Prices repeat every 500 items, and the selling price stays 200 paise above the purchase
    // price.
    item.purchasePrice = Money::fromPaise(1000 + i % 500 * 100);
    item.sellingPrice = Money::fromPaise(1200 + i % 500 * 100);
    item.openingStock = 100;
    item.currentStock = 100;
    item.minStock = 10;
    item.location = QStringLiteral("Store room %1").arg(1 + i % 4);
    // Each item is one second younger than the one before, so no two share a creation time. The
    // time is local, hence the fixed zone set in main().
    item.createdAt = QDateTime(QDate(2025, 4, 1), QTime(9, 0)).addSecs(i);
    item.updatedAt = item.createdAt;
    return item;
}

// One desktop over an embedded back end holding the school's 40 routes with their buses and 5,000 items,
// with the local-first layer (an in-memory local store) and the inventory and transport services as the
// program builds them; audit entries are written, notices are skipped (no notice service).
struct CampusDesk
{
    // Declared first and so destroyed last: the folder is removed only after the members that work
    // on the database inside it.
    QTemporaryDir folder;
    std::shared_ptr<platform::FakeConnectivity> network = std::make_shared<platform::FakeConnectivity>();
    std::shared_ptr<platform::EmbeddedBackend> backend;
    std::shared_ptr<platform::EmbeddedDocumentStore> cloud;
    std::unique_ptr<hybrid::HybridOfflineBootstrap> bootstrap;
    std::shared_ptr<inventory::InventoryRepositoryImpl> items;
    std::shared_ptr<transport::TransportRepositoryImpl> transports;
    std::unique_ptr<inventory::InventoryWorkflowService> stock;
    std::unique_ptr<transport::TransportWorkflowService> buses;
    // The number of the next student, shared by the assignment benchmark and ensureAssigned(), so
    // whichever runs later carries on where the other stopped.
    int assigned = 0;
    // Runs on across repeated runs of the stock benchmark, so a second run moves other items than
    // the first.
    int moved = 0;

    CampusDesk()
    {
        backend = *platform::EmbeddedBackend::open(folder.filePath(QStringLiteral("cloud.sqlite")));
        cloud = std::make_shared<platform::EmbeddedDocumentStore>(backend);
        // Seeds the cloud store directly, before the local-first layer exists, so the local store
        // gets its rows only from the first reads at the end of this constructor.
        seed();
        network->setResults({platform::ConnectivityResult::Wifi});
        hybrid::HybridPlatformServices services;
        services.connectivity = network;
        services.preferences = std::make_shared<platform::MemoryPreferences>();
        services.cloud = cloud;
        auto db = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseMemory>());
        services.openLocalDb = [db]() { return campusOpen(db); };
        bootstrap = std::make_unique<hybrid::HybridOfflineBootstrap>(services);
        // Has to finish before the collaborators below are taken from the bootstrap.
        QCoro::waitFor(bootstrap->ensureInitialized());
        setOnline(true);

        // Both repositories get the same local store, queue and cache, as the two services of one
        // desktop would.
        campus::CampusListStore::Collaborators c;
        c.cloud = cloud;
        c.localDb = bootstrap->localDb();
        c.connectivity = bootstrap->connectivity();
        c.queue = bootstrap->syncQueue();
        c.cache = bootstrap->cache();
        items = std::make_shared<inventory::InventoryRepositoryImpl>(c);
        transports = std::make_shared<transport::TransportRepositoryImpl>(c);

        // The audit entries are written for this fixed subject; its uid is the same "u1" that the
        // effects report as the acting user.
        platform::AccessSubject subject;
        subject.uid = QStringLiteral("u1");
        subject.role = QStringLiteral("schooladmin");
        subject.schoolId = kCampusSchool;
        subject.approved = true;
        subject.hasProfile = true;
        campus::CampusSideEffects effects;
        effects.audit = std::make_shared<enterprise::AuditLogger>(cloud, enterprise::AuditLogger::fixedSubject(subject));
        effects.actingUserId = []() -> std::optional<QString> { return QStringLiteral("u1"); };
        stock = std::make_unique<inventory::InventoryWorkflowService>(items, effects);
        buses = std::make_unique<transport::TransportWorkflowService>(transports, effects, Clock::instance());

        // The first reads online fill the local store, as a desktop's first session does.
        const auto itemList = QCoro::waitFor(items->getInventoryItems(kCampusSchool));
        const auto routes = QCoro::waitFor(transports->getRoutes(kCampusSchool));
        const auto vehicles = QCoro::waitFor(transports->getVehicles(kCampusSchool));
        const auto assignments = QCoro::waitFor(transports->getAssignments(kCampusSchool));
        // Items and routes are checked by count, since the offline benchmarks depend on them being
        // complete. For the assignments success is enough, as none has been made yet.
        if (!itemList || itemList->size() != size_t(kCampusItems) || !routes || routes->size() != size_t(kCampusRoutes)
            || !vehicles || !assignments) {
            qFatal("campus bench: the generated school was not read back");
        }
    }

    // Waiting here runs an event loop, so the desk must be destroyed while the application object
    // exists.
    ~CampusDesk() { QCoro::waitFor(bootstrap->syncManager()->dispose()); }

    // Writes 5,080 documents: a route and a bus for each of the 40 routes, then the 5,000 items.
    // Items lie under the school's own path, while routes and buses lie in top-level collections
    // and name the school in a field.
    void seed()
    {
        std::vector<std::pair<QString, Json>> docs;
        for (int route = 0; route < kCampusRoutes; ++route) {
            docs.emplace_back(QStringLiteral("transport_routes/") + campusRouteId(route), campusRoute(route).toJson());
            const transport::Vehicle vehicle = campusVehicle(route);
            docs.emplace_back(QStringLiteral("transport_vehicles/") + vehicle.id, vehicle.toJson());
        }
        for (int i = 0; i < kCampusItems; ++i) {
            const inventory::InventoryItem item = campusItem(i);
            docs.emplace_back(QStringLiteral("schools/S1/inventory_items/") + item.id, item.toJson());
        }
        // Each pass fills a new batch up to the store's limit of operations; the last one takes
        // whatever remains.
        for (size_t first = 0; first < docs.size(); first += platform::WriteBatch::kMaxOperations) {
            platform::WriteBatch batch;
            const size_t end = std::min(docs.size(), first + size_t(platform::WriteBatch::kMaxOperations));
            for (size_t i = first; i < end; ++i) {
                batch.set(docs[i].first, docs[i].second);
            }
            if (!QCoro::waitFor(cloud->commit(std::move(batch)))) {
                qFatal("campus bench: seeding failed");
            }
        }
    }

    // Changing the fake network is not enough: this waits until the bootstrap's connectivity
    // service reports the new state, so that no measurement starts in the old one. When the state
    // already holds, it returns without running the event loop.
    void setOnline(bool online)
    {
        network->setResults({online ? platform::ConnectivityResult::Wifi : platform::ConnectivityResult::None});
        if (!campusWait([&] { return bootstrap->connectivity()->isOnline() == online; }, 10000)) {
            qFatal("campus bench: connectivity did not change");
        }
    }

    // Assigns the next student to route (student mod 40) at one of its stops.
    Result<transport::StudentTransportAssignment> assignNext()
    {
        // The counter moves on before the result is known, so a refused student is not tried
        // again. Student 85, for example, goes to route05 at stop 5, in Class 2, section B. As 40
        // is a multiple of 8, all students of one route get the same stop.
        const int student = assigned++;
        const int route = student % kCampusRoutes;
        return QCoro::waitFor(buses->assignStudent(
            QStringLiteral("Class %1").arg(1 + student % 12), campusRouteId(route), kCampusSchool,
            QString(QChar(u'A' + student % 4)), QStringLiteral("%1_stop%2").arg(campusRouteId(route)).arg(student % 8),
            QStringLiteral("st%1").arg(student, 5, 10, QLatin1Char('0')), QStringLiteral("Student %1").arg(student)));
    }

    // The school's 2,000 assignments, made (untimed) if the assignment benchmark has not run.
    void ensureAssigned()
    {
        setOnline(true);
        while (assigned < kCampusStudents) {
            if (!assignNext()) {
                qFatal("campus bench: an assignment failed");
            }
        }
    }

    // Made on first use, closed by main() while the application object still runs.
    static std::unique_ptr<CampusDesk> &slot()
    {
        // Returned by reference so that main() can empty it. Left to the static's own destruction,
        // the desk would outlive the application object.
        static std::unique_ptr<CampusDesk> desk;
        return desk;
    }
    static CampusDesk &instance()
    {
        if (!slot()) {
            slot() = std::make_unique<CampusDesk>();
        }
        return *slot();
    }
};

// Every student of the school assigned once, each its own store transaction.
void BM_AssignStudentToRoute(benchmark::State &state)
{
    // Builds the desk, if need be, before the timed loop, so that seeding and the first reads are
    // not measured.
    auto &desk = CampusDesk::instance();
    desk.setOnline(true);
    std::vector<double> times;
    for (auto _ : state) {
        // Uses up the students that remain, so a second pass would find nothing to assign; hence
        // the single iteration below.
        while (desk.assigned < kCampusStudents) {
            QElapsedTimer timer;
            timer.start();
            const auto done = desk.assignNext();
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
            if (!done) {
                state.SkipWithError(done.error().message().toStdString().c_str());
                return;
            }
        }
    }
    // With fewer than 100 times the two groups shrink to what there is, which keeps the iterators
    // below within the list.
    const size_t tail = std::min(times.size(), size_t(100));
    state.counters["assignments"] = double(times.size());
    state.counters["median_ms"] = campusPercentile(times, 0.5);
    state.counters["p95_ms"] = campusPercentile(times, 0.95);
    state.counters["max_ms"] = campusPercentile(times, 1.0);
    // The first and last hundred, in the order they were made, show whether an assignment gets
    // slower as the school fills up.
    state.counters["first100_median_ms"] = campusPercentile({times.begin(), times.begin() + long(tail)}, 0.5);
    state.counters["last100_median_ms"] = campusPercentile({times.end() - long(tail), times.end()}, 0.5);
}
BENCHMARK(BM_AssignStudentToRoute)->Unit(benchmark::kMillisecond)->Iterations(1);

// The occupancy of all 40 routes, as the workflow answers each from the local store (offline, so no
// background refresh runs alongside).
void BM_OccupancyOfAllRoutes(benchmark::State &state)
{
    auto &desk = CampusDesk::instance();
    // Must come before going offline, because it switches the network on itself.
    desk.ensureAssigned();
    desk.setOnline(false);
    std::vector<double> times;
    int seats = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // Reset in each iteration, so the check after the loop compares one pass over the routes,
        // 40 * 50 = 2,000, and not the sum of all passes.
        seats = 0;
        for (int route = 0; route < kCampusRoutes; ++route) {
            const auto occupancy = QCoro::waitFor(desk.buses->occupancy(campusRouteId(route), kCampusSchool));
            if (!occupancy) {
                state.SkipWithError(occupancy.error().message().toStdString().c_str());
                return;
            }
            seats += occupancy->assigned;
        }
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    state.counters["assigned"] = double(seats);
    state.counters["median_ms"] = campusPercentile(times, 0.5);
    if (seats != kCampusStudents) {
        state.SkipWithError("unexpected seat count");
    }
}
BENCHMARK(BM_OccupancyOfAllRoutes)->Unit(benchmark::kMillisecond)->Iterations(10);

// 500 validated movements ("IN" and "ISSUE" in turn) on items spread over the 5,000, each one store
// transaction with its audit entry.
void BM_StockMovement(benchmark::State &state)
{
    auto &desk = CampusDesk::instance();
    desk.setOnline(true);
    std::vector<double> times;
    for (auto _ : state) {
        for (int n = 0; n < kCampusMovements; ++n) {
            const int move = desk.moved++;
            // 7919 shares no factor with 5,000, so the first 5,000 moves each hit a different
            // item: moves 0, 1 and 2 take items 0, 2919 and 838. No item's stock of 100 is
            // therefore run down by the issues of at most 5. The item is built before the timer
            // starts.
            inventory::InventoryItem item = campusItem(move * 7919 % kCampusItems);
            QElapsedTimer timer;
            timer.start();
            const auto done = QCoro::waitFor(desk.stock->moveStock(
                item, move % 2 ? QStringLiteral("ISSUE") : QStringLiteral("IN"), 1 + move % 5, QStringLiteral("Store")));
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
            if (!done) {
                state.SkipWithError(done.error().message().toStdString().c_str());
                return;
            }
        }
    }
    state.counters["movements"] = double(times.size());
    state.counters["median_ms"] = campusPercentile(times, 0.5);
    state.counters["p95_ms"] = campusPercentile(times, 0.95);
}
BENCHMARK(BM_StockMovement)->Unit(benchmark::kMillisecond)->Iterations(1);

// The item list as the items screen first reads it: the school's 5,000 items from the local store.
void BM_FirstItemPageFromLocalStore(benchmark::State &state)
{
    auto &desk = CampusDesk::instance();
    // Offline, the list can come only from the local store, which the desk's constructor filled.
    desk.setOnline(false);
    std::vector<double> times;
    size_t rows = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const auto list = QCoro::waitFor(desk.items->getInventoryItems(kCampusSchool));
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!list) {
            state.SkipWithError(list.error().message().toStdString().c_str());
            return;
        }
        rows = list->size();
    }
    state.counters["rows"] = double(rows);
    state.counters["median_ms"] = campusPercentile(times, 0.5);
    if (rows != size_t(kCampusItems)) {
        state.SkipWithError("unexpected row count");
    }
}
BENCHMARK(BM_FirstItemPageFromLocalStore)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    // Must precede runBenchmarks, which settles the local time zone and keeps a TZ already set.
    qputenv("TZ", "Asia/Kolkata");
    return veltra::benchsupport::runBenchmarks<QCoreApplication>(argc, argv, [] { CampusDesk::slot().reset(); });
}
