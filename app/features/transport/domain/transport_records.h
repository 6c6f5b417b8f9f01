/*
 * Defines the plain value types that the transport feature stores and passes between repository,
 * engine and service. Records refer to each other by id text, except that a route carries its
 * stops inside itself. Nothing here checks that an id leads anywhere; code that follows one has to
 * handle a missing target. Equality is member by member, nested stops included.
 */
#pragma once

#include "veltra/foundation/json.h"
#include "veltra/foundation/money.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace veltra::transport {

// Stored as maps whose keys equal the field names, every key written (null for an absent optional value),
// dates as ISO-8601 text. `fromJson` is strict: a missing required field or a value of another type throws
// std::runtime_error naming the field; integer fields are truncated from any stored number.

struct TransportStop
{
    QString id;
    QString schoolId;
    QString stopName;
    QString pickupTime;
    QString dropTime;
    // Reading and writing keep the order of the list in the route; neither sorts by this number.
    int sequence = 0;
    std::optional<double> latitude;
    std::optional<double> longitude;

    static TransportStop fromJson(const Json &map);
    Json toJson() const;
    bool operator==(const TransportStop &) const = default;
};

struct TransportRoute
{
    QString id;
    QString schoolId;
    QString routeName;
    QString source;
    QString destination;
    std::vector<TransportStop> stops;
    // Kilometres.
    double distance = 0;
    // Without a vehicle the route has no seat limit in validateAssignment and reports a capacity
    // of 0 in routeOccupancy.
    std::optional<QString> vehicleId;
    std::optional<QString> driverId;

    static TransportRoute fromJson(const Json &map);
    Json toJson() const;
    bool operator==(const TransportRoute &) const = default;
};

struct Vehicle
{
    QString id;
    QString schoolId;
    QString vehicleNumber;
    QString vehicleName;
    QString vehicleType;
    // Upper limit for active assignments on a route using this vehicle. The default 0 leaves no
    // seat at all, unlike a route with no vehicle.
    int capacity = 0;
    std::optional<QString> insuranceNumber;
    // An absent date counts as neither expired nor expiring, so it raises no compliance alert.
    std::optional<QDateTime> insuranceExpiry;
    std::optional<QString> fitnessNumber;
    std::optional<QDateTime> fitnessExpiry;
    std::optional<QString> permitNumber;
    std::optional<QString> driverId;
    std::optional<QString> gpsDeviceId;
    // Free text: "maintenance", in any case and with spaces around it, raises an alert whatever
    // the dates say.
    QString status = QStringLiteral("Active");

    static Vehicle fromJson(const Json &map);
    Json toJson() const;
    bool operator==(const Vehicle &) const = default;
};

struct Driver
{
    QString id;
    QString schoolId;
    QString name;
    QString mobile;
    QString licenseNumber;
    // When absent, the driver gets no license reminder.
    std::optional<QDateTime> licenseExpiry;
    std::optional<QString> address;
    std::optional<QString> emergencyContact;
    std::optional<QString> profileImageUrl;
    QString status = QStringLiteral("Active");

    static Driver fromJson(const Json &map);
    Json toJson() const;
    bool operator==(const Driver &) const = default;
};

struct StudentTransportAssignment
{
    QString id;
    QString schoolId;
    QString studentId;
    QString studentName;
    QString className;
    QString section;
    QString routeId;
    // May be empty: validateAssignment accepts an assignment without a stop.
    QString stopId;
    // Set from the route's distance when the student is assigned; it is a stored copy, so a later
    // change of the distance does not alter it.
    Money monthlyFee;
    QString status = QStringLiteral("Active");

    static StudentTransportAssignment fromJson(const Json &map);
    Json toJson() const;
    bool operator==(const StudentTransportAssignment &) const = default;
};

struct TransportTripLog
{
    QString id;
    QString schoolId;
    QString routeId;
    QString vehicleId;
    QDateTime date;
    QString direction;
    std::optional<QString> driverId;
    std::optional<QString> notes;
    int studentsPresent = 0;

    Json toJson() const;
    bool operator==(const TransportTripLog &) const = default;
};

} // namespace veltra::transport
