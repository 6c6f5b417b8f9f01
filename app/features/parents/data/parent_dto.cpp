/*
 * Converts a parent to and from its JSON map. Reading goes key by key through small helpers that
 * check the shape and throw on the first mismatch, so a caller gets either a complete parent or an
 * exception. Writing mirrors this, with null for what is absent, and the read helpers for optional
 * values take that null back as absent. A key added to one direction has to be added to the other
 * as well.
 */
#include "features/parents/data/parent_dto.h"

#include "veltra/foundation/timestamp.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace veltra::parents {

namespace {

// Gives messages such as "parent key `city` must hold text". As it never returns, the helpers can
// use the value right after their check.
[[noreturn]] void parentDtoReject(const char *key, const char *what)
{
    throw std::invalid_argument(std::string("parent key `") + key + "` " + what);
}

// Treats a missing key and an explicit null alike. The pointer leads into the map, so it is valid
// only while the map lives unchanged.
const Json *parentDtoFind(const Json &map, const char *key)
{
    const auto it = map.find(key);
    return it == map.end() || it->is_null() ? nullptr : &*it;
}

// Missing, null and non-text values are all rejected, but an empty text passes.
QString parentDtoText(const Json &map, const char *key)
{
    const Json *value = parentDtoFind(map, key);
    if (!value || !value->is_string()) {
        parentDtoReject(key, "must hold text");
    }
    return QString::fromStdString(value->get<std::string>());
}

std::optional<QString> parentDtoOptionalText(const Json &map, const char *key)
{
    const Json *value = parentDtoFind(map, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        parentDtoReject(key, "must hold text or null");
    }
    return QString::fromStdString(value->get<std::string>());
}

// Absent stays absent, while text that cannot be parsed is an error and not an empty date.
std::optional<QDateTime> parentDtoOptionalDate(const Json &map, const char *key)
{
    const Json *value = parentDtoFind(map, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        parentDtoReject(key, "must hold ISO-8601 text");
    }
    const QString text = QString::fromStdString(value->get<std::string>()).trimmed();
    const auto parsed = Timestamp::parseIso(text);
    if (!parsed) {
        parentDtoReject(key, "is not an ISO-8601 date");
    }
    // A trailing Z selects a UTC date-time; other text, including one ending in "+00:00", goes
    // through toDateTime. parentDtoJsonDate looks at the time spec to choose the form to write.
    return text.endsWith(QLatin1Char('Z')) ? parsed->toUtcDateTime() : parsed->toDateTime();
}

// A missing list reads as empty. One entry that is not text rejects the whole list; order and
// duplicates are kept.
QStringList parentDtoIds(const Json &map, const char *key)
{
    const Json *value = parentDtoFind(map, key);
    QStringList ids;
    if (!value) {
        return ids;
    }
    if (!value->is_array()) {
        parentDtoReject(key, "must hold a list of text");
    }
    for (const Json &entry : *value) {
        if (!entry.is_string()) {
            parentDtoReject(key, "must hold a list of text");
        }
        ids << QString::fromStdString(entry.get<std::string>());
    }
    return ids;
}

// The fallback covers a missing or null key only: a number 1 or the text "true" is rejected, not
// converted.
bool parentDtoFlag(const Json &map, const char *key, bool fallback)
{
    const Json *value = parentDtoFind(map, key);
    if (!value) {
        return fallback;
    }
    if (!value->is_boolean()) {
        parentDtoReject(key, "must hold a boolean");
    }
    return value->get<bool>();
}

Json parentDtoJsonText(const QString &text)
{
    return Json(text.toStdString());
}

Json parentDtoJsonText(const std::optional<QString> &text)
{
    // The dereferenced text selects the QString overload above, so this does not call itself.
    return text ? parentDtoJsonText(*text) : Json(nullptr);
}

Json parentDtoJsonDate(const std::optional<QDateTime> &date)
{
    // An invalid date is written as null too, so it reads back as absent instead of failing the
    // ISO check.
    if (!date || !date->isValid()) {
        return Json(nullptr);
    }
    const QString text = date->timeSpec() == Qt::UTC ? Timestamp::fromDateTime(*date).toIsoUtc() : toLocalIsoString(*date);
    return parentDtoJsonText(text);
}

} // namespace

