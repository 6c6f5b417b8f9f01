#pragma once

#include "veltra/foundation/failure.h"
#include "veltra/foundation/json.h"
#include "core/session/user_role.h"

#include <QString>

#include <optional>

namespace veltra::auth {

// The approval states of an account ("approvalStatus").
namespace approval_status {
inline constexpr auto kApproved = "approved";
inline constexpr auto kPendingSchoolApproval = "pending_school_approval";
inline constexpr auto kPendingTenant = "pending_tenant";
inline constexpr auto kChangesRequested = "changes_requested";
inline constexpr auto kRejected = "rejected";
} // namespace approval_status

// The signed-in user, read from the identity account and its "users" document.
struct AppUser
{
    QString uid;
    QString email;
    QString firstName;
    QString lastName;
    UserRole role = UserRole::student;
    std::optional<QString> schoolId;
    std::optional<QString> profileImageUrl;
    bool approved = false;
    // Empty counts as approved.
    QString approvalStatus;
    std::optional<QString> rejectionReason;
    std::optional<QString> tenantId;

    // The role's default permissions, a fresh set on every call.
    PermissionSet permissions() const;
    // The super administrator has every permission without looking at any set.
    bool hasPermission(AppPermission permission) const;
    bool hasAdminAccess() const;
    QString fullName() const;
    QString initials() const;
    bool isRejected() const;
    bool canAccessDashboard() const;

    // Every field, for logs and test output.
    QString toString() const;

    bool operator==(const AppUser &other) const = default;

    // Builds the user from the data of its "users" document. `fallbackEmail` stands in for a missing
    // "email", `fallbackPhoto` for a missing "profileImageUrl". A value of the wrong type under one of the
    // typed keys is a failure.
    static Result<AppUser> fromUsersDocument(const QString &uid, const Json &data,
                                             const QString &fallbackEmail,
                                             const std::optional<QString> &fallbackPhoto = std::nullopt);
};

// Who approves, for approvedUserPatch.
struct ApprovalActor
{
    std::optional<QString> actorUid;
    std::optional<QString> actorName;
};

struct AuthApproval
{
    // Empty or exactly "approved".
    static bool isApprovedStatus(const QString &status);
    static bool canAccessDashboard(const QString &status, bool approved, bool isSuperAdmin);
    // The fields that mark a "users" document approved; callers add their own time stamps.
    static Json approvedUserPatch(const ApprovalActor &actor = {});
};

// The role choice of the sign-in form.
enum class LoginRole { superAdmin, schoolAdmin, teacher, staff, parent, student };

struct LoginRoleX
{
    static QString label(LoginRole role);
    // Whether the form's choice accepts an account of that role.
    static bool matches(LoginRole loginRole, UserRole accountRole);
};

// Where the current authentication state came from.
enum class AuthSessionSource { restoring, online, offlineRestored, loggedOut };

QString authSessionSourceName(AuthSessionSource source);

} // namespace veltra::auth
