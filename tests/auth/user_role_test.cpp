/*
 * Pins down how an account's role decides its stored text, permissions, login choice and landing
 * route, and how a users document turns into an AppUser. Most tests hold a table of expected
 * results and loop over it, so changing a role or a permission set usually means changing several
 * tables together. Tests that need a finished user build one through a shared helper and vary the
 * role or a few fields, while the document tests parse JSON and go through
 * AppUser::fromUsersDocument. The cases share no mutable state and can run in any order.
 */
#include "core/session/app_user.h"
#include "core/session/landing_routes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

using namespace veltra;
using namespace veltra::auth;

namespace {

// Builds a user whose approval fields are already in the approved state, so a difference between
// two results comes from the role or from a field the test changes afterwards. First and last name
// stay at their defaults.
AppUser userWithRole(UserRole role)
{
    AppUser user;
    user.uid = QStringLiteral("u1");
    user.email = QStringLiteral("a@b.c");
    user.role = role;
    user.approved = true;
    user.approvalStatus = QStringLiteral("approved");
    return user;
}

} // namespace

// Each row's position matters as well as its content: row i must equal UserRoleX::values()[i]. A
// role inserted in the middle of the list therefore needs its row at the same place here.
TEST(UserRoleTest, StoredTextsLabelsAndOrder)
{
    struct Row
    {
        UserRole role;
        const char *stored;
        const char *label;
    };
    const Row rows[] = {
        {UserRole::superAdmin, "superadmin", "Super Admin"},
        {UserRole::schoolAdmin, "schooladmin", "School Admin"},
        {UserRole::campusAdmin, "campusadmin", "Campus Admin"},
        {UserRole::principal, "principal", "Principal"},
        {UserRole::vicePrincipal, "viceprincipal", "Vice Principal"},
        {UserRole::teacher, "teacher", "Teacher"},
        {UserRole::classTeacher, "classteacher", "Class Teacher"},
        {UserRole::accountant, "accountant", "Accountant"},
        {UserRole::librarian, "librarian", "Librarian"},
        {UserRole::receptionist, "receptionist", "Receptionist"},
        {UserRole::transportManager, "transportmanager", "Transport Manager"},
        {UserRole::inventoryManager, "inventorymanager", "Inventory Manager"},
        {UserRole::hrManager, "hrmanager", "HR Manager"},
        {UserRole::parent, "parent", "Parent"},
        {UserRole::student, "student", "Student"},
    };
    // ASSERT rather than EXPECT, because the loop below uses one index for both the table and
    // values(). A count mismatch ends the test before that indexing starts.
    ASSERT_EQ(std::size(rows), size_t(kUserRoleCount));
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(UserRoleX::values()[i], rows[i].role);
        EXPECT_EQ(UserRoleX::storedText(rows[i].role), QLatin1String(rows[i].stored));
        EXPECT_EQ(UserRoleX::label(rows[i].role), QLatin1String(rows[i].label));
        // Closes the round trip: the text written for a role must parse back to the same role,
        // otherwise stored accounts would change role or fail to load.
        EXPECT_EQ(UserRoleX::fromString(QLatin1String(rows[i].stored)), rows[i].role);
    }
}

// Parsing ignores case, underscores and surrounding blanks, so "School_Admin" and "  SCHOOLADMIN
// " both become schooladmin. A blank inside the text is not removed, which is why "school admin"
// is refused.
TEST(UserRoleTest, FromStringNormalisesAndRejects)
{
    EXPECT_EQ(UserRoleX::fromString(QStringLiteral("School_Admin")), UserRole::schoolAdmin);
    EXPECT_EQ(UserRoleX::fromString(QStringLiteral("  SCHOOLADMIN  ")), UserRole::schoolAdmin);
    EXPECT_EQ(UserRoleX::fromString(QStringLiteral("Vice_Principal")), UserRole::vicePrincipal);
    // "staff" is refused here although a users document may carry it; the document mapping turns
    // it into receptionist. The empty string also throws, and its message then ends right after
    // the colon and space.
    for (const char *bad : {"school admin", "staff", ""}) {
        try {
            UserRoleX::fromString(QString::fromLatin1(bad));
            // Reached only when fromString returned normally, so an accepted bad text is reported
            // instead of passing silently.
            ADD_FAILURE() << "accepted " << bad;
        } catch (const std::invalid_argument &error) {
            EXPECT_EQ(std::string(error.what()), std::string("Unknown role: ") + bad);
        }
    }
}

