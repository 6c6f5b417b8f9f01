// The school form provisions a school end to end: the real tenant lifecycle and provisioning service on the
// embedded back end, with the operator signed in.
#include "saas/tenancy_backend_support.h"

#include "core/presentation/form_view.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_text_field.h"
#include "core/providers/provider_container.h"
#include "core/session/app_user.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/saas/data/saas_providers.h"
#include "features/saas/provisioning/school_provision_providers.h"
#include "features/structure/presentation/school_form_screen.h"
#include "features/structure/presentation/structure_providers.h"

#include <QApplication>
#include <QLabel>
#include <QRegularExpression>

using namespace veltra;

namespace {

// Sets the school form on the tenancy fixture's identity service, access control and stores, with
// the operator as a super admin. container() wires the providers, and line() reads single values
// back out of the credentials text.
class SchoolProvisioningFormTest : public test::TenancyBackendTest
{
protected:
    std::unique_ptr<providers::ProviderContainer> container()
    {
        auto user = std::make_shared<auth::AppUser>();
        user->uid = operatorUid;
        user->role = auth::UserRole::superAdmin;
        std::vector<providers::Override> overrides;
        // The cast gives the pointer the interface type that the provider's value has.
        overrides.push_back(saas::firebaseAuthInstanceProvider.overrideWithValue(
            std::static_pointer_cast<platform::IdentityService>(identity)));
        overrides.push_back(saas::cloudAccessControlProvider.overrideWithValue(access));
        overrides.push_back(saas::firebaseFirestoreInstanceProvider.overrideWithValue(checked));
        // Resolves the provisioner through schoolProvisionServiceProvider, so that provisioning
        // runs with the identity, access control and store overridden above.
        overrides.push_back(saas::schoolProvisionerProvider.overrideWith(
            [](providers::Ref &ref) -> std::shared_ptr<saas::SchoolProvisioner> {
                return ref.watch(saas::schoolProvisionServiceProvider);
            }));
        // The operator works outside any school, so the current school is an empty optional.
        overrides.push_back(structure::structureSchoolIdProvider.overrideWithValue(std::optional<QString>()));
        overrides.push_back(
            structure::structureSignedInUserProvider.overrideWithValue(std::shared_ptr<const auth::AppUser>(user)));
        return std::make_unique<providers::ProviderContainer>(std::move(overrides));
    }

    // Returns what follows "label: " up to the end of that line, or an empty string when there are
    // too few matches. occurrence counts from 0: "Temp Password" stands in the credentials text
    // once for the administrator (0) and once more for the principal (1).
    static QString line(const QString &text, const QString &label, int occurrence = 0)
    {
        // escape() keeps special characters in the label literal, and .* stops at the line break
        // because a dot does not match one by default.
        const QRegularExpression pattern(QRegularExpression::escape(label) + QStringLiteral(": (.*)"));
        auto matches = pattern.globalMatch(text);
        for (int i = 0; matches.hasNext(); ++i) {
            const auto match = matches.next();
            if (i == occurrence) {
                return match.captured(1);
            }
        }
        return {};
    }
};

} // namespace

