// Provisioning schools on the embedded back end with the operator signed in: one school at a time
// (the administrator's and the principal's accounts with the standard password hashing, then the school's
// documents in one transaction), and 50 schools in a row.
#include "bench_main.h"
#include "bench_operator.h"
#include "features/saas/data/secondary_auth_service.h"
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

// One back end with the operator signed in, and the provisioning service of that operator.
struct ProvisioningBenchBackend : benchsupport::OperatorBackend
{
    // Null until open() has returned true, and provisionOne() uses it without a check.
    std::shared_ptr<saas::SchoolProvisionService> service;
    int next = 0;

    // The service is built last because it needs the opened store and the signed-in identity; when
    // either step fails, the method returns false and service stays null.
    bool open()
    {
        saas::TenancyConfig::setCurrent({QStringLiteral("veltra.app"), QStringLiteral("cname.veltra.app"),
                                         QStringLiteral("schools.veltra.app")});
        if (!openWithOperator() || !signInOperator(QStringLiteral("provisioning-bench"))) {
            return false;
        }
        // One access object goes to both the checked store and the service, so both decide on the
        // same identity and the same raw store.
        auto access = std::make_shared<platform::AccessControl>(identity, raw);
        service = std::make_shared<saas::SchoolProvisionService>(
            std::make_shared<platform::AuthorizedDocumentStore>(raw, access),
            std::make_shared<saas::SecondaryAuthService>(identity), access);
        return true;
    }

    // Blocks until the provisioning coroutine ends. A result that came back without its sign-in
    // accounts counts as a failure too, so a run that skipped the password hashing cannot pass as
    // a fast one.
    bool provisionOne()
    {
        saas::TenantProvisionRequest request;
        // The counter goes up before it is read, so the first request is SCH1 with the name School
        // 1, and no code repeats within one back end.
        request.schoolCode = QStringLiteral("SCH%1").arg(++next);
        request.schoolName = QStringLiteral("School %1").arg(next);
        request.board = QStringLiteral("CBSE");
        request.city = QStringLiteral("Pune");
        request.principalName = QStringLiteral("Asha Rao");
        const auto result = QCoro::waitFor(service->provision(request));
        return result.has_value() && result->authUsersCreated;
    }
};

// The back end is opened once, before the timed loop, so the ten iterations add SCH1 to SCH10 to
// the same store.
void BM_ProvisionOneSchool(benchmark::State &state)
{
    ProvisioningBenchBackend backend;
    if (!backend.open()) {
        state.SkipWithError("no back end");
        return;
    }
    for (auto _ : state) {
        if (!backend.provisionOne()) {
            state.SkipWithError("provisioning failed");
            return;
        }
    }
}
// A fixed iteration count keeps the number of schools in the store the same for each repetition.
BENCHMARK(BM_ProvisionOneSchool)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_ProvisionFiftySchoolsInARow(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        ProvisioningBenchBackend backend;
        // The outcome is kept in a flag and tested after ResumeTiming, so that pause and resume
        // stay paired when opening fails.
        const bool opened = backend.open();
        state.ResumeTiming();
        if (!opened) {
            state.SkipWithError("no back end");
            return;
        }
        for (int i = 0; i < 50; ++i) {
            if (!backend.provisionOne()) {
                state.SkipWithError("provisioning failed");
                return;
            }
        }
    }
}
// One iteration is a whole row of 50 schools, so divide the reported time by 50 for the mean per
// school.
BENCHMARK(BM_ProvisionFiftySchoolsInARow)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

} // namespace

VELTRA_BENCHMARK_MAIN()
