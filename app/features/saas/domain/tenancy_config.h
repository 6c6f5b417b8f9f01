#pragma once

#include <QString>

namespace veltra::saas {

// Deployment settings of tenancy administration. They have no built-in values: each deployment sets them
// (from the environment at start, or through setCurrent).
struct TenancyConfig
{
    // The operator's domain under which every tenant gets a subdomain.
    QString platformBaseDomain;
    // The host that a tenant's own domain must point to.
    QString cnameTarget;
    // The mail domain of the generated school accounts.
    QString schoolMailDomain;

    // Read from VELTRA_PLATFORM_BASE_DOMAIN, VELTRA_CNAME_TARGET and VELTRA_SCHOOL_MAIL_DOMAIN.
    static TenancyConfig fromEnvironment();
    static const TenancyConfig &current();
    static void setCurrent(TenancyConfig config);
};

} // namespace veltra::saas
