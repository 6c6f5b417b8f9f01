/*
 * Runs the console's dashboard, tenant list and tenant detail from provisioning to archiving,
 * through the same dialogs and buttons an operator uses. The fixture signs in a super admin and
 * wires provisioning to the service in the same container, so a school made in a dialog really
 * lands in the test back end, with its users. Dialogs and confirmations are caught by hooks, which
 * lets a test answer them in code. Results are then checked on the screen and in the stored
 * documents. The last test renders the screens to image files and is skipped unless a folder is
 * set.
 */
#include "saas/tenancy_backend_support.h"

#include "core/presentation/data_list.h"
#include "core/presentation/enterprise_kpi_card.h"
#include "core/presentation/form_view.h"
#include "core/presentation/kit_table_model.h"
#include "core/presentation/progress_dialog.h"
#include "core/presentation/toast.h"
#include "core/session/auth_providers.h"
#include "features/saas/console/saas_console_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/saas/data/saas_providers.h"
#include "features/saas/presentation/saas_console_admin_screens.h"
#include "features/saas/presentation/saas_console_screens.h"
#include "core/theme/app_theme.h"
#include <QComboBox>
#include "features/saas/provisioning/school_provision_providers.h"
#include "support/gallery_themes.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QDate>
#include <QPushButton>

using namespace veltra;
using namespace veltra::saas;

namespace {

// Holds the container that the screens share and a helper that provisions a school through the
// tenant list.
class SaasConsoleScreensTest : public test::TenancyBackendTest
{
protected:
    void SetUp() override
    {
        test::TenancyBackendTest::SetUp();
        // Built after the base SetUp, which the overrides rely on for checked, identity and
        // access.
        container = std::make_unique<providers::ProviderContainer>(std::vector<providers::Override> {
            firebaseFirestoreInstanceProvider.overrideWithValue(checked),
            firebaseAuthInstanceProvider.overrideWithValue(std::static_pointer_cast<platform::IdentityService>(identity)),
            cloudAccessControlProvider.overrideWithValue(access),
            schoolProvisionerProvider.overrideWith([](providers::Ref &ref) -> std::shared_ptr<SchoolProvisioner> {
                // Routes provisioning to the service of this same container, so it works on the
                // overridden back end above.
                return ref.watch(schoolProvisionServiceProvider);
            }),
            auth::authProvider.overrideWith([](providers::Ref &) {
                return std::make_unique<auth::AuthNotifier>(nullptr, nullptr, nullptr, auth::AuthEnvironment {});
            })});
        // The operator is signed in by setting the state directly, without a login. This has to
        // happen before a screen is built, so that the screen finds a super admin from the start.
        auth::AppUser user;
        user.uid = operatorUid;
        user.role = auth::UserRole::superAdmin;
        container->read(auth::authProvider.notifier()).setState(auth::AuthState::authenticated(user));
    }
    void TearDown() override
    {
        // Providers hold on to the back end's objects, so they are released before the base
        // fixture takes those down.
        container.reset();
        test::TenancyBackendTest::TearDown();
    }

    // Provisions through the tenant list's dialog; answers the credentials dialog's text.
    QString provisionThroughDialog(SaasTenantsScreen &screen, const QString &name, const QString &code, int timeoutMs = 30000)
    {
        // The hook collects dialogs in the order they open: the form is first and the credentials
        // second.
        QList<QPointer<QDialog>> dialogs;
        screen.setDialogHook([&](QDialog *dialog) { dialogs << dialog; });
        screen.openProvisionDialog();
        EXPECT_EQ(dialogs.size(), 1);
        auto *form = qobject_cast<presentation::FormDialog *>(dialogs[0].data())->form();
        form->textField(QStringLiteral("name"))->setText(name);
        form->textField(QStringLiteral("code"))->setText(code);
        form->submit();
        // A refused form opens no second dialog, so the wait runs out and the answer is empty.
        // Callers that expect a refusal pass a short timeout, as the full 30 seconds would be
        // spent.
        if (!test::waitUntil([&] { return dialogs.size() == 2; }, timeoutMs) || dialogs.size() < 2) {
            return {};
        }
        auto *shown = qobject_cast<SaasCredentialsDialog *>(dialogs[1].data());
        // A second dialog of another type gives an empty text too, so callers need only test for
        // that.
        return shown ? shown->text() : QString();
    }

