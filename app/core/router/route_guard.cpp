/*
 * Answers a navigation with the location to go to instead, or with nothing when it may stay.
 * guardRedirect splits by sign-in state, and guardAuthenticated then checks account approval, the
 * forced password change and the area's permission, in that order. An exact sidebar route is
 * normally decided by the permission of its entry, and other dashboard paths by the ordered prefix
 * rules. A redirect target is not checked again here, so the caller has to ask once more about the
 * new location until nothing comes back.
 */
#include "core/router/route_guard.h"

#include "core/router/nav_destinations.h"
#include "core/session/app_user.h"
#include "core/session/auth_state.h"
#include "core/session/landing_routes.h"
#include "core/session/tenant_session.h"

#include <initializer_list>
#include <map>

namespace veltra::router {

using auth::AppPermission;
using auth::AppUser;
using auth::UserRole;

namespace {

// These are compared as whole strings, so a location that still carries its query would not be
// recognised.
const QString kGuardLogin = QStringLiteral("/login");
const QString kGuardSignup = QStringLiteral("/signup");
const QString kGuardSplash = QStringLiteral("/splash");
const QString kGuardWaiting = QStringLiteral("/waiting-approval");
const QString kGuardRejected = QStringLiteral("/rejected-approval");
const QString kGuardForceChange = QStringLiteral("/force-password-change");
const QString kGuardUnauthorized = QStringLiteral("/unauthorized");

bool guardAny(const AppUser &user, std::initializer_list<AppPermission> permissions)
{
    for (const AppPermission p : permissions) {
        if (user.hasPermission(p)) {
            return true;
        }
    }
    return false;
}

bool guardStarts(const QString &location, const char *prefix)
{
    // Compares characters, not path segments: "/dashboard/student" is also a prefix of
    // "/dashboard/students". The rules below depend on the longer path being tested first.
    return location.startsWith(QLatin1String(prefix));
}

bool guardContains(const QString &location, const char *part)
{
    // Finds the text anywhere in the location, also inside a longer segment.
    return location.contains(QLatin1String(part));
}

// The prefix rules, in order: the first whose location test matches decides; nothing when none matches.
std::optional<bool> guardPrefixRule(const AppUser &u, const QString &l)
{
    using P = AppPermission;
    const bool superAdmin = u.role == UserRole::superAdmin;
    // "/dashboard/school-admin" does not start with "/dashboard/schools", so the school area is
    // not caught here.
    if (l == QLatin1String("/dashboard/super-admin") || guardStarts(l, "/dashboard/super-admin")
        || guardStarts(l, "/dashboard/schools")) {
        return u.hasPermission(P::platformManage);
    }
    // Approving accounts is an administrator's decision: the portal permissions that open the rest of the
    // school-admin area do not reach it.
    if (l == QLatin1String("/dashboard/school-admin/approvals")
        || guardStarts(l, "/dashboard/school-admin/approvals/")) {
        return u.hasAdminAccess();
    }
    if (l == QLatin1String("/dashboard/school-admin") || guardStarts(l, "/dashboard/school-admin/")) {
        return guardAny(u, {P::dashboardAdminView, P::dashboardTeacherView, P::dashboardStudentView,
                            P::dashboardParentView})
            || u.hasAdminAccess();
    }
    // Tested before the general settings rule, which would let anyone with settingsView in.
    if (guardStarts(l, "/dashboard/settings/backup-restore")) {
        // Backup and restore read and write the whole school: administrators who manage settings.
        return u.hasAdminAccess() && u.hasPermission(P::settingsManage);
    }
    if (guardStarts(l, "/dashboard/settings")) {
        return u.hasPermission(P::settingsView);
    }
    if (guardStarts(l, "/dashboard/payments")) {
        return guardAny(u, {P::feesView, P::feesCollect, P::feesManage}) || superAdmin;
    }
    // The payroll page lists what its reader may see: a member paid by the school opens her own payslips there.
    if (l == QLatin1String("/dashboard/hr/payroll") && u.hasPermission(P::salaryViewOwn)) {
        return true;
    }
    if (guardStarts(l, "/dashboard/hr")) {
        return guardAny(u, {P::staffView, P::staffManage, P::salaryView, P::salaryManage, P::dashboardAdminView,
                            P::platformManage})
            || superAdmin;
    }
    if (guardStarts(l, "/dashboard/compliance")) {
        return guardAny(u, {P::complianceView, P::complianceManage, P::dashboardAdminView, P::platformManage})
            || superAdmin;
    }
    if (guardStarts(l, "/dashboard/tasks")) {
        return guardAny(u, {P::tasksView, P::tasksManage, P::dashboardAdminView, P::platformManage})
            || superAdmin;
    }
    if (guardStarts(l, "/dashboard/saas")) {
        return superAdmin || u.hasPermission(P::platformManage);
    }
    if (guardStarts(l, "/dashboard/analytics") || guardStarts(l, "/dashboard/reports")) {
        return guardAny(u, {P::analyticsView, P::dashboardAdminView, P::platformManage});
    }
    // Open to every user who gets this far; the caller has already turned away accounts that may
    // not use the dashboard.
    if (guardStarts(l, "/dashboard/search") || guardStarts(l, "/dashboard/notifications")
        || guardStarts(l, "/dashboard/helpdesk")) {
        return true;
    }
    if (guardStarts(l, "/dashboard/ai")) {
        return guardAny(u, {P::platformManage, P::dashboardAdminView, P::dashboardTeacherView,
                            P::dashboardStudentView, P::dashboardParentView, P::dashboardStaffView,
                            P::settingsView});
    }
    if (guardStarts(l, "/dashboard/documents") || guardStarts(l, "/dashboard/offline")) {
        return guardAny(u, {P::dashboardAdminView, P::platformManage});
    }
    if (guardStarts(l, "/dashboard/events")) {
        return u.hasPermission(P::calendarView);
    }
    if (guardStarts(l, "/dashboard/admissions")) {
        // Creating and editing need the manage right; reading needs only the view right.
        // "/dashboard/admissions/7/edit" asks for admissionsManage, "/dashboard/admissions/7" for
        // admissionsView.
        if (guardContains(l, "/new") || guardContains(l, "/edit")) {
            return u.hasPermission(P::admissionsManage);
        }
        return u.hasPermission(P::admissionsView);
    }
    // Shared by the record lists of students, teachers, parents and staff: creating, editing and
    // the archive need the manage permission, anything else one of the view permissions.
    // "/dashboard/students/42/edit" asks for studentManage, while "/dashboard/students/42" opens
    // with studentView or studentViewOwn.
    const auto recordArea = [&](P manage, std::initializer_list<P> view) -> bool {
        if (guardContains(l, "/new") || guardContains(l, "/edit") || guardContains(l, "/archived")) {
            return u.hasPermission(manage);
        }
        return guardAny(u, view);
    };
    // The plural list comes before the singular portal here and in the teacher, parent and staff
    // pairs below. In the other order "/dashboard/students" would match "/dashboard/student" and
    // be judged by the portal's permission.
    if (guardStarts(l, "/dashboard/students")) {
        return recordArea(P::studentManage, {P::studentView, P::studentViewOwn});
    }
    if (guardStarts(l, "/dashboard/student")) {
        return u.hasPermission(P::dashboardStudentView);
    }
    if (guardStarts(l, "/dashboard/teachers")) {
        return recordArea(P::teacherManage, {P::teacherView});
    }
    if (guardStarts(l, "/dashboard/teacher")) {
        return u.hasPermission(P::dashboardTeacherView);
    }
    if (guardStarts(l, "/dashboard/parents")) {
        return recordArea(P::parentManage, {P::parentView});
    }
    if (guardStarts(l, "/dashboard/parent")) {
        return u.hasPermission(P::dashboardParentView);
    }
    if (guardStarts(l, "/dashboard/staffs")) {
        return recordArea(P::staffManage, {P::staffView});
    }
    // Needs both permissions and must precede the staff portal rule, which would ask for the
    // portal permission alone.
    if (guardStarts(l, "/dashboard/staff/admissions")) {
        return u.hasPermission(P::dashboardStaffView) && u.hasPermission(P::admissionsView);
    }
    if (guardStarts(l, "/dashboard/staff")) {
        return u.hasPermission(P::dashboardStaffView);
    }
    if (guardStarts(l, "/dashboard/academics")) {
        // The subject is found by its word anywhere in the path, and holders of an "own"
        // permission are admitted as well. Academic pages with none of the three words are for
        // holders of dashboardAdminView.
        if (guardContains(l, "homework")) {
            return guardAny(u, {P::homeworkView, P::homeworkViewOwn});
        }
        if (guardContains(l, "examination")) {
            return guardAny(u, {P::examView, P::examViewOwn});
        }
        if (guardContains(l, "timetable")) {
            return guardAny(u, {P::timetableView, P::timetableViewOwn});
        }
        return u.hasPermission(P::dashboardAdminView);
    }
    if (guardStarts(l, "/dashboard/library")) {
        // Lending, adding and reporting need a working permission, so libraryViewOwn alone opens
        // just the remaining library pages.
        if (guardContains(l, "issue-return") || guardContains(l, "new") || guardContains(l, "reports")) {
            return guardAny(u, {P::libraryManage, P::libraryIssue});
        }
        return guardAny(u, {P::libraryViewOwn, P::libraryManage});
    }
    if (guardStarts(l, "/dashboard/inventory")) {
        if (guardContains(l, "new") || guardContains(l, "transactions")) {
            return u.hasPermission(P::inventoryManage);
        }
        return u.hasPermission(P::inventoryView);
    }
    if (guardStarts(l, "/dashboard/transport")) {
        return u.hasPermission(guardContains(l, "assignments") ? P::transportManage : P::transportView);
    }
    if (guardStarts(l, "/dashboard/financials") || guardStarts(l, "/dashboard/fees")) {
        // The first word found decides: a path with both "collection" and "reports" asks for
        // feesCollect, not feesManage.
        if (guardContains(l, "collection")) {
            return u.hasPermission(P::feesCollect);
        }
        if (guardContains(l, "structures") || guardContains(l, "reports")) {
            return u.hasPermission(P::feesManage);
        }
        return guardAny(u, {P::feesView, P::feesViewOwn});
    }
    if (guardStarts(l, "/dashboard/id-cards")) {
        return u.hasPermission(P::idCardsView);
    }
    if (guardStarts(l, "/dashboard/certificates")) {
        return u.hasPermission(guardContains(l, "generate") ? P::certificatesManage : P::certificatesView);
    }
    if (guardStarts(l, "/dashboard/facilities")) {
        // Hostel pages share the transport permission. The area's other pages, such as its root,
        // open with either permission, since they lead to both halves.
        if (guardContains(l, "visitors")) {
            return u.hasPermission(P::visitorsView);
        }
        if (guardContains(l, "transport") || guardContains(l, "hostel")) {
            return u.hasPermission(P::transportView);
        }
        return guardAny(u, {P::visitorsView, P::transportView});
    }
    if (guardStarts(l, "/dashboard/communications")) {
        // The gateway pages are tested first, because the view permission that opens the logs and
        // the other pages must not open them.
        if (guardContains(l, "/gateway")) {
            return superAdmin || u.hasPermission(P::communicationsManage);
        }
        if (guardContains(l, "/logs") || guardContains(l, "/delivery")) {
            return guardAny(u, {P::communicationsView, P::communicationsManage}) || superAdmin;
        }
        return guardAny(u, {P::communicationsView, P::communicationsManage});
    }
    if (guardStarts(l, "/dashboard/support")) {
        return u.hasPermission(P::supportView);
    }
    if (guardStarts(l, "/dashboard/chat")) {
        return u.hasPermission(P::chatView);
    }
    if (guardStarts(l, "/dashboard/attendance")) {
        return guardAny(u, {P::attendanceView, P::attendanceViewOwn});
    }
    if (guardStarts(l, "/dashboard/calendar")) {
        return u.hasPermission(P::calendarView);
    }
    if (guardStarts(l, "/dashboard/users") || guardStarts(l, "/dashboard/structure")) {
        return guardAny(u, {P::platformManage, P::dashboardAdminView});
    }
    // Nothing means that no rule knows the path, which differs from a rule that says no; the
    // caller decides what to make of it.
    return std::nullopt;
}

// Judges a signed-in user. The order matters: an account without dashboard access is settled
// before anything else is looked at, and a pending password change comes before any permission, so
// neither can be passed by by naming a page the user would otherwise be allowed to see.
std::optional<QString> guardAuthenticated(const AppUser &user, const auth::TenantSession &tenant,
                                          const QString &requested)
{
    const QString &l = requested;
    const bool onLogin = l == kGuardLogin;
    const bool onSignup = l == kGuardSignup;
    const bool onSplash = l == kGuardSplash;
    const bool onWaiting = l == kGuardWaiting;
    const bool onRejected = l == kGuardRejected;
    const bool onForceChange = l == kGuardForceChange;

    if (!user.canAccessDashboard()) {
        if (user.isRejected()) {
            // Each holding page answers nothing for itself; otherwise it would redirect to itself
            // without end.
            return onRejected ? std::nullopt : std::optional<QString>(kGuardRejected);
        }
        // The sign-up page also stays open to an account that is waiting.
        return (onWaiting || onSignup) ? std::nullopt : std::optional<QString>(kGuardWaiting);
    }
    // An account with access has no business on the holding pages any more, so it is sent home.
    if (onWaiting || onRejected) {
        return auth::homeForRole(user);
    }
    // The sign-in, sign-up and splash pages are left to the rule below, which sends them home.
    // When home is then checked, this rule sends the user on to the password change, so "/login"
    // takes two redirects.
    if (tenant.mustChangePassword && !onForceChange && !onLogin && !onSplash && !onSignup) {
        return kGuardForceChange;
    }
    if (onForceChange && !tenant.mustChangePassword) {
        return auth::homeForRole(user);
    }
    if (onLogin || onSplash || onSignup) {
        return auth::homeForRole(user);
    }
    // The class panel is settled here, by role as well as by permission, and does not reach the
    // sidebar table or the prefix rules. The test is by segment, so "/dashboard/teachers" is not
    // caught.
    if (l == QLatin1String("/dashboard/teacher") || l.startsWith(QLatin1String("/dashboard/teacher/"))) {
        const bool allowed = user.hasPermission(AppPermission::dashboardTeacherView)
            || user.role == UserRole::teacher || user.role == UserRole::classTeacher
            || user.role == UserRole::superAdmin || user.hasPermission(AppPermission::dashboardAdminView);
        return allowed ? std::nullopt : std::optional<QString>(kGuardUnauthorized);
    }
    // The "/facilities" pages show the same campus data as their "/dashboard/facilities" twins and are
    // checked as those.
    QString checked = l;
    // Only the text that is checked changes: "/facilities/visitors" is judged as
    // "/dashboard/facilities/visitors", but if allowed the user stays on the original location.
    if (l == QLatin1String("/facilities") || l.startsWith(QLatin1String("/facilities/"))) {
        checked = QStringLiteral("/dashboard") + l;
    }
    // Permissions guard the dashboard only. "/unauthorized" passes here, so a refused user can
    // land on it without being redirected again.
    if (!checked.startsWith(QLatin1String("/dashboard"))) {
        return std::nullopt;
    }
    bool allowed = false;
    // The assistant's hub is the operator's sidebar entry, but every role its pages admit comes back to it
    // from those pages (a school administrator, a teacher from the class panel): its own rule decides. The
    // staff portal's admissions need the portal and the admissions right together: their own rule decides.
    if (checked == QLatin1String("/dashboard/ai") || checked == QLatin1String("/dashboard/staff/admissions")) {
        allowed = guardPrefixRule(user, checked).value_or(false);
    } else if (const auto permission = navPermissionForRoute(checked)) {
        allowed = user.hasPermission(*permission);
    } else {
        // A dashboard path that no rule knows is refused, so a new area needs a sidebar entry or a
        // prefix rule before anyone can open it.
        allowed = guardPrefixRule(user, checked).value_or(false);
    }
    if (!allowed) {
        return kGuardUnauthorized;
    }
    // Comes after the permission check, so only a super administrator who was let in is moved.
    // Without a previewed school there is no school for this page to show, and the operator's own
    // home is used.
    if (user.role == UserRole::superAdmin && l == QLatin1String("/dashboard/school-admin")
        && !(tenant.isPreview && tenant.hasSchool())) {
        return QStringLiteral("/dashboard/super-admin");
    }
    return std::nullopt;
}

} // namespace

// Looks the location up in a table built once, on the first call. Entries whose permission name is
// unknown are left out, so their routes fall to the prefix rules; if two entries share a route,
// the later one counts.
std::optional<AppPermission> navPermissionForRoute(const QString &location)
{
    static const std::map<QString, AppPermission> map = [] {
        std::map<QString, AppPermission> built;
        for (const presentation::NavDestination &item : presentation::AppNavigation::allNavDestinations()) {
            if (const auto permission = navPermission(item)) {
                built[item.route] = *permission;
            }
        }
        return built;
    }();
    const auto it = map.find(location);
    return it == map.end() ? std::nullopt : std::optional<AppPermission>(it->second);
}

std::optional<QString> guardRedirect(const auth::AuthState &auth, const auth::TenantSession &tenant,
                                     const QString &location)
{
    if (const AppUser *user = auth.userOrNull()) {
        return guardAuthenticated(*user, tenant, location);
    }
    // While the sign-in state is still unknown everything waits on the splash page, so a user who
    // turns out to be signed in is not sent to the sign-in page first.
    if (auth.isInitial()) {
        return location == kGuardSplash ? std::nullopt : std::optional<QString>(kGuardSplash);
    }
    return (location == kGuardLogin || location == kGuardSignup) ? std::nullopt
                                                                  : std::optional<QString>(kGuardLogin);
}

} // namespace veltra::router
