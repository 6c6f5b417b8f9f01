/*
 * Converts profiles and settings to and from a strict JSON form in which each field must be
 * present as text. Both fromJson methods read through requiredText, which throws on the first bad
 * key, and toJson writes the same keys they expect. There are no fallbacks or number conversions
 * here.
 */
#include "features/settings/domain/settings_records.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace veltra::settings {

namespace {

QString requiredText(const Json &json, const char *key)
{
    // Anything but an object is refused before the iterator is looked at. Empty text passes,
    // because only presence and type are checked.
    const auto it = json.is_object() ? json.find(key) : json.end();
    if (!json.is_object() || it == json.end() || !it->is_string()) {
        throw std::invalid_argument(std::string("\"") + key + "\" is missing or not text");
    }
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

SchoolProfile SchoolProfileDto::fromJson(const Json &json)
{
    // Filled by position and evaluated left to right, so {} is reported as "id" missing.
    return {requiredText(json, "id"),           requiredText(json, "name"),         requiredText(json, "address"),
            requiredText(json, "contactEmail"), requiredText(json, "contactPhone"), requiredText(json, "logoUrl"),
            requiredText(json, "registrationNumber")};
}

Json SchoolProfileDto::toJson(const SchoolProfile &p)
{
    return Json {{"id", p.id.toStdString()},
                 {"name", p.name.toStdString()},
                 {"address", p.address.toStdString()},
                 {"contactEmail", p.contactEmail.toStdString()},
                 {"contactPhone", p.contactPhone.toStdString()},
                 {"logoUrl", p.logoUrl.toStdString()},
                 {"registrationNumber", p.registrationNumber.toStdString()}};
}

AppSetting AppSettingDto::fromJson(const Json &json)
{
    return {requiredText(json, "key"), requiredText(json, "value"), requiredText(json, "category"),
            requiredText(json, "dataType")};
}

Json AppSettingDto::toJson(const AppSetting &s)
{
    return Json {{"key", s.key.toStdString()},
                 {"value", s.value.toStdString()},
                 {"category", s.category.toStdString()},
                 {"dataType", s.dataType.toStdString()}};
}

} // namespace veltra::settings