    std::unique_ptr<providers::ProviderContainer> container;
    std::vector<std::string> seen;
};

TEST(SaasConsoleTextsTest, LabelsAvatarsSessionsAndWarnings)
{
    EXPECT_EQ(tenantStatusLabel(TenantStatus::pendingVerification), QStringLiteral("Pending Verification"));
    EXPECT_EQ(tenantStatusLabel(TenantStatus::pendingDocuments), QStringLiteral("Pending Documents"));
    EXPECT_EQ(tenantStatusLabel(TenantStatus::deleted), QStringLiteral("Deleted"));
    // An empty name and one of spaces alone both fall back to a question mark.
    EXPECT_EQ(tenantAvatarLetter(QString()), QStringLiteral("?"));
    EXPECT_EQ(tenantAvatarLetter(QStringLiteral("  ")), QStringLiteral("?"));
    EXPECT_EQ(tenantAvatarLetter(QStringLiteral("green Valley")), QStringLiteral("G"));
    // A session spans the new year: 14 December 2026 and 31 March 2027 both belong to 2026-2027.
    EXPECT_EQ(defaultProvisionSession(QDate(2026, 12, 14)), QStringLiteral("2026-2027"));
    EXPECT_EQ(defaultProvisionSession(QDate(2027, 3, 31)), QStringLiteral("2026-2027"));
    // Large counts are capped in the text: 412 reads as "100+", while 7 is given exactly.
    EXPECT_EQ(blockedUsersText(412), QStringLiteral("Blocks the school's 100+ users."));
    EXPECT_EQ(blockedUsersText(7), QStringLiteral("Blocks the school's 7 users."));
}

TEST_F(SaasConsoleScreensTest, DashboardShowsFiguresAndTheEmptyPlatform)
{
    SaasDashboardScreen screen(*container, [](const QString &) {});
    // Waiting for one card to show its figure tells that the numbers have arrived; the next card
    // is then read without a wait.
    ASSERT_TRUE(test::waitUntil([&] { return screen.card(QStringLiteral("Branches"))->value() == QStringLiteral("0"); }));
    EXPECT_EQ(screen.card(QStringLiteral("Tenants (Schools)"))->value(), QStringLiteral("0"));
    // The screen is never shown, so isVisible() would be false for its children whatever their
    // state. isHidden() tells whether the card itself was hidden.
    EXPECT_NE(screen.findChild<QWidget *>(QStringLiteral("noTenantsCard"))->isHidden(), true);
}

TEST_F(SaasConsoleScreensTest, ProvisionsASchoolAndShowsItsCredentialsOnce)
{
    QString opened;
    SaasTenantsScreen screen(*container, [&](const QString &route) { opened = route; });
    // The list must have finished loading before the dialog is used, so that the later row count
    // starts from a known state.
    ASSERT_TRUE(test::waitUntil([&] { return screen.list()->state() == presentation::DataList::State::ready; }));

    // An empty code is refused inline, before any call.
    EXPECT_TRUE(provisionThroughDialog(screen, QStringLiteral("Green Valley"), QString(), 300).isEmpty());
    // Nothing was stored, so the refusal came before any tenant was written.
    EXPECT_EQ(countOf("saas_tenants"), 0);

    const QString text = provisionThroughDialog(screen, QStringLiteral("Green Valley"), QStringLiteral("GV01"));
    ASSERT_TRUE(text.startsWith(QStringLiteral("School: Green Valley\nSchool Code: GV01\nTenant ID: "))) << text.toStdString();
    // "Copy" puts exactly the shown text on the clipboard.
    QApplication::clipboard()->clear();
    // The refused attempt opened no credentials dialog, so the last one found belongs to the
    // school just made.
    auto *shown = screen.findChildren<SaasCredentialsDialog *>().last();
    shown->copyButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), text);
    ASSERT_TRUE(text.contains(QStringLiteral("\n\nSchool Admin Email: admin@gv01."))) << text.toStdString();
    // The label, with its leading line break and trailing space, is 16 characters long, so the
    // password starts at at + 16 and runs to the next line break. If the label were missing, at
    // would be -1 and the slice meaningless, hence the assertion before it.
    const qsizetype at = text.indexOf(QStringLiteral("\nTemp Password: "));
    ASSERT_GT(at, 0);
    const QString password = text.mid(at + 16).section(QLatin1Char('\n'), 0, 0);
    EXPECT_FALSE(password.isEmpty());
    EXPECT_TRUE(text.contains(QStringLiteral("\nForce password change: YES\n\nPrincipal: ")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("Auth users created: true"))) << text.toStdString();

    ASSERT_TRUE(test::waitUntil([&] { return screen.model()->rowCount() == 1; }));
    // Column 3 holds the status label. A school provisioned here is active at once, without an
    // approval step.
    EXPECT_EQ(screen.model()->row(0).at(3).toString(), QStringLiteral("Active"));
    const SaasTenant tenant = screen.tenants().front();
    const Json school = data(QStringLiteral("schools/") + tenant.schoolId);
    // The board was never typed, so this is the default the form supplied.
    EXPECT_EQ(school.value("board", std::string()), "CBSE") << school.dump();
    // The password is nowhere in the stored records.
    const Json bootstrap = data(QStringLiteral("saas_tenant_bootstrap/") + tenant.id);
    // The whole record is searched as text, so the password would be found under whatever field it
    // was stored.
    EXPECT_EQ(QString::fromStdString(bootstrap.dump()).indexOf(password), -1);
    EXPECT_EQ(QString::fromStdString(data(QStringLiteral("saas_tenants/") + tenant.id).dump()).indexOf(password), -1);
}

