#pragma once

#include <QString>

namespace veltra {

// Settings of one deployment that have no built-in value: each comes from the environment only and is
// empty when not set. Keys are never logged.
struct DeploymentSettings
{
    // The operator's e-mail inbox (VELTRA_OPERATOR_INBOX), trimmed and lower-cased: receives the school
    // sign-up e-mail and names the operator's accounts.
    static QString operatorInbox();
    // The usage-statistics endpoint: host (VELTRA_STATS_HOST, may carry a scheme, e.g.
    // "http://127.0.0.1:8080"; without one "https://" is meant), project (VELTRA_STATS_PROJECT) and web API
    // key (VELTRA_STATS_API_KEY).
    static QString statsHost();
    static QString statsProject();
    static QString statsApiKey();
    // Base address of the postal PIN-code service (VELTRA_PINCODE_BASE_URL), without a trailing "/".
    static QString pincodeBaseUrl();
};

} // namespace veltra
