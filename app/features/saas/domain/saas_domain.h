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

// A domain of a tenant ("saas_domains"): a platform subdomain or the school's own host name.
struct SaasDomain
{
    QString id;
    QString tenantId;
    QString schoolId;
    QString hostname;
    DomainStatus status = DomainStatus::pending;
    bool isSubdomain = true;
    std::optional<QString> subdomainSlug;
    // Defaults to the configured CNAME target.
    QString cnameTarget;
    std::optional<QString> verificationToken;
    std::optional<QString> verificationRecord;
    std::optional<QDateTime> verifiedAt;
    QString sslStatus = QStringLiteral("pending");
    QString sslProvider = QStringLiteral("managed_placeholder");
    std::optional<QDateTime> sslExpiresAt;
    std::optional<QString> notes;
    std::optional<QDateTime> createdAt;

    static SaasDomain fromFirestore(const platform::DocumentSnapshot &snapshot);

    bool operator==(const SaasDomain &) const = default;
    Json toFirestore() const;

    // The slug lower-cased, every character outside a-z, 0-9 and "-" replaced by "-", then "." and the
    // configured platform base domain.
    static QString platformSubdomain(const QString &slug);
};

} // namespace veltra::saas