TEST_F(SaasConsoleScreensTest, DemoTwiceIsRefusedWhileRunning)
{
    SaasTenantsScreen screen(*container, [](const QString &) {});
    QList<QPointer<QDialog>> dialogs;
    screen.setDialogHook([&](QDialog *dialog) { dialogs << dialog; });
    screen.startDemo();
    // The progress dialog exists as soon as startDemo returns, before the run has finished.
    // QPointer lets the test notice later that it was deleted.
    QPointer<presentation::ProgressDialog> progress = screen.findChild<presentation::ProgressDialog *>(QStringLiteral("demoProgress"));
    ASSERT_NE(progress, nullptr);
    QStringList stepsSeen;
    // The steps are read at the moment of destruction, when the list is complete. By then only the
    // QObject part is left, but a dynamic property can still be read from it.
    QObject::connect(progress.data(), &QObject::destroyed,
                     [&](QObject *dialog) { stepsSeen = dialog->property("stepsSeen").toStringList(); });
    auto *button = screen.findChild<QPushButton *>(QStringLiteral("demoTenantsButton"));
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->text(), QStringLiteral("Provisioning\u2026"));
    // Called directly, because a click on the disabled button would do nothing. The second call
    // must be turned down by the screen itself.
    screen.startDemo();
    const auto toasts = screen.window()->findChildren<presentation::Toast *>();
    ASSERT_FALSE(toasts.isEmpty());
    EXPECT_EQ(toasts.last()->text(), QStringLiteral("Provision already running."));
    // A full demo run takes far longer than a single write, hence the 60 seconds.
    ASSERT_TRUE(test::waitUntil([&] { return !dialogs.isEmpty(); }, 60000));
    auto *shown = qobject_cast<SaasCredentialsDialog *>(dialogs[0].data());
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->text().startsWith(QStringLiteral("Demo school provisioned (single tenant)\n\nSchool: ")))
        << shown->text().toStdString();
    // The button is usable again by the time the credentials are shown.
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(shown->text().contains(QStringLiteral("\nCode: DEMO\n")));
    // The progress dialog followed the steps up to the eighth.
    ASSERT_TRUE(test::waitUntil([&] { return progress.isNull(); }));
    // Both checks go on after a failure, so the next line tests for an empty list before it calls
    // last(), which must not be called on one.
    EXPECT_FALSE(stepsSeen.isEmpty());
    EXPECT_EQ(stepsSeen.isEmpty() ? QString() : stepsSeen.last(), QStringLiteral("8")) << stepsSeen.join(QLatin1Char(',')).toStdString();

    // The clean-up asks; Cancel removes nothing.
    QStringList asked;
    // Answers no and notes the title, which shows that the question was asked.
    screen.setConfirmer([&](const QString &title, const QString &) { asked << title; return false; });
    // Counted with the demo school present. Adding OTHER raises the count by one and removing the
    // demo school brings it back, for example 1, then 2, then 1.
    const int schools = countOf("schools");
    screen.cleanupDemo();
    EXPECT_EQ(asked, QStringList {QStringLiteral("Cleanup all demo data?")});
    EXPECT_EQ(countOf("schools"), schools);
    // Confirmed, the demo school goes and the other school stays.
    ASSERT_TRUE(wait(raw->set(QStringLiteral("schools/OTHER"), Json {{"schoolCode", "OTH"}, {"name", "Other"}})));
    screen.setConfirmer([](const QString &, const QString &) { return true; });
    screen.cleanupDemo();
    ASSERT_TRUE(test::waitUntil([&] { return countOf("schools") == schools; }, 30000)) << countOf("schools");
    // The count alone would also fit if OTHER had been removed and the demo kept, so the survivor
    // is checked by its id.
    EXPECT_TRUE(exists(QStringLiteral("schools/OTHER")));
}

