/*
 * Converts a tenant's domain between its stored document and the SaasDomain struct, and builds
 * host names under the platform's base domain. Two values come from the current TenancyConfig at
 * the time of the call: the CNAME target of a document that has none, and the base domain. Writing
 * leaves out the id and createdAt, so the creating code has to supply both.
 */
#include "features/saas/domain/saas_domain.h"

#include "features/saas/domain/saas_fields.h"
#include "features/saas/domain/tenancy_config.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

namespace veltra::saas {

SaasDomain SaasDomain::fromFirestore(const platform::DocumentSnapshot &snapshot)
{
    using namespace detail;
    const Json &data = documentData(snapshot);
    SaasDomain domain;
    domain.id = snapshot.id;
    domain.tenantId = text(data, "tenantId");
    domain.schoolId = text(data, "schoolId");
    domain.hostname = text(data, "hostname");
    // The text may be absent; what that means is decided by DomainStatusX::from, not by the
    // member's pending default.
    domain.status = DomainStatusX::from(optionalText(data, "status"));
    domain.isSubdomain = flag(data, "isSubdomain", true);
    domain.subdomainSlug = optionalText(data, "subdomainSlug");
    // Saving the struct afterwards stores this fallback, and later changes of the configuration no
    // longer reach that document.
    domain.cnameTarget = text(data, "cnameTarget", TenancyConfig::current().cnameTarget);
    domain.verificationToken = optionalText(data, "verificationToken");
    domain.verificationRecord = optionalText(data, "verificationRecord");
    domain.verifiedAt = dateTime(data, "verifiedAt");
    domain.sslStatus = text(data, "sslStatus", QStringLiteral("pending"));
    domain.sslProvider = text(data, "sslProvider", QStringLiteral("managed_placeholder"));
    domain.sslExpiresAt = dateTime(data, "sslExpiresAt");
    domain.notes = optionalText(data, "notes");
    domain.createdAt = dateTime(data, "createdAt");
    return domain;
}

Json SaasDomain::toFirestore() const
{
    using namespace detail;
    Json data = Json::object();
    data["tenantId"] = tenantId.toStdString();
    data["schoolId"] = schoolId.toStdString();
    data["hostname"] = hostname.toStdString();
    data["status"] = DomainStatusX::name(status).toStdString();
    data["isSubdomain"] = isSubdomain;
    putOptional(data, "subdomainSlug", subdomainSlug);
    data["cnameTarget"] = cnameTarget.toStdString();
    putOptional(data, "verificationToken", verificationToken);
    putOptional(data, "verificationRecord", verificationRecord);
    putOptional(data, "verifiedAt", verifiedAt);
    data["sslStatus"] = sslStatus.toStdString();
    data["sslProvider"] = sslProvider.toStdString();
    putOptional(data, "sslExpiresAt", sslExpiresAt);
    putOptional(data, "notes", notes);
    data["updatedAt"] = platform::cloud::serverTimestamp();
    return data;
}

QString SaasDomain::platformSubdomain(const QString &slug)
{
    // Lower-casing has to come first, since the test below accepts no capitals and would turn them
    // into dashes.
    QString label = slug.toLower();
    for (QChar &c : label) {
        // Judges each UTF-16 unit alone and does not merge runs: "St. Mary's" becomes
        // "st--mary-s", and "a b" and "a.b" both become "a-b", so different slugs can share a
        // label.
        const bool keep = (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-');
        if (!keep) {
            c = QLatin1Char('-');
        }
    }
    return label + QLatin1Char('.') + TenancyConfig::current().platformBaseDomain;
}

} // namespace veltra::saas
