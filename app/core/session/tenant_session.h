#pragma once

#include <QString>

#include <optional>

namespace veltra::auth {

// The tenant session of the signed-in user: school, tenant, school code, branch and display name, whether
// a password change is forced, and whether a super administrator previews a school.
struct TenantSession
{
    std::optional<QString> schoolId;
    std::optional<QString> tenantId;
    std::optional<QString> schoolCode;
    std::optional<QString> branchId;
    std::optional<QString> displayName;
    bool mustChangePassword = false;
    bool isPreview = false;

    bool hasSchool() const { return schoolId && !schoolId->isEmpty(); }

    // Keeps school, tenant, code, display name and the preview flag. The branch becomes absent with
    // `clearBranch`, else the given one or the current one.
    TenantSession copyWith(std::optional<QString> branch = std::nullopt, bool clearBranch = false,
                           std::optional<bool> mustChange = std::nullopt) const
    {
        TenantSession next = *this;
        next.branchId = clearBranch ? std::nullopt : (branch ? branch : branchId);
        next.mustChangePassword = mustChange.value_or(mustChangePassword);
        return next;
    }

    bool operator==(const TenantSession &) const = default;
};

} // namespace veltra::auth
