/*
 * Converts the transport records to and from JSON. Each record has one field list, a generic
 * lambda taking the record and an `io` object, so for the types that are read back the same list
 * serves both directions and the keys cannot drift apart. The nested stops of a route are the
 * exception: they go through a pair of routeStops overloads, one for the reader and one for the
 * writer. Trip logs use their list for writing alone.
 */
#include "features/transport/domain/transport_records.h"

#include "core/records/campus_record_fields.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace veltra::transport {

using namespace campus;

namespace {

// A route's stops: absent or null is none.
void routeStops(const FieldReader &in, const char *key, std::vector<TransportStop> &to)
{
    // Leaves `to` untouched when there is nothing to read and appends otherwise, so it relies on
    // being given an empty vector, as a new TransportRoute has.
    const auto stops = in.map().find(key);
    if (stops == in.map().end() || stops->is_null()) {
        return;
    }
    if (!stops->is_array()) {
        throw std::runtime_error(std::string("Expected a list in field: ") + key);
    }
    for (const Json &stop : *stops) {
        // Stored order is kept. An exception from a malformed stop is not caught here, so one bad
        // stop makes the whole route fail to read.
        to.push_back(TransportStop::fromJson(stop));
    }
}

// Writes an empty array for a route without stops, which the reader above turns back into an empty
// vector.
void routeStops(FieldWriter &out, const char *key, const std::vector<TransportStop> &from)
{
    Json list = Json::array();
    for (const TransportStop &stop : from) {
        list.push_back(stop.toJson());
    }
    out.map()[key] = std::move(list);
}

// The keys are the stored format: renaming one here would cut the field off from records already
// saved.
const auto transportStopFields = [](auto &stop, auto &io) {
    io.text("id", stop.id);
    io.text("schoolId", stop.schoolId);
    io.text("stopName", stop.stopName);
    io.text("pickupTime", stop.pickupTime);
    io.text("dropTime", stop.dropTime);
    io.count("sequence", stop.sequence);
    io.number("latitude", stop.latitude);
    io.number("longitude", stop.longitude);
};

const auto transportRouteFields = [](auto &route, auto &io) {
    io.text("id", route.id);
    io.text("schoolId", route.schoolId);
    io.text("routeName", route.routeName);
    io.text("source", route.source);
    io.text("destination", route.destination);
    // The type of `io` picks the reading or the writing overload, so both have to be declared
    // above this lambda.
    routeStops(io, "stops", route.stops);
    io.number("distance", route.distance);
    io.text("vehicleId", route.vehicleId);
    io.text("driverId", route.driverId);
};

const auto vehicleFields = [](auto &vehicle, auto &io) {
    io.text("id", vehicle.id);
    io.text("schoolId", vehicle.schoolId);
    io.text("vehicleNumber", vehicle.vehicleNumber);
    io.text("vehicleName", vehicle.vehicleName);
    io.text("vehicleType", vehicle.vehicleType);
    io.count("capacity", vehicle.capacity);
    io.text("insuranceNumber", vehicle.insuranceNumber);
    io.dateTime("insuranceExpiry", vehicle.insuranceExpiry);
    io.text("fitnessNumber", vehicle.fitnessNumber);
    io.dateTime("fitnessExpiry", vehicle.fitnessExpiry);
    io.text("permitNumber", vehicle.permitNumber);
    io.text("driverId", vehicle.driverId);
    io.text("gpsDeviceId", vehicle.gpsDeviceId);
    // The fallback matches the default in the Vehicle struct; change the two together.
    io.textOr("status", vehicle.status, QStringLiteral("Active"));
};

const auto driverFields = [](auto &driver, auto &io) {
    io.text("id", driver.id);
    io.text("schoolId", driver.schoolId);
    io.text("name", driver.name);
    io.text("mobile", driver.mobile);
    io.text("licenseNumber", driver.licenseNumber);
    io.dateTime("licenseExpiry", driver.licenseExpiry);
    io.text("address", driver.address);
    io.text("emergencyContact", driver.emergencyContact);
    io.text("profileImageUrl", driver.profileImageUrl);
    io.textOr("status", driver.status, QStringLiteral("Active"));
};

const auto studentTransportAssignmentFields = [](auto &assignment, auto &io) {
    io.text("id", assignment.id);
    io.text("schoolId", assignment.schoolId);
    io.text("studentId", assignment.studentId);
    io.text("studentName", assignment.studentName);
    io.text("className", assignment.className);
    io.text("section", assignment.section);
    io.text("routeId", assignment.routeId);
    io.text("stopId", assignment.stopId);
    io.money("monthlyFee", assignment.monthlyFee);
    // Status decides whether the record takes a seat, so with this fallback an assignment counts
    // as active unless its status says otherwise.
    io.textOr("status", assignment.status, QStringLiteral("Active"));
};

// Trip logs are written only.
const auto transportTripLogFields = [](auto &log, auto &io) {
    io.text("id", log.id);
    io.text("schoolId", log.schoolId);
    io.text("routeId", log.routeId);
    io.text("vehicleId", log.vehicleId);
    io.dateTime("date", log.date);
    io.text("direction", log.direction);
    io.text("driverId", log.driverId);
    io.text("notes", log.notes);
    io.count("studentsPresent", log.studentsPresent);
};

} // namespace

// Each line ties a record to its field list for the fromJson and toJson declared in the header. A
// new record that is both read and written needs its list above and a line here.
VELTRA_CAMPUS_RECORD_JSON(TransportStop, transportStopFields)
VELTRA_CAMPUS_RECORD_JSON(TransportRoute, transportRouteFields)
VELTRA_CAMPUS_RECORD_JSON(Vehicle, vehicleFields)
VELTRA_CAMPUS_RECORD_JSON(Driver, driverFields)
VELTRA_CAMPUS_RECORD_JSON(StudentTransportAssignment, studentTransportAssignmentFields)

Json TransportTripLog::toJson() const
{
    // Calls writeFields directly because the trip log declares no fromJson.
    return writeFields(*this, transportTripLogFields);
}

} // namespace veltra::transport
