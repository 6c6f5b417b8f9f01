#include "features/transport/domain/transport_records.h"

#include "features/inventory/domain/campus_record_fields.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace veltra::transport {

using namespace campus;

namespace {

Json transportOptionalNumber(const std::optional<double> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

} // namespace

TransportStop TransportStop::fromJson(const Json &map)
{
    TransportStop stop;
    stop.id = requiredText(map, "id");
    stop.schoolId = requiredText(map, "schoolId");
    stop.stopName = requiredText(map, "stopName");
    stop.pickupTime = requiredText(map, "pickupTime");
    stop.dropTime = requiredText(map, "dropTime");
    stop.sequence = int(requiredInt(map, "sequence"));
    stop.latitude = optionalNumber(map, "latitude");
    stop.longitude = optionalNumber(map, "longitude");
    return stop;
}

Json TransportStop::toJson() const
{
    Json map = Json::object();
    map["id"] = textJson(id);
    map["schoolId"] = textJson(schoolId);
    map["stopName"] = textJson(stopName);
    map["pickupTime"] = textJson(pickupTime);
    map["dropTime"] = textJson(dropTime);
    map["sequence"] = sequence;
    map["latitude"] = transportOptionalNumber(latitude);
    map["longitude"] = transportOptionalNumber(longitude);
    return map;
}

TransportRoute TransportRoute::fromJson(const Json &map)
{
    TransportRoute route;
    route.id = requiredText(map, "id");
    route.schoolId = requiredText(map, "schoolId");
    route.routeName = requiredText(map, "routeName");
    route.source = requiredText(map, "source");
    route.destination = requiredText(map, "destination");
    const auto stops = map.find("stops");
    if (stops != map.end() && !stops->is_null()) {
        if (!stops->is_array()) {
            throw std::runtime_error("Expected a list in field: stops");
        }
        for (const Json &stop : *stops) {
            route.stops.push_back(TransportStop::fromJson(stop));
        }
    }
    route.distance = requiredNumber(map, "distance");
    route.vehicleId = optionalText(map, "vehicleId");
    route.driverId = optionalText(map, "driverId");
    return route;
}

Json TransportRoute::toJson() const
{
    Json map = Json::object();
    map["id"] = textJson(id);
    map["schoolId"] = textJson(schoolId);
    map["routeName"] = textJson(routeName);
    map["source"] = textJson(source);
    map["destination"] = textJson(destination);
    Json list = Json::array();
    for (const TransportStop &stop : stops) {
        list.push_back(stop.toJson());
    }
    map["stops"] = std::move(list);
    map["distance"] = distance;
    map["vehicleId"] = optionalTextJson(vehicleId);
    map["driverId"] = optionalTextJson(driverId);
    return map;
}

Vehicle Vehicle::fromJson(const Json &map)
{
    Vehicle vehicle;
    vehicle.id = requiredText(map, "id");
    vehicle.schoolId = requiredText(map, "schoolId");
    vehicle.vehicleNumber = requiredText(map, "vehicleNumber");
    vehicle.vehicleName = requiredText(map, "vehicleName");
    vehicle.vehicleType = requiredText(map, "vehicleType");
    vehicle.capacity = int(requiredInt(map, "capacity"));
    vehicle.insuranceNumber = optionalText(map, "insuranceNumber");
    vehicle.insuranceExpiry = optionalDateTime(map, "insuranceExpiry");
    vehicle.fitnessNumber = optionalText(map, "fitnessNumber");
    vehicle.fitnessExpiry = optionalDateTime(map, "fitnessExpiry");
    vehicle.permitNumber = optionalText(map, "permitNumber");
    vehicle.driverId = optionalText(map, "driverId");
    vehicle.gpsDeviceId = optionalText(map, "gpsDeviceId");
    vehicle.status = textOr(map, "status", QStringLiteral("Active"));
    return vehicle;
}

Json Vehicle::toJson() const
{
    Json map = Json::object();
    map["id"] = textJson(id);
    map["schoolId"] = textJson(schoolId);
    map["vehicleNumber"] = textJson(vehicleNumber);
    map["vehicleName"] = textJson(vehicleName);
    map["vehicleType"] = textJson(vehicleType);
    map["capacity"] = capacity;
    map["insuranceNumber"] = optionalTextJson(insuranceNumber);
    map["insuranceExpiry"] = optionalDateTimeJson(insuranceExpiry);
    map["fitnessNumber"] = optionalTextJson(fitnessNumber);
    map["fitnessExpiry"] = optionalDateTimeJson(fitnessExpiry);
    map["permitNumber"] = optionalTextJson(permitNumber);
    map["driverId"] = optionalTextJson(driverId);
    map["gpsDeviceId"] = optionalTextJson(gpsDeviceId);
    map["status"] = textJson(status);
    return map;
}

Driver Driver::fromJson(const Json &map)
{
    Driver driver;
    driver.id = requiredText(map, "id");
    driver.schoolId = requiredText(map, "schoolId");
    driver.name = requiredText(map, "name");
    driver.mobile = requiredText(map, "mobile");
    driver.licenseNumber = requiredText(map, "licenseNumber");
    driver.licenseExpiry = optionalDateTime(map, "licenseExpiry");
    driver.address = optionalText(map, "address");
    driver.emergencyContact = optionalText(map, "emergencyContact");
    driver.profileImageUrl = optionalText(map, "profileImageUrl");
    driver.status = textOr(map, "status", QStringLiteral("Active"));
    return driver;
}

Json Driver::toJson() const
{
    Json map = Json::object();
    map["id"] = textJson(id);
    map["schoolId"] = textJson(schoolId);
    map["name"] = textJson(name);
    map["mobile"] = textJson(mobile);
    map["licenseNumber"] = textJson(licenseNumber);
    map["licenseExpiry"] = optionalDateTimeJson(licenseExpiry);
    map["address"] = optionalTextJson(address);
    map["emergencyContact"] = optionalTextJson(emergencyContact);
    map["profileImageUrl"] = optionalTextJson(profileImageUrl);
    map["status"] = textJson(status);
    return map;
}

StudentTransportAssignment StudentTransportAssignment::fromJson(const Json &map)
{
    StudentTransportAssignment assignment;
    assignment.id = requiredText(map, "id");
    assignment.schoolId = requiredText(map, "schoolId");
    assignment.studentId = requiredText(map, "studentId");
    assignment.studentName = requiredText(map, "studentName");
    assignment.className = requiredText(map, "className");
    assignment.section = requiredText(map, "section");
    assignment.routeId = requiredText(map, "routeId");
    assignment.stopId = requiredText(map, "stopId");
    assignment.monthlyFee = requiredMoney(map, "monthlyFee");
    assignment.status = textOr(map, "status", QStringLiteral("Active"));
    return assignment;
}

Json StudentTransportAssignment::toJson() const
{
    Json map = Json::object();
    map["id"] = textJson(id);
    map["schoolId"] = textJson(schoolId);
    map["studentId"] = textJson(studentId);
    map["studentName"] = textJson(studentName);
    map["className"] = textJson(className);
    map["section"] = textJson(section);
    map["routeId"] = textJson(routeId);
    map["stopId"] = textJson(stopId);
    map["monthlyFee"] = moneyJson(monthlyFee);
    map["status"] = textJson(status);
    return map;
}

Json TransportTripLog::toJson() const
{
    Json map = Json::object();
    map["id"] = textJson(id);
    map["schoolId"] = textJson(schoolId);
    map["routeId"] = textJson(routeId);
    map["vehicleId"] = textJson(vehicleId);
    map["date"] = dateTimeJson(date);
    map["direction"] = textJson(direction);
    map["driverId"] = optionalTextJson(driverId);
    map["notes"] = optionalTextJson(notes);
    map["studentsPresent"] = studentsPresent;
    return map;
}

} // namespace veltra::transport
