/*
 * Reads one school's routes, hostel rooms and visitor logs from the document store, and records
 * when a visitor leaves. Each list getter runs a query filtered by school id, then passes the
 * documents through a reader function that builds the records. Store errors and exceptions thrown
 * by those readers both come back as a ServerFailure in the Result. Routes need two further
 * queries, whose results turn driver and vehicle ids into names.
 */
#include "features/facilities/data/facility_repository_impl.h"

#include "veltra/foundation/timestamp.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <QHash>

namespace veltra::facilities {

namespace {

QString facilityErrorText(const platform::PlatformError &error)
{
    return error.toString();
}

// The school's documents of one collection, or the store's error text.
QCoro::Task<Result<std::vector<platform::DocumentSnapshot>>>
facilitySchoolDocuments(std::shared_ptr<platform::DocumentStore> documents, QString collection, QString schoolId)
{
    // The parameters are taken by value so that the coroutine holds its own copies while the query
    // is suspended; references could dangle by then.
    platform::Query query(collection);
    query = query.whereEqualTo(QStringLiteral("schoolId"), Json(schoolId.toStdString()));
    auto snapshot = co_await documents->runQuery(query);
    if (!snapshot) {
        co_return std::unexpected(ServerFailure(facilityErrorText(snapshot.error())));
    }
    std::vector<platform::DocumentSnapshot> docs = std::move(snapshot->docs);
    co_return docs;
}

// Each document read into a record; the first unreadable one fails the list.
template<typename T, typename Read>
Result<std::vector<T>> facilityRead(const std::vector<platform::DocumentSnapshot> &docs, Read read)
{
    std::vector<T> records;
    records.reserve(docs.size());
    // The readers report a bad field by throwing, so the exception becomes a failed Result here
    // and does not leave the calling coroutine.
    try {
        for (const auto &doc : docs) {
            records.push_back(read(doc.data, doc.id));
        }
    } catch (const std::exception &error) {
        return std::unexpected(ServerFailure(QString::fromUtf8(error.what())));
    }
    return records;
}

// Id -> the text of `field`, for the documents that hold it.
QHash<QString, QString> facilityNames(const std::vector<platform::DocumentSnapshot> &docs, const char *field)
{
    QHash<QString, QString> names;
    for (const auto &doc : docs) {
        const auto it = doc.data.find(field);
        // Empty or non-text values are left out, so a later lookup misses and falls back to the id
        // instead of giving a blank.
        if (it != doc.data.end() && it->is_string() && !it->get<std::string>().empty()) {
            names.insert(doc.id, QString::fromStdString(it->get<std::string>()));
        }
    }
    return names;
}

} // namespace

FacilityRepositoryImpl::FacilityRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents, QString schoolId)
    : m_documents(std::move(documents))
    , m_schoolId(std::move(schoolId))
{
}

QCoro::Task<Result<std::vector<TransportRoute>>> FacilityRepositoryImpl::getTransportRoutes(FacilityQueryParams)
{
    auto routes = co_await facilitySchoolDocuments(m_documents, kFacilityRoutesCollection, m_schoolId);
    if (!routes) {
        co_return std::unexpected(routes.error());
    }
    // Drivers and vehicles only name what the routes refer to: a list that cannot be read leaves the ids.
    QHash<QString, QString> drivers;
    QHash<QString, QString> vehicles;
    if (auto listed = co_await facilitySchoolDocuments(m_documents, kFacilityDriversCollection, m_schoolId)) {
        drivers = facilityNames(*listed, "name");
    }
    if (auto listed = co_await facilitySchoolDocuments(m_documents, kFacilityVehiclesCollection, m_schoolId)) {
        vehicles = facilityNames(*listed, "vehicleNumber");
    }
    // The maps can be captured by reference because facilityRead calls the lambda before it
    // returns.
    co_return facilityRead<TransportRoute>(*routes, [&drivers, &vehicles](const Json &data, const QString &id) {
        return facilityRouteFromJson(data, id, drivers, vehicles);
    });
}

QCoro::Task<Result<std::vector<HostelRoom>>> FacilityRepositoryImpl::getHostelRooms(FacilityQueryParams)
{
    auto rooms = co_await facilitySchoolDocuments(m_documents, kHostelRoomsCollection, m_schoolId);
    if (!rooms) {
        co_return std::unexpected(rooms.error());
    }
    co_return facilityRead<HostelRoom>(*rooms, &hostelRoomFromJson);
}

QCoro::Task<Result<std::vector<VisitorLog>>> FacilityRepositoryImpl::getVisitorLogs(FacilityQueryParams)
{
    auto logs = co_await facilitySchoolDocuments(m_documents, kVisitorLogsCollection, m_schoolId);
    if (!logs) {
        co_return std::unexpected(logs.error());
    }
    co_return facilityRead<VisitorLog>(*logs, &visitorLogFromJson);
}

QCoro::Task<Result<void>> FacilityRepositoryImpl::markVisitorExited(QString id, QDateTime exitTime)
{
    // An empty school id is refused before any read, since it would otherwise match a log whose
    // schoolId is empty text.
    if (m_schoolId.isEmpty()) {
        co_return std::unexpected(ServerFailure(QStringLiteral("No school selected")));
    }
    const QString path = kVisitorLogsCollection + QLatin1Char('/') + id;
    // The log is fetched first because the update addresses it by path alone, without the school
    // filter of the list queries.
    auto current = co_await m_documents->get(path);
    if (!current) {
        co_return std::unexpected(ServerFailure(facilityErrorText(current.error())));
    }
    // The data is searched only when the document exists; otherwise the end iterator stands in and
    // the check below fails the call. A log of another school gives the same error as a missing
    // one, so the caller can't tell them apart.
    const auto school = current->exists ? current->data.find("schoolId") : current->data.end();
    if (!current->exists || school == current->data.end() || !school->is_string()
        || QString::fromStdString(school->get<std::string>()) != m_schoolId) {
        co_return std::unexpected(ServerFailure(QStringLiteral("Document not found")));
    }
    // The update carries exitTime alone, converted to local time before it is written as text.
    Json fields = Json::object();
    fields["exitTime"] = toLocalIsoString(exitTime.toLocalTime()).toStdString();
    auto updated = co_await m_documents->update(path, std::move(fields));
    if (!updated) {
        co_return std::unexpected(ServerFailure(facilityErrorText(updated.error())));
    }
    co_return Result<void> {};
}

} // namespace veltra::facilities
