/*
 * Reads one JSON text from the preferences and hands its parts to the storage adapter registry and
 * the feature flags. Missing preferences, a missing text or a non-object leave both untouched.
 * BackgroundJobService::start reads its flag when called, so loading must finish first for a
 * stored value to count there.
 */
#include "core/enterprise/configuration_center.h"

#include "core/enterprise/enterprise_config.h"
#include "core/enterprise/enterprise_environment.h"
#include "core/enterprise/storage_adapter_registry.h"
#include "veltra/foundation/json.h"
#include "veltra/platform/preferences.h"

#include <nlohmann/json.hpp>

namespace veltra::enterprise {

ConfigurationCenter &ConfigurationCenter::instance()
{
    static ConfigurationCenter center;
    return center;
}

QCoro::Task<> ConfigurationCenter::load()
{
    const auto preferences = EnterpriseEnvironment::preferences();
    if (!preferences) {
        co_return;
    }
    const auto text = preferences->getString(QString::fromLatin1(kPreferenceKey));
    if (!text) {
        co_return;
    }
    // Any failure ends the load quietly; what was applied before it stays.
    try {
        const Json json = Json::parse(text->toStdString());
        if (!json.is_object()) {
            co_return;
        }
        if (json.contains("storageBackend") && json["storageBackend"].is_string()) {
            const auto kind = storageBackendKindFromName(
                QString::fromStdString(json["storageBackend"].get<std::string>()));
            // An unrecognised name keeps the current backend.
            if (kind) {
                co_await StorageAdapterRegistry::instance().select(*kind);
            }
        }
        if (json.contains("featureFlags") && json["featureFlags"].is_object()) {
            for (const auto &[name, value] : json["featureFlags"].items()) {
                // Other value types are skipped: {"background_jobs": false, "x": 1} sets the first
                // flag and ignores the second. Flags not listed keep their value.
                if (value.is_boolean()) {
                    EnterpriseConfig::instance().setFlag(QString::fromStdString(name), value.get<bool>());
                }
            }
        }
    } catch (const std::exception &) {
    }
}

} // namespace veltra::enterprise
