#include "core/router/nav_destinations.h"

#include "features/auth/domain/app_user.h"

#include <set>

namespace veltra::router {

using auth::AppPermission;
using auth::UserRole;

namespace {

// Which administrator roles see a row of the administrators' list.
enum class NavAdminScope { all, superAdminOnly, notSuperAdmin };

struct NavRow
{
    const char *label;
    char32_t icon;
    char32_t selectedIcon;
    const char *route;
    AppPermission permission;
    NavAdminScope scope = NavAdminScope::all;
};

NavDestination navFromRow(const NavRow &row)
{
    return NavDestination {QString::fromUtf8(row.label), row.icon, row.selectedIcon,
                           QString::fromLatin1(row.route), row.permission};
}

const std::vector<NavRow> &navAdminRows()
{
    using P = AppPermission;
    using S = NavAdminScope;
    static const std::vector<NavRow> rows = {
        {"Platform Overview", 0xF3BD, 0xF01AF, "/dashboard/super-admin", P::platformManage, S::superAdminOnly},
        {"Dashboard", 0xF3BD, 0xF01AF, "/dashboard/school-admin", P::dashboardAdminView, S::notSuperAdmin},
        {"Schools", 0xEF0B, 0xF5F8, "/dashboard/schools", P::platformManage, S::superAdminOnly},
        {"Multi-Tenant SaaS", 0xF0616, 0xF0335, "/dashboard/saas", P::platformManage, S::superAdminOnly},
        {"Enterprise AI", 0xF3A8, 0xF019A, "/dashboard/ai", P::platformManage, S::superAdminOnly},
        {"Admissions", 0xF275, 0xF0067, "/dashboard/admissions", P::admissionsView},
        {"Students", 0xF0DB, 0xF7C8, "/dashboard/students", P::studentView},
        {"Teachers", 0xF33C, 0xF012E, "/dashboard/teachers", P::teacherView},
        {"Staff", 0xEEB8, 0xF5A5, "/dashboard/staffs", P::staffView},
        {"Attendance", 0xF045, 0xF732, "/dashboard/attendance", P::attendanceView},
        {"Financials", 0xEE33, 0xF520, "/dashboard/financials", P::feesView},
        {"Payments", 0xF266, 0xF0058, "/dashboard/payments", P::feesView},
        {"HR & Payroll", 0xF08A9, 0xF088B, "/dashboard/hr", P::staffView},
        {"Compliance Center", 0xF47D, 0xF026F, "/dashboard/compliance", P::complianceView},
        {"Task Manager", 0xF428, 0xE646, "/dashboard/tasks", P::tasksView},
        {"Calendar & Timetable", 0xEF11, 0xF5FE, "/dashboard/calendar", P::calendarView},
        {"Library", 0xF181, 0xE399, "/dashboard/library", P::libraryManage},
        {"ID Cards", 0xEEB8, 0xE0C8, "/dashboard/id-cards", P::idCardsView},
        {"Certificates", 0xF06A1, 0xF05AE, "/dashboard/certificates", P::certificatesView},
        {"Inventory", 0xF134, 0xE34A, "/dashboard/inventory", P::inventoryView},
        {"Transport", 0xEFC4, 0xE1D5, "/dashboard/facilities/transport", P::transportView},
        {"Visitors", 0xEEB8, 0xE0C8, "/dashboard/facilities/visitors", P::visitorsView},
        {"Communications", 0xF0B0, 0xF79D, "/dashboard/communications", P::communicationsView},
        {"Live Chat", 0xF62F, 0xF630, "/dashboard/chat", P::chatView},
        {"Helpdesk & Support", 0xF403, 0xE621, "/dashboard/support", P::supportView},
        {"Executive Analytics", 0xEEBC, 0xF5A9, "/dashboard/analytics", P::analyticsView},
        {"Settings", 0xF36E, 0xF0164, "/dashboard/settings", P::settingsView},
    };
    return rows;
}

const std::vector<NavRow> &navTeacherRows()
{
    constexpr auto P = AppPermission::dashboardTeacherView;
    static const std::vector<NavRow> rows = {
        {"Dashboard", 0xF3BD, 0xF01AF, "/dashboard/teacher", P},
        {"Profile", 0xE497, 0xE491, "/dashboard/teacher/profile", P},
        {"Attendance", 0xF117, 0xE32B, "/dashboard/teacher/attendance", P},
        {"Homework", 0xF109, 0xE31D, "/dashboard/teacher/homework", P},
        {"Assignments", 0xEE98, 0xE0A5, "/dashboard/teacher/assignments", P},
        {"Results", 0xF0CC, 0xE2DF, "/dashboard/teacher/results", P},
        {"Timetable", 0xF339, 0xE556, "/dashboard/teacher/timetable", P},
        {"Library", 0xF160, 0xE377, "/dashboard/teacher/library", P},
        {"Salary", 0xF1DD, 0xE3F7, "/dashboard/teacher/salary", P},
        {"Notifications", 0xF237, 0xE44F, "/dashboard/teacher/notifications", P},
        {"Messages", 0xF1C6, 0xE3E0, "/dashboard/teacher/messages", P},
    };
    return rows;
}

const std::vector<NavRow> &navStudentRows()
{
    constexpr auto P = AppPermission::dashboardStudentView;
    static const std::vector<NavRow> rows = {
        {"Dashboard", 0xF3BD, 0xF01AF, "/dashboard/student", P},
        {"Profile", 0xE497, 0xE491, "/dashboard/student/profile", P},
        {"Attendance", 0xF045, 0xF732, "/dashboard/student/attendance", P},
        {"Homework", 0xEE98, 0xE0A5, "/dashboard/student/homework", P},
        {"Timetable", 0xEF11, 0xF5FE, "/dashboard/student/timetable", P},
        {"Library", 0xF181, 0xE399, "/dashboard/student/library", P},
        {"Results", 0xF0CC, 0xE2DF, "/dashboard/student/results", P},
        {"Finance", 0xEE33, 0xF520, "/dashboard/student/fees", P},
        {"Notifications", 0xF237, 0xE44F, "/dashboard/student/notifications", P},
        {"Messages", 0xF1C6, 0xE3E0, "/dashboard/student/messages", P},
    };
    return rows;
}

const std::vector<NavRow> &navParentRows()
{
    constexpr auto P = AppPermission::dashboardParentView;
    static const std::vector<NavRow> rows = {
        {"Dashboard", 0xF3BD, 0xF01AF, "/dashboard/parent", P},
        {"My Children", 0xEF4F, 0xE160, "/dashboard/parent/child", P},
        {"Attendance", 0xF045, 0xE256, "/dashboard/parent/attendance", P},
        {"Results", 0xF0CC, 0xE2DF, "/dashboard/parent/results", P},
        {"Homework", 0xEE98, 0xE0A5, "/dashboard/parent/homework", P},
        {"Timetable", 0xEF11, 0xE122, "/dashboard/parent/timetable", P},
        {"Library", 0xF160, 0xE377, "/dashboard/parent/library", P},
        {"Finance", 0xEEA2, 0xE0B2, "/dashboard/parent/fees", P},
        {"Notifications", 0xF237, 0xE44F, "/dashboard/parent/notifications", P},
        {"Messages", 0xF1C6, 0xE3E0, "/dashboard/parent/messages", P},
    };
    return rows;
}

const std::vector<NavRow> &navStaffRows()
{
    constexpr auto P = AppPermission::dashboardStaffView;
    static const std::vector<NavRow> rows = {
        {"Dashboard", 0xF3BD, 0xF01AF, "/dashboard/staff", P},
        {"Admissions", 0xF275, 0xF0067, "/dashboard/staff/admissions", P},
        {"Finance", 0xEE33, 0xF520, "/dashboard/staff/finance", P},
        {"Library", 0xF181, 0xE399, "/dashboard/staff/library", P},
        {"Fees Collection", 0xF266, 0xE482, "/dashboard/financials", P},
        {"Student Search", 0xF34B, 0xE567, "/dashboard/search", P},
        {"Salary", 0xF1DD, 0xF8CF, "/dashboard/staff/salary", P},
        {"Own Attendance", 0xF045, 0xF732, "/dashboard/staff/attendance", P},
        {"Messages", 0xF1C6, 0xE3E0, "/dashboard/staff/messages", P},
    };
    return rows;
}

} // namespace

std::vector<NavDestination> rawNavItems(const auth::AppUser &user)
{
    std::vector<NavDestination> items;
    switch (user.role) {
    case UserRole::superAdmin:
    case UserRole::schoolAdmin:
    case UserRole::campusAdmin:
    case UserRole::principal:
    case UserRole::vicePrincipal: {
        const bool superAdmin = user.role == UserRole::superAdmin;
        for (const NavRow &row : navAdminRows()) {
            if ((row.scope == NavAdminScope::superAdminOnly && !superAdmin)
                || (row.scope == NavAdminScope::notSuperAdmin && superAdmin)) {
                continue;
            }
            items.push_back(navFromRow(row));
        }
        return items;
    }
    case UserRole::teacher:
    case UserRole::classTeacher:
        for (const NavRow &row : navTeacherRows()) {
            items.push_back(navFromRow(row));
        }
        return items;
    case UserRole::student:
        for (const NavRow &row : navStudentRows()) {
            items.push_back(navFromRow(row));
        }
        return items;
    case UserRole::parent:
        for (const NavRow &row : navParentRows()) {
            items.push_back(navFromRow(row));
        }
        return items;
    default:
        for (const NavRow &row : navStaffRows()) {
            items.push_back(navFromRow(row));
        }
        return items;
    }
}

std::vector<NavDestination> navItems(const std::optional<auth::AppUser> &user)
{
    std::vector<NavDestination> items;
    if (!user) {
        return items;
    }
    for (NavDestination &item : rawNavItems(*user)) {
        if (user->hasPermission(item.permission)) {
            items.push_back(std::move(item));
        }
    }
    return items;
}

auth::AppUser probeUser(UserRole role)
{
    auth::AppUser user;
    user.uid = QStringLiteral("probe");
    user.email = QStringLiteral("probe@example.invalid");
    user.firstName = QStringLiteral("Probe");
    user.lastName = QStringLiteral("User");
    user.role = role;
    user.approved = true;
    user.approvalStatus = QString::fromLatin1(auth::approval_status::kApproved);
    return user;
}

const std::vector<NavDestination> &allNavDestinations()
{
    static const std::vector<NavDestination> all = [] {
        std::vector<NavDestination> ordered;
        for (const UserRole role : auth::UserRoleX::values()) {
            for (NavDestination &item : rawNavItems(probeUser(role))) {
                auto same = std::find_if(ordered.begin(), ordered.end(),
                                         [&](const NavDestination &d) { return d.route == item.route; });
                if (same == ordered.end()) {
                    ordered.push_back(std::move(item));
                } else {
                    *same = std::move(item);
                }
            }
        }
        return ordered;
    }();
    return all;
}

QString roleLabel(const std::optional<auth::AppUser> &user)
{
    return user ? auth::UserRoleX::label(user->role) : QString();
}

} // namespace veltra::router
