// The communication screens' writes through the access rules, for every role of a school and the operator:
// the composer publishes for those who manage communications, the gateway settings save for the school's
// administrator, and every reader marks a notice read on the notice board.
#include "access_test_support.h"

#include "core/presentation/toast.h"
#include "core/providers/providers.h"
#include "core/session/auth_providers.h"
#include "features/communications/domain/notice.h"
#include "features/communications/presentation/screens/communication_hub_screens.h"
#include "features/communications/presentation/screens/notice_screens.h"
#include "core/cloud/cloud_instance_providers.h"

#include <QPlainTextEdit>
#include <QTest>

#include "core/presentation/veltra_text_field.h"

using namespace veltra;

namespace {

// Pairs the role as the profile stores it with the role as the session holds it, and adds what the
// screens should allow. The two forms must mean the same role, or rules and screens would judge
// different people.
struct ScreenRole
{
    QString name;
    auth::UserRole role;
    bool manages;
    bool savesGateway;
};

// Managing communications and saving the gateway are separate rights: four roles have the first
// and only the school's administrator has both. The administrator stays at the top, because the
// check of "updatedBy" after the loop relies on later roles trying to save too.
const std::vector<ScreenRole> kScreenRoles {
    {"schooladmin", auth::UserRole::schoolAdmin, true, true},
    {"campusadmin", auth::UserRole::campusAdmin, true, false},
    {"principal", auth::UserRole::principal, true, false},
    {"viceprincipal", auth::UserRole::vicePrincipal, true, false},
    {"teacher", auth::UserRole::teacher, false, false},
    {"classteacher", auth::UserRole::classTeacher, false, false},
    {"accountant", auth::UserRole::accountant, false, false},
    {"librarian", auth::UserRole::librarian, false, false},
    {"receptionist", auth::UserRole::receptionist, false, false},
    {"transportmanager", auth::UserRole::transportManager, false, false},
    {"inventorymanager", auth::UserRole::inventoryManager, false, false},
    {"hrmanager", auth::UserRole::hrManager, false, false},
    {"parent", auth::UserRole::parent, false, false},
    {"student", auth::UserRole::student, false, false},
};

// Runs the real screens on the store that applies the access rules, so a screen that offers more
// than the rules allow shows up as a failed write.
class AccessCommsScreensTest : public test::AccessTest
{
protected:
    // Sets the role in two places: the stored profile, which the rules read, and the session user,
    // which the screens read. The caller owns the container and must keep it alive longer than the
    // screens built on it.
    std::unique_ptr<providers::ProviderContainer> containerFor(const QString &uid, const ScreenRole &role)
    {
        signInAs(uid, Json {{"role", role.name.toStdString()}, {"schoolId", "S1"}, {"approved", true},
                            {"approvalStatus", "approved"}});
        auto c = std::make_unique<providers::ProviderContainer>(std::vector<providers::Override> {
            saas::firebaseFirestoreInstanceProvider.overrideWithValue(std::shared_ptr<platform::DocumentStore>(store)),
            auth::authProvider.overrideWith([](providers::Ref &) {
                return std::make_unique<auth::AuthNotifier>(nullptr, nullptr, nullptr, auth::AuthEnvironment {});
            })});
        auth::AppUser user;
        user.uid = uid;
        user.email = uid + "@school.in";
        user.role = role.role;
        user.schoolId = QStringLiteral("S1");
        user.approved = true;
        // The notifier is built without its services, so no sign-in takes place and the
        // authenticated state is put in by hand.
        c->read(auth::authProvider.notifier()).setState(auth::AuthState::authenticated(user));
        return c;
    }
    // Takes the last toast found in the screen's window. Without one it returns an empty text, so
    // a wait for a message simply goes on.
    static QString toastOf(QWidget *screen)
    {
        const auto toasts = screen->window()->findChildren<presentation::Toast *>();
        return toasts.isEmpty() ? QString() : toasts.last()->text();
    }
    int notices()
    {
        // Counts through the raw store, so the number does not depend on what the current role may
        // read.
        return int(wait(raw->runQuery(platform::Query("notices"))).value().docs.size());
    }
};

} // namespace

