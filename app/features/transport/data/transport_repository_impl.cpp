/*
 * Reads and writes a school's transport records by describing each collection to a shared campus
 * list store and handing it the records as JSON. Plain lists, saves, edits and deletes go through
 * list(), which turns a collection name into that description. Drivers are the exception: their
 * writes also maintain a reduced profile in a second collection, the driver first and the profile
 * after it. Seat assignment skips the store's save path and runs a cloud transaction, copying the
 * result to the local store once it has committed. Trip logs go straight to the cloud.
 */
#include "features/transport/data/transport_repository_impl.h"

#include "veltra/foundation/id_generator.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/record_catalogue.h"

#include <nlohmann/json.hpp>

namespace veltra::transport {

using campus::CampusCollection;
using campus::isUsableSchoolId;
using campus::kNeedsConnection;
using campus::kNoSchoolSelected;

namespace {

// These names are the keys looked up in the record catalogue by list(). Those for routes, vehicles
// and assignments also begin the document paths and the query in assign(), so a changed name has
// to agree in both places.
const char *const kRoutes = "transport_routes";
const char *const kVehicles = "transport_vehicles";
const char *const kDrivers = "transport_drivers";
// What every member of the school may know of a driver: no licence, address or emergency contact.
const char *const kDriverProfiles = "transport_driver_profiles";
const char *const kAssignments = "transport_assignments";

// Gives the record types one plain function shape, so that its address can be handed to
// readCampusRecords as the parser.
template<typename Record> Record transportRead(const Json &doc)
{
    return Record::fromJson(doc);
}

} // namespace

TransportRepositoryImpl::TransportRepositoryImpl(campus::CampusListStore::Collaborators collaborators)
    : m_store(std::make_shared<campus::CampusListStore>(std::move(collaborators)))
{
}

CampusCollection TransportRepositoryImpl::list(const char *collection)
{
    // The four lists share one local table: their rows' kinds and id prefixes are the catalogue's, and the
    // kind is also the entity type of their queued writes.
    const platform::CatalogueEntry &entry = platform::RecordCatalogue::standard().at(QString::fromLatin1(collection));
    CampusCollection list;
    list.collection = entry.collection;
    list.entityType = entry.rowKind;
    list.table = database::localEntityTypeFromName(entry.localTable);
    list.rowPrefix = entry.idPrefix;
    return list;
}

// The shared path of the four getters: fetch the documents, then parse them into records. The skip
// counter goes to the parser and is what lastSkipped() returns, so it is one value for all four
// lists and the latest parse decides it. When the fetch fails the function returns before parsing,
// and the counter keeps its earlier value.
template<typename Record>
QCoro::Task<Result<std::vector<Record>>> TransportRepositoryImpl::readList(CampusCollection list, QString schoolId)
{
    auto docs = co_await m_store->documents(list, schoolId);
    if (!docs) {
        co_return fail(docs.error());
    }
    co_return campus::readCampusRecords<Record>(*docs, &transportRead<Record>, QStringLiteral("Transport"),
                                                list.collection, &m_skipped);
}

QCoro::Task<Result<std::vector<TransportRoute>>> TransportRepositoryImpl::getRoutes(QString schoolId)
{
    return readList<TransportRoute>(list(kRoutes), std::move(schoolId));
}

QCoro::Task<Result<void>> TransportRepositoryImpl::saveRoute(TransportRoute route)
{
    return m_store->save(list(kRoutes), route.schoolId, route.id, route.toJson());
}

// Both versions are passed on, the record as it was opened and as it was edited, so the store can
// tell what this edit changed. The school and id come from the edited one. The vehicle and
// assignment edits work the same way.
QCoro::Task<Result<void>> TransportRepositoryImpl::editRoute(TransportRoute opened, TransportRoute edited)
{
    return m_store->edit(list(kRoutes), edited.schoolId, edited.id, opened.toJson(), edited.toJson(),
                         QStringLiteral("route"));
}

QCoro::Task<Result<std::vector<Vehicle>>> TransportRepositoryImpl::getVehicles(QString schoolId)
{
    return readList<Vehicle>(list(kVehicles), std::move(schoolId));
}

QCoro::Task<Result<void>> TransportRepositoryImpl::saveVehicle(Vehicle vehicle)
{
    return m_store->save(list(kVehicles), vehicle.schoolId, vehicle.id, vehicle.toJson());
}

QCoro::Task<Result<void>> TransportRepositoryImpl::editVehicle(Vehicle opened, Vehicle edited)
{
    return m_store->edit(list(kVehicles), edited.schoolId, edited.id, opened.toJson(), edited.toJson(),
                         QStringLiteral("vehicle"));
}

QCoro::Task<Result<void>> TransportRepositoryImpl::deleteVehicle(QString schoolId, QString vehicleId)
{
    return m_store->remove(list(kVehicles), std::move(schoolId), std::move(vehicleId));
}

QCoro::Task<Result<std::vector<Driver>>> TransportRepositoryImpl::getDrivers(QString schoolId)
{
    return readList<Driver>(list(kDrivers), std::move(schoolId));
}

CampusCollection TransportRepositoryImpl::driverProfiles()
{
    // Not in the transport table: its rows would read as drivers there (same row prefix).
    CampusCollection list;
    list.collection = QString::fromLatin1(kDriverProfiles);
    list.entityType = QStringLiteral("transport_driver_profile");
    return list;
}

// Copies an explicit list of keys, so a field added to Driver stays out of the profile until it is
// named here. A key absent from the driver's JSON is left out too, not written as null: a driver
// without "profileImageUrl" gives a profile without that key.
Json TransportRepositoryImpl::driverProfile(const Driver &driver)
{
    const Json full = driver.toJson();
    Json profile = Json::object();
    for (const char *key : {"id", "schoolId", "name", "mobile", "profileImageUrl", "status"}) {
        if (const auto it = full.find(key); it != full.end()) {
            profile[key] = *it;
        }
    }
    return profile;
}

QCoro::Task<Result<void>> TransportRepositoryImpl::saveDriver(Driver driver)
{
    // The local copy of the shared pointer keeps the store alive while the coroutine is suspended,
    // and the later steps use only it and static functions. editDriver and deleteDriver do the
    // same.
    auto store = m_store;
    const auto saved = co_await store->save(list(kDrivers), driver.schoolId, driver.id,
                                            driver.toJson());
    // A driver that could not be saved leaves the profile untouched. If the second save fails
    // instead, the caller gets that failure although the driver itself is already stored.
    if (!saved) {
        co_return saved;
    }
    co_return co_await store->save(driverProfiles(), driver.schoolId, driver.id,
                                   driverProfile(driver));
}

// Works in up to three steps: edit the driver, apply the same edit to the profile, and, if that
// second step fails, create the profile when the cloud confirms there is none.
QCoro::Task<Result<void>> TransportRepositoryImpl::editDriver(Driver opened, Driver edited)
{
    auto store = m_store;
    const QString school = edited.schoolId;
    const QString id = edited.id;
    const auto saved
        = co_await store->saveEdit(list(kDrivers), school, id, opened.toJson(), edited.toJson(), QStringLiteral("driver"));
    if (!saved) {
        co_return fail(saved.error());
    }
    // What the school sees of the driver takes what the edit changed of it, as the driver did: another desk's
    // change of it stays.
    const auto profile = co_await store->editFollowing(driverProfiles(), school, id, driverProfile(opened),
                                                       driverProfile(edited), QStringLiteral("driver"));
    if (profile) {
        co_return Result<void> {};
    }
    // A driver saved before projections were kept gets one, from the driver as saved.
    if (store->online()) {
        const auto held = co_await store->cloud().get(driverProfiles().collectionPath(school) + QLatin1Char('/') + id);
        // Only a successful read that finds no document leads to a new profile. A failed read, or
        // a profile that exists, falls through to the error of the profile edit, so an existing
        // profile is not overwritten whole.
        if (held && !held->exists) {
            Json doc = saved->document;
            doc["id"] = id.toStdString();
            // The edited driver is the fallback: if the saved document cannot be parsed, the
            // profile is built from what the caller passed in.
            Driver stored = edited;
            try {
                stored = Driver::fromJson(doc);
            } catch (const std::exception &) {
            }
            co_return co_await store->save(driverProfiles(), school, id, driverProfile(stored));
        }
    }
    co_return fail(profile.error());
}

// The profile is removed only after the driver is gone, so a failed driver removal leaves both in
// place.
QCoro::Task<Result<void>> TransportRepositoryImpl::deleteDriver(QString schoolId, QString driverId)
{
    auto store = m_store;
    const auto removed = co_await store->remove(list(kDrivers), schoolId, driverId);
    if (!removed) {
        co_return removed;
    }
    co_return co_await store->remove(driverProfiles(), schoolId, driverId);
}

QCoro::Task<Result<std::vector<StudentTransportAssignment>>> TransportRepositoryImpl::getAssignments(QString schoolId)
{
    return readList<StudentTransportAssignment>(list(kAssignments), std::move(schoolId));
}

QCoro::Task<Result<void>> TransportRepositoryImpl::saveAssignment(StudentTransportAssignment assignment)
{
    return m_store->save(list(kAssignments), assignment.schoolId, assignment.id,
                         assignment.toJson());
}

QCoro::Task<Result<void>> TransportRepositoryImpl::editAssignment(StudentTransportAssignment opened,
                                                                 StudentTransportAssignment edited)
{
    return m_store->edit(list(kAssignments), edited.schoolId, edited.id, opened.toJson(), edited.toJson(),
                         QStringLiteral("assignment"));
}

QCoro::Task<Result<void>> TransportRepositoryImpl::deleteAssignment(QString schoolId, QString assignmentId)
{
    return m_store->remove(list(kAssignments), std::move(schoolId), std::move(assignmentId));
}

// Reads the route, its vehicle and the school's assignments, lets the caller's decide function
// accept or refuse, and writes the outcome in one transaction. It needs a connection, because
// nothing here is queued for later.
QCoro::Task<Result<StudentTransportAssignment>> TransportRepositoryImpl::assign(QString schoolId, QString routeId,
                                                                               AssignmentDecision decide)
{
    if (!isUsableSchoolId(schoolId)) {
        co_return fail(ServerFailure(kNoSchoolSelected));
    }
    if (!m_store->online()) {
        co_return fail(ServerFailure(kNeedsConnection));
    }
    try {
        auto store = m_store;
        // The handler reports through these two shared values: the refusal text to show, and the
        // assignment that was written.
        auto refusal = std::make_shared<std::optional<QString>>();
        auto written = std::make_shared<StudentTransportAssignment>();
        const QString routePath = QLatin1String(kRoutes) + QLatin1Char('/') + routeId;
        // The path is chosen outside the handler, so repeated attempts write the same history
        // document instead of a new one each time.
        const QString historyPath = store->cloud().newDocumentPath(QStringLiteral("transport_assignment_history"));
        const platform::TransactionHandler handler = [store, schoolId, routePath, historyPath, decide, refusal,
                              written](platform::Transaction &tx) -> QCoro::Task<platform::PlatformResult<void>> {
            // An earlier attempt may have been refused on data that has since changed; its text
            // must not turn a later, committed attempt into a failure.
            refusal->reset();
            const auto routeDoc = co_await tx.get(routePath);
            if (!routeDoc) {
                co_return std::unexpected(routeDoc.error());
            }
            // A body that is not a JSON object is replaced by an empty one, so that setting "id"
            // on it works. The id comes from the document itself and overrides one stored in the
            // body.
            Json routeData = routeDoc->data.is_object() ? routeDoc->data : Json::object();
            routeData["id"] = routeDoc->id.toStdString();
            std::optional<TransportRoute> route;
            if (routeDoc->exists) {
                try {
                    route = TransportRoute::fromJson(routeData);
                } catch (const std::exception &error) {
                    co_return platform::platformError(QStringLiteral("invalid-argument"), QString::fromUtf8(error.what()));
                }
            }
            // A route of another school gets the same answer as a missing one.
            if (!route || route->schoolId != schoolId) {
                *refusal = QStringLiteral("Route not found");
                co_return platform::platformError(QStringLiteral("not-found"), **refusal);
            }
            // Stays empty when the route names no vehicle, the document does not exist or it
            // belongs to another school, so decide has to handle that case. A vehicle that cannot
            // be parsed ends the attempt with an error instead of counting as none.
            std::optional<Vehicle> vehicle;
            if (route->vehicleId && !route->vehicleId->isEmpty()) {
                const auto vehicleDoc = co_await tx.get(QLatin1String(kVehicles) + QLatin1Char('/') + *route->vehicleId);
                if (!vehicleDoc) {
                    co_return std::unexpected(vehicleDoc.error());
                }
                if (vehicleDoc->exists) {
                    Json data = vehicleDoc->data;
                    data["id"] = vehicleDoc->id.toStdString();
                    try {
                        Vehicle found = Vehicle::fromJson(data);
                        if (found.schoolId == schoolId) {
                            vehicle = std::move(found);
                        }
                    } catch (const std::exception &error) {
                        co_return platform::platformError(QStringLiteral("invalid-argument"),
                                                          QString::fromUtf8(error.what()));
                    }
                }
            }
            // The seats are counted from the stored assignments; the route document is written with every
            // assignment, so a concurrent one makes this attempt run again and count anew.
            const auto snapshot = co_await store->cloud().runQuery(
                platform::Query(QLatin1String(kAssignments)).whereEqualTo(QStringLiteral("schoolId"), Json(schoolId.toStdString())));
            if (!snapshot) {
                co_return std::unexpected(snapshot.error());
            }
            std::vector<Json> docs;
            for (const platform::DocumentSnapshot &document : snapshot->docs) {
                Json data = document.data.is_object() ? document.data : Json::object();
                data["id"] = document.id.toStdString();
                docs.push_back(std::move(data));
            }
            // The null counter keeps this read from changing what lastSkipped() reports for the
            // lists.
            const auto assignments = campus::readCampusRecords<StudentTransportAssignment>(
                docs, &transportRead<StudentTransportAssignment>, QStringLiteral("Transport"), QLatin1String(kAssignments),
                nullptr);
            // Runs once per attempt that gets this far, so decide may be called several times and
            // should work from its arguments alone.
            const auto decided = decide(*route, vehicle, assignments);
            if (!decided) {
                *refusal = decided.error();
                co_return platform::platformError(QStringLiteral("failed-precondition"), decided.error());
            }
            *written = decided->assignment;
            tx.set(QLatin1String(kAssignments) + QLatin1Char('/') + decided->assignment.id, decided->assignment.toJson());
            tx.set(historyPath, decided->history);
            // A fresh random value makes the update change the route document each time, even
            // though no other field of the route is altered.
            Json touch = Json::object();
            touch["seatStamp"] = IdGenerator::instance().uuidV4().toStdString();
            tx.update(routePath, touch);
            co_return platform::PlatformResult<void> {};
        };
        const auto committed = co_await store->cloud().runTransaction(handler);
        // Checked before the commit result, because a refusal also makes the transaction fail and
        // its own wording is what the caller should see.
        if (*refusal) {
            co_return fail(ServerFailure(**refusal));
        }
        if (!committed) {
            co_return fail(ServerFailure(committed.error().toString()));
        }
        // Done only after the commit, so the local list does not show an assignment that the cloud
        // rejected.
        std::vector<Json> docs {written->toJson()};
        co_await store->remember(list(kAssignments), schoolId, std::move(docs));
        co_return *written;
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

// Writes directly to the cloud under the log's own id, without the store's save path, so a failed
// write is returned to the caller and not queued here.
QCoro::Task<Result<void>> TransportRepositoryImpl::saveTripLog(TransportTripLog log)
{
    if (!isUsableSchoolId(log.schoolId)) {
        co_return fail(ServerFailure(kNoSchoolSelected));
    }
    const auto written = co_await m_store->cloud().set(QStringLiteral("transport_trip_logs/") + log.id, log.toJson());
    if (!written) {
        co_return fail(ServerFailure(written.error().toString()));
    }
    co_return Result<void> {};
}

} // namespace veltra::transport