// Enum values count from zero, so 81 permissions put the last one, settingsManage, at 80. Adding a
// permission shifts these numbers and also the 81 and 80 set sizes in the per-role table.
TEST(AppPermissionTest, EightyOneNamesInOrder)
{
    EXPECT_EQ(AppPermissionX::values().size(), 81u);
    EXPECT_EQ(AppPermissionX::name(AppPermission::platformManage), QStringLiteral("platformManage"));
    EXPECT_EQ(static_cast<int>(AppPermission::settingsManage), 80);
    EXPECT_EQ(AppPermissionX::name(AppPermission::settingsManage), QStringLiteral("settingsManage"));
    EXPECT_EQ(AppPermissionX::name(AppPermission::hrDocumentsView), QStringLiteral("hrDocumentsView"));
    // Collecting the names in a set exposes duplicates: two permissions sharing a name would leave
    // fewer than 81 entries.
    QSet<QString> names;
    for (const AppPermission permission : AppPermissionX::values()) {
        const QString name = AppPermissionX::name(permission);
        names.insert(name);
        EXPECT_EQ(AppPermissionX::fromName(name), permission);
    }
    EXPECT_EQ(names.size(), 81);
    // Name lookup is case-sensitive and reports an unknown name with an empty optional, unlike
    // role parsing, which ignores case and throws.
    EXPECT_FALSE(AppPermissionX::fromName(QStringLiteral("FeesView")).has_value());
}

// Compares the size and the leading names of each role's default set. The names come back in build
// order, so reordering how a set is assembled fails the test even when its members stay the same.
TEST(AppPermissionTest, DefaultSetsPerRole)
{
    using P = AppPermission;
    struct Row
    {
        UserRole role;
        int size;
        QStringList first; // the start of the set in build order
    };
    const Row rows[] = {
        {UserRole::superAdmin, 81, {"platformManage", "dashboardView"}},
        {UserRole::schoolAdmin, 80, {"dashboardView", "dashboardAdminView"}},
        {UserRole::campusAdmin, 80, {"dashboardView"}},
        {UserRole::principal, 80, {"dashboardView"}},
        {UserRole::vicePrincipal, 80, {"dashboardView"}},
        {UserRole::teacher, 21, {"dashboardTeacherView", "studentViewOwn", "attendanceViewOwn"}},
        {UserRole::classTeacher, 21, {"dashboardTeacherView"}},
        {UserRole::accountant, 14, {"dashboardStaffView", "feesView", "feesCollect", "feesManage"}},
        {UserRole::librarian, 8, {"dashboardStaffView", "libraryViewOwn", "libraryIssue"}},
        {UserRole::receptionist, 10, {"dashboardStaffView", "staffView", "visitorsView"}},
        {UserRole::transportManager, 7, {"dashboardStaffView", "transportView"}},
        {UserRole::inventoryManager, 6, {"dashboardStaffView", "inventoryView", "inventoryManage"}},
        {UserRole::hrManager, 20, {"dashboardStaffView", "hrView", "hrManage"}},
        {UserRole::parent, 13, {"dashboardParentView", "studentViewOwn"}},
        {UserRole::student, 11, {"dashboardStudentView", "attendanceViewOwn"}},
    };
    for (const Row &row : rows) {
        const PermissionSet set = UserRolePermissions::defaultPermissions(row.role);
        EXPECT_EQ(set.size(), row.size) << UserRoleX::storedText(row.role).toStdString();
        // Only as many names as the row lists are compared. For accountant that is the first 4 of
        // 14; the remaining ten are covered by the size check alone.
        EXPECT_EQ(set.names().mid(0, row.first.size()), row.first)
            << UserRoleX::storedText(row.role).toStdString();
        // Only superAdmin holds platformManage. The four other admin roles have 80 of the 81
        // permissions, which is everything except that one.
        EXPECT_EQ(userWithRole(row.role).hasPermission(P::platformManage), row.role == UserRole::superAdmin);
        // The size stands in for the role group here: the five admin roles have 80 or 81
        // permissions and hold dashboardView, while the next largest set has 21 and does not.
        EXPECT_EQ(userWithRole(row.role).hasPermission(P::dashboardView), row.size >= 80);
    }
    EXPECT_FALSE(userWithRole(UserRole::inventoryManager).hasPermission(P::tasksView));
    EXPECT_TRUE(userWithRole(UserRole::hrManager).hasPermission(P::teacherView));
    EXPECT_FALSE(userWithRole(UserRole::hrManager).hasPermission(P::teacherManage));
    EXPECT_EQ(UserRolePermissions::defaultPermissions(UserRole::inventoryManager).names(),
              (QStringList {"dashboardStaffView", "inventoryView", "inventoryManage", "salaryViewOwn",
                            "attendanceViewOwn", "settingsView"}));
    EXPECT_EQ(UserRolePermissions::defaultPermissions(UserRole::student).names().last(), "settingsView");
}

