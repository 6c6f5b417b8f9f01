#pragma once

#include "veltra/foundation/json.h"
#include "veltra/foundation/timestamp.h"

#include <QString>

#include <optional>

namespace veltra::platform {
class Preferences;
}

namespace veltra::communication {

// Push settings.
struct FcmGatewayConfig
{
    bool enabled = true;
    QString topicPrefix = QStringLiteral("school");
    bool saveTokens = true;

    Json toJson() const;
    static FcmGatewayConfig fromJson(const Json &json);
    bool operator==(const FcmGatewayConfig &) const = default;
};

// The key fields of the gateway sections are reference names ("secrets/...") and shown placeholders; the
// real keys never live in a configuration document.
struct WhatsAppGatewayConfig
{
    static constexpr const char *kAccessTokenRef = "secrets/whatsapp_access_token";

    bool enabled = true;
    QString provider = QStringLiteral("meta_cloud_api");
    QString apiBaseUrl = QStringLiteral("https://graph.facebook.com/v19.0");
    QString phoneNumberId;
    QString businessAccountId;
    QString accessTokenPlaceholder = QStringLiteral("YOUR_WHATSAPP_ACCESS_TOKEN");
    QString defaultCountryCode = QStringLiteral("91");

    Json toJson() const;
    static WhatsAppGatewayConfig fromJson(const Json &json);
    bool operator==(const WhatsAppGatewayConfig &) const = default;
};

struct EmailGatewayConfig
{
    static constexpr const char *kApiKeyRef = "secrets/email_api_key";

    bool enabled = true;
    QString provider = QStringLiteral("smtp");
    QString fromEmail = QStringLiteral("no-reply@example.com");
    QString fromName = QStringLiteral("School ERP");
    QString smtpHost;
    int smtpPort = 587;
    QString smtpUser;
    QString apiKeyPlaceholder = QStringLiteral("INPC_KWPHP_BTM_SZE");
    bool useTls = true;
    // TLS from the first byte ("smtps://", port 465) instead of STARTTLS; stored as "implicitTls", and taken
    // as chosen for port 465 when not stored.
    bool implicitTls = false;
    QString serverBaseUrl;

    Json toJson() const;
    static EmailGatewayConfig fromJson(const Json &json);
    bool operator==(const EmailGatewayConfig &) const = default;
};

struct SmsGatewayConfig
{
    static constexpr const char *kApiKeyRef = "secrets/sms_api_key";
    static constexpr const char *kApiSecretRef = "secrets/sms_api_secret";

    bool enabled = true;
    QString provider = QStringLiteral("generic");
    QString apiBaseUrl;
    QString senderId = QStringLiteral("VELTRA");
    QString apiKeyPlaceholder = QStringLiteral("YOUR_SMS_API_KEY");
    QString apiSecretPlaceholder = QStringLiteral("YOUR_SMS_API_SECRET");
    QString defaultCountryCode = QStringLiteral("91");

    Json toJson() const;
    static SmsGatewayConfig fromJson(const Json &json);
    bool operator==(const SmsGatewayConfig &) const = default;
};

// Retry limits of the outbound queue; the per-minute and per-hour figures are kept and shown only.
struct CommunicationRateLimits
{
    int maxPerMinute = 60;
    int maxPerHour = 1000;
    int maxRetries = 3;
    int retryBackoffSeconds = 30;

    Json toJson() const;
    static CommunicationRateLimits fromJson(const Json &json);
    bool operator==(const CommunicationRateLimits &) const = default;
};

// One school's communication configuration (or the platform-wide "global" one).
struct CommunicationConfig
{
    std::optional<QString> schoolId;
    FcmGatewayConfig fcm;
    WhatsAppGatewayConfig whatsapp;
    EmailGatewayConfig email;
    SmsGatewayConfig sms;
    CommunicationRateLimits rateLimits;
    std::optional<Timestamp> updatedAt;
    std::optional<QString> updatedBy;

    // The built-in default: every section at its defaults, no school, no update stamp.
    static CommunicationConfig defaults() { return CommunicationConfig {}; }

    Json toJson() const;
    static CommunicationConfig fromJson(const Json &json);
    bool operator==(const CommunicationConfig &) const = default;
};

// Field names under which a clear credential could have been typed into a configuration document. They
// are never read, and a save removes them.
Json clearCredentialRemovals();

// Reference names of credentials: "secrets/" followed by 1 to 64 of a-z, 0-9 and "_".
bool isSecretReference(const QString &text);

// The value behind a reference, from the local settings of this machine: the environment variable
// VELTRA_SECRET_<NAME> (the name upper-cased), else the preference "secrets.<name>". None for anything
// that is not a reference, and when neither holds a value. The value is never logged.
std::optional<QString> resolveSecretReference(const QString &reference, const platform::Preferences *preferences);

// Whether a host name is this machine's own loopback ("localhost", 127.0.0.0/8, ::1): the only place a
// credential may travel without TLS.
bool isLoopbackHost(const QString &host);

// One use of a channel credential: which one, for which school's configuration, and the host it would be
// sent to.
struct ChannelSecretUse
{
    // The reference's name, "email_api_key" for "secrets/email_api_key".
    QString name;
    // The school whose configuration chose the host; none for the platform's own configuration.
    std::optional<QString> schoolId;
    QString host;
    // The school this program is signed in to as one of its own accounts (never a previewed school); none
    // on the operator's program.
    std::optional<QString> ownSchool;
};

// The preference that keeps a school's own credential on that school's machines:
// "secrets.school.<school>.<name>".
QString schoolSecretKey(const QString &schoolId, const QString &name);

// The host a platform credential is bound to: the deployment setting VELTRA_SECRET_<NAME>_HOST, else the
// preference "secrets.<name>.host"; none when neither is set.
std::optional<QString> platformSecretHost(const QString &name, const platform::Preferences *preferences);

// The credential for one use, never for a host it was not meant for:
// - a school's configuration on one of that school's own machines takes the school's own credential
//   (`schoolSecretKey`), for whatever host the school chose;
// - otherwise the platform's credential (VELTRA_SECRET_<NAME> or "secrets.<name>") is used only when the
//   deployment binds it to exactly this host.
// None in every other case: an operator-held credential never goes to a host a school's document names.
std::optional<QString> resolveChannelSecret(const ChannelSecretUse &use, const platform::Preferences *preferences);

} // namespace veltra::communication
