/*
 * Builds route, hostel room and visitor log records from JSON documents. Small helpers each fetch
 * one field and check its type; a required field that is missing or of the wrong type throws
 * std::invalid_argument naming it, so callers must be ready to catch. Some optional fields fall
 * back to a default or to no value when absent. The record id comes from the caller, not from the
 * JSON.
 */
#include "features/facilities/domain/facility_records.h"

#include "veltra/platform/cloud_values.h"
#include "veltra/foundation/timestamp.h"

#include <QHash>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

namespace veltra::facilities {

namespace {

// Being noreturn lets a helper end on this call without a return value after it.
[[noreturn]] void facilityFieldError(const char *field)
{
    throw std::invalid_argument(std::string("Missing or invalid field: ") + field);
}

QString facilityText(const Json &map, const char *field)
{
    const auto it = map.find(field);
    if (it == map.end() || !it->is_string()) {
        facilityFieldError(field);
    }
    return QString::fromStdString(it->get<std::string>());
}

std::optional<QString> facilityOptionalText(const Json &map, const char *field)
{
    const auto it = map.find(field);
    if (it == map.end() || !it->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(it->get<std::string>());
}

int facilityInteger(const Json &map, const char *field)
{
    const auto it = map.find(field);
    if (it == map.end() || !it->is_number()) {
        facilityFieldError(field);
    }
    // Fractions are cut toward zero, so 3.9 gives 3.
    return it->is_number_float() ? int(it->get<double>()) : int(it->get<qint64>());
}

// With required set, a returned result holds a value, because absence throws. Text that does not
// parse throws even for an optional field.
std::optional<QDateTime> facilityTime(const Json &map, const char *field, bool required)
{
    const auto it = map.find(field);
    if (it == map.end() || it->is_null()) {
        if (required) {
            facilityFieldError(field);
        }
        return std::nullopt;
    }
    if (const auto stamp = platform::cloud::asTimestamp(*it)) {
        return stamp->toDateTime();
    }
    if (it->is_string()) {
        const QDateTime parsed = QDateTime::fromString(QString::fromStdString(it->get<std::string>()), Qt::ISODateWithMs);
        if (parsed.isValid()) {
            return parsed.toLocalTime();
        }
    }
    facilityFieldError(field);
}

} // namespace

TransportRoute facilityRouteFromJson(const Json &map, const QString &id, const QHash<QString, QString> &driverNames,
                                     const QHash<QString, QString> &vehicleNumbers)
{
    if (!map.is_object()) {
        throw std::invalid_argument("Route is not a map");
    }
    TransportRoute route;
    route.id = id;
    // The presence of routeName decides, not its type: a null routeName throws and does not fall
    // back to name.
    route.name = map.contains("routeName") ? facilityText(map, "routeName") : facilityText(map, "name");
    const QString vehicle = facilityOptionalText(map, "vehicleId").value_or(QString());
    // An id without a known number is kept as it is: with v1 mapped to "Bus 7", v1 gives "Bus 7"
    // and v2 stays v2.
    route.vehicleId = vehicleNumbers.value(vehicle, vehicle);
    if (const auto driver = facilityOptionalText(map, "driverName")) {
        route.driverName = *driver;
    } else {
        const QString driverId = facilityOptionalText(map, "driverId").value_or(QString());
        route.driverName = driverNames.value(driverId, driverId);
    }
    const auto stops = map.find("stops");
    if (stops != map.end() && !stops->is_null()) {
        if (!stops->is_array()) {
            facilityFieldError("stops");
        }
        std::vector<std::pair<qint64, QString>> ordered;
        qint64 position = 0;
        for (const Json &stop : *stops) {
            if (stop.is_string()) {
                ordered.emplace_back(position++, QString::fromStdString(stop.get<std::string>()));
            } else if (stop.is_object()) {
                const auto sequence = stop.find("sequence");
                // A stop without a numeric sequence takes its index in the array. Sequences 2 and
                // 1 followed by a stop without one give keys 2, 1, 2, so the second stop comes
                // first, then the first, then the third.
                const qint64 at = sequence != stop.end() && sequence->is_number() ? sequence->get<qint64>() : position;
                ++position;
                ordered.emplace_back(at, facilityText(stop, "stopName"));
            } else {
                facilityFieldError("stops");
            }
        }
        // The sort must be stable to keep array order among stops with equal keys.
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        for (auto &[at, name] : ordered) {
            route.stops << name;
        }
    }
    const auto active = map.find("active");
    // Only an explicit false makes a route inactive; a missing or non-boolean value counts as
    // active.
    route.active = active == map.end() || !active->is_boolean() || active->get<bool>();
    return route;
}

HostelRoom hostelRoomFromJson(const Json &map, const QString &id)
{
    HostelRoom room;
    room.id = id;
    room.buildingName = facilityText(map, "buildingName");
    room.roomNumber = facilityText(map, "roomNumber");
    room.capacity = facilityInteger(map, "capacity");
    room.occupiedBeds = facilityInteger(map, "occupiedBeds");
    room.type = facilityText(map, "type");
    return room;
}

VisitorLog visitorLogFromJson(const Json &map, const QString &id)
{
    VisitorLog log;
    log.id = id;
    log.name = facilityText(map, "name");
    log.purpose = facilityText(map, "purpose");
    log.contactNumber = facilityText(map, "contactNumber");
    // The dereference relies on a required time either having a value or having thrown.
    log.entryTime = *facilityTime(map, "entryTime", true);
    // An absent or null exitTime leaves the optional empty.
    log.exitTime = facilityTime(map, "exitTime", false);
    log.whomToMeet = facilityText(map, "whomToMeet");
    return log;
}

} // namespace veltra::facilities
