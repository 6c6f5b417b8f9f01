/*
 * Maps account roles and permissions to their texts and back, and gives each role its starting set
 * of permissions. The two tables are read by the integer value of the enumerators, so the enums in
 * the header, their counts and the tables have to change together. The parsing functions search
 * the same tables that the writing functions index. PermissionSet pairs a bitset for membership
 * tests with a vector for order, and defaultPermissions builds a fresh set of that kind for a
 * role.
 */
#include "core/session/user_role.h"

#include <stdexcept>

namespace veltra::auth {

namespace {

struct RoleInfo
{
    // Has to be lower case and free of underscores, because tryFromString normalises its input
    // that way and then compares for equality.
    const char *stored;
    const char *label;
};

// Row i belongs to the enumerator with value i: teacher is 5 and finds the sixth row. The array
// bound rejects surplus rows but not missing ones, which would leave null pointers at the end.
constexpr RoleInfo kRoles[kUserRoleCount] = {
    {"superadmin", "Super Admin"},
    {"schooladmin", "School Admin"},
    {"campusadmin", "Campus Admin"},
    {"principal", "Principal"},
    {"viceprincipal", "Vice Principal"},
    {"teacher", "Teacher"},
    {"classteacher", "Class Teacher"},
    {"accountant", "Accountant"},
    {"librarian", "Librarian"},
    {"receptionist", "Receptionist"},
    {"transportmanager", "Transport Manager"},
    {"inventorymanager", "Inventory Manager"},
    {"hrmanager", "HR Manager"},
    {"parent", "Parent"},
    {"student", "Student"},
};

// Same order as AppPermission, with the enumerator's value as the index, so libraryManage (15)
// reads the sixteenth name. Swapping two entries still compiles but exchanges the names that
// name() writes and fromName() accepts.
constexpr const char *kPermissionNames[kAppPermissionCount] = {
    "platformManage",
    "dashboardView",
    "dashboardAdminView",
    "dashboardTeacherView",
    "dashboardStudentView",
    "dashboardParentView",
    "dashboardStaffView",
    "admissionsView",
    "admissionsManage",
    "idCardsView",
    "idCardsManage",
    "certificatesView",
    "certificatesManage",
    "libraryViewOwn",
    "libraryIssue",
    "libraryManage",
    "inventoryView",
    "inventoryManage",
    "transportView",
    "transportManage",
    "visitorsView",
    "visitorsManage",
    "studentView",
    "studentViewOwn",
    "studentManage",
    "teacherView",
    "teacherManage",
    "parentView",
    "parentManage",
    "staffView",
    "staffManage",
    "attendanceView",
    "attendanceViewOwn",
    "attendanceManage",
    "feesView",
    "feesViewOwn",
    "feesCollect",
    "feesManage",
    "accountingView",
    "accountingManage",
    "salaryView",
    "salaryViewOwn",
    "salaryManage",
    "hrView",
    "hrManage",
    "leaveView",
    "leaveManage",
    "leaveApprove",
    "payrollView",
    "payrollManage",
    "hrDocumentsView",
    "hrDocumentsManage",
    "departmentManage",
    "designationManage",
    "complianceView",
    "complianceManage",
    "tasksView",
    "tasksManage",
    "homeworkView",
    "homeworkViewOwn",
    "homeworkManage",
    "marksView",
    "marksViewOwn",
    "marksEnter",
    "marksPublish",
    "examView",
    "examViewOwn",
    "examManage",
    "timetableView",
    "timetableViewOwn",
    "timetableManage",
    "calendarView",
    "calendarManage",
    "communicationsView",
    "communicationsManage",
    "chatView",
    "supportView",
    "supportManage",
    "analyticsView",
    "settingsView",
    "settingsManage",
};

using P = AppPermission;

} // namespace

// Filled once, on the first call, by casting 0 to 14; this relies on the enumerators having no
// gaps or explicit values. The returned reference stays valid until the program ends.
const std::array<UserRole, kUserRoleCount> &UserRoleX::values()
{
    static const std::array<UserRole, kUserRoleCount> all = [] {
        std::array<UserRole, kUserRoleCount> out {};
        for (int i = 0; i < kUserRoleCount; ++i) {
            out[i] = static_cast<UserRole>(i);
        }
        return out;
    }();
    return all;
}

QString UserRoleX::storedText(UserRole role)
{
    return QString::fromLatin1(kRoles[static_cast<int>(role)].stored);
}

QString UserRoleX::label(UserRole role)
{
    return QString::fromLatin1(kRoles[static_cast<int>(role)].label);
}

std::optional<UserRole> UserRoleX::tryFromString(const QString &text)
{
    // " School_Admin " becomes "schooladmin" and matches. Blanks inside the text stay, so the
    // label "School Admin" is not recognised while "Teacher" is.
    const QString normalized = text.trimmed().toLower().remove(QLatin1Char('_'));
    for (int i = 0; i < kUserRoleCount; ++i) {
        if (normalized == QLatin1String(kRoles[i].stored)) {
            return static_cast<UserRole>(i);
        }
    }
    return std::nullopt;
}

// Leaves the matching to tryFromString, so the two cannot drift apart in what they accept.
UserRole UserRoleX::fromString(const QString &text)
{
    if (const auto role = tryFromString(text)) {
        return *role;
    }
    throw std::invalid_argument(("Unknown role: " + text).toStdString());
}

const std::array<AppPermission, kAppPermissionCount> &AppPermissionX::values()
{
    static const std::array<AppPermission, kAppPermissionCount> all = [] {
        std::array<AppPermission, kAppPermissionCount> out {};
        for (int i = 0; i < kAppPermissionCount; ++i) {
            out[i] = static_cast<AppPermission>(i);
        }
        return out;
    }();
    return all;
}

QString AppPermissionX::name(AppPermission permission)
{
    return QString::fromLatin1(kPermissionNames[static_cast<int>(permission)]);
}

// Compares the name as given: unlike role texts, it is neither trimmed nor lower-cased, so
// "feescollect" finds nothing.
std::optional<AppPermission> AppPermissionX::fromName(const QString &name)
{
    for (int i = 0; i < kAppPermissionCount; ++i) {
        if (name == QLatin1String(kPermissionNames[i])) {
            return static_cast<AppPermission>(i);
        }
    }
    return std::nullopt;
}

PermissionSet::PermissionSet(std::initializer_list<AppPermission> permissions)
{
    // Going through insert() drops repeated entries; the first occurrence keeps its place.
    for (const AppPermission permission : permissions) {
        insert(permission);
    }
}

// The bit is the duplicate check that keeps m_order free of repeats, so size() and iteration count
// a permission once. Both members have to change together.
bool PermissionSet::insert(AppPermission permission)
{
    if (contains(permission)) {
        return false;
    }
    m_bits.set(static_cast<size_t>(permission));
    m_order.push_back(permission);
    return true;
}

// Clears the bit and then closes the gap in m_order, leaving the order of the rest as it was. A
// permission inserted again later goes to the end.
bool PermissionSet::erase(AppPermission permission)
{
    if (!contains(permission)) {
        return false;
    }
    m_bits.reset(static_cast<size_t>(permission));
    std::erase(m_order, permission);
    return true;
}

// Two sets that compare equal can give different lists here, since operator== looks at the bits
// and not at the order.
QStringList PermissionSet::names() const
{
    QStringList out;
    out.reserve(size());
    for (const AppPermission permission : m_order) {
        out.append(AppPermissionX::name(permission));
    }
    return out;
}

// There is no default label, so a compiler can warn when a new role has no case. Each permission
// stands by itself: holding a manage permission does not bring the matching view permission, as
// with attendanceManage and attendanceView for teachers.
PermissionSet UserRolePermissions::defaultPermissions(UserRole role)
{
    switch (role) {
    case UserRole::superAdmin: {
        PermissionSet all;
        for (const AppPermission permission : AppPermissionX::values()) {
            all.insert(permission);
        }
        return all;
    }
    case UserRole::schoolAdmin:
    case UserRole::campusAdmin:
    case UserRole::principal:
    case UserRole::vicePrincipal: {
        // Taken from the full list rather than spelled out, so a permission added to the enum
        // reaches these four roles without a change here. The result holds 80 of the 81.
        PermissionSet all;
        for (const AppPermission permission : AppPermissionX::values()) {
            if (permission != P::platformManage) {
                all.insert(permission);
            }
        }
        return all;
    }
    case UserRole::teacher:
    case UserRole::classTeacher:
        return {P::dashboardTeacherView, P::studentViewOwn,   P::attendanceViewOwn, P::attendanceManage,
                P::homeworkViewOwn,      P::homeworkManage,   P::marksViewOwn,      P::marksEnter,
                P::examViewOwn,          P::timetableViewOwn, P::chatView,          P::communicationsView,
                P::calendarView,         P::libraryViewOwn,   P::salaryViewOwn,     P::leaveView,
                P::leaveManage,          P::payrollView,      P::complianceView,    P::tasksView,
                P::settingsView};
    case UserRole::accountant:
        return {P::dashboardStaffView, P::feesView,         P::feesCollect,   P::feesManage,
                P::accountingView,     P::accountingManage, P::salaryViewOwn, P::salaryView,
                P::payrollView,        P::payrollManage,    P::hrView,        P::attendanceViewOwn,
                P::tasksView,          P::settingsView};
    case UserRole::librarian:
        return {P::dashboardStaffView, P::libraryViewOwn,    P::libraryIssue, P::libraryManage,
                P::salaryViewOwn,      P::attendanceViewOwn, P::tasksView,    P::settingsView};
    case UserRole::receptionist:
        return {P::dashboardStaffView, P::staffView,          P::visitorsView,  P::visitorsManage,
                P::admissionsView,     P::communicationsView, P::salaryViewOwn, P::attendanceViewOwn,
                P::tasksView,          P::settingsView};
    case UserRole::transportManager:
        return {P::dashboardStaffView, P::transportView, P::transportManage, P::salaryViewOwn,
                P::attendanceViewOwn,  P::tasksView,     P::settingsView};
    case UserRole::inventoryManager:
        return {P::dashboardStaffView, P::inventoryView,     P::inventoryManage,
                P::salaryViewOwn,      P::attendanceViewOwn, P::settingsView};
    // The one role outside the administrator groups that gets leaveApprove; teachers have
    // leaveManage without it.
    case UserRole::hrManager:
        return {P::dashboardStaffView, P::hrView,
                P::hrManage,           P::leaveView,
                P::leaveManage,        P::leaveApprove,
                P::payrollView,        P::payrollManage,
                P::departmentManage,   P::designationManage,
                P::salaryView,         P::salaryManage,
                P::hrDocumentsView,    P::hrDocumentsManage,
                P::staffView,          P::teacherView,
                P::attendanceViewOwn,  P::tasksView,
                P::tasksManage,        P::settingsView};
    case UserRole::parent:
        return {P::dashboardParentView, P::studentViewOwn, P::attendanceViewOwn, P::homeworkViewOwn,
                P::marksViewOwn,        P::examViewOwn,    P::timetableViewOwn,  P::feesViewOwn,
                P::libraryViewOwn,      P::teacherView,    P::chatView,          P::calendarView,
                P::settingsView};
    case UserRole::student:
        return {P::dashboardStudentView, P::attendanceViewOwn, P::homeworkViewOwn,
                P::marksViewOwn,         P::examViewOwn,       P::timetableViewOwn,
                P::feesViewOwn,          P::libraryViewOwn,    P::chatView,
                P::calendarView,         P::settingsView};
    }
    // Reached for a value that is no declared role; the empty set grants nothing.
    return {};
}

} // namespace veltra::auth
