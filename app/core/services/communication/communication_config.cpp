#include "core/services/communication/communication_config.h"

#include "veltra/platform/cloud_values.h"
#include "veltra/platform/preferences.h"
#include "veltra/platform/smtp_client.h"

#include <QRegularExpression>

#include <nlohmann/json.hpp>

namespace veltra::communication {

namespace {

const Json &configSection(const Json &json, const char *key)
{
    static const Json empty = Json::object();
    if (!json.is_object()) {
        return empty;
    }
    const auto it = json.find(key);
    return it != json.end() && it->is_object() ? *it : empty;
}

bool configBool(const Json &json, const char *key, bool fallback)
{
    const auto it = json.find(key);
    return it != json.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

QString configTextValue(const Json &value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString::fromStdString(value.dump());
}

QString configText(const Json &json, const char *key, const QString &fallback)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) {
        return fallback;
    }
    return configTextValue(*it);
}

int configInt(const Json &json, const char *key, int fallback)
{
    const auto it = json.find(key);
    if (it == json.end() || !it->is_number()) {
        return fallback;
    }
    return it->is_number_float() ? int(it->get<double>()) : int(it->get<qint64>());
}

Json configJsonText(const QString &text)
{
    return Json(text.toStdString());
}

} // namespace

Json FcmGatewayConfig::toJson() const
{
    Json json = Json::object();
    json["enabled"] = enabled;
    json["topicPrefix"] = configJsonText(topicPrefix);
    json["saveTokens"] = saveTokens;
    return json;
}

FcmGatewayConfig FcmGatewayConfig::fromJson(const Json &json)
{
    FcmGatewayConfig config;
    config.enabled = configBool(json, "enabled", config.enabled);
    config.topicPrefix = configText(json, "topicPrefix", config.topicPrefix);
    config.saveTokens = configBool(json, "saveTokens", config.saveTokens);
    return config;
}

Json WhatsAppGatewayConfig::toJson() const
{
    Json json = Json::object();
    json["enabled"] = enabled;
    json["provider"] = configJsonText(provider);
    json["apiBaseUrl"] = configJsonText(apiBaseUrl);
    json["phoneNumberId"] = configJsonText(phoneNumberId);
    json["businessAccountId"] = configJsonText(businessAccountId);
    json["accessTokenRef"] = kAccessTokenRef;
    json["accessTokenPlaceholder"] = configJsonText(accessTokenPlaceholder);
    json["defaultCountryCode"] = configJsonText(defaultCountryCode);
    return json;
}

WhatsAppGatewayConfig WhatsAppGatewayConfig::fromJson(const Json &json)
{
    WhatsAppGatewayConfig config;
    config.enabled = configBool(json, "enabled", config.enabled);
    config.provider = configText(json, "provider", config.provider);
    config.apiBaseUrl = configText(json, "apiBaseUrl", config.apiBaseUrl);
    config.phoneNumberId = configText(json, "phoneNumberId", config.phoneNumberId);
    config.businessAccountId = configText(json, "businessAccountId", config.businessAccountId);
    config.accessTokenPlaceholder = configText(json, "accessTokenPlaceholder", config.accessTokenPlaceholder);
    config.defaultCountryCode = configText(json, "defaultCountryCode", config.defaultCountryCode);
    return config;
}

Json EmailGatewayConfig::toJson() const
{
    Json json = Json::object();
    json["enabled"] = enabled;
    json["provider"] = configJsonText(provider);
    json["fromEmail"] = configJsonText(fromEmail);
    json["fromName"] = configJsonText(fromName);
    json["smtpHost"] = configJsonText(smtpHost);
    json["smtpPort"] = smtpPort;
    json["smtpUser"] = configJsonText(smtpUser);
    json["apiKeyRef"] = kApiKeyRef;
    json["apiKeyPlaceholder"] = configJsonText(apiKeyPlaceholder);
    json["useTls"] = useTls;
    json["implicitTls"] = implicitTls;
    json["serverBaseUrl"] = configJsonText(serverBaseUrl);
    return json;
}

