#pragma once

#include <QString>

#include <optional>

namespace veltra::saas {

// The lifecycle states of a school tenant, in declaration order.
enum class TenantStatus {
    draft,
    pendingVerification,
    pendingDocuments,
    pendingApproval,
    active,
    suspended,
    rejected,
    deleted,
};

struct TenantStatusX
{
    // Tolerant parser: absent or empty gives draft; spaces and underscores are ignored, case too; the
    // short forms "pending", "pendingdocs" and "pendingapprove" are understood; anything else is draft.
    static TenantStatus from(const std::optional<QString> &raw);
    static QString name(TenantStatus status);
    // Still waiting for the operator: draft and the three pending states.
    static bool isPendingApproval(TenantStatus status);
};

enum class DomainStatus { pending, verifying, verified, failed, active, disabled };

struct DomainStatusX
{
    // Exact, case-sensitive name; anything else is pending.
    static DomainStatus from(const std::optional<QString> &raw);
    static QString name(DomainStatus status);
    // The name with its first letter in upper case ("Verified").
    static QString label(DomainStatus status);
};

enum class UsageMetricType {
    storageBytes,
    bandwidthBytes,
    firebaseReads,
    firebaseWrites,
    aiRequests,
    aiTokens,
    smsCount,
    emailCount,
    whatsappCount,
    pushCount,
    activeUsers,
    students,
    teachers,
    devices,
};

struct UsageMetricTypeX
{
    // Exact, case-sensitive name; anything else is storageBytes.
    static UsageMetricType from(const std::optional<QString> &raw);
    static QString name(UsageMetricType metric);
};

} // namespace veltra::saas
