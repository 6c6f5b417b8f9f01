/*
 * Drives the branches, branding, domains and usage screens against the test back end and checks
 * both what they show and what ends up stored. The fixture seeds one tenant, T1, and hands a
 * ProviderContainer to the screens, so a screen and a repository read from that container work on
 * the same data. Seeds are written through raw, while the screens get checked as their Firestore.
 * Loads and writes finish later on the event loop, so the tests wait for a state before they
 * assert or take the next step. Dialogs are caught through a hook and filled in directly.
 */
#include "saas/tenancy_backend_support.h"

#include "core/presentation/data_list.h"
#include "core/presentation/form_view.h"
#include "core/presentation/kit_table_model.h"
#include "core/presentation/toast.h"
#include "core/session/auth_providers.h"
#include "features/saas/console/saas_console_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/saas/data/saas_providers.h"
#include "features/saas/domain/tenancy_config.h"
#include "features/saas/presentation/saas_console_admin_screens.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

using namespace veltra;
using namespace veltra::saas;

namespace {

// Answers a TXT query from memory, so that verification runs without DNS. The same records come
// back whatever hostname is asked for, and a lookup never fails here.
class FakeTxtLookup : public DomainTxtLookup
{
public:
    // The records are read when the lookup runs, so a test must set them before it starts a
    // verification.
    QCoro::Task<Result<QStringList>> txtRecords(QString hostname) override
    {
        asked << hostname;
        co_return records;
    }
    QStringList records;
    // Hostnames in the order they were asked, repeats included, so a test can tell one lookup from
    // two.
    QStringList asked;
};

class SaasAdminScreensTest : public test::TenancyBackendTest
{
protected:
    // The base fixture goes first because the overrides below take checked, identity and access
    // from it when the container is built.
    void SetUp() override
    {
        test::TenancyBackendTest::SetUp();
        lookup = std::make_shared<FakeTxtLookup>();
        // The casts give the overrides the interface pointer types instead of those of the
        // concrete test objects.
        container = std::make_unique<providers::ProviderContainer>(std::vector<providers::Override> {
            firebaseFirestoreInstanceProvider.overrideWithValue(checked),
            firebaseAuthInstanceProvider.overrideWithValue(std::static_pointer_cast<platform::IdentityService>(identity)),
            cloudAccessControlProvider.overrideWithValue(access),
            domainTxtLookupProvider.overrideWithValue(std::static_pointer_cast<DomainTxtLookup>(lookup)),
            auth::authProvider.overrideWith([](providers::Ref &) {
                // A notifier without collaborators: these tests never sign anybody in through it.
                return std::make_unique<auth::AuthNotifier>(nullptr, nullptr, nullptr, auth::AuthEnvironment {});
            })});
        // T1 is the tenant that the tests wait for before they open dialogs or edit a form. A
        // failed assertion in SetUp keeps the test body from running on an unseeded store.
        ASSERT_TRUE(wait(raw->set(QStringLiteral("saas_tenants/T1"),
                                  Json {{"schoolId", "S1"}, {"schoolCode", "GV"}, {"displayName", "Green Valley"}, {"status", "active"}})));
    }
    void TearDown() override
    {
        // The container goes before the base fixture is torn down, so its providers let go of the
        // back end while that still exists.
        container.reset();
        test::TenancyBackendTest::TearDown();
    }
    // Shared with the container, so records changed here are what the domains screen sees at its
    // next lookup.
    std::shared_ptr<FakeTxtLookup> lookup;
    std::unique_ptr<providers::ProviderContainer> container;
};

TEST(SaasAdminTextsTest, PlatformSubdomainSlugs)
{
    // A run of characters that are not letters or digits becomes one hyphen, and hyphens at the
    // ends stay. In "Green  Valley!!" the two spaces give one hyphen and the two exclamation marks
    // another, hence "green-valley-"; the double hyphen in "  A--B " shrinks to one as well.
    const struct { const char *typed; const char *slug; } cases[] = {
        {"Green  Valley!!", "green-valley-"},
        {"st-marys", "st-marys"},
        {"  A--B ", "-a-b-"},
        {"DPS 2", "dps-2"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(platformSubdomainSlug(QString::fromLatin1(c.typed)), QString::fromLatin1(c.slug)) << c.typed;
    }
}

TEST_F(SaasAdminScreensTest, BranchSwitchWritesInactiveAndKeepsTheRow)
{
    ASSERT_TRUE(wait(raw->set(QStringLiteral("saas_branches/B1"),
                              Json {{"tenantId", "T1"}, {"schoolId", "S1"}, {"name", "East"}, {"code", "E"}, {"active", true}})));
    SaasBranchesScreen screen(*container);
    ASSERT_TRUE(test::waitUntil([&] { return screen.model()->rowCount() == 1; }));
    screen.setBranchActive(0, false);
    // The fallback is true, so a missing active field cannot pass for a switched-off branch.
    ASSERT_TRUE(test::waitUntil([&] { return data(QStringLiteral("saas_branches/B1")).value("active", true) == false; }));
    ASSERT_TRUE(test::waitUntil([&] { return screen.model()->row(0).at(6).toString() == QStringLiteral("Inactive"); }));
    // An inactive branch is not filtered out of the list.
    EXPECT_EQ(screen.model()->rowCount(), 1);

    // QPointer turns null when a dialog is deleted, so the list never holds a dangling pointer.
    QList<QPointer<QDialog>> dialogs;
    screen.setDialogHook([&](QDialog *dialog) { dialogs << dialog; });
    // Only name and code are typed below, so the tenant has to come from the screen, which must
    // have loaded it first.
    ASSERT_TRUE(test::waitUntil([&] { return screen.tenants().size() == 1; }));
    screen.openAddBranch();
    ASSERT_EQ(dialogs.size(), 1);
    auto *form = qobject_cast<presentation::FormDialog *>(dialogs[0].data())->form();
    form->textField(QStringLiteral("name"))->setText(QStringLiteral(" West "));
    form->textField(QStringLiteral("code"))->setText(QStringLiteral("W"));
    form->submit();
    ASSERT_TRUE(test::waitUntil([&] { return screen.model()->rowCount() == 2; }));
}

TEST_F(SaasAdminScreensTest, BrandingIsSavedAndReadBack)
{
    SaasBrandingScreen screen(*container);
    ASSERT_TRUE(test::waitUntil([&] { return screen.tenants()->count() == 1; }));
    // No branding is stored yet, so this is the form's default colour. Waiting for it keeps the
    // first load from overwriting the text typed next.
    ASSERT_TRUE(test::waitUntil([&] { return screen.form()->textField(QStringLiteral("primaryColor"))->text() == QStringLiteral("#C9A227"); }));
    screen.form()->textField(QStringLiteral("primaryColor"))->setText(QStringLiteral("#12ab34"));
    screen.form()->textField(QStringLiteral("emailFromName"))->setText(QStringLiteral("Green Valley Office"));
    screen.form()->submit();
    ASSERT_TRUE(test::waitUntil([&] { return exists(QStringLiteral("saas_branding/T1")); }));
    // Declared before the registration so that it outlives it. The callback skips failures and may
    // run again after later writes, so this holds the newest branding seen and not a fixed copy.
    std::optional<SaasBranding> read;
    auto registration = container->read(saasRepositoryProvider)->watchBranding(
        QStringLiteral("T1"), [&](const Result<std::optional<SaasBranding>> &r) { if (r) read = *r; });
    ASSERT_TRUE(test::waitUntil([&] { return read.has_value(); }));
    // The colour was typed as "#12ab34": saving turns it to upper case.
    EXPECT_EQ(read->primaryColor, QStringLiteral("#12AB34"));
    EXPECT_EQ(read->emailFromName, QStringLiteral("Green Valley Office"));
    // A field left blank is stored as absent, not as an empty string.
    EXPECT_FALSE(read->logoUrl.has_value());

    // Another console saves the sender's name while this form is being edited: this save writes only its colour.
    ASSERT_TRUE(test::waitUntil([&] {
        return screen.form()->textField(QStringLiteral("primaryColor"))->text() == QStringLiteral("#12AB34");
    }));
    // Safe to type only after the wait above: the upper-case colour shows that the saved record
    // has come back into the form.
    screen.form()->textField(QStringLiteral("primaryColor"))->setText(QStringLiteral("#0000FF"));
    SaasBranding other = *read;
    other.emailFromName = QStringLiteral("GV Accounts");
    // The second argument is the branding the edit started from. The two differ only in
    // emailFromName, so the colour is not part of this edit.
    ASSERT_TRUE(wait(container->read(saasRepositoryProvider)->saveBranding(other, *read)));
    screen.form()->submit();
    ASSERT_TRUE(test::waitUntil([&] { return data(QStringLiteral("saas_branding/T1"))["primaryColor"] == "#0000FF"; }));
    EXPECT_EQ(data(QStringLiteral("saas_branding/T1"))["emailFromName"], "GV Accounts") << "the other console's edit is kept";

    // A colour that is no hex colour is refused inline.
    screen.form()->textField(QStringLiteral("accentColor"))->setText(QStringLiteral("blue"));
    // Validation is called on its own, without a submit, so no save is started.
    EXPECT_FALSE(screen.form()->validate());
}

TEST_F(SaasAdminScreensTest, DomainsAddSubdomainsAndVerifyOnlyWithTheTxtRecord)
{
    SaasDomainsScreen screen(*container);
    QList<QPointer<QDialog>> dialogs;
    screen.setDialogHook([&](QDialog *dialog) { dialogs << dialog; });
    ASSERT_TRUE(test::waitUntil([&] { return screen.tenants().size() == 1; }));
    screen.openAddDomain();
    ASSERT_EQ(dialogs.size(), 1);
    auto *form = qobject_cast<presentation::FormDialog *>(dialogs[0].data())->form();
    form->textField(QStringLiteral("hostname"))->setText(QStringLiteral("Green  Valley!!"));
    // With the box ticked the typed text is turned into a slug and the hostname is built from it,
    // as the checks below show.
    dialogs[0]->findChild<QCheckBox *>(QStringLiteral("platformSubdomain"))->setChecked(true);
    form->submit();
    ASSERT_TRUE(test::waitUntil([&] { return screen.domains().size() == 1; }));
    // A copy, because domains() changes with each status update while the hostname and
    // verification record are needed to the end.
    const SaasDomain domain = screen.domains().front();
    EXPECT_EQ(domain.subdomainSlug, QStringLiteral("green-valley-"));
    EXPECT_EQ(domain.hostname, SaasDomain::platformSubdomain(QStringLiteral("green-valley-")));
    ASSERT_TRUE(domain.verificationRecord.has_value());

    // Not found: the domain stays verifying.
    lookup->records = {QStringLiteral("v=spf1 -all")};
    // The lookup does answer, but with an unrelated record: a non-empty reply alone must not
    // verify the domain.
    screen.runVerification(0);
    ASSERT_TRUE(test::waitUntil([&] { return screen.domains().front().status == DomainStatus::verifying; }));
    // The condition is never true, so this just lets events run for 100 ms. A wrong late change to
    // verified would show in the next check.
    test::waitUntil([] { return false; }, 100);
    EXPECT_EQ(screen.domains().front().status, DomainStatus::verifying);
    // One run makes exactly one lookup, and it asks for the domain's own hostname.
    EXPECT_EQ(lookup->asked, QStringList {domain.hostname});
    auto toasts = screen.window()->findChildren<presentation::Toast *>();
    ASSERT_FALSE(toasts.isEmpty());
    EXPECT_EQ(toasts.last()->text(), QStringLiteral("TXT record not found"));

    // Appended after the unrelated record, so the match has to be found among several.
    lookup->records << *domain.verificationRecord;
    screen.runVerification(0);
    ASSERT_TRUE(test::waitUntil([&] { return screen.domains().front().status == DomainStatus::verified; }));
}

TEST_F(SaasAdminScreensTest, UsageSummaryByMetricBranchAndUserWithoutSamples)
{
    auto repository = container->read(saasRepositoryProvider);
    // A null branch or user leaves that id unset on the event, and sample marks it in the metadata
    // as made up.
    auto event = [](UsageMetricType metric, double value, const char *branch, const char *user, bool sample) {
        SaasUsageEvent e;
        e.tenantId = QStringLiteral("T1");
        e.schoolId = QStringLiteral("S1");
        e.metric = metric;
        e.value = value;
        if (branch) e.branchId = QString::fromLatin1(branch);
        if (user) e.userId = QString::fromLatin1(user);
        if (sample) e.metadata = Json {{"sample", true}};
        return e;
    };
    // Two real events of 40 and 2 give the SMS total of 42. The third is a sample, so the summary
    // must count 2 events and show no AI Requests.
    ASSERT_TRUE(wait(repository->recordUsage(event(UsageMetricType::smsCount, 40, "B1", "u1", false))));
    ASSERT_TRUE(wait(repository->recordUsage(event(UsageMetricType::smsCount, 2, "B2", nullptr, false))));
    ASSERT_TRUE(wait(repository->recordUsage(event(UsageMetricType::aiRequests, 12, nullptr, "superadmin", true))));

    SaasUsageScreen screen(*container);
    // Tests run outside development: no made-up usage.
    EXPECT_EQ(screen.sampleButton(), nullptr);
    // The filter has one entry besides the school's, and that one comes first, so index 1 picks
    // S1.
    ASSERT_TRUE(test::waitUntil([&] { return screen.schoolFilter()->count() == 2; }));
    screen.schoolFilter()->setCurrentIndex(1);
    ASSERT_TRUE(test::waitUntil([&] { return screen.summaryText().startsWith(QStringLiteral("School summary (2 events)")); }))
        << screen.summaryText().toStdString();
    const QString summary = screen.summaryText();
    EXPECT_TRUE(summary.contains(QStringLiteral("By metric\n  SMS: 42"))) << summary.toStdString();
    EXPECT_FALSE(summary.contains(QStringLiteral("AI Requests")));
    EXPECT_TRUE(summary.contains(QStringLiteral("By branch\n")));
    EXPECT_TRUE(summary.contains(QStringLiteral("\n  B1: 40")));
    EXPECT_TRUE(summary.contains(QStringLiteral("\n  B2: 2")));
    EXPECT_TRUE(summary.contains(QStringLiteral("By user\n  u1: 40")));
}

} // namespace