EmailGatewayConfig EmailGatewayConfig::fromJson(const Json &json)
{
    EmailGatewayConfig config;
    config.enabled = configBool(json, "enabled", config.enabled);
    config.provider = configText(json, "provider", config.provider);
    config.fromEmail = configText(json, "fromEmail", config.fromEmail);
    config.fromName = configText(json, "fromName", config.fromName);
    config.smtpHost = configText(json, "smtpHost", config.smtpHost);
    config.smtpPort = configInt(json, "smtpPort", config.smtpPort);
    config.smtpUser = configText(json, "smtpUser", config.smtpUser);
    config.apiKeyPlaceholder = configText(json, "apiKeyPlaceholder", config.apiKeyPlaceholder);
    config.useTls = configBool(json, "useTls", config.useTls);
    config.implicitTls = configBool(json, "implicitTls", config.smtpPort == 465);
    if (json.is_object() && json.contains("serverBaseUrl")) {
        config.serverBaseUrl = configText(json, "serverBaseUrl", QString());
    } else {
        config.serverBaseUrl = configText(json, "commsBaseUrl", QString());
    }
    return config;
}

Json SmsGatewayConfig::toJson() const
{
    Json json = Json::object();
    json["enabled"] = enabled;
    json["provider"] = configJsonText(provider);
    json["apiBaseUrl"] = configJsonText(apiBaseUrl);
    json["senderId"] = configJsonText(senderId);
    json["apiKeyRef"] = kApiKeyRef;
    json["apiSecretRef"] = kApiSecretRef;
    json["apiKeyPlaceholder"] = configJsonText(apiKeyPlaceholder);
    json["apiSecretPlaceholder"] = configJsonText(apiSecretPlaceholder);
    json["defaultCountryCode"] = configJsonText(defaultCountryCode);
    return json;
}

SmsGatewayConfig SmsGatewayConfig::fromJson(const Json &json)
{
    SmsGatewayConfig config;
    config.enabled = configBool(json, "enabled", config.enabled);
    config.provider = configText(json, "provider", config.provider);
    config.apiBaseUrl = configText(json, "apiBaseUrl", config.apiBaseUrl);
    config.senderId = configText(json, "senderId", config.senderId);
    config.apiKeyPlaceholder = configText(json, "apiKeyPlaceholder", config.apiKeyPlaceholder);
    config.apiSecretPlaceholder = configText(json, "apiSecretPlaceholder", config.apiSecretPlaceholder);
    config.defaultCountryCode = configText(json, "defaultCountryCode", config.defaultCountryCode);
    return config;
}

Json CommunicationRateLimits::toJson() const
{
    Json json = Json::object();
    json["maxPerMinute"] = maxPerMinute;
    json["maxPerHour"] = maxPerHour;
    json["maxRetries"] = maxRetries;
    json["retryBackoffSeconds"] = retryBackoffSeconds;
    return json;
}

CommunicationRateLimits CommunicationRateLimits::fromJson(const Json &json)
{
    CommunicationRateLimits limits;
    limits.maxPerMinute = configInt(json, "maxPerMinute", limits.maxPerMinute);
    limits.maxPerHour = configInt(json, "maxPerHour", limits.maxPerHour);
    limits.maxRetries = configInt(json, "maxRetries", limits.maxRetries);
    limits.retryBackoffSeconds = configInt(json, "retryBackoffSeconds", limits.retryBackoffSeconds);
    return limits;
}

Json CommunicationConfig::toJson() const
{
    Json json = Json::object();
    if (schoolId) {
        json["schoolId"] = configJsonText(*schoolId);
    }
    json["fcm"] = fcm.toJson();
    json["whatsapp"] = whatsapp.toJson();
    json["email"] = email.toJson();
    json["sms"] = sms.toJson();
    json["rateLimits"] = rateLimits.toJson();
    if (updatedAt) {
        json["updatedAt"] = configJsonText(updatedAt->toIsoUtc());
    }
    if (updatedBy) {
        json["updatedBy"] = configJsonText(*updatedBy);
    }
    return json;
}

