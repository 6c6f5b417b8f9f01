#pragma once

#include "core/providers/async_notifier_provider.h"
#include "core/providers/provider.h"
#include "features/visitors/domain/visitor_records.h"
#include "features/visitors/domain/visitors_repository.h"

#include <memory>
#include <vector>

namespace veltra::hybrid {
class HybridOfflineBootstrap;
}

namespace veltra::visitors {

// The local-first layer the repository runs on (the process-wide one unless overridden).
extern const providers::Provider<hybrid::HybridOfflineBootstrap *> visitorsOfflineBootstrapProvider;
// The registers of the current school: the effective school, else the signed-in user's, else "" (every
// call then fails with "No school selected").
extern const providers::Provider<std::shared_ptr<VisitorsRepository>> visitorsRepositoryProvider;

// Each list reloads when the school changes; a command writes, then reloads (a failure becomes the error
// state).
class VisitorsNotifier : public providers::AsyncNotifier<std::vector<VisitorEntry>>
{
public:
    QCoro::Task<std::vector<VisitorEntry>> build(providers::Ref ref) override;
    QCoro::Task<void> saveVisitor(VisitorEntry entry);
    // The edit of a listed entry, from the copy the list showed.
    QCoro::Task<void> editVisitor(VisitorEntry opened, VisitorEntry edited);
    QCoro::Task<void> deleteVisitor(QString id);
};
extern const providers::AsyncNotifierProvider<VisitorsNotifier, std::vector<VisitorEntry>> visitorsProvider;

class GatePassNotifier : public providers::AsyncNotifier<std::vector<GatePass>>
{
public:
    QCoro::Task<std::vector<GatePass>> build(providers::Ref ref) override;
    QCoro::Task<void> saveGatePass(GatePass pass);
    QCoro::Task<void> editGatePass(GatePass opened, GatePass edited);
    QCoro::Task<void> deleteGatePass(QString id);
};
extern const providers::AsyncNotifierProvider<GatePassNotifier, std::vector<GatePass>> gatePassProvider;

class StaffExitNotifier : public providers::AsyncNotifier<std::vector<StaffExit>>
{
public:
    QCoro::Task<std::vector<StaffExit>> build(providers::Ref ref) override;
    QCoro::Task<void> saveStaffExit(StaffExit exit);
    QCoro::Task<void> editStaffExit(StaffExit opened, StaffExit edited);
    QCoro::Task<void> deleteStaffExit(QString id);
};
extern const providers::AsyncNotifierProvider<StaffExitNotifier, std::vector<StaffExit>> staffExitProvider;

} // namespace veltra::visitors