TEST_F(SchoolProvisioningFormTest, ProvisionsASchoolWhoseAdministratorSignsInAndMustChangeThePassword)
{
    auto c = container();
    QStringList locations;
    // The callback records each navigation, so the test can check where the form goes once the
    // dialog is closed.
    structure::SchoolFormScreen form(*c, [&](const QString &to) { locations << to; }, std::nullopt);
    form.resize(1000, 700);
    form.show();
    // The outer spaces must be gone in the stored school. The lower-case code below must come back
    // as GVS in the dialog, while the e-mail domains have it in lower case.
    form.field(QStringLiteral("schoolName"))->setText(QStringLiteral(" Green Valley School "));
    form.field(QStringLiteral("schoolCode"))->setText(QStringLiteral("gvs"));
    form.field(QStringLiteral("principalName"))->setText(QStringLiteral("Asha Rao"));
    form.save();
    ASSERT_TRUE(test::waitUntil([&] { return form.credentialsDialog() != nullptr; }, 20000));

    // Copied now because the dialog is gone after reject(), and the sign-ins further down still
    // need the passwords.
    const QString text = form.credentialsDialog()->text();
    EXPECT_EQ(form.credentialsDialog()->findChild<QLabel *>(QStringLiteral("tenantCredentialsText"))->text(), text);
    const QString schoolId = line(text, QStringLiteral("School ID"));
    const QString adminEmail = line(text, QStringLiteral("Admin Email"));
    const QString adminPassword = line(text, QStringLiteral("Temp Password"));
    const QString principalEmail = line(text, QStringLiteral("Principal Email"));
    const QString principalPassword = line(text, QStringLiteral("Temp Password"), 1);
    EXPECT_EQ(line(text, QStringLiteral("School Code")), QStringLiteral("GVS"));
    EXPECT_EQ(adminEmail, QStringLiteral("admin@gvs.schools.veltra.app"));
    EXPECT_EQ(principalEmail, QStringLiteral("principal@gvs.schools.veltra.app"));
    ASSERT_FALSE(adminPassword.isEmpty());
    ASSERT_FALSE(principalPassword.isEmpty());
    EXPECT_NE(adminPassword, principalPassword);
    EXPECT_EQ(data(QStringLiteral("schools/") + schoolId)["schoolName"], "Green Valley School");
    // Creating the two accounts must not replace the operator's own session.
    EXPECT_EQ(identity->currentUser()->uid, operatorUid);

    // The passwords are shown this once: the dialog goes, and no document keeps them.
    form.credentialsDialog()->reject();
    ASSERT_TRUE(test::waitUntil([&] { return !locations.isEmpty(); }));
    EXPECT_EQ(form.credentialsDialog(), nullptr);
    EXPECT_EQ(locations, QStringList {QStringLiteral("/dashboard/schools")});
    auto bootstraps = wait(raw->runQuery(platform::Query(QStringLiteral("saas_tenant_bootstrap"))));
    ASSERT_EQ(bootstraps->size(), 1);
    // dump() turns the whole record into text, so the search covers every key and not just one
    // expected to hold a password.
    const std::string stored = bootstraps->docs.front().data.dump();
    EXPECT_EQ(stored.find(adminPassword.toStdString()), std::string::npos);

    // The new administrator signs in with the shown password and must replace it.
    auto newcomer = makeIdentity();
    // newcomer is a separate identity, so this sign-in leaves the operator's session on identity
    // alone.
    signIn(newcomer, adminEmail, adminPassword);
    // Reads with the administrator's session instead of the operator's, so it also shows that the
    // new user can reach this profile.
    const auto profile = wait(checkedFor(newcomer)->get(QStringLiteral("users/") + newcomer->currentUser()->uid));
    ASSERT_TRUE(profile.has_value()) << profile.error().toString().toStdString();
    EXPECT_EQ(profile->data["mustChangePassword"], true);
    EXPECT_EQ(profile->data["role"], "schooladmin");
    EXPECT_EQ(profile->data["schoolId"], schoolId.toStdString());
    auto principal = makeIdentity();
    // The sign-in itself is the check: the second password shown must belong to the principal's
    // account.
    signIn(principal, principalEmail, principalPassword);

    // A second school of the same code is refused where the user looks.
    structure::SchoolFormScreen again(*c, [&](const QString &to) { locations << to; }, std::nullopt);
    again.show();
    again.field(QStringLiteral("schoolName"))->setText(QStringLiteral("Other"));
    // The first school was entered as gvs, so the clash must be found whatever case the user
    // types.
    again.field(QStringLiteral("schoolCode"))->setText(QStringLiteral("GVS"));
    again.save();
    // The test has no handle on the toast, so it searches all widgets. Asking for a visible toast
    // with the exact text keeps other toasts from ending the wait.
    ASSERT_TRUE(test::waitUntil([] {
        for (QWidget *w : QApplication::allWidgets()) {
            if (auto *toast = qobject_cast<presentation::Toast *>(w); toast && toast->isVisible()
                && toast->text() == QStringLiteral("School code \"GVS\" already exists")) {
                return true;
            }
        }
        return false;
    }, 20000));
    // A refusal shows no credentials and leaves only the first school stored.
    EXPECT_EQ(again.credentialsDialog(), nullptr);
    EXPECT_EQ(countOf("schools"), 1);
}
