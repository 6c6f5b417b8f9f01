/*
 * Exercises the providers that decide which school the program works on: the signed-in user's own
 * school, or one a superadmin has opened as a preview. A test seeds accounts and documents, builds
 * a provider container over the fixture's back end, waits for the session restore to end and only
 * then signs in. It then steers the tenant context through its notifier and reads the result back
 * through the effective school, the tenant session or the branding context. Since part of the
 * state follows sign-in through the event loop, checks for a change poll, while checks that
 * nothing changed pause for a moment first.
 */
#include "auth_test_support.h"

#include "core/session/auth_providers.h"
#include "features/auth/presentation/tenant_branding_providers.h"
#include "core/cloud/cloud_instance_providers.h"

using namespace veltra;
using namespace veltra::auth;
using providers::ProviderContainer;

namespace {

// Containers built within one test share the fixture's identity, documents, preferences and
// `online` flag, so destroying one and building another plays the program being closed and started
// again.
class TenantSessionTest : public test::AuthBackendTest
{
protected:
    // The environment override captures `this`, so a container must not outlive the fixture that
    // made it.
    std::unique_ptr<ProviderContainer> container()
    {
        std::vector<providers::Override> overrides;
        overrides.push_back(saas::firebaseAuthInstanceProvider.overrideWithValue(identity));
        overrides.push_back(saas::firebaseFirestoreInstanceProvider.overrideWithValue(documents));
        overrides.push_back(authPreferencesProvider.overrideWithValue(preferences));
        overrides.push_back(authEnvironmentProvider.overrideWith([this](providers::Ref &) {
            AuthEnvironment environment;
            // The flag is read when the check runs and not when the container is built, so a test
            // can change `online` at any point.
            environment.isOnline = [this]() -> QCoro::Task<bool> { co_return online; };
            return environment;
        }));
        return std::make_unique<ProviderContainer>(std::move(overrides));
    }

    // Must stay a void function, because ASSERT_TRUE returns without a value. That return leaves
    // this helper and not the test that called it.
    static void waitRestored(ProviderContainer &c)
    {
        // Both conditions count: the restore has to be over and the state has to have left its
        // initial value, or the sign-in that follows would compete with the restore.
        ASSERT_TRUE(test::waitUntil(
            [&] { return c.read(authProvider.notifier()).restoreCompleted() && !c.read(authProvider).isInitial(); },
            8000))
            << "the restore did not end";
    }

    // An empty answer means success, which is why callers compare it with std::nullopt; otherwise
    // it holds the text of the failure.
    static std::optional<QString> signIn(ProviderContainer &c, const QString &email)
    {
        return QCoro::waitFor(c.read(authProvider.notifier()).signIn(email, QStringLiteral("secret-pass")));
    }
};

// A value that a screen of one school would load: rebuilt whenever the effective school changes.
int gScopedBuilds = 0;
const providers::Provider<QString> schoolScopedProvider {
    "schoolScopedProvider", [](providers::Ref &ref) {
        // The counter belongs to the process and is not reset between tests, so compare it with a
        // value taken shortly before and not with a fixed number.
        ++gScopedBuilds;
        // Watching, rather than reading once, is what ties this value to the school and makes it
        // rebuild.
        const auto school = ref.watch(effectiveSchoolIdProvider);
        return QStringLiteral("data of ") + school.value_or(QStringLiteral("<none>"));
    }};

} // namespace

// Follows a superadmin, who has no school of their own, through opening a preview, switching
// branches and closing the preview.
TEST_F(TenantSessionTest, EffectiveSchoolWithPreviewAndBranchSwitch)
{
    account(QStringLiteral("root@veltra.in"), R"({"role":"superadmin"})");
    auto c = container();
    QStringList seen;
    // The subscription keeps the provider in use, so changes of school arrive in `seen` without
    // the test reading the provider. It has to stay in scope until the last check.
    auto subscription = c->listen(schoolScopedProvider,
                                  [&](const std::optional<QString> &, const QString &next) { seen << next; });
    waitRestored(*c);
    ASSERT_EQ(signIn(*c, QStringLiteral("root@veltra.in")), std::nullopt);
    // There is no event to wait for when the expected result is that no school appears, hence a
    // fixed pause.
    QTest::qWait(100);
    EXPECT_FALSE(c->read(effectiveSchoolIdProvider).has_value());
    EXPECT_EQ(c->read(tenantContextProvider), TenantSession {});

    auto &tenant = c->read(tenantContextProvider.notifier());
    // The spaces around the id are deliberate: "  P1 " has to come out as "P1".
    tenant.openSchoolPreview(QStringLiteral("  P1 "), QStringLiteral("T9"), QStringLiteral("P1CODE"),
                             QStringLiteral("Preview School"));
    EXPECT_EQ(c->read(effectiveSchoolIdProvider), QStringLiteral("P1"));
    EXPECT_TRUE(test::waitUntil([&] { return seen.contains(QStringLiteral("data of P1")); }));

    // Switching the branch replaces that one field; the tenant, the preview mark and the school of
    // the open preview have to survive it.
    tenant.switchBranch(QStringLiteral("B2"));
    TenantSession session = c->read(tenantContextProvider);
    EXPECT_EQ(session.branchId, QStringLiteral("B2"));
    EXPECT_EQ(session.tenantId, QStringLiteral("T9"));
    EXPECT_TRUE(session.isPreview);
    EXPECT_EQ(c->read(effectiveSchoolIdProvider), QStringLiteral("P1"));
    tenant.switchBranch(std::nullopt);
    EXPECT_FALSE(c->read(tenantContextProvider).branchId.has_value());
    EXPECT_EQ(c->read(tenantContextProvider).displayName, QStringLiteral("Preview School"));

    tenant.clearPreview();
    EXPECT_FALSE(c->read(effectiveSchoolIdProvider).has_value());
    EXPECT_TRUE(test::waitUntil([&] { return !seen.isEmpty() && seen.last() == QStringLiteral("data of <none>"); }));
    const int builds = gScopedBuilds;
    tenant.switchBranch(QStringLiteral("B3"));
    QTest::qWait(50);
    EXPECT_EQ(gScopedBuilds, builds) << "a branch switch keeps the school, nothing school-keyed rebuilds";
}

