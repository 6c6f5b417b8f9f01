/*
 * Picks the first screen after sign-in by walking a fixed table of permission and location pairs
 * from the top. The first permission the user holds wins, so the order of the rows is the
 * priority.
 */
#include "core/session/landing_routes.h"

#include "core/session/app_user.h"

namespace veltra::auth {

QString homeForRole(const AppUser &user)
{
    struct Landing
    {
        AppPermission permission;
        const char *location;
    };
    // Insert a new row with care: anyone holding its permission lands there instead of on any
    // later row. A user with only `libraryViewOwn` and `feesView` gets "/dashboard/financials", as
    // that row comes first.
    static constexpr Landing kLandings[] = {
        {AppPermission::platformManage, "/dashboard/super-admin"},
        {AppPermission::dashboardAdminView, "/dashboard/school-admin"},
        {AppPermission::dashboardTeacherView, "/dashboard/teacher"},
        {AppPermission::dashboardStudentView, "/dashboard/student"},
        {AppPermission::dashboardParentView, "/dashboard/parent"},
        {AppPermission::dashboardStaffView, "/dashboard/staff"},
        {AppPermission::teacherView, "/dashboard/teachers"},
        {AppPermission::feesView, "/dashboard/financials"},
        {AppPermission::libraryViewOwn, "/dashboard/library"},
        {AppPermission::staffView, "/dashboard/staffs"},
        {AppPermission::transportView, "/dashboard/facilities/transport"},
        {AppPermission::inventoryView, "/dashboard/inventory"},
        {AppPermission::parentView, "/dashboard/parents"},
        {AppPermission::studentView, "/dashboard/students"},
        {AppPermission::visitorsView, "/dashboard/facilities/visitors"},
        {AppPermission::admissionsView, "/dashboard/admissions"},
    };
    const PermissionSet held = user.permissions();
    for (const Landing &landing : kLandings) {
        // A super admin matches on the first row whatever permissions are held.
        if (user.role == UserRole::superAdmin || held.contains(landing.permission)) {
            return QString::fromLatin1(landing.location);
        }
    }
    return QStringLiteral("/dashboard/settings");
}

} // namespace veltra::auth
