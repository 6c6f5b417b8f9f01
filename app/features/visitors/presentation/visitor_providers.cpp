#include "features/visitors/presentation/visitor_providers.h"

#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/sync/sync_manager.h"
#include "core/session/auth_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/library/presentation/desk_providers.h"
#include "features/people/presentation/record_access.h"
#include "features/visitors/data/visitors_repository_impl.h"
#include "veltra/foundation/async_utils.h"


namespace veltra::visitors {

using providers::Ref;
using providers::valueOrThrow;

namespace {

// The write, then the list read again.
template<typename T>
QCoro::Task<std::vector<T>> visitorWriteAndReload(QCoro::Task<Result<void>> write,
                                                  std::function<QCoro::Task<Result<std::vector<T>>>()> reload)
{
    auto written = co_await std::move(write);
    if (!written) {
        throw providers::FailureError(written.error());
    }
    co_return valueOrThrow(co_await reload());
}

} // namespace

const providers::Provider<hybrid::HybridOfflineBootstrap *> visitorsOfflineBootstrapProvider {
    "visitorsOfflineBootstrapProvider", [](Ref &) { return &hybrid::HybridOfflineBootstrap::instance(); }};

const providers::Provider<std::shared_ptr<VisitorsRepository>> visitorsRepositoryProvider {
    "visitorsRepositoryProvider", [](Ref &ref) -> std::shared_ptr<VisitorsRepository> {
        return std::make_shared<VisitorsRepositoryImpl>(
            library::deskCollaborators(ref, ref.watch(visitorsOfflineBootstrapProvider), QStringLiteral("VisitorSync")),
            people::recordSchoolId(ref, people::RecordSchool::effective, "VisitorProviders"));
    }};

QCoro::Task<std::vector<VisitorEntry>> VisitorsNotifier::build(Ref ref)
{
    const auto repository = ref.watch(visitorsRepositoryProvider);
    co_return valueOrThrow(co_await repository->getVisitors());
}

QCoro::Task<void> VisitorsNotifier::saveVisitor(VisitorEntry entry)
{
    const auto repository = ref().read(visitorsRepositoryProvider);
    // Named before the co_await: GCC 12 destroys a temporary of a co_await expression (here the reload
    // function) while the awaited coroutine still uses it.
    std::function<QCoro::Task<Result<std::vector<VisitorEntry>>>()> reload = [repository] { return repository->getVisitors(); };
    auto work = visitorWriteAndReload<VisitorEntry>(repository->saveVisitor(std::move(entry)), std::move(reload));
    co_await guard(std::move(work));
}

QCoro::Task<void> VisitorsNotifier::editVisitor(VisitorEntry opened, VisitorEntry edited)
{
    const auto repository = ref().read(visitorsRepositoryProvider);
    // Named before the co_await: GCC 12 destroys a temporary of a co_await expression (here the reload
    // function) while the awaited coroutine still uses it.
    std::function<QCoro::Task<Result<std::vector<VisitorEntry>>>()> reload = [repository] { return repository->getVisitors(); };
    auto work = visitorWriteAndReload<VisitorEntry>(repository->editVisitor(std::move(opened), std::move(edited)), std::move(reload));
    co_await guard(std::move(work));
}

QCoro::Task<void> VisitorsNotifier::deleteVisitor(QString id)
{
    const auto repository = ref().read(visitorsRepositoryProvider);
    // Named before the co_await: GCC 12 destroys a temporary of a co_await expression (here the reload
    // function) while the awaited coroutine still uses it.
    std::function<QCoro::Task<Result<std::vector<VisitorEntry>>>()> reload = [repository] { return repository->getVisitors(); };
    auto work = visitorWriteAndReload<VisitorEntry>(repository->deleteVisitor(std::move(id)), std::move(reload));
    co_await guard(std::move(work));
}

QCoro::Task<std::vector<GatePass>> GatePassNotifier::build(Ref ref)
{
    const auto repository = ref.watch(visitorsRepositoryProvider);
    co_return valueOrThrow(co_await repository->getGatePasses());
}

QCoro::Task<void> GatePassNotifier::saveGatePass(GatePass pass)
{
    const auto repository = ref().read(visitorsRepositoryProvider);
    // Named before the co_await: GCC 12 destroys a temporary of a co_await expression (here the reload
    // function) while the awaited coroutine still uses it.
    std::function<QCoro::Task<Result<std::vector<GatePass>>>()> reload = [repository] { return repository->getGatePasses(); };
    auto work = visitorWriteAndReload<GatePass>(repository->saveGatePass(std::move(pass)), std::move(reload));
    co_await guard(std::move(work));
}

QCoro::Task<void> GatePassNotifier::editGatePass(GatePass opened, GatePass edited)
{
    const auto repository = ref().read(visitorsRepositoryProvider);
    // Named before the co_await: GCC 12 destroys a temporary of a co_await expression (here the reload
    // function) while the awaited coroutine still uses it.
    std::function<QCoro::Task<Result<std::vector<GatePass>>>()> reload = [repository] { return repository->getGatePasses(); };
    auto work = visitorWriteAndReload<GatePass>(repository->editGatePass(std::move(opened), std::move(edited)), std::move(reload));
    co_await guard(std::move(work));
}

QCoro::Task<void> GatePassNotifier::deleteGatePass(QString id)
{
    const auto repository = ref().read(visitorsRepositoryProvider);
    // Named before the co_await: GCC 12 destroys a temporary of a co_await expression (here the reload
    // function) while the awaited coroutine still uses it.
    std::function<QCoro::Task<Result<std::vector<GatePass>>>()> reload = [repository] { return repository->getGatePasses(); };
    auto work = visitorWriteAndReload<GatePass>(repository->deleteGatePass(std::move(id)), std::move(reload));
    co_await guard(std::move(work));
}

QCoro::Task<std::vector<StaffExit>> StaffExitNotifier::build(Ref ref)
{
    const auto repository = ref.watch(visitorsRepositoryProvider);
    co_return valueOrThrow(co_await repository->getStaffExits());
}

QCoro::Task<void> StaffExitNotifier::saveStaffExit(StaffExit exit)
{
    const auto repository = ref().read(visitorsRepositoryProvider);
    // Named before the co_await: GCC 12 destroys a temporary of a co_await expression (here the reload
    // function) while the awaited coroutine still uses it.
    std::function<QCoro::Task<Result<std::vector<StaffExit>>>()> reload = [repository] { return repository->getStaffExits(); };
    auto work = visitorWriteAndReload<StaffExit>(repository->saveStaffExit(std::move(exit)), std::move(reload));
    co_await guard(std::move(work));
}

QCoro::Task<void> StaffExitNotifier::editStaffExit(StaffExit opened, StaffExit edited)
{
    const auto repository = ref().read(visitorsRepositoryProvider);
    // Named before the co_await: GCC 12 destroys a temporary of a co_await expression (here the reload
    // function) while the awaited coroutine still uses it.
    std::function<QCoro::Task<Result<std::vector<StaffExit>>>()> reload = [repository] { return repository->getStaffExits(); };
    auto work = visitorWriteAndReload<StaffExit>(repository->editStaffExit(std::move(opened), std::move(edited)), std::move(reload));
    co_await guard(std::move(work));
}

QCoro::Task<void> StaffExitNotifier::deleteStaffExit(QString id)
{
    const auto repository = ref().read(visitorsRepositoryProvider);
    // Named before the co_await: GCC 12 destroys a temporary of a co_await expression (here the reload
    // function) while the awaited coroutine still uses it.
    std::function<QCoro::Task<Result<std::vector<StaffExit>>>()> reload = [repository] { return repository->getStaffExits(); };
    auto work = visitorWriteAndReload<StaffExit>(repository->deleteStaffExit(std::move(id)), std::move(reload));
    co_await guard(std::move(work));
}

const providers::AsyncNotifierProvider<VisitorsNotifier, std::vector<VisitorEntry>> visitorsProvider {
    "visitorsProvider", [](Ref &) { return std::make_unique<VisitorsNotifier>(); }};
const providers::AsyncNotifierProvider<GatePassNotifier, std::vector<GatePass>> gatePassProvider {
    "gatePassProvider", [](Ref &) { return std::make_unique<GatePassNotifier>(); }};
const providers::AsyncNotifierProvider<StaffExitNotifier, std::vector<StaffExit>> staffExitProvider {
    "staffExitProvider", [](Ref &) { return std::make_unique<StaffExitNotifier>(); }};

} // namespace veltra::visitors
