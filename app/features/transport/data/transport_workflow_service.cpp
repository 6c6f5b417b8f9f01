/*
 * Carries out the transport actions: assigning a student to a route, reporting a route's seats,
 * sending expiry notices and storing a trip log. The four actions are coroutines that await the
 * repository and hand a failed step's error straight back; the seat, fee and expiry rules are left
 * to TransportEngine. Audit entries and notices come after the store has answered, so a refused
 * assignment or an unsaved trip produces neither. The engine is built on the service's own clock
 * reference, so that clock must outlive the service.
 */
#include "features/transport/data/transport_workflow_service.h"

#include "core/records/campus_record_fields.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/foundation/number_text.h"

#include <nlohmann/json.hpp>

namespace veltra::transport {

namespace {

const QString kTransportModule = QStringLiteral("transport");

// Builds the history record stored beside a new assignment. Both "from" fields are empty strings
// because this path places a student on a route without looking at an earlier one. The time is
// passed in so that it can be fixed before the transaction, while the record id is drawn afresh on
// each call.
Json transportHistory(const StudentTransportAssignment &assignment, const QDateTime &at,
                      const std::optional<QString> &performedBy)
{
    Json map = Json::object();
    map["id"] = IdGenerator::instance().uuidV4().toStdString();
    map["schoolId"] = assignment.schoolId.toStdString();
    map["studentId"] = assignment.studentId.toStdString();
    map["fromRouteId"] = "";
    map["toRouteId"] = assignment.routeId.toStdString();
    map["fromStopId"] = "";
    map["toStopId"] = assignment.stopId.toStdString();
    map["at"] = campus::dateTimeJson(at);
    map["reason"] = "assign";
    map["performedBy"] = performedBy ? Json(performedBy->toStdString()) : Json(nullptr);
    map["monthlyFee"] = assignment.monthlyFee.rupees();
    return map;
}

} // namespace

TransportWorkflowService::TransportWorkflowService(std::shared_ptr<TransportRepository> repository,
                                                   campus::CampusSideEffects effects, const Clock &clock)
    : m_repository(std::move(repository))
    , m_effects(std::move(effects))
    , m_clock(clock)
    , m_engine(clock)
{
}

QString TransportWorkflowService::expiryText(const std::optional<QDateTime> &expiry)
{
    if (!expiry) {
        return QStringLiteral("null");
    }
    QString text = expiry->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    // Only a UTC time gets the suffix, as in "2025-03-05 10:15:30.123Z"; a local time is written
    // bare, so the text does not name its zone.
    if (expiry->timeSpec() == Qt::UTC) {
        text += QLatin1Char('Z');
    }
    return text;
}

QCoro::Task<Result<StudentTransportAssignment>> TransportWorkflowService::assignStudent(
    QString className, QString routeId, QString schoolId, QString section, QString stopId, QString studentId,
    QString studentName)
{
    try {
        const QDateTime now = m_clock.now();
        const std::optional<QString> performedBy = m_effects.userId();
        const QString assignmentId = IdGenerator::instance().uuidV4();
        // Captures copies of the arguments, id, time and user, and not `this`, so the callback
        // does not lean on the service while the repository holds it. With id and time fixed
        // outside, a repeated call yields the same assignment id and time; only the history id is
        // new.
        const AssignmentDecision decide = [=](const TransportRoute &route, const std::optional<Vehicle> &vehicle,
                                const std::vector<StudentTransportAssignment> &existing)
            -> std::expected<AssignmentWrite, QString> {
            if (const auto refusal = TransportEngine::validateAssignment(existing, route, stopId, studentId, vehicle)) {
                return std::unexpected(*refusal);
            }
            AssignmentWrite write;
            write.assignment.id = assignmentId;
            write.assignment.schoolId = schoolId;
            write.assignment.studentId = studentId;
            write.assignment.studentName = studentName;
            write.assignment.className = className;
            write.assignment.section = section;
            write.assignment.routeId = routeId;
            write.assignment.stopId = stopId;
            write.assignment.monthlyFee = TransportEngine::suggestMonthlyFee(route);
            // seatsUsed counts active records only, so this status is what makes the new
            // assignment take a seat and block a second one for the same student and route.
            write.assignment.status = QStringLiteral("Active");
            write.history = transportHistory(write.assignment, now, performedBy);
            return write;
        };
        auto repository = m_repository;
        // The route's name for the notice, read with the assignment.
        auto routes = co_await repository->getRoutes(schoolId);
        const auto assigned = co_await repository->assign(schoolId, routeId, decide);
        if (!assigned) {
            co_return fail(assigned.error());
        }
        const StudentTransportAssignment assignment = *assigned;
        QString routeName;
        // A failed route read does not fail the assignment, which is already stored; the notice
        // then carries an empty route name.
        if (routes) {
            for (const TransportRoute &route : *routes) {
                if (route.id == routeId) {
                    routeName = route.routeName;
                }
            }
        }
        co_await m_effects.audited(QStringLiteral("transport.assign"), kTransportModule,
                                   assignment.id + QStringLiteral(" student=") + studentId + QStringLiteral(" route=")
                                       + routeId + QStringLiteral(" fee=") + doubleToText(assignment.monthlyFee.rupees()));
        const qint64 paise = assignment.monthlyFee.paise();
        // Rounds to whole rupees in integers, halves away from zero: 56050 paise gives (56050 +
        // 50) / 100 = 561, 56049 gives 560. Integer division cuts toward zero, so a negative
        // amount is negated first: -150 gives -2. The audit entry above keeps the unrounded fee.
        const qint64 rupees = paise >= 0 ? (paise + 50) / 100 : -((-paise + 50) / 100);
        co_await m_effects.publish(schoolId, QStringLiteral("Transport assigned"),
                                   studentName + QStringLiteral(" assigned to ") + routeName
                                       + QStringLiteral(". Monthly fee ₹") + QString::number(rupees) + QLatin1Char('.'),
                                   QStringLiteral("Normal"));
        co_return assignment;
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

// Reads routes, vehicles and assignments one after another, so a change between the reads can show
// in the figures. The binding seat check is the one made inside the assign transaction.
QCoro::Task<Result<RouteOccupancy>> TransportWorkflowService::occupancy(QString routeId, QString schoolId)
{
    auto repository = m_repository;
    const auto routes = co_await repository->getRoutes(schoolId);
    if (!routes) {
        co_return fail(routes.error());
    }
    // Points into `routes`, which lives in the coroutine frame, so it stays valid across the
    // awaits below.
    const TransportRoute *route = nullptr;
    for (const TransportRoute &candidate : *routes) {
        if (candidate.id == routeId) {
            route = &candidate;
        }
    }
    if (!route) {
        co_return fail(ServerFailure(QStringLiteral("Route not found")));
    }
    // Stays empty when the route has no vehicle or names one missing from the list; routeOccupancy
    // then reports capacity 0 instead of failing.
    std::optional<Vehicle> vehicle;
    if (route->vehicleId) {
        const auto vehicles = co_await repository->getVehicles(schoolId);
        if (!vehicles) {
            co_return fail(vehicles.error());
        }
        for (const Vehicle &candidate : *vehicles) {
            if (candidate.id == *route->vehicleId) {
                vehicle = candidate;
            }
        }
    }
    const auto assignments = co_await repository->getAssignments(schoolId);
    if (!assignments) {
        co_return fail(assignments.error());
    }
    co_return TransportEngine::routeOccupancy(*assignments, *route, vehicle);
}

// Both lists are read before the first notice goes out, so a failed read sends nothing. The count
// is of notices handed to publish: two vehicles due and one driver give 3.
QCoro::Task<Result<int>> TransportWorkflowService::sendComplianceReminders(QString schoolId)
{
    auto repository = m_repository;
    const auto vehicles = co_await repository->getVehicles(schoolId);
    if (!vehicles) {
        co_return fail(vehicles.error());
    }
    const auto drivers = co_await repository->getDrivers(schoolId);
    if (!drivers) {
        co_return fail(drivers.error());
    }
    int count = 0;
    for (const Vehicle &vehicle : m_engine.complianceAlerts(*vehicles)) {
        co_await m_effects.publish(schoolId, QStringLiteral("Transport vehicle compliance"),
                                   vehicle.vehicleName + QStringLiteral(" (") + vehicle.vehicleNumber
                                       + QStringLiteral(") needs attention: status=") + vehicle.status
                                       + QStringLiteral(", insurance=") + expiryText(vehicle.insuranceExpiry)
                                       + QStringLiteral(", fitness=") + expiryText(vehicle.fitnessExpiry) + QLatin1Char('.'),
                                   QStringLiteral("High"));
        ++count;
    }
    for (const Driver &driver : *drivers) {
        if (m_engine.expiresSoon(driver.licenseExpiry)) {
            co_await m_effects.publish(schoolId, QStringLiteral("Driver license expiring"),
                                       driver.name + QStringLiteral(" license expires ") + expiryText(driver.licenseExpiry)
                                           + QLatin1Char('.'),
                                       QStringLiteral("High"));
            ++count;
        }
    }
    // Written even for a count of 0, so a run with nothing due still leaves an entry.
    co_await m_effects.audited(QStringLiteral("transport.compliance.reminders"), kTransportModule,
                               QStringLiteral("count=") + QString::number(count));
    co_return count;
}

// The store gets a copy, since `log` is still needed for the audit entry and the answer. The
// caller gets back the log as passed in, not a fresh read of the stored one.
QCoro::Task<Result<TransportTripLog>> TransportWorkflowService::logTrip(TransportTripLog log)
{
    auto repository = m_repository;
    const auto saved = co_await repository->saveTripLog(log);
    if (!saved) {
        co_return fail(saved.error());
    }
    co_await m_effects.audited(QStringLiteral("transport.trip"), kTransportModule,
                               log.routeId + QLatin1Char(' ') + log.direction);
    co_return log;
}

} // namespace veltra::transport