TEST_F(AccessCommsScreensTest, TheComposerPublishesForManagersAndTheGatewaySavesForTheSchoolsAdministrator)
{
    put("notices/n1", Json {{"id", "n1"}, {"schoolId", "S1"}, {"title", "Holiday"}, {"content", "Monday"},
                            {"date", "2025-06-01T09:00:00.000"}, {"priority", "Normal"}, {"audience", "All"},
                            {"type", "Notice"}, {"readReceipts", Json::array()}});
    for (const ScreenRole &role : kScreenRoles) {
        SCOPED_TRACE(role.name.toStdString());
        // A uid per role keeps the read receipts apart; with a shared one, the receipt of an
        // earlier role would satisfy the check for a later one.
        const QString uid = "u_" + role.name;
        auto c = containerFor(uid, role);

        int backs = 0;
        // Taken anew for each role, because notices published by earlier managers stay in the
        // store.
        const int before = notices();
        communications::ComposeMessageScreen compose(*c, {{}, {}, [&backs] { ++backs; }});
        compose.show();
        EXPECT_EQ(compose.canCompose(), role.manages);
        if (compose.canCompose()) {
            compose.titleField()->setText("From " + role.name);
            compose.contentField()->setPlainText("Text");
            compose.send();
            // Sending finishes later, and the call back to the previous page marks its success. If
            // it never comes, the toast's text explains why.
            ASSERT_TRUE(test::waitUntil([&] { return backs == 1; })) << toastOf(&compose).toStdString();
            EXPECT_EQ(toastOf(&compose), "Notice published");
        } else {
            // Calls send although the screen does not offer it, then lets the event loop run for
            // 30 ms so that a stray write would have time to show in the count.
            compose.send();
            QTest::qWait(30);
        }
        EXPECT_EQ(notices(), before + (role.manages ? 1 : 0));

        communications::CommunicationGatewaySettingsScreen gateway(*c);
        gateway.show();
        if (role.savesGateway) {
            ASSERT_TRUE(test::waitUntil([&] { return gateway.isHydrated(); }));
        }
        gateway.field("maxRetries")->setText("4");
        gateway.save();
        if (role.savesGateway) {
            ASSERT_TRUE(test::waitUntil([&] { return toastOf(&gateway) == "Communication settings saved"; }))
                << toastOf(&gateway).toStdString();
        } else {
            // Checked without waiting: the refusal has to be shown by the time save returns.
            EXPECT_EQ(toastOf(&gateway), "Admin access required");
        }

        // Every reader marks the notice read on the board, through the rule for one's own receipt.
        communications::NoticeBoardScreen board(*c);
        board.show();
        ASSERT_TRUE(test::waitUntil([&] {
            for (const auto &notice : board.notices()) {
                if (notice.id == "n1") {
                    return true;
                }
            }
            return false;
        })) << board.notices().size();
        // Looks for the row by id, since the board may also list notices published earlier in the
        // loop and n1 has no fixed position.
        for (int row = 0; row < board.notices().size(); ++row) {
            if (board.notices()[row].id == "n1") {
                board.openRow(row);
            }
        }
        // The receipt is written after the row is opened, so the raw document is polled. Searching
        // its text for the uid works whatever shape a receipt has.
        ASSERT_TRUE(test::waitUntil([&] {
            const auto doc = wait(raw->get("notices/n1"));
            return doc && doc->data["readReceipts"].dump().find(uid.toStdString()) != std::string::npos;
        }));
    }
    const auto config = wait(raw->get("communication_config/S1"));
    ASSERT_TRUE(config && config->exists);
    // The administrator saved first and the other roles pressed save after it. Its uid is still
    // here, so none of their attempts reached the document.
    EXPECT_EQ(config->data["updatedBy"], "u_schooladmin");

    // The operator outside a preview saves the platform-wide document.
    signInAs("op", Json {{"role", "superadmin"}});
    // Built by hand because containerFor places its user in S1. The operator has no school, which
    // leads the settings to the document "global".
    auto c = std::make_unique<providers::ProviderContainer>(std::vector<providers::Override> {
        saas::firebaseFirestoreInstanceProvider.overrideWithValue(std::shared_ptr<platform::DocumentStore>(store)),
        auth::authProvider.overrideWith([](providers::Ref &) {
            return std::make_unique<auth::AuthNotifier>(nullptr, nullptr, nullptr, auth::AuthEnvironment {});
        })});
    auth::AppUser op;
    op.uid = "op";
    op.email = "op@school.in";
    op.role = auth::UserRole::superAdmin;
    op.approved = true;
    c->read(auth::authProvider.notifier()).setState(auth::AuthState::authenticated(op));
    communications::CommunicationGatewaySettingsScreen gateway(*c);
    gateway.show();
    ASSERT_TRUE(test::waitUntil([&] { return gateway.isHydrated(); }));
    gateway.save();
    ASSERT_TRUE(test::waitUntil([&] { return toastOf(&gateway) == "Communication settings saved"; }))
        << toastOf(&gateway).toStdString();
    // Read from the raw store, so the toast alone is not taken as proof of the save.
    EXPECT_TRUE(wait(raw->get("communication_config/global"))->exists);
}
