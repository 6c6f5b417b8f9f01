/*
 * Checks that the console's providers follow the back end while they are being listened to.
 * Documents are written through raw, and the tests then poll the container until the tenant list,
 * the platform figures, the branches or the demo progress catch up. The signed-in user is part of
 * the input too: setting the auth state narrows the branch list to that user's school. The demo
 * test swaps in a container of its own, because its service also needs identity and access
 * control.
 */
#include "saas/tenancy_backend_support.h"

#include "core/session/auth_providers.h"
#include "features/saas/console/saas_console_providers.h"
#include "core/cloud/cloud_instance_providers.h"

using namespace veltra;
using namespace veltra::saas;

namespace {

// Builds a container with just Firestore and the auth notifier replaced, which is enough for the
// list and figure providers.
class SaasConsoleProvidersTest : public test::TenancyBackendTest
{
protected:
    void SetUp() override
    {
        test::TenancyBackendTest::SetUp();
        container = std::make_unique<providers::ProviderContainer>(std::vector<providers::Override> {
            firebaseFirestoreInstanceProvider.overrideWithValue(checked),
            auth::authProvider.overrideWith([](providers::Ref &) {
                return std::make_unique<auth::AuthNotifier>(nullptr, nullptr, nullptr, auth::AuthEnvironment {});
            })});
    }
    void TearDown() override
    {
        // Destroyed before the base fixture, so that live subscriptions end while the back end is
        // still there.
        container.reset();
        test::TenancyBackendTest::TearDown();
    }

    std::unique_ptr<providers::ProviderContainer> container;
};

TEST_F(SaasConsoleProvidersTest, LiveListsAndFiguresFollowTheBackEnd)
{
    ASSERT_TRUE(wait(raw->set(QStringLiteral("saas_tenants/T1"), Json {{"schoolId", "S1"}, {"displayName", "Beta"}, {"status", "active"}})));
    // The subscription is held so that the provider stays live between reads. Its callback is
    // empty because the test polls instead.
    auto tenantsAlive = container->listen(saasTenantsProvider, [](const auto &, const auto &) {});
    // Gives an empty list while nothing has loaded, so a wait on it simply goes on.
    const auto names = [&] {
        const auto value = container->read(saasTenantsProvider);
        QStringList list;
        if (value.hasValue()) {
            for (const auto &tenant : *value.valueOrPrevious()) {
                list << tenant.displayName;
            }
        }
        return list;
    };
    ASSERT_TRUE(test::waitUntil([&] { return names() == QStringList {QStringLiteral("Beta")}; }));
    // Alpha is written after Beta but must be listed before it: the order is by display name, not
    // by arrival. A suspended tenant is listed too.
    ASSERT_TRUE(wait(raw->set(QStringLiteral("saas_tenants/T2"), Json {{"schoolId", "S2"}, {"displayName", "Alpha"}, {"status", "suspended"}})));
    ASSERT_TRUE(test::waitUntil([&] { return names() == QStringList({QStringLiteral("Alpha"), QStringLiteral("Beta")}); }));

    auto figuresAlive = container->listen(saasPlatformAnalyticsProvider, [](const auto &, const auto &) {});
    ASSERT_TRUE(test::waitUntil([&] { return container->read(saasPlatformAnalyticsProvider).hasValue(); }));
    const Json figures = container->read(saasPlatformAnalyticsProvider).valueOrPrevious()->fields;
    // T2 is the suspended one and T1 the active one.
    EXPECT_EQ(figures["suspendedTenants"], 1);
    EXPECT_EQ(figures["activeTenants"], 1);

    // The branches of the signed-in user's school.
    ASSERT_TRUE(wait(raw->set(QStringLiteral("saas_branches/B1"), Json {{"schoolId", "S1"}, {"name", "HQ"}})));
    ASSERT_TRUE(wait(raw->set(QStringLiteral("saas_branches/B2"), Json {{"schoolId", "S2"}, {"name", "East"}})));
    auto branchesAlive = container->listen(saasBranchesProvider, [](const auto &, const auto &) {});
    // -1 stands for not loaded yet, which keeps it apart from a loaded but empty list.
    const auto branchCount = [&] {
        const auto value = container->read(saasBranchesProvider);
        return value.hasValue() ? int(value.valueOrPrevious()->size()) : -1;
    };
    // Nobody is signed in at this point, so the branches of both schools are counted.
    ASSERT_TRUE(test::waitUntil([&] { return branchCount() == 2; }));
    auth::AppUser user;
    user.uid = operatorUid;
    user.role = auth::UserRole::superAdmin;
    // The school id does the narrowing, even for a super admin: of B1 in S1 and B2 in S2 only B1
    // is left.
    user.schoolId = QStringLiteral("S1");
    container->read(auth::authProvider.notifier()).setState(auth::AuthState::authenticated(user));
    ASSERT_TRUE(test::waitUntil([&] { return branchCount() == 1; }));

    // The provider is keyed by school id, so the reads below must use the same id to reach the
    // instance kept alive here.
    auto usageAlive = container->listen(saasSchoolUsageProvider(QStringLiteral("S1")), [](const auto &, const auto &) {});
    ASSERT_TRUE(test::waitUntil([&] { return container->read(saasSchoolUsageProvider(QStringLiteral("S1"))).hasValue(); }));
    // A school without usage gives a count of 0, not an error or a missing value.
    EXPECT_EQ(container->read(saasSchoolUsageProvider(QStringLiteral("S1"))).valueOrPrevious()->fields["eventCount"], 0);
}

TEST_F(SaasConsoleProvidersTest, DemoProgressStartsIdleAndFollowsARun)
{
    // Replaces the container from SetUp, which has no identity or access control override.
    container = std::make_unique<providers::ProviderContainer>(std::vector<providers::Override> {
        firebaseFirestoreInstanceProvider.overrideWithValue(checked),
        firebaseAuthInstanceProvider.overrideWithValue(std::static_pointer_cast<platform::IdentityService>(identity)),
        cloudAccessControlProvider.overrideWithValue(access)});
    // Listening starts before the run, so that the changes of progress reach a live provider.
    auto alive = container->listen(demoProvisionProgressProvider, [](const auto &, const auto &) {});
    ASSERT_TRUE(test::waitUntil([&] { return container->read(demoProvisionProgressProvider).hasValue(); }));
    // Copied out, so the idle state can be checked apart from later updates.
    const DemoProvisionProgress progress = *container->read(demoProvisionProgressProvider).valueOrPrevious();
    EXPECT_EQ(progress.status, DemoProvisionStatus::idle);
    EXPECT_EQ(progress.stepLabel, QStringLiteral("Idle"));

    const auto service = container->read(demoProvisionServiceProvider);
    const auto made = wait(service->provisionDemo());
    ASSERT_TRUE(made.has_value()) << made.error().toString().toStdString();
    // The service can return before its last progress update has reached the provider, so
    // completion is waited for and not read at once.
    ASSERT_TRUE(test::waitUntil([&] {
        return container->read(demoProvisionProgressProvider).valueOrPrevious()->status == DemoProvisionStatus::completed;
    }));
    EXPECT_EQ(container->read(demoProvisionProgressProvider).valueOrPrevious()->schoolId, made->schoolId);
}

} // namespace