TEST_F(TenantSessionTest, UserSchoolIsTrimmedAndPreviewNeedsASchool)
{
    account(
        QStringLiteral("ravi@school.in"),
        R"({"role":"teacher","schoolId":"  S1 ","approved":true,"displayName":"Ravi K","branchId":"MAIN"})");
    // The school is stored under the id exactly as the account spells it, spaces included, while
    // the effective school is the trimmed "S1".
    put(QStringLiteral("schools/  S1 "), R"({"active":true})");
    auto c = container();
    waitRestored(*c);
    ASSERT_EQ(signIn(*c, QStringLiteral("ravi@school.in")), std::nullopt);
    EXPECT_EQ(c->read(effectiveSchoolIdProvider), QStringLiteral("S1"));
    EXPECT_TRUE(test::waitUntil([&] { return c->read(tenantContextProvider).branchId == QStringLiteral("MAIN"); }));
    EXPECT_EQ(c->read(tenantContextProvider).displayName, QStringLiteral("Ravi K"));

    // An id of nothing but spaces is no school, so no preview opens and the user's own school
    // stays in force.
    c->read(tenantContextProvider.notifier())
        .openSchoolPreview(QStringLiteral("  "), QStringLiteral("T"), QStringLiteral("C"),
                           QStringLiteral("D"));
    EXPECT_EQ(c->read(effectiveSchoolIdProvider), QStringLiteral("S1"));

    QCoro::waitFor(c->read(authProvider.notifier()).signOut());
    EXPECT_TRUE(test::waitUntil([&] { return c->read(tenantContextProvider) == TenantSession {}; }));
    EXPECT_FALSE(c->read(effectiveSchoolIdProvider).has_value());
}

TEST_F(TenantSessionTest, ForcedPasswordChangeSurvivesAnOfflineRestore)
{
    account(QStringLiteral("ravi@school.in"),
            R"({"role":"teacher","schoolId":"S1","approved":true,"mustChangePassword":true})");
    activeSchool();
    {
        auto c = container();
        waitRestored(*c);
        ASSERT_EQ(signIn(*c, QStringLiteral("ravi@school.in")), std::nullopt);
        ASSERT_TRUE(test::waitUntil([&] { return c->read(tenantContextProvider).mustChangePassword; }));
        // Loads through a store made here instead of asking the container, which shows that the
        // flag was saved and not just held in memory.
        EXPECT_TRUE(makeStore()->load()->mustChangePassword);
    }

    // Next start without a network: the stored session still forces the change.
    online = false;
    // The two switches cover different things: `online` is what the program is told about the
    // network, this one makes the document store itself fail to answer.
    documents->setUnreachable(true);
    {
        auto c = container();
        waitRestored(*c);
        // Without this check the flag could have come from the user's document, and the test would
        // say nothing about the stored session.
        ASSERT_EQ(c->read(authProvider.notifier()).sessionSource(), AuthSessionSource::offlineRestored);
        ASSERT_TRUE(test::waitUntil([&] { return c->read(tenantContextProvider).mustChangePassword; }));
        EXPECT_EQ(c->read(tenantContextProvider).schoolId, QStringLiteral("S1"));

        // The change is done: the stored session forgets the flag too.
        c->read(tenantContextProvider.notifier()).setMustChangePassword(false);
        EXPECT_FALSE(c->read(tenantContextProvider).mustChangePassword);
        EXPECT_FALSE(makeStore()->load()->mustChangePassword);
    }
    // A third start, still offline: the stored session is what the cleared flag has to come from.
    // The pause gives a late restore the chance to raise it again.
    auto c = container();
    waitRestored(*c);
    QTest::qWait(100);
    EXPECT_FALSE(c->read(tenantContextProvider).mustChangePassword);
}

