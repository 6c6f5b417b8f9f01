// The staff portal's "Admissions" tile: a staff member whose role sees the school's admissions opens it and
// finds the school's enquiries (only this school's); a staff role without that right has no such tile and
// cannot open the page.
#include "portals_test_support.h"

#include "core/router/nav_destinations.h"
#include "core/router/route_guard.h"
#include "core/router/router.h"
#include "core/router/screen_registry.h"
#include "core/session/auth_providers.h"
#include "core/session/tenant_session.h"
#include "features/admissions/data/admission_dto.h"
#include "features/admissions/presentation/admission_screens.h"
#include "features/portals/presentation/family_portal_screens.h"
#include "startup/feature_screens.h"
#include "veltra/foundation/clock.h"

#include <QPushButton>

#include <algorithm>

namespace veltra::test {
namespace {

// Seeds enquiries, signs a staff member in under an HR role and checks the staff portal from
// several sides: the tile on the home screen, the route guard, the sidebar and the admissions page
// built through the screen registry. The route recorded when the tile is tapped is the one handed
// on to the guard and the sidebar, so the three have to agree on it. The receptionist gets through
// and sees two of three stored enquiries; the accountant is refused at the tile, the guard and the
// sidebar.
class StaffAdmissionsTest : public PortalsTest
{
protected:
    // Routes are compared whole, so a parent or child path does not count. Without a signed-in
    // user the answer is false, so a negative check means something only beside a positive one, as
    // with the accountant's finance route.
    static bool staffSidebarHas(const auth::AuthState &auth, const QString &route)
    {
        const auth::AppUser *user = auth.userOrNull();
        if (!user) {
            return false;
        }
        const auto items = router::navItems(*user);
        return std::any_of(items.begin(), items.end(), [&](const auto &item) { return item.route == route; });
    }
    // The document is built through the DTO, so it has the shape the app itself reads. The id is
    // also the tail of the enquiry number: "enq1" becomes "ENQ-enq1".
    void putEnquiry(const QString &id, const QString &first, const QString &school)
    {
        admissions::Admission a;
        a.id = id;
        a.enquiryNumber = QStringLiteral("ENQ-") + id;
        a.firstName = first;
        a.lastName = QStringLiteral("Verma");
        a.classAppliedFor = QStringLiteral("Class 3");
        a.dateOfBirth = QDateTime(QDate(2019, 4, 2), QTime(0, 0));
        a.createdAt = Clock::instance().now();
        a.updatedAt = a.createdAt;
        Json doc = admissions::AdmissionDto::fromDomain(a).toJson();
        // Set on the finished JSON, so it replaces any school the DTO may have written; this field
        // decides whose enquiry it is.
        doc["schoolId"] = school.toStdString();
        put(QStringLiteral("admissions/") + id, doc);
    }
};

TEST_F(StaffAdmissionsTest, AStaffMemberOpensTheTileAndSeesTheSchoolsEnquiries)
{
    putEnquiry(QStringLiteral("enq1"), QStringLiteral("Kiran"), schoolId);
    putEnquiry(QStringLiteral("enq2"), QStringLiteral("Nisha"), schoolId);
    // Differs from the other two in its school and first name; without it the count of two below
    // would prove nothing about the filter.
    putEnquiry(QStringLiteral("enq3"), QStringLiteral("Outsider"), QStringLiteral("another-school"));

    providers::ProviderContainer &c = signIn(HrRole::receptionist);
    QStringList went;
    // The callback records the route and opens nothing, which is why the page is built by hand
    // further down.
    std::unique_ptr<QWidget> home(portals::makeStaffPortalDashboardScreen(c, [&](const QString &to) { went << to; }));
    auto *portal = static_cast<portals::PortalHomeScreen *>(home.get());
    ASSERT_TRUE(portal->tap(QStringLiteral("Admissions")));
    ASSERT_EQ(went, QStringList {QStringLiteral("/dashboard/staff/admissions")});
    const auth::AuthState auth = c.read(auth::authProvider);
    // No redirect means the guard lets the role through.
    EXPECT_EQ(router::guardRedirect(auth, auth::TenantSession {}, went.front()), std::nullopt);
    EXPECT_TRUE(staffSidebarHas(auth, went.front()));

    router::ScreenRegistry registry;
    startup::registerFeatureScreens(registry);
    const auto *factory = registry.find(QStringLiteral("StaffPortalAdmissionsScreen"));
    ASSERT_NE(factory, nullptr);
    const std::function<void(const QString &)> go = [&](const QString &to) { went << to; };
    const router::RouterState state;
    // Both callbacks are the same recorder, so a route is caught whichever of them the page uses.
    std::unique_ptr<QWidget> page((*factory)(router::ScreenRequest {c, go, go, state, {}}));
    auto *list = qobject_cast<admissions::AdmissionListScreen *>(page.get());
    ASSERT_NE(list, nullptr);
    page->resize(1200, 700);
    page->show();
    // A leaked third enquiry would make the count three and let the wait run out; the screen's
    // state and message are then printed.
    ASSERT_TRUE(waitUntil([&] { return list->rows().size() == 2; }, 10000))
        << list->state().toStdString() << " " << list->messageText().toStdString();
    const QString rows = list->rows().join(QLatin1Char('\n'));
    EXPECT_TRUE(rows.contains(QStringLiteral("Kiran Verma (ENQ-enq1)")));
    EXPECT_TRUE(rows.contains(QStringLiteral("Nisha Verma (ENQ-enq2)")));
    EXPECT_TRUE(rows.contains(QStringLiteral("Status: Enquiry")));
    EXPECT_FALSE(rows.contains(QStringLiteral("Outsider")));
    // The role sees the enquiries but does not record new ones: no button for it.
    for (const QPushButton *button : page->findChildren<QPushButton *>()) {
        EXPECT_NE(button->text(), QStringLiteral("New Enquiry"));
    }
    // The tile's route is already in the list, so the newest entry is read. The prefix alone is
    // compared, because the order of the two rows is not fixed here.
    list->openRow(0);
    EXPECT_TRUE(went.back().startsWith(QStringLiteral("/dashboard/admissions/details/")));
}

TEST_F(StaffAdmissionsTest, AStaffRoleWithoutTheAdmissionsRightHasNoTile)
{
    providers::ProviderContainer &c = signIn(HrRole::accountant);
    std::unique_ptr<QWidget> home(portals::makeStaffPortalDashboardScreen(c, {}));
    auto *portal = static_cast<portals::PortalHomeScreen *>(home.get());
    EXPECT_FALSE(portal->tap(QStringLiteral("Admissions")));
    // The tile must not be built at all; a failed tap alone would not show that.
    EXPECT_EQ(home->findChild<QWidget *>(QStringLiteral("portalTile_Admissions")), nullptr);
    EXPECT_TRUE(portal->tap(QStringLiteral("Finance")));
    const auth::AuthState auth = c.read(auth::authProvider);
    // Hiding the tile is not enough: the route asked for directly must be redirected, whatever the
    // target.
    EXPECT_NE(router::guardRedirect(auth, auth::TenantSession {}, QStringLiteral("/dashboard/staff/admissions")),
              std::nullopt);
    // Nor does the sidebar offer it; the rest of the portal stays.
    EXPECT_FALSE(staffSidebarHas(auth, QStringLiteral("/dashboard/staff/admissions")));
    EXPECT_TRUE(staffSidebarHas(auth, QStringLiteral("/dashboard/staff/finance")));
}

} // namespace
} // namespace veltra::test
