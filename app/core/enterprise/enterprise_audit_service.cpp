/*
 * Loads the stored audit trail into memory and turns each JSON object in it into an AuditEvent.
 * ensureLoaded() takes the text from the preference store, and fromJson() decodes the entries
 * leniently: a missing or mistyped field becomes empty or gets a default instead of failing the
 * load. The preference store has to be set before the first ensureLoaded(), because a run without
 * one also counts as loaded until reset().
 */
#include "core/enterprise/enterprise_audit_service.h"

#include "core/enterprise/enterprise_environment.h"
#include "veltra/platform/preferences.h"

#include <nlohmann/json.hpp>

#include <array>

namespace veltra::enterprise {

namespace {

// Both name functions search this one table, so a new action needs a row here, or it is named
// "other". The array size has to match the rows: a larger one would add entries with a null name.
constexpr std::array<std::pair<AuditAction, const char *>, 12> kActions {{
    {AuditAction::login, "login"},
    {AuditAction::logout, "logout"},
    {AuditAction::create, "create"},
    {AuditAction::edit, "edit"},
    {AuditAction::remove, "delete"},
    {AuditAction::importData, "importData"},
    {AuditAction::exportData, "exportData"},
    {AuditAction::sync, "sync"},
    {AuditAction::configuration, "configuration"},
    {AuditAction::roleChange, "roleChange"},
    {AuditAction::permissionDenied, "permissionDenied"},
    {AuditAction::other, "other"},
}};

// A number, a null or any other non-string value counts as absent, so get() is not reached with a
// type it would throw on.
std::optional<QString> optionalText(const Json &json, const char *key)
{
    const auto it = json.find(key);
    return it != json.end() && it->is_string() ? std::optional(QString::fromStdString(it->get<std::string>()))
                                               : std::nullopt;
}

} // namespace

QString auditActionName(AuditAction action)
{
    for (const auto &[value, name] : kActions) {
        if (value == action) {
            return QString::fromLatin1(name);
        }
    }
    return QStringLiteral("other");
}

// The match is exact, including case: "delete" gives remove, while "Delete" or "remove" gives
// other.
AuditAction auditActionFromName(const QString &name)
{
    for (const auto &[value, text] : kActions) {
        if (name == QLatin1String(text)) {
            return value;
        }
    }
    return AuditAction::other;
}

AuditEvent AuditEvent::fromJson(const Json &json)
{
    AuditEvent event;
    event.id = optionalText(json, "id").value_or(QString());
    event.action = auditActionFromName(optionalText(json, "action").value_or(QString()));
    event.module = optionalText(json, "module");
    event.details = optionalText(json, "details");
    event.userId = optionalText(json, "userId");
    event.role = optionalText(json, "role");
    event.schoolId = optionalText(json, "schoolId");
    event.tenantId = optionalText(json, "tenantId");
    event.deviceId = optionalText(json, "deviceId");
    event.platform = optionalText(json, "platform");
    const auto stamp = optionalText(json, "timestamp");
    const auto parsed = stamp ? Timestamp::parseIso(*stamp) : std::nullopt;
    // An event without a readable time is dated at the moment of loading, so its time differs from
    // run to run.
    event.timestamp = parsed ? *parsed : Timestamp::now();
    // On a const Json, operator[] needs an existing key, hence contains() first. Decoded events
    // hold an object here, possibly an empty one, and not null.
    event.metadata
        = json.contains("metadata") && json["metadata"].is_object() ? json["metadata"] : Json::object();
    return event;
}

EnterpriseAuditService &EnterpriseAuditService::instance()
{
    static EnterpriseAuditService service;
    return service;
}

// Both are cleared together: ensureLoaded() appends, so clearing the flag alone would double the
// events.
void EnterpriseAuditService::reset()
{
    m_loaded = false;
    m_events.clear();
}

QCoro::Task<> EnterpriseAuditService::ensureLoaded()
{
    if (m_loaded) {
        co_return;
    }
    m_loaded = true;
    const auto preferences = EnterpriseEnvironment::preferences();
    const auto text
        = preferences ? preferences->getString(QString::fromLatin1(kPreferenceKey)) : std::nullopt;
    if (!text) {
        co_return;
    }
    // An undecodable trail is ignored.
    const Json json = Json::parse(text->toStdString(), nullptr, false);
    // With exceptions turned off, malformed text parses to a discarded value, which is not an
    // array either, so both cases end here.
    if (!json.is_array()) {
        co_return;
    }
    for (const Json &entry : json) {
        if (entry.is_object()) {
            m_events.push_back(AuditEvent::fromJson(entry));
        }
    }
}

} // namespace veltra::enterprise