TEST_F(SaasConsoleScreensTest, TenantDetailActionsFollowTheStatusAndAskFirst)
{
    // The school is provisioned for real rather than seeded, because the detail screen needs an
    // administrator with a login and at least one branch.
    SaasTenantsScreen list(*container, [](const QString &) {});
    const QString text = provisionThroughDialog(list, QStringLiteral("Hill School"), QStringLiteral("HILL"));
    ASSERT_FALSE(text.isEmpty());
    ASSERT_TRUE(test::waitUntil([&] { return list.tenants().size() == 1; }));
    const SaasTenant tenant = list.tenants().front();

    SaasTenantDetailScreen screen(*container, tenant.id, [](const QString &) {});
    // Both conditions are needed: loading can be over without a tenant, and a tenant can be there
    // while the rest is still loading.
    ASSERT_TRUE(test::waitUntil([&] { return !screen.isLoading() && screen.tenant().has_value(); }));
    EXPECT_TRUE(screen.actionLabels().contains(QStringLiteral("Suspend")));
    EXPECT_FALSE(screen.actionLabels().contains(QStringLiteral("Reactivate / Activate")));
    // The detail screen names the administrator but must not show a password, in whatever letter
    // case the label is written.
    EXPECT_FALSE(screen.credentialsText().contains(QStringLiteral("password:"), Qt::CaseInsensitive));
    EXPECT_GE(screen.branchCount(), 1);
    // The administrator who exists is named, and nothing shows the records' ids: the users by their role's
    // name, the school being this tenant's.
    const QString adminEmail = text.section(QStringLiteral("School Admin Email: "), 1).section(QLatin1Char('\n'), 0, 0);
    EXPECT_TRUE(screen.credentialsText().startsWith(QStringLiteral("Email: ") + adminEmail + QLatin1Char('\n')))
        << screen.credentialsText().toStdString();
    QStringList shownTexts {screen.credentialsText()};
    // Gathers the display text of every cell in every item view on the screen, so an id leaking
    // into one of the lists is found wherever it stands. A view may have no model, so that is
    // tested before its rows are counted.
    for (const QAbstractItemView *view : screen.findChildren<QAbstractItemView *>()) {
        for (int row = 0; view->model() && row < view->model()->rowCount(); ++row) {
            for (int column = 0; column < view->model()->columnCount(); ++column) {
                shownTexts << view->model()->index(row, column).data().toString();
            }
        }
    }
    EXPECT_TRUE(shownTexts.join(QLatin1Char('\n')).contains(QStringLiteral("School Admin"))) << shownTexts.join(u'|').toStdString();
    for (const QString &id : {tenant.id, tenant.schoolId}) {
        EXPECT_FALSE(shownTexts.join(QLatin1Char('\n')).contains(id)) << id.toStdString() << '\n' << shownTexts.join(u'|').toStdString();
    }

    // A branch created from the detail is listed after the reload.
    const int branches = screen.branchCount();
    screen.createBranch(QStringLiteral(" E2 "), QStringLiteral("East Wing"));
    // Waits for the reload to end as well as for the new branch, because the steps below press
    // buttons on this screen.
    ASSERT_TRUE(test::waitUntil([&] { return screen.branchCount() == branches + 1 && !screen.isLoading(); }));

    // Cancel changes nothing.
    QStringList asked;
    // Holds the next answer to a confirmation: no value means Cancel, an empty string means
    // confirmed without a reason, and other text is the reason.
    std::optional<QString> answer;
    // Captures answer by reference, so assigning it later changes the reply without setting a new
    // confirmer.
    screen.setConfirmer([&](const QString &title, const QString &body) {
        asked << title + QStringLiteral(": ") + body;
        return answer;
    });
    screen.actionButton(QStringLiteral("Suspend"))->click();
    // The question comes up during the click itself, so no wait is needed here.
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].startsWith(QStringLiteral("Suspend school?: Blocks the school's "))) << asked[0].toStdString();
    // Gives a wrong write 200 ms to reach the store before the status is checked.
    test::waitUntil([] { return false; }, 200);
    EXPECT_EQ(data(QStringLiteral("saas_tenants/") + tenant.id).value("status", std::string()), "active");

    // An empty but present string: from here on, confirmations are accepted.
    answer = QString();
    screen.actionButton(QStringLiteral("Suspend"))->click();
    // The actions offered depend on the status, so they are looked up again only when the
    // suspended tenant has been reloaded.
    ASSERT_TRUE(test::waitUntil([&] { return screen.tenant() && screen.tenant()->status == TenantStatus::suspended && !screen.isLoading(); }));
    EXPECT_FALSE(screen.actionLabels().contains(QStringLiteral("Suspend")));
    ASSERT_TRUE(screen.actionLabels().contains(QStringLiteral("Reactivate / Activate")));
    screen.actionButton(QStringLiteral("Reactivate / Activate"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return screen.tenant() && screen.tenant()->status == TenantStatus::active && !screen.isLoading(); }));

    // The reset password is shown once and signs in.
    QList<QPointer<QDialog>> dialogs;
    screen.setDialogHook([&](QDialog *dialog) { dialogs << dialog; });
    screen.actionButton(QStringLiteral("Reset Password"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return !dialogs.isEmpty(); }, 30000));
    const QString shown = qobject_cast<SaasCredentialsDialog *>(dialogs[0].data())->text();
    ASSERT_TRUE(shown.startsWith(QStringLiteral("New temporary password:\n")));
    // "New temporary password:" and its line break take 24 characters; the rest is the password.
    const QString password = shown.mid(24);
    // Takes what follows the label in the provisioning text and cuts it at the end of that line.
    const QString email = text.section(QStringLiteral("School Admin Email: "), 1).section(QLatin1Char('\n'), 0, 0);
    // A separate identity object does the sign-in, so the one behind the screens keeps its own
    // session.
    auto other = makeIdentity();
    EXPECT_TRUE(wait(other->signInWithEmailAndPassword(email, password)).has_value());

    // Archive asks, then the tenant is deleted and shows neither lifecycle button.
    screen.actionButton(QStringLiteral("Archive / Soft Delete"))->click();
    ASSERT_TRUE(test::waitUntil(
        [&] { return data(QStringLiteral("saas_tenants/") + tenant.id).value("status", std::string()) == "deleted"; }));
    // The last question asked is the archive's, since the confirmer has been collecting them since
    // the first click.
    EXPECT_TRUE(asked.last().startsWith(QStringLiteral("Soft-delete tenant?: This archives the tenant.")));
    // A second screen opened on the archived tenant loads it from scratch. That it loads shows
    // that a soft delete keeps the record and changes only its status.
    SaasTenantDetailScreen deleted(*container, tenant.id, [](const QString &) {});
    ASSERT_TRUE(test::waitUntil([&] { return !deleted.isLoading() && deleted.tenant().has_value(); }));
    EXPECT_FALSE(deleted.actionLabels().contains(QStringLiteral("Suspend")));
    EXPECT_FALSE(deleted.actionLabels().contains(QStringLiteral("Reactivate / Activate")));
}

