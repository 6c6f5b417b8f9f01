/*
 * Keeps one device record as JSON text in the preferences and creates it on first need. Reading
 * goes through a strict decode, and a text that does not pass is treated like a missing one, so a
 * new record replaces it. The field names and the time format written by the store step must match
 * what decoding expects, or the device gets a new id.
 */
#include "core/enterprise/device_registry.h"

#include "core/enterprise/enterprise_environment.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/foundation/json.h"
#include "veltra/foundation/json_text.h"
#include "veltra/platform/preferences.h"

#include <nlohmann/json.hpp>

namespace veltra::enterprise {

namespace {

std::optional<DeviceRecord> decode(const QString &text)
{
    const std::optional<Json> parsed = json::parseText(text.toStdString());
    if (!parsed || !parsed->is_object()) {
        return std::nullopt;
    }
    const Json &json = *parsed;
    // Answers nothing for both a missing key and a value that is not a string, so the check below
    // covers the two cases at once.
    const auto textOf = [&json](const char *key) -> std::optional<QString> {
        const auto it = json.find(key);
        return it != json.end() && it->is_string()
            ? std::optional(QString::fromStdString(it->get<std::string>()))
            : std::nullopt;
    };
    const auto id = textOf("deviceId");
    const auto registered = textOf("registeredAt");
    const auto lastSeen = textOf("lastSeenAt");
    const auto platform = textOf("platform");
    const auto version = textOf("appVersion");
    if (!id || !registered || !lastSeen || !platform || !version) {
        return std::nullopt;
    }
    const auto registeredAt = Timestamp::parseIso(*registered);
    const auto lastSeenAt = Timestamp::parseIso(*lastSeen);
    if (!registeredAt || !lastSeenAt) {
        return std::nullopt;
    }
    // Unlike the five texts this field is optional: missing or not a boolean counts as false, and
    // the record stays valid.
    const auto biometric = json.find("biometricCapable");
    return DeviceRecord {
        *id,         *registeredAt,
        *platform,   *version,
        *lastSeenAt, biometric != json.end() && biometric->is_boolean() && biometric->get<bool>()};
}

} // namespace

DeviceRegistry &DeviceRegistry::instance()
{
    static DeviceRegistry registry;
    return registry;
}

// Without preferences nothing is saved and no error is raised.
void DeviceRegistry::store(const DeviceRecord &record)
{
    const auto preferences = EnterpriseEnvironment::preferences();
    if (!preferences) {
        return;
    }
    const Json stored {{"deviceId", record.deviceId.toStdString()},
                     {"registeredAt", record.registeredAt.toLocalIso().toStdString()},
                     {"platform", record.platform.toStdString()},
                     {"appVersion", record.appVersion.toStdString()},
                     {"lastSeenAt", record.lastSeenAt.toLocalIso().toStdString()},
                     {"biometricCapable", record.biometricCapable}};
    preferences->setString(QString::fromLatin1(kPreferenceKey), QString::fromStdString(json::dumpText(stored)));
}

// The label is used only when a record is created; a stored record is returned with the platform
// it already has. Without preferences every call makes a new id, as nothing persists between
// calls.
QCoro::Task<DeviceRecord> DeviceRegistry::currentDevice(std::optional<QString> platformLabel)
{
    const auto preferences = EnterpriseEnvironment::preferences();
    if (preferences) {
        if (const auto text = preferences->getString(QString::fromLatin1(kPreferenceKey))) {
            if (const auto record = decode(*text)) {
                co_return *record;
            }
        }
    }
    const Timestamp now = Timestamp::now();
    // Registration and last-seen share one reading of the clock, so they are equal in a new
    // record.
    DeviceRecord record {
        IdGenerator::instance().uuidV4(), now, platformLabel.value_or(QStringLiteral("unknown")),
        QStringLiteral("3.0.0"),          now, false};
    store(record);
    co_return record;
}

// Changes only the last-seen time of a stored record. If none exists, one is created first with
// platform "unknown", because no label is passed here.
QCoro::Task<> DeviceRegistry::touch()
{
    DeviceRecord record = co_await currentDevice();
    record.lastSeenAt = Timestamp::now();
    store(record);
}

} // namespace veltra::enterprise
