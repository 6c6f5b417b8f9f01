#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <bitset>
#include <optional>
#include <vector>

namespace veltra::auth {

// The fifteen account roles. The order is the index used in switches and tables.
enum class UserRole {
    superAdmin,
    schoolAdmin,
    campusAdmin,
    principal,
    vicePrincipal,
    teacher,
    classTeacher,
    accountant,
    librarian,
    receptionist,
    transportManager,
    inventoryManager,
    hrManager,
    parent,
    student,
};

inline constexpr int kUserRoleCount = 15;

struct UserRoleX
{
    // Every role, in index order.
    static const std::array<UserRole, kUserRoleCount> &values();
    // The lower-cased name kept in documents, in the stored session and in push topics ("schooladmin").
    static QString storedText(UserRole role);
    // The label used in messages ("School Admin").
    static QString label(UserRole role);
    // Trims, lower-cases and drops every "_", then matches the stored texts. Any other text throws
    // std::invalid_argument with "Unknown role: <text as given>".
    static UserRole fromString(const QString &text);
    // As fromString, answering nothing instead of throwing.
    static std::optional<UserRole> tryFromString(const QString &text);
};

// The 81 permissions, in their fixed order.
enum class AppPermission {
    platformManage,
    dashboardView,
    dashboardAdminView,
    dashboardTeacherView,
    dashboardStudentView,
    dashboardParentView,
    dashboardStaffView,
    admissionsView,
    admissionsManage,
    idCardsView,
    idCardsManage,
    certificatesView,
    certificatesManage,
    libraryViewOwn,
    libraryIssue,
    libraryManage,
    inventoryView,
    inventoryManage,
    transportView,
    transportManage,
    visitorsView,
    visitorsManage,
    studentView,
    studentViewOwn,
    studentManage,
    teacherView,
    teacherManage,
    parentView,
    parentManage,
    staffView,
    staffManage,
    attendanceView,
    attendanceViewOwn,
    attendanceManage,
    feesView,
    feesViewOwn,
    feesCollect,
    feesManage,
    accountingView,
    accountingManage,
    salaryView,
    salaryViewOwn,
    salaryManage,
    hrView,
    hrManage,
    leaveView,
    leaveManage,
    leaveApprove,
    payrollView,
    payrollManage,
    hrDocumentsView,
    hrDocumentsManage,
    departmentManage,
    designationManage,
    complianceView,
    complianceManage,
    tasksView,
    tasksManage,
    homeworkView,
    homeworkViewOwn,
    homeworkManage,
    marksView,
    marksViewOwn,
    marksEnter,
    marksPublish,
    examView,
    examViewOwn,
    examManage,
    timetableView,
    timetableViewOwn,
    timetableManage,
    calendarView,
    calendarManage,
    communicationsView,
    communicationsManage,
    chatView,
    supportView,
    supportManage,
    analyticsView,
    settingsView,
    settingsManage,
};

inline constexpr int kAppPermissionCount = 81;

struct AppPermissionX
{
    // Every permission, in index order.
    static const std::array<AppPermission, kAppPermissionCount> &values();
    // The permission's name as role templates and the stored session keep it ("feesCollect").
    static QString name(AppPermission permission);
    // The permission with exactly that name, or nothing.
    static std::optional<AppPermission> fromName(const QString &name);
};

// A set of permissions that remembers the order in which they were added.
class PermissionSet
{
public:
    PermissionSet() = default;
    PermissionSet(std::initializer_list<AppPermission> permissions);

    // Adds the permission at the end; false when it was already there.
    bool insert(AppPermission permission);
    // Removes the permission; false when it was not there.
    bool erase(AppPermission permission);
    bool contains(AppPermission permission) const { return m_bits.test(static_cast<size_t>(permission)); }
    int size() const { return static_cast<int>(m_order.size()); }
    bool isEmpty() const { return m_order.empty(); }

    auto begin() const { return m_order.begin(); }
    auto end() const { return m_order.end(); }

    // The names in insertion order.
    QStringList names() const;

    bool operator==(const PermissionSet &other) const { return m_bits == other.m_bits; }

private:
    std::vector<AppPermission> m_order;
    std::bitset<kAppPermissionCount> m_bits;
};

struct UserRolePermissions
{
    // A new set on every call: callers may change it without affecting anyone else.
    static PermissionSet defaultPermissions(UserRole role);
};

} // namespace veltra::auth