TEST_F(SaasConsoleScreensTest, PendingTenantVerifiesDocumentsAndATenantWithoutSchoolIsEmpty)
{
    // An empty school id is the edge case here: the screen must still finish loading, with zero
    // users and branches, instead of waiting for a school.
    ASSERT_TRUE(wait(raw->set(QStringLiteral("saas_tenants/T9"),
                              Json {{"schoolId", ""}, {"schoolCode", "PEND"}, {"displayName", "Pending"}, {"status", "pendingApproval"}})));
    SaasTenantDetailScreen screen(*container, QStringLiteral("T9"), [](const QString &) {});
    ASSERT_TRUE(test::waitUntil([&] { return !screen.isLoading() && screen.tenant().has_value(); }));
    EXPECT_EQ(screen.userCount(), 0);
    EXPECT_EQ(screen.branchCount(), 0);
    EXPECT_FALSE(screen.actionLabels().contains(QStringLiteral("Suspend")));
    ASSERT_TRUE(screen.actionLabels().contains(QStringLiteral("Verify Documents")));
    screen.actionButton(QStringLiteral("Verify Documents"))->click();
    // Verifying does not activate the tenant: it moves from pending approval to pending documents.
    ASSERT_TRUE(test::waitUntil([&] { return screen.tenant() && screen.tenant()->status == TenantStatus::pendingDocuments; }));
    EXPECT_TRUE(screen.metaText().startsWith(QStringLiteral("Status: Pending Documents")));
}