TEST_F(TenantSessionTest, BrandingContextOfTheSession)
{
    account(QStringLiteral("root@veltra.in"), R"({"role":"superadmin"})");
    auto c = container();
    auto keep = c->listen(tenantBrandingContextProvider, [](const auto &, const auto &) {});
    waitRestored(*c);
    ASSERT_EQ(signIn(*c, QStringLiteral("root@veltra.in")), std::nullopt);
    QTest::qWait(50);
    auto context = [&] { return c->read(tenantBrandingContextProvider); };
    ASSERT_TRUE(test::waitUntil([&] { return context().isData(); }));
    // Two optionals are nested here: the outer one says that a value has loaded, the inner one
    // whether that value holds branding.
    EXPECT_FALSE(context().valueOrPrevious()->has_value()) << "no tenant and no display name: no branding";

    auto &tenant = c->read(tenantContextProvider.notifier());
    tenant.openSchoolPreview(QStringLiteral("S9"), QStringLiteral("T9"), QStringLiteral("C9"),
                             QStringLiteral("Green Valley"));
    ASSERT_TRUE(test::waitUntil([&] { return context().isData(); }));
    // No branding document exists for T9 yet, so the name is the preview's display name and the
    // second name is empty.
    EXPECT_EQ(*context().valueOrPrevious(),
              (saas::TenantBrandingContext {QStringLiteral("Green Valley"), std::nullopt}));

    // The sender name of the branding document wins over the display name "Green Valley" and fills
    // both names.
    put(QStringLiteral("saas_branding/T9"), R"({"tenantId":"T9","emailFromName":"GV Office"})");
    // Flattens both optionals to an empty name, so polling is harmless while the context is
    // loading or has no branding.
    const auto brandingName = [&] {
        return context().valueOrPrevious().value_or(std::nullopt).value_or(saas::TenantBrandingContext {}).name;
    };
    ASSERT_TRUE(test::waitUntil([&] { return brandingName() == QStringLiteral("GV Office"); }))
        << brandingName().toStdString();
    EXPECT_EQ((*context().valueOrPrevious())->secondName, QStringLiteral("GV Office"));

    tenant.openSchoolPreview(QStringLiteral("S9"), QStringLiteral("T9"), QStringLiteral("C9"), QString());
    // With neither a display name nor a sender name left, the name falls back to "School" and the
    // second name is empty again.
    put(QStringLiteral("saas_branding/T9"), R"({"tenantId":"T9"})");
    ASSERT_TRUE(test::waitUntil([&] { return brandingName() == QStringLiteral("School"); }))
        << brandingName().toStdString();
    EXPECT_FALSE((*context().valueOrPrevious())->secondName.has_value());
}

TEST_F(TenantSessionTest, PreviewIsTheOperatorsAndEndsWithTheirSession)
{
    account(QStringLiteral("root@veltra.in"), R"({"role":"superadmin"})");
    account(QStringLiteral("ravi@school.in"), R"({"role":"teacher","schoolId":"S1","approved":true})");
    activeSchool();
    auto c = container();
    waitRestored(*c);
    auto &tenant = c->read(tenantContextProvider.notifier());

    // A teacher cannot open another school.
    ASSERT_EQ(signIn(*c, QStringLiteral("ravi@school.in")), std::nullopt);
    // The teacher's session has to be in place before the preview is tried, so that the refusal is
    // about the teacher and not about a session that is still loading.
    ASSERT_TRUE(test::waitUntil([&] { return c->read(tenantContextProvider).schoolId == QStringLiteral("S1"); }));
    tenant.openSchoolPreview(QStringLiteral("S9"), QStringLiteral("T9"), QStringLiteral("C9"), QStringLiteral("Other"));
    EXPECT_FALSE(c->read(tenantContextProvider).isPreview);
    EXPECT_EQ(c->read(effectiveSchoolIdProvider), QStringLiteral("S1"));

    // The operator can; the next account signed in on this program does not inherit the preview.
    ASSERT_EQ(signIn(*c, QStringLiteral("root@veltra.in")), std::nullopt);
    // The accounts change without a sign-out in between, so this waits until the teacher's S1 has
    // gone before opening the preview.
    ASSERT_TRUE(test::waitUntil([&] { return !c->read(tenantContextProvider).schoolId.has_value(); }));
    tenant.openSchoolPreview(QStringLiteral("S9"), QStringLiteral("T9"), QStringLiteral("C9"), QStringLiteral("Other"));
    EXPECT_EQ(c->read(effectiveSchoolIdProvider), QStringLiteral("S9"));
    ASSERT_EQ(signIn(*c, QStringLiteral("ravi@school.in")), std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return c->read(tenantContextProvider).schoolId == QStringLiteral("S1"); }));
    // The pause after S1 has arrived would let a preview that comes back late show itself.
    QTest::qWait(50);
    EXPECT_FALSE(c->read(tenantContextProvider).isPreview);
    EXPECT_EQ(c->read(effectiveSchoolIdProvider), QStringLiteral("S1"));
}