CommunicationConfig CommunicationConfig::fromJson(const Json &json)
{
    CommunicationConfig config;
    if (json.is_object()) {
        if (const auto it = json.find("schoolId"); it != json.end() && !it->is_null()) {
            config.schoolId = configTextValue(*it);
        }
        if (const auto it = json.find("updatedAt"); it != json.end() && it->is_string()) {
            config.updatedAt = Timestamp::parseIso(configTextValue(*it));
        }
        if (const auto it = json.find("updatedBy"); it != json.end() && !it->is_null()) {
            config.updatedBy = configTextValue(*it);
        }
    }
    config.fcm = FcmGatewayConfig::fromJson(configSection(json, "fcm"));
    config.whatsapp = WhatsAppGatewayConfig::fromJson(configSection(json, "whatsapp"));
    config.email = EmailGatewayConfig::fromJson(configSection(json, "email"));
    config.sms = SmsGatewayConfig::fromJson(configSection(json, "sms"));
    config.rateLimits = CommunicationRateLimits::fromJson(configSection(json, "rateLimits"));
    return config;
}

Json clearCredentialRemovals()
{
    Json removals = Json::object();
    const Json gone = platform::cloud::deleteField();
    removals["whatsapp"] = Json {{"accessToken", gone}};
    removals["email"] = Json {{"apiKey", gone}, {"smtpPassword", gone}, {"password", gone}};
    removals["sms"] = Json {{"apiKey", gone}, {"apiSecret", gone}};
    return removals;
}

bool isSecretReference(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^secrets/[a-z0-9_]{1,64}$"));
    return pattern.match(text).hasMatch();
}

std::optional<QString> resolveSecretReference(const QString &reference, const platform::Preferences *preferences)
{
    if (!isSecretReference(reference)) {
        return std::nullopt;
    }
    const QString name = reference.mid(int(qstrlen("secrets/")));
    const QString fromEnvironment
        = qEnvironmentVariable(QStringLiteral("VELTRA_SECRET_%1").arg(name.toUpper()).toLatin1().constData());
    if (!fromEnvironment.isEmpty()) {
        return fromEnvironment;
    }
    if (preferences) {
        if (const auto stored = preferences->getString(QStringLiteral("secrets.") + name); stored && !stored->isEmpty()) {
            return stored;
        }
    }
    return std::nullopt;
}

bool isLoopbackHost(const QString &host)
{
    return platform::isLoopbackHost(host);
}

QString schoolSecretKey(const QString &schoolId, const QString &name)
{
    return QStringLiteral("secrets.school.") + schoolId + QLatin1Char('.') + name;
}

std::optional<QString> platformSecretHost(const QString &name, const platform::Preferences *preferences)
{
    const QString fromEnvironment
        = qEnvironmentVariable(QStringLiteral("VELTRA_SECRET_%1_HOST").arg(name.toUpper()).toLatin1().constData()).trimmed();
    if (!fromEnvironment.isEmpty()) {
        return fromEnvironment;
    }
    if (preferences) {
        if (const auto stored = preferences->getString(QStringLiteral("secrets.") + name + QStringLiteral(".host"));
            stored && !stored->trimmed().isEmpty()) {
            return stored->trimmed();
        }
    }
    return std::nullopt;
}

std::optional<QString> resolveChannelSecret(const ChannelSecretUse &use, const platform::Preferences *preferences)
{
    const QString reference = QStringLiteral("secrets/") + use.name;
    const QString host = use.host.trimmed();
    if (!isSecretReference(reference) || host.isEmpty()) {
        return std::nullopt;
    }
    const QString school = use.schoolId.value_or(QString()).trimmed();
    if (!school.isEmpty() && use.ownSchool && use.ownSchool->trimmed() == school && preferences) {
        if (const auto own = preferences->getString(schoolSecretKey(school, use.name)); own && !own->isEmpty()) {
            return own;
        }
    }
    const auto bound = platformSecretHost(use.name, preferences);
    if (!bound || bound->compare(host, Qt::CaseInsensitive) != 0) {
        return std::nullopt;
    }
    return resolveSecretReference(reference, preferences);
}

} // namespace veltra::communication
