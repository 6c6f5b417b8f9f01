// The operator console's entry screens over a platform of 500 tenants and 1,000 branches on the embedded
// back end, the operator signed in: from building the screen to its list or figures shown.
#include "bench_main.h"
#include "bench_operator.h"
#include "bench_support.h"
#include "core/presentation/enterprise_kpi_card.h"
#include "core/presentation/kit_table_model.h"
#include "core/session/auth_providers.h"
#include "features/saas/console/saas_console_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/saas/presentation/saas_console_screens.h"
#include "veltra/platform/access_control.h"
#include "veltra/platform/authorized_services.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"
#include "veltra/platform/embedded_identity.h"
#include "veltra/platform/identity_admin.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

using namespace veltra;

namespace {

// Measures how long the operator console's tenant list and dashboard take from construction to
// showing their data. A back end is seeded directly through the raw store, the operator is signed
// in, and a provider container is set up to hand the screens a permission-checked view of that
// store. Each case opens its own back end before the timed loop, then shows a screen and runs the
// wait until the expected row count or figure appears. The two constants set both the seeded
// amounts and the values waited for.
constexpr int kTenants = 500;
// Two for each tenant. The seeding gives branch i to tenant i / 2, so a count above twice kTenants
// would produce branches of tenants that do not exist.
constexpr int kBranches = 1000;

bool spinUntil(const std::function<bool()> &done, int limitMs = 30000)
{
    return benchsupport::waitUntil(done, limitMs);
}

struct ConsoleBenchBackend : benchsupport::OperatorBackend
{
    // Null until open() succeeds. As a member of the derived struct it is destroyed before the
    // back end it draws on, which belongs to the base.
    std::unique_ptr<providers::ProviderContainer> container;

    // Steps run in order: seed, sign in, build the container, then set the authentication state. A
    // false result can leave a partly seeded store, so the caller must drop the object.
    bool open()
    {
        if (!openWithOperator()) {
            return false;
        }
        // 500 tenants (one in ten suspended) and two branches each.
        platform::WriteBatch batch;
        // Commits what has gathered and empties the batch for reuse. The batch is emptied after a
        // failed commit as well, so a failure cannot be retried by calling this again; the callers
        // give up instead.
        auto flush = [&] {
            const bool ok = bool(QCoro::waitFor(raw->commit(batch)));
            batch = {};
            return ok;
        };
        for (int i = 0; i < kTenants; ++i) {
            const std::string n = std::to_string(i);
            batch.set(QStringLiteral("saas_tenants/T%1").arg(i),
                      Json {{"schoolId", "S" + n}, {"schoolCode", "SC" + n}, {"displayName", "School " + n},
                            {"status", i % 10 == 0 ? "suspended" : "active"}, {"storageUsedMb", 12.5}});
            // Commits in groups of 400. The 100 tenants left after the first group stay in the
            // batch and go out with the first 300 branches.
            if (batch.size() >= 400 && !flush()) {
                return false;
            }
        }
        for (int i = 0; i < kBranches; ++i) {
            // Integer division pairs the branches: B0 and B1 both belong to T0, and the even one
            // is the headquarters.
            const std::string school = std::to_string(i / 2);
            batch.set(QStringLiteral("saas_branches/B%1").arg(i),
                      Json {{"tenantId", std::string("T").append(school)},
                            {"schoolId", std::string("S").append(school)},
                            {"name", std::string("Branch ").append(std::to_string(i))},
                            {"code", std::string("B").append(std::to_string(i))},
                            {"active", true},
                            {"isHeadquarters", i % 2 == 0}});
            if (batch.size() >= 400 && !flush()) {
                return false;
            }
        }
        // Commits the rest, here the last 300 branches, which never reached the threshold of 400.
        if (!flush()) {
            return false;
        }
        if (!signInOperator(QStringLiteral("console-bench"))) {
            return false;
        }
        auto access = std::make_shared<platform::AccessControl>(identity, raw);
        // The screens read through this wrapper and not through the raw store, so the cost of
        // access checks is part of the measured time.
        auto checked = std::make_shared<platform::AuthorizedDocumentStore>(raw, access);
        container = std::make_unique<providers::ProviderContainer>(std::vector<providers::Override> {
            saas::firebaseFirestoreInstanceProvider.overrideWithValue(std::shared_ptr<platform::DocumentStore>(checked)),
            saas::firebaseAuthInstanceProvider.overrideWithValue(std::static_pointer_cast<platform::IdentityService>(identity)),
            saas::cloudAccessControlProvider.overrideWithValue(access),
            auth::authProvider.overrideWith([](providers::Ref &) {
                // The notifier gets no collaborators because its state is set by hand below,
                // without going through a sign-in of its own.
                return std::make_unique<auth::AuthNotifier>(nullptr, nullptr, nullptr, auth::AuthEnvironment {});
            })});
        auth::AppUser user;
        // The same account that was signed in above, so that the session the screens see and the
        // identity used for access checks agree.
        user.uid = operatorUid;
        user.role = auth::UserRole::superAdmin;
        container->read(auth::authProvider.notifier()).setState(auth::AuthState::authenticated(user));
        return true;
    }
};

void BM_TenantListShown(benchmark::State &state)
{
    ConsoleBenchBackend backend;
    if (!backend.open()) {
        state.SkipWithError("no back end");
        return;
    }
    for (auto _ : state) {
        saas::SaasTenantsScreen screen(*backend.container, [](const QString &) {});
        screen.resize(1200, 760);
        screen.show();
        // Waits for exactly the seeded number of rows; a list that showed only a first page would
        // run into the time limit.
        if (!spinUntil([&] { return screen.model()->rowCount() == kTenants; })) {
            state.SkipWithError("the list did not fill");
            return;
        }
        // Handles events still pending, such as a queued repaint, before the iteration ends, so
        // they count in its time.
        QCoreApplication::processEvents();
    }
}
// Each repetition calls the function anew with its own back end and container, so no provider
// value carries over between the five results.
BENCHMARK(BM_TenantListShown)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

void BM_DashboardShown(benchmark::State &state)
{
    ConsoleBenchBackend backend;
    if (!backend.open()) {
        state.SkipWithError("no back end");
        return;
    }
    for (auto _ : state) {
        // Drops any analytics the container already holds, so the screen has to have them computed
        // again if the loop runs more than once.
        backend.container->invalidate(saas::saasPlatformAnalyticsProvider);
        saas::SaasDashboardScreen screen(*backend.container, [](const QString &) {});
        screen.resize(1200, 760);
        screen.show();
        // The card's text is compared with plain digits, 1000, so showing it with a thousands
        // separator would make this wait time out.
        if (!spinUntil([&] { return screen.card(QStringLiteral("Branches"))->value() == QString::number(kBranches); })) {
            state.SkipWithError("the figures did not come");
            return;
        }
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_DashboardShown)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

} // namespace

VELTRA_SCREENS_BENCHMARK_MAIN()
