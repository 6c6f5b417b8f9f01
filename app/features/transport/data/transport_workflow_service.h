#pragma once

#include "features/inventory/domain/campus_workflow_support.h"
#include "features/transport/domain/transport_engine.h"
#include "features/transport/domain/transport_repository.h"

#include <memory>

namespace veltra::transport {

// The transport actions with side effects: assigning a student, occupancy from the store, compliance
// reminders and the trip log. Audit entries (module "transport") and notices never fail an operation. The
// fee is kept on the assignment and its history only: nothing is posted to the ledger.
class TransportWorkflowService
{
public:
    TransportWorkflowService(std::shared_ptr<TransportRepository> repository, campus::CampusSideEffects effects,
                             const Clock &clock);

    QCoro::Task<Result<StudentTransportAssignment>> assignStudent(QString className, QString routeId, QString schoolId,
                                                                  QString section, QString stopId, QString studentId,
                                                                  QString studentName);
    QCoro::Task<Result<RouteOccupancy>> occupancy(QString routeId, QString schoolId);
    QCoro::Task<Result<int>> sendComplianceReminders(QString schoolId);
    QCoro::Task<Result<TransportTripLog>> logTrip(TransportTripLog log);

    // An expiry as the reminders write it: "2025-03-05 10:15:30.123", "null" when absent.
    static QString expiryText(const std::optional<QDateTime> &expiry);

private:
    std::shared_ptr<TransportRepository> m_repository;
    campus::CampusSideEffects m_effects;
    const Clock &m_clock;
    TransportEngine m_engine;
};

} // namespace veltra::transport