// Changing the set returned by permissions() must not reach the user, or one caller could alter
// what later checks see.
TEST(AppPermissionTest, ReturnedSetIsACopy)
{
    const AppUser user = userWithRole(UserRole::teacher);
    PermissionSet mine = user.permissions();
    EXPECT_TRUE(mine.erase(AppPermission::attendanceManage));
    mine.insert(AppPermission::platformManage);
    // One permission was removed from the copy and one added, so its size would still be 21.
    // Checking both members by name is what separates an untouched set from a shared one.
    EXPECT_TRUE(user.permissions().contains(AppPermission::attendanceManage));
    EXPECT_FALSE(user.permissions().contains(AppPermission::platformManage));
    EXPECT_EQ(user.permissions().size(), 21);
}

TEST(AppUserTest, AdminAccessNamesAndRejection)
{
    for (const UserRole role : UserRoleX::values()) {
        const bool admin = role == UserRole::superAdmin || role == UserRole::schoolAdmin
            || role == UserRole::campusAdmin || role == UserRole::principal
            || role == UserRole::vicePrincipal;
        EXPECT_EQ(userWithRole(role).hasAdminAccess(), admin);
    }
    struct Row
    {
        const char *first, *last, *email, *fullName, *initials;
    };
    // The name falls back in steps: the given name parts without a stray space, then the email
    // text before the @, then the whole email if it has no @. With everything empty the full name
    // is empty and the initials become "U". Initials are upper-cased, so "asha rao" gives "AR"
    // while the full name keeps its case.
    const Row rows[] = {
        {"Asha", "", "a@x.in", "Asha", "A"},         {"", "Rao", "a@x.in", "Rao", "R"},
        {"asha", "rao", "a@x.in", "asha rao", "AR"}, {"", "", "priya.k@school.in", "priya.k", "P"},
        {"", "", "no-at-sign", "no-at-sign", "N"},   {"", "", "", "", "U"},
    };
    for (const Row &row : rows) {
        AppUser user = userWithRole(UserRole::teacher);
        user.firstName = QString::fromUtf8(row.first);
        user.lastName = QString::fromUtf8(row.last);
        user.email = QString::fromUtf8(row.email);
        EXPECT_EQ(user.fullName(), QString::fromUtf8(row.fullName));
        EXPECT_EQ(user.initials(), QString::fromUtf8(row.initials));
    }
    AppUser rejected = userWithRole(UserRole::teacher);
    for (const char *status : {"rejected", "changes_requested"}) {
        rejected.approvalStatus = QString::fromLatin1(status);
        EXPECT_TRUE(rejected.isRejected());
        // A super admin does not count as rejected, whatever the status says, matching the bypass
        // in canAccessDashboard.
        rejected.role = UserRole::superAdmin;
        EXPECT_FALSE(rejected.isRejected());
        // The same object serves both statuses, so the role must go back to teacher or the next
        // pass would fail its first check.
        rejected.role = UserRole::teacher;
    }
}

