#pragma once

#include "veltra/foundation/json.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltra::facilities {

inline const QString kFacilityRoutesCollection = QStringLiteral("transport_routes");
// The drivers' public projection: the overview names a route's driver, nothing more.
inline const QString kFacilityDriversCollection = QStringLiteral("transport_driver_profiles");
inline const QString kFacilityVehiclesCollection = QStringLiteral("transport_vehicles");
inline const QString kHostelRoomsCollection = QStringLiteral("hostel_rooms");
inline const QString kVisitorLogsCollection = QStringLiteral("visitor_logs");

// The overview lists' query: always these defaults. The repository receives it and lists every document of
// the school all the same.
struct FacilityQueryParams
{
    std::optional<QString> searchQuery;
    std::optional<QString> type;
    std::optional<QString> status;
    int offset = 0;
    int limit = 20;

    bool operator==(const FacilityQueryParams &) const = default;
};

// A bus route as the overview shows it: its name, vehicle, driver and the names of its stops in order.
struct TransportRoute
{
    QString id;
    QString name;
    QString vehicleId;
    QString driverName;
    QStringList stops;
    bool active = true;

    bool operator==(const TransportRoute &) const = default;
};

struct HostelRoom
{
    QString id;
    QString buildingName;
    QString roomNumber;
    int capacity = 0;
    int occupiedBeds = 0;
    QString type;

    bool operator==(const HostelRoom &) const = default;
};

struct VisitorLog
{
    QString id;
    QString name;
    QString purpose;
    QString contactNumber;
    QDateTime entryTime;
    std::optional<QDateTime> exitTime;
    QString whomToMeet;

    bool operator==(const VisitorLog &) const = default;
};

// The readers take the document's data with its id; a missing or mistyped required field throws
// std::invalid_argument naming the field.
//
// A route reads in the transport module's form (`routeName`, stops as maps with `stopName` ordered by
// `sequence`, `driverId` turned into a name through `driverNames`, `vehicleId` into the vehicle's number
// through `vehicleNumbers` when known) as well as in the overview's own (`name`, `driverName`, stop names).
TransportRoute facilityRouteFromJson(const Json &map, const QString &id, const QHash<QString, QString> &driverNames = {},
                                     const QHash<QString, QString> &vehicleNumbers = {});
// Capacity and occupied beds from any stored number (4.0 reads as 4).
HostelRoom hostelRoomFromJson(const Json &map, const QString &id);
// Times as ISO-8601 text or as the store's time stamps, read in local time.
VisitorLog visitorLogFromJson(const Json &map, const QString &id);

} // namespace veltra::facilities
