/*
 * Reads the base URL and API key from the environment on each call, so nothing is cached. Only the
 * URL has a build-time fallback; the key must come from the environment.
 */
#include "veltra/foundation/backend_config.h"

#ifndef VELTRA_BUILD_COMMS_BASE_URL
#define VELTRA_BUILD_COMMS_BASE_URL ""
#endif

namespace veltra {

QString BackendConfig::normalizeBaseUrl(const QString &raw)
{
    QString url = raw.trimmed();
    if (url.endsWith(QLatin1Char('/'))) {
        url.chop(1);
    }
    return url;
}

QString BackendConfig::commsBaseUrl()
{
    const QString fromEnvironment = qEnvironmentVariable("ERP_COMMS_BASE_URL").trimmed();
    // A variable holding only spaces counts as unset and falls through to the built-in URL.
    if (!fromEnvironment.isEmpty()) {
        return normalizeBaseUrl(fromEnvironment);
    }
    return normalizeBaseUrl(QString::fromUtf8(VELTRA_BUILD_COMMS_BASE_URL));
}

QString BackendConfig::commsApiKey()
{
    return qEnvironmentVariable("ERP_COMMS_API_KEY").trimmed();
}

bool BackendConfig::isCommsConfigured()
{
    return !commsBaseUrl().isEmpty() && !commsApiKey().isEmpty();
}

} // namespace veltra
