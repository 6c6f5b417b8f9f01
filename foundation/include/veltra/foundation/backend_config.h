#pragma once

#include <QString>

namespace veltra {

// What relay callers answer instead of sending when the relay has no address or key.
inline constexpr char kCommsNotConfiguredMessage[]
    = "The notification relay is not configured: set ERP_COMMS_BASE_URL and ERP_COMMS_API_KEY.";

// Address and key of the notification relay server. Neither has a built-in value: the address comes from
// the environment variable ERP_COMMS_BASE_URL, else the build setting of the same name; the key only
// from the environment variable ERP_COMMS_API_KEY (it is never compiled in, logged or stored).
class BackendConfig
{
public:
    // Trimmed, without one trailing "/"; empty when not configured.
    static QString commsBaseUrl();
    // Trimmed; empty when not configured.
    static QString commsApiKey();
    // Both the address and the key are set.
    static bool isCommsConfigured();

    // The address rule applied to a raw setting: trim, then drop one trailing "/".
    static QString normalizeBaseUrl(const QString &raw);
};

} // namespace veltra
