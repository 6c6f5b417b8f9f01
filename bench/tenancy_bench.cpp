// The operator's heavier tenancy work on the embedded back end with the operator signed in: making the
// demo school (accounts with the standard password hashing, the provisioning and about 110 seeded records,
// then the statistics) and removing it again; suspending a school of 900 users and reactivating it.
#include "bench_main.h"
#include "bench_operator.h"
#include "core/services/statistics/erp_statistics_service.h"
#include "features/saas/console/demo_provision_service.h"
#include "features/saas/data/secondary_auth_service.h"
#include "features/saas/data/tenant_lifecycle_service.h"
#include "features/saas/domain/tenancy_config.h"
#include "features/saas/provisioning/school_provision_service.h"
#include "veltra/platform/access_control.h"
#include "veltra/platform/authorized_services.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"
#include "veltra/platform/embedded_identity.h"
#include "veltra/platform/identity_admin.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

using namespace veltra;

namespace {

// Adds the access-checked store and the account service to the signed-in operator's back end. The
// services under test work through the checked store, while the suspend benchmark seeds its data
// through the raw one beneath it.
struct TenancyBenchBackend : benchsupport::OperatorBackend
{
    std::shared_ptr<platform::DocumentStore> checked;
    std::shared_ptr<platform::AccessControl> access;
    std::shared_ptr<saas::SecondaryAuthService> accounts;

    // The order matters: the back end is opened before the sign-in, and the access control is
    // built from its identity and raw store before the checked store that needs it. On false the
    // three pointers stay null, so callers must stop.
    bool open()
    {
        saas::TenancyConfig::setCurrent({QStringLiteral("veltra.app"), QStringLiteral("cname.veltra.app"),
                                         QStringLiteral("schools.veltra.app")});
        if (!openWithOperator() || !signInOperator(QStringLiteral("tenancy-bench"))) {
            return false;
        }
        access = std::make_shared<platform::AccessControl>(identity, raw);
        checked = std::make_shared<platform::AuthorizedDocumentStore>(raw, access);
        accounts = std::make_shared<saas::SecondaryAuthService>(identity);
        return true;
    }
};

// Measures one provisioning of the demo school. Opening the back end and wiring the services come
// before the loop and are not timed; each repetition calls the function again and so does this
// setup anew.
void BM_ProvisionDemoSchool(benchmark::State &state)
{
    TenancyBenchBackend backend;
    if (!backend.open()) {
        state.SkipWithError("no back end");
        return;
    }
    saas::DemoSettings settings;
    settings.operatorEmail = QStringLiteral("operator@veltra.in");
    // The provisioning, statistics and demo services share one checked store and one account
    // service, so all of them work on the same data.
    saas::DemoProvisionService service(backend.checked,
                                       std::make_shared<saas::SchoolProvisionService>(backend.checked, backend.accounts,
                                                                                      backend.access),
                                       backend.accounts, std::make_shared<statistics::ErpStatisticsService>(backend.checked),
                                       backend.identity, settings);
    for (auto _ : state) {
        const auto made = QCoro::waitFor(service.provisionDemo());
        if (!made) {
            state.SkipWithError(made.error().message().toStdString().c_str());
            return;
        }
        // Set inside the loop because the result lives only for the iteration.
        state.counters["docs"] = made->docsWritten;
    }
}
BENCHMARK(BM_ProvisionDemoSchool)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// Measures only the removal. Each iteration needs a demo school to remove, so one is provisioned
// first with the timer paused.
void BM_HardCleanupDemo(benchmark::State &state)
{
    TenancyBenchBackend backend;
    if (!backend.open()) {
        state.SkipWithError("no back end");
        return;
    }
    saas::DemoSettings settings;
    settings.operatorEmail = QStringLiteral("operator@veltra.in");
    saas::DemoProvisionService service(backend.checked,
                                       std::make_shared<saas::SchoolProvisionService>(backend.checked, backend.accounts,
                                                                                      backend.access),
                                       backend.accounts, std::make_shared<statistics::ErpStatisticsService>(backend.checked),
                                       backend.identity, settings);
    for (auto _ : state) {
        state.PauseTiming();
        const bool made = QCoro::waitFor(service.provisionDemo()).has_value();
        state.ResumeTiming();
        // If provisioning failed, the short circuit skips the cleanup and the benchmark ends with
        // an error instead of a figure for removing nothing.
        if (!made || !QCoro::waitFor(service.hardCleanupDemo())) {
            state.SkipWithError("demo failed");
            return;
        }
    }
}
BENCHMARK(BM_HardCleanupDemo)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// Times the suspension of a school with 900 users; the reactivation after it is not part of the
// figure.
void BM_SuspendSchoolOf900Users(benchmark::State &state)
{
    TenancyBenchBackend backend;
    if (!backend.open()) {
        state.SkipWithError("no back end");
        return;
    }
    // The second argument is null and the credential factory empty; this benchmark calls only the
    // suspension and the reactivation on the service.
    saas::TenantLifecycleService service(backend.checked, nullptr, saas::TenantCredentialFactory {}, backend.accounts);
    const QString tenant = QStringLiteral("T1");
    const QString school = QStringLiteral("S1");
    // Tenant, school and users refer to each other by the ids T1 and S1, so these must stay the
    // same in all the seeded documents.
    bool seeded = QCoro::waitFor(backend.raw->set(QStringLiteral("saas_tenants/T1"),
                                                  Json {{"schoolId", "S1"}, {"displayName", "Bench School"}, {"status", "active"}}))
                      .has_value();
    // Each seeding step runs only if the one before succeeded, so a single flag tells at the end
    // whether the whole school exists.
    seeded = seeded && QCoro::waitFor(backend.raw->set(QStringLiteral("schools/S1"), Json {{"tenantId", "T1"}, {"provisionStatus", "completed"}})).has_value();
    // Two batches of 450 users each: the first writes u0 to u449, the second u450 to u899. A
    // failed first batch ends the loop.
    for (int chunk = 0; chunk < 2 && seeded; ++chunk) {
        platform::WriteBatch batch;
        for (int i = chunk * 450; i < (chunk + 1) * 450; ++i) {
            batch.set(QStringLiteral("users/u%1").arg(i), Json {{"role", "teacher"}, {"schoolId", "S1"}, {"tenantId", "T1"},
                                                              {"approved", true}, {"approvalStatus", "approved"}});
        }
        seeded = QCoro::waitFor(backend.raw->commit(std::move(batch))).has_value();
    }
    if (!seeded) {
        state.SkipWithError("seed failed");
        return;
    }
    for (auto _ : state) {
        // The result is checked only after the timer has been resumed below, so the reactivation
        // is attempted even when the suspension failed.
        const auto suspended = QCoro::waitFor(service.setTenantLifecycle(tenant, saas::TenantStatus::suspended, std::nullopt,
                                                                         QStringLiteral("suspend_school")));
        state.PauseTiming();
        // Brings the tenant back with the timer paused, so that a further iteration would again
        // start from an active school.
        const auto back = QCoro::waitFor(service.reactivateTenant(tenant, std::nullopt));
        state.ResumeTiming();
        if (!suspended || !back) {
            state.SkipWithError("lifecycle failed");
            return;
        }
    }
    (void)school;
}
// One suspension per repetition, five in all; the seeding is repeated for each and stays outside
// the timing.
BENCHMARK(BM_SuspendSchoolOf900Users)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

} // namespace

VELTRA_BENCHMARK_MAIN()