TEST_F(SaasConsoleScreensTest, RejectAsksForAReasonAndCancelKeepsTheSchoolPending)
{
    // This tenant does have a school record, unlike the one in the test before.
    ASSERT_TRUE(wait(raw->set(QStringLiteral("schools/S8"), Json {{"schoolCode", "REJ"}, {"name", "Rejected School"}})));
    ASSERT_TRUE(wait(raw->set(QStringLiteral("saas_tenants/T8"),
                              Json {{"schoolId", "S8"}, {"schoolCode", "REJ"}, {"displayName", "Rejected School"}, {"status", "pendingApproval"}})));
    SaasTenantDetailScreen screen(*container, QStringLiteral("T8"), [](const QString &) {});
    ASSERT_TRUE(test::waitUntil([&] { return !screen.isLoading() && screen.tenant().has_value(); }));
    // Starts without a value, so the first click on Reject School is cancelled.
    std::optional<QString> answer;
    QString asked;
    screen.setConfirmer([&](const QString &title, const QString &) {
        asked = title;
        return answer;
    });
    screen.actionButton(QStringLiteral("Reject School"))->click();
    EXPECT_EQ(asked, QStringLiteral("Reject school?"));
    // Lets events run for 100 ms, so that a write made in spite of the cancel would be seen.
    test::waitUntil([] { return false; }, 100);
    EXPECT_EQ(data(QStringLiteral("saas_tenants/T8")).value("status", std::string()), "pendingApproval");

    // The spaces around the reason are trimmed before it is stored: "documents missing" is what
    // the tenant keeps.
    answer = QStringLiteral("  documents missing ");
    screen.actionButton(QStringLiteral("Reject School"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return screen.tenant() && screen.tenant()->status == TenantStatus::rejected; }));
    EXPECT_EQ(data(QStringLiteral("saas_tenants/T8")).value("lifecycleReason", std::string()), "documents missing");
    // A rejection is not final, as the tenant can still be activated afterwards.
    EXPECT_TRUE(screen.actionLabels().contains(QStringLiteral("Reactivate / Activate")));
}

} // namespace