// Writes the full set of keys whatever the parent holds, so two results can be compared key by
// key.
Json ParentDto::toJson() const
{
    const Parent &p = m_parent;
    Json json = Json::object();
    json["id"] = parentDtoJsonText(p.id);
    json["parentId"] = parentDtoJsonText(p.parentId);
    json["fatherName"] = parentDtoJsonText(p.fatherName);
    json["fatherOccupation"] = parentDtoJsonText(p.fatherOccupation);
    json["fatherMobile"] = parentDtoJsonText(p.fatherMobile);
    json["fatherEmail"] = parentDtoJsonText(p.fatherEmail);
    json["motherName"] = parentDtoJsonText(p.motherName);
    json["motherOccupation"] = parentDtoJsonText(p.motherOccupation);
    json["motherMobile"] = parentDtoJsonText(p.motherMobile);
    json["motherEmail"] = parentDtoJsonText(p.motherEmail);
    json["primaryContactName"] = parentDtoJsonText(p.primaryContactName);
    json["primaryContactNumber"] = parentDtoJsonText(p.primaryContactNumber);
    json["address"] = parentDtoJsonText(p.address);
    json["city"] = parentDtoJsonText(p.city);
    json["state"] = parentDtoJsonText(p.state);
    json["country"] = parentDtoJsonText(p.country);
    json["pincode"] = parentDtoJsonText(p.pincode);
    // Starts from an explicit array, so a parent without students is stored as [] and not as null.
    Json ids = Json::array();
    for (const QString &id : p.linkedStudentIds) {
        ids.push_back(id.toStdString());
    }
    json["linkedStudentIds"] = std::move(ids);
    json["active"] = p.active;
    json["archived"] = p.archived;
    json["createdAt"] = parentDtoJsonDate(p.createdAt);
    json["updatedAt"] = parentDtoJsonDate(p.updatedAt);
    return json;
}

// Keys not read here, such as the "schoolId" the repository adds, are ignored. The mother's name
// is required although her other details are optional.
ParentDto ParentDto::fromJson(const Json &map)
{
    if (!map.is_object()) {
        throw std::invalid_argument("a parent must be a map");
    }
    Parent p;
    p.id = parentDtoText(map, "id");
    p.parentId = parentDtoText(map, "parentId");
    p.fatherName = parentDtoText(map, "fatherName");
    p.fatherOccupation = parentDtoOptionalText(map, "fatherOccupation");
    p.fatherMobile = parentDtoOptionalText(map, "fatherMobile");
    p.fatherEmail = parentDtoOptionalText(map, "fatherEmail");
    p.motherName = parentDtoText(map, "motherName");
    p.motherOccupation = parentDtoOptionalText(map, "motherOccupation");
    p.motherMobile = parentDtoOptionalText(map, "motherMobile");
    p.motherEmail = parentDtoOptionalText(map, "motherEmail");
    p.primaryContactName = parentDtoOptionalText(map, "primaryContactName");
    p.primaryContactNumber = parentDtoText(map, "primaryContactNumber");
    p.address = parentDtoText(map, "address");
    p.city = parentDtoText(map, "city");
    p.state = parentDtoText(map, "state");
    p.country = parentDtoText(map, "country");
    p.pincode = parentDtoText(map, "pincode");
    p.linkedStudentIds = parentDtoIds(map, "linkedStudentIds");
    // A record without these flags counts as active and not archived.
    p.active = parentDtoFlag(map, "active", true);
    p.archived = parentDtoFlag(map, "archived", false);
    p.createdAt = parentDtoOptionalDate(map, "createdAt");
    p.updatedAt = parentDtoOptionalDate(map, "updatedAt");
    return ParentDto(std::move(p));
}

} // namespace veltra::parents