// A normal user needs both the approved flag and an approved status; an empty status counts as
// approved. The status match is case-sensitive, so "Approved" is refused, and unknown statuses are
// refused too. A super admin gets in even with a rejected status and the flag unset.
TEST(AuthApprovalTest, CanAccessDashboardTable)
{
    struct Row
    {
        const char *status;
        bool approved;
        bool superAdmin;
        bool expected;
    };
    const Row rows[] = {
        {"approved", true, false, true},           {"", true, false, true},
        {"pending_tenant", true, false, false},    {"pending_school_approval", true, false, false},
        {"approved", false, false, false},         {"rejected", true, false, false},
        {"changes_requested", true, false, false}, {"Approved", true, false, false},
        {"something_else", true, false, false},    {"rejected", false, true, true},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(
            AuthApproval::canAccessDashboard(QString::fromLatin1(row.status), row.approved, row.superAdmin),
            row.expected)
            << row.status << " approved=" << row.approved;
    }
    EXPECT_TRUE(AuthApproval::isApprovedStatus(QString()));
    EXPECT_FALSE(AuthApproval::isApprovedStatus(QStringLiteral("APPROVED")));

    // The exact text also fixes key order. A JSON object that sorts its keys would put
    // approvalStatus before approved, so the patch has to keep insertion order. Without an
    // approver, the approvedBy keys are left out rather than written empty.
    EXPECT_EQ(AuthApproval::approvedUserPatch().dump(), R"({"approved":true,"approvalStatus":"approved"})");
    EXPECT_EQ(AuthApproval::approvedUserPatch({QStringLiteral("op1"), QStringLiteral("Op")}).dump(),
              R"({"approved":true,"approvalStatus":"approved","approvedBy":"op1","approvedByName":"Op"})");
}

// Tries every login choice against every role, so both wrongly accepted and wrongly refused pairs
// show up: 6 choices times 15 roles gives 90 checks.
TEST(LoginRoleTest, MatchesTable)
{
    const std::map<LoginRole, std::vector<UserRole>> accepted = {
        {LoginRole::superAdmin, {UserRole::superAdmin}},
        {LoginRole::schoolAdmin,
         {UserRole::schoolAdmin, UserRole::campusAdmin, UserRole::principal, UserRole::vicePrincipal}},
        {LoginRole::teacher, {UserRole::teacher, UserRole::classTeacher}},
        {LoginRole::staff,
         {UserRole::receptionist, UserRole::accountant, UserRole::librarian, UserRole::transportManager,
          UserRole::inventoryManager, UserRole::hrManager}},
        {LoginRole::parent, {UserRole::parent}},
        {LoginRole::student, {UserRole::student}},
    };
    int accepting = 0;
    for (const auto &[loginRole, roles] : accepted) {
        for (const UserRole role : UserRoleX::values()) {
            const bool expected = std::find(roles.begin(), roles.end(), role) != roles.end();
            EXPECT_EQ(LoginRoleX::matches(loginRole, role), expected)
                << LoginRoleX::label(loginRole).toStdString() << " / "
                << UserRoleX::storedText(role).toStdString();
            // Counts matches expected by the table: 1 + 4 + 2 + 6 + 1 + 1 = 15. Listing a role
            // under a second choice would raise the total to 16.
            accepting += expected ? 1 : 0;
        }
    }
    EXPECT_EQ(accepting, 15); // every account role is accepted by exactly one choice
    EXPECT_EQ(LoginRoleX::label(LoginRole::staff), QStringLiteral("Staff"));
}

TEST(LandingRoutesTest, HomeForEveryRole)
{
    const std::map<UserRole, const char *> homes = {
        {UserRole::superAdmin, "/dashboard/super-admin"},
        {UserRole::schoolAdmin, "/dashboard/school-admin"},
        {UserRole::campusAdmin, "/dashboard/school-admin"},
        {UserRole::principal, "/dashboard/school-admin"},
        {UserRole::vicePrincipal, "/dashboard/school-admin"},
        {UserRole::teacher, "/dashboard/teacher"},
        {UserRole::classTeacher, "/dashboard/teacher"},
        {UserRole::accountant, "/dashboard/staff"},
        {UserRole::librarian, "/dashboard/staff"},
        {UserRole::receptionist, "/dashboard/staff"},
        {UserRole::transportManager, "/dashboard/staff"},
        {UserRole::inventoryManager, "/dashboard/staff"},
        {UserRole::hrManager, "/dashboard/staff"},
        {UserRole::parent, "/dashboard/parent"},
        {UserRole::student, "/dashboard/student"},
    };
    for (const auto &[role, home] : homes) {
        EXPECT_EQ(homeForRole(userWithRole(role)), QLatin1String(home))
            << UserRoleX::storedText(role).toStdString();
    }
}