// The console's screens in both themes, for looking at them: only when VELTRA_GALLERY_DIR names a folder.
namespace {

TEST_F(SaasConsoleScreensTest, GalleryInBothThemes)
{
    const QString dir = qEnvironmentVariable("VELTRA_GALLERY_DIR");
    // Skipped rather than passed, so a normal run shows that nothing was rendered.
    if (dir.isEmpty()) {
        GTEST_SKIP() << "set VELTRA_GALLERY_DIR to render the gallery";
    }
    SaasTenantsScreen tenants(*container, [](const QString &) {});
    QStringList credentials;
    // The text is kept for the credentials dialog rendered at the end; the second school's text is
    // not needed.
    credentials << provisionThroughDialog(tenants, QStringLiteral("Green Valley Public School"), QStringLiteral("GVPS"));
    provisionThroughDialog(tenants, QStringLiteral("St. Mary's Convent"), QStringLiteral("SMC"));
    // A pending tenant without a school or a display name, so the pictures include the fallbacks
    // for missing values.
    ASSERT_TRUE(wait(raw->set(QStringLiteral("saas_tenants/P1"),
                              Json {{"schoolId", ""}, {"schoolCode", "NEW"}, {"displayName", ""}, {"status", "pendingApproval"}})));
    // Two provisioned schools and P1 make three. They must all have arrived before the search
    // below.
    ASSERT_TRUE(test::waitUntil([&] { return tenants.tenants().size() == 3; }));
    SaasTenant smc;
    // Found by its code, because the position in the list depends on its order.
    for (const SaasTenant &t : tenants.tenants()) {
        if (t.schoolCode == QStringLiteral("SMC")) {
            smc = t;
        }
    }
    const QString tenantId = smc.id;
    auto repository = container->read(saasRepositoryProvider);
    SaasDomain domain;
    domain.tenantId = tenantId;
    domain.hostname = QStringLiteral("erp.stmarys.edu.in");
    domain.cnameTarget = QStringLiteral("tenants.veltra.app");
    ASSERT_TRUE(wait(repository->addDomain(domain)));
    // Two metrics with a branch and a user, so that the usage screen has figures to show for this
    // school.
    for (const auto &[metric, value] : std::vector<std::pair<UsageMetricType, double>> {{UsageMetricType::smsCount, 40}, {UsageMetricType::aiRequests, 12}}) {
        SaasUsageEvent e;
        e.tenantId = tenantId;
        e.schoolId = smc.schoolId;
        e.branchId = QStringLiteral("HQ");
        e.metric = metric;
        e.value = value;
        e.userId = QStringLiteral("u1");
        ASSERT_TRUE(wait(repository->recordUsage(e)));
    }
    // The callback runs once for each theme and builds its screens anew, so none is carried over
    // from the other theme.
    test::inBothThemes(dir, {QSize(1200, 760), 400, false}, [&](const test::GallerySaver &save) {
        const QString suffix = save.suffix();
        SaasDashboardScreen dashboard(*container, [](const QString &) {});
        save(&dashboard, QStringLiteral("saas_dashboard"));
        SaasTenantsScreen list(*container, [](const QString &) {});
        save(&list, QStringLiteral("saas_tenants"));
        SaasTenantDetailScreen detail(*container, tenantId, [](const QString &) {});
        save(&detail, QStringLiteral("saas_tenant_detail"));
        SaasBranchesScreen branches(*container);
        save(&branches, QStringLiteral("saas_branches"));
        SaasBrandingScreen branding(*container);
        save(&branding, QStringLiteral("saas_branding"));
        SaasDomainsScreen domains(*container);
        save(&domains, QStringLiteral("saas_domains"));
        SaasUsageScreen usage(*container);
        // Selected by the school id stored with the entry, since several schools are listed and
        // the index is not fixed.
        usage.schoolFilter()->setCurrentIndex(usage.schoolFilter()->findData(smc.schoolId));
        save(&usage, QStringLiteral("saas_usage"));
        // The dialogs are shown and grabbed here by hand instead of through save, so the theme's
        // suffix has to be put into the file name.
        SaasCredentialsDialog shown(QStringLiteral("Tenant provisioned"), credentials.front());
        shown.addButton(QStringLiteral("Open tenant"), {});
        shown.resize(560, 460);
        shown.show();
        // Leaves 200 ms for layout and painting before the picture is taken.
        test::waitUntil([] { return false; }, 200);
        EXPECT_TRUE(shown.grab().save(dir + QStringLiteral("/saas_credentials_") + suffix + QStringLiteral(".png")));
        QList<QPointer<QDialog>> dialogs;
        // The hook hands over the dialog, so it can be sized and shown here.
        list.setDialogHook([&](QDialog *d) { dialogs << d; });
        list.openProvisionDialog();
        dialogs[0]->resize(560, 560);
        dialogs[0]->show();
        test::waitUntil([] { return false; }, 200);
        EXPECT_TRUE(dialogs[0]->grab().save(dir + QStringLiteral("/saas_provision_dialog_") + suffix + QStringLiteral(".png")));
        // Closed before the callback ends, so it does not stay open into the next theme.
        dialogs[0]->close();
    });
}

} // namespace
