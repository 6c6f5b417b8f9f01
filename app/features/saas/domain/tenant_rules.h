#pragma once

#include "core/session/tenant_resolver.h"

#include <QDeadlineTimer>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace veltra::saas {

// What the operator asks for when a school is provisioned.
struct TenantProvisionRequest
{
    QString schoolCode;
    QString schoolName;
    QString board;
    QString city;
    QString principalName;
    std::optional<QString> createdBy;
    QString state;
    QString country = QStringLiteral("India");
    QString address;
    QString pincode;
    QString phone;
    QString email;
    std::optional<QString> academicSession;
    bool createPrincipal = true;
    QString primaryColor = QStringLiteral("#C9A227");
    QString accentColor = QStringLiteral("#1A1A2E");
    // A demo run's batch: the school, tenant, branch, bootstrap and accounts carry the demo mark ("isDemo",
    // "demoBatchId") from the provisioning commit on, so a commit that lands late is still found as a demo.
    std::optional<QString> demoBatchId;
    // The time budget of the caller's whole job (a demo run): every time limit of provisioning (the code
    // check, the accounts, the commit) ends within it, so provisioning never outlives the job that waits
    // for it. None: provisioning's own limits.
    std::optional<QDeadlineTimer> deadline;

    // Trimmed, upper-cased, only A-Z and 0-9 kept.
    QString normalizedCode() const;
    // Lower-cased; runs of other characters become one "-"; no leading or trailing "-".
    QString slug() const;
};

// What provisioning created.
struct TenantProvisionResult
{
    QString tenantId;
    QString schoolId;
    QString schoolCode;
    QString schoolName;
    QString branchId;
    QString academicYearId;
    QString adminEmail;
    QString adminTempPassword;
    QString adminUid;
    std::optional<QString> principalEmail;
    std::optional<QString> principalTempPassword;
    std::optional<QString> principalUid;
    bool authUsersCreated = false;
    QStringList warnings;
};

// Names and temporary passwords of the generated school accounts.
class TenantCredentialFactory
{
public:
    enum class PasswordTag { admin, principal, reset };

    constexpr TenantCredentialFactory() = default;

    // "admin@" + the code lower-cased with only a-z and 0-9 kept + "." + the school mail domain.
    QString adminEmail(const QString &code) const;
    QString principalEmail(const QString &code) const;
    // A fresh temporary password: the role tag, a separator, a random part and a suffix of a symbol, an
    // upper-case letter and a digit.
    QString temporaryPassword(PasswordTag tag) const;
};

// One entry of the role catalogue written for every new school.
struct TenantRoleTemplate
{
    QString roleId;
    QString label;
    // Permission names; the single entry "*" stands for every permission.
    QStringList permissions;
    QString description;

    // The 13 templates, in catalogue order.
    static const std::vector<TenantRoleTemplate> &catalogue();
};

} // namespace veltra::saas
