/*
 * Holds a school tenant in memory as a plain value that fromFirestore fills and callers can copy
 * and compare. Optional members keep "not stored" apart from an empty text, while the others carry
 * a usable default.
 */
#pragma once

#include "veltra/foundation/json.h"
#include "features/saas/domain/tenant_status.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace veltra::platform {
struct DocumentSnapshot;
}

namespace veltra::saas {

// A school tenant ("saas_tenants"). Read-only here: provisioning and the lifecycle service write it.
struct SaasTenant
{
    QString id;
    QString schoolId;
    QString schoolCode;
    QString displayName;
    // Applies to a tenant built in code; fromFirestore overwrites it.
    TenantStatus status = TenantStatus::draft;
    std::optional<QString> slug;
    std::optional<QString> primaryEmail;
    std::optional<QString> primaryPhone;
    std::optional<QString> currentAcademicSession;
    QString timezone = QStringLiteral("Asia/Kolkata");
    std::optional<QString> locale;
    std::optional<QString> currency;
    std::optional<QString> notes;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;
    std::optional<QDateTime> suspendedAt;
    std::optional<QDateTime> deletedAt;
    std::optional<QString> createdBy;
    double storageUsedMb = 0;
    // An empty object rather than null, matching what fromFirestore gives when the snapshot is
    // missing.
    Json usageSnapshot = Json::object();

    static SaasTenant fromFirestore(const platform::DocumentSnapshot &snapshot);

    bool operator==(const SaasTenant &) const = default;
};

} // namespace veltra::saas