TEST(UsersDocumentTest, MappingTable)
{
    struct Row
    {
        const char *document;
        UserRole role;
        bool approved;
        const char *status;
        std::optional<QString> reason;
    };
    // A teacher with neither approval field counts as approved. An empty status is filled in from
    // the flag: true gives "approved". "staff" in any case maps to receptionist, and an unknown or
    // missing role becomes student. A non-boolean flag such as "yes" reads as false, and a
    // rejected status leaves a true flag as it is. rejectionReason wins over changeRequestNote, so
    // "r" is kept over "n".
    const Row rows[] = {
        {R"({"role":"teacher"})", UserRole::teacher, true, "approved", std::nullopt},
        {R"({"role":"staff","approved":false})", UserRole::receptionist, false, "pending_school_approval",
         std::nullopt},
        {R"({"role":"STAFF","approvalStatus":"","approved":true})", UserRole::receptionist, true, "approved",
         std::nullopt},
        {R"({"role":"wizard","approvalStatus":null})", UserRole::student, false, "pending_school_approval",
         std::nullopt},
        {R"({"approvalStatus":"rejected","approved":true,"changeRequestNote":"fix it"})", UserRole::student,
         true, "rejected", QStringLiteral("fix it")},
        {R"({"role":"School_Admin","approvalStatus":"pending_tenant","rejectionReason":"r","changeRequestNote":"n"})",
         UserRole::schoolAdmin, false, "pending_tenant", QStringLiteral("r")},
        {R"({"role":"principal","approved":"yes"})", UserRole::principal, false, "pending_school_approval",
         std::nullopt},
    };
    for (const Row &row : rows) {
        const auto user = AppUser::fromUsersDocument(QStringLiteral("uid1"), Json::parse(row.document),
                                                     QStringLiteral("id@x.in"), QStringLiteral("photo://p"));
        // Ends the test on an empty result, since the checks below dereference the optional.
        ASSERT_TRUE(user.has_value()) << row.document;
        EXPECT_EQ(user->role, row.role) << row.document;
        EXPECT_EQ(user->approved, row.approved) << row.document;
        EXPECT_EQ(user->approvalStatus, QLatin1String(row.status)) << row.document;
        EXPECT_EQ(user->rejectionReason, row.reason) << row.document;
        EXPECT_EQ(user->uid, QStringLiteral("uid1"));
    }

    // The document's own email and image win over the values passed in; those serve only as
    // fallbacks, as the empty document further down shows.
    const auto full = AppUser::fromUsersDocument(
        QStringLiteral("u2"),
        Json::parse(R"({"role":"teacher","email":"t@s.in","firstName":"Ravi","lastName":"K",
                        "schoolId":"S1","tenantId":"T1","profileImageUrl":"p.png"})"),
        QStringLiteral("fallback@x.in"), QStringLiteral("fallback.png"));
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->email, QStringLiteral("t@s.in"));
    EXPECT_EQ(full->fullName(), QStringLiteral("Ravi K"));
    EXPECT_EQ(full->schoolId, QStringLiteral("S1"));
    EXPECT_EQ(full->tenantId, QStringLiteral("T1"));
    EXPECT_EQ(full->profileImageUrl, QStringLiteral("p.png"));

    const auto fallback = AppUser::fromUsersDocument(QStringLiteral("u3"), Json::parse("{}"),
                                                     QStringLiteral("fb@x.in"), QStringLiteral("fb.png"));
    ASSERT_TRUE(fallback.has_value());
    EXPECT_EQ(fallback->email, QStringLiteral("fb@x.in"));
    EXPECT_EQ(fallback->profileImageUrl, QStringLiteral("fb.png"));
    // A missing school stays an empty optional, while a missing first name becomes an empty
    // string, so callers must test the two differently.
    EXPECT_FALSE(fallback->schoolId.has_value());
    EXPECT_TRUE(fallback->firstName.isEmpty());

    // A wrong JSON type in any of these fields makes the whole document unusable, with no fallback
    // value. This is stricter than the approved flag, where a string is read as false.
    for (const char *bad : {R"({"role":5})", R"({"email":true})", R"({"firstName":1})", R"({"schoolId":[1]})",
                            R"({"tenantId":{}})", R"({"profileImageUrl":2.5})", R"({"lastName":false})"}) {
        EXPECT_FALSE(AppUser::fromUsersDocument(QStringLiteral("u"), Json::parse(bad), QString()).has_value())
            << bad;
    }
}
