/*
 * Turns a teacher into a JSON object and back. Small helpers each handle one key: the readers look
 * it up, check its type and throw through a shared function, and the writers choose between a
 * value and null. Reading stops at the first bad key, so a caller gets either a whole teacher or
 * an exception. The key names are spelled out in both toJson and fromJson, and the two lists must
 * stay in step or a stored teacher no longer reads back.
 */
#include "features/teachers/data/teacher_dto.h"

#include "veltra/foundation/timestamp.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>

namespace veltra::teachers {

namespace {

// Callers rely on this never returning: teacherDtoText dereferences its pointer right after the
// check, with no else branch.
[[noreturn]] void teacherDtoReject(const char *key, const char *what)
{
    throw std::invalid_argument(std::string("teacher key `") + key + "` " + what);
}

// A key holding null is treated like a missing key, so callers test one pointer for both. The
// pointer leads into `map` and is valid only while `map` lives unchanged.
const Json *teacherDtoFind(const Json &map, const char *key)
{
    const auto it = map.find(key);
    return it == map.end() || it->is_null() ? nullptr : &*it;
}

QString teacherDtoText(const Json &map, const char *key)
{
    const Json *value = teacherDtoFind(map, key);
    if (!value || !value->is_string()) {
        teacherDtoReject(key, "must hold text");
    }
    return QString::fromStdString(value->get<std::string>());
}

// Only a missing or null key gives nullopt; an empty string stays a present, empty text. A number
// or boolean is refused, not converted.
std::optional<QString> teacherDtoOptionalText(const Json &map, const char *key)
{
    const Json *value = teacherDtoFind(map, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        teacherDtoReject(key, "must hold text or null");
    }
    return QString::fromStdString(value->get<std::string>());
}

QDateTime teacherDtoDate(const Json &value, const char *key)
{
    if (!value.is_string()) {
        teacherDtoReject(key, "must hold ISO-8601 text");
    }
    const auto parsed = Timestamp::parseIso(QString::fromStdString(value.get<std::string>()));
    if (!parsed) {
        teacherDtoReject(key, "is not an ISO-8601 date");
    }
    // The trailing Z decides which conversion is used: `2024-03-05T10:00:00Z` comes back as a UTC
    // date, the same text without Z goes through toDateTime. teacherDateIso makes the matching
    // split when writing, so a UTC date is still UTC after a save and a load.
    const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
    return text.endsWith(QLatin1Char('Z')) ? parsed->toUtcDateTime() : parsed->toDateTime();
}

QDateTime teacherDtoRequiredDate(const Json &map, const char *key)
{
    const Json *value = teacherDtoFind(map, key);
    if (!value) {
        teacherDtoReject(key, "must hold ISO-8601 text");
    }
    return teacherDtoDate(*value, key);
}

std::optional<QDateTime> teacherDtoOptionalDate(const Json &map, const char *key)
{
    const Json *value = teacherDtoFind(map, key);
    if (!value) {
        return std::nullopt;
    }
    return teacherDtoDate(*value, key);
}

// A missing list reads as an empty one, but one entry that is not text refuses the whole list:
// ["a", 7] throws rather than giving just "a".
QStringList teacherDtoIds(const Json &map, const char *key)
{
    const Json *value = teacherDtoFind(map, key);
    QStringList ids;
    if (!value) {
        return ids;
    }
    if (!value->is_array()) {
        teacherDtoReject(key, "must hold a list of text");
    }
    for (const Json &entry : *value) {
        if (!entry.is_string()) {
            teacherDtoReject(key, "must hold a list of text");
        }
        ids << QString::fromStdString(entry.get<std::string>());
    }
    return ids;
}

// The fallback stands in for a missing or null flag only; the text "true" or the number 1 throws.
bool teacherDtoFlag(const Json &map, const char *key, bool fallback)
{
    const Json *value = teacherDtoFind(map, key);
    if (!value) {
        return fallback;
    }
    if (!value->is_boolean()) {
        teacherDtoReject(key, "must hold a boolean");
    }
    return value->get<bool>();
}

Json teacherDtoJsonText(const QString &text)
{
    return Json(text.toStdString());
}

// Keeps absent and empty apart: nullopt becomes null and an empty text stays "", as
// teacherDtoOptionalText expects.
Json teacherDtoJsonText(const std::optional<QString> &text)
{
    return text ? teacherDtoJsonText(*text) : Json(nullptr);
}

Json teacherDtoJsonIds(const QStringList &ids)
{
    Json list = Json::array();
    for (const QString &id : ids) {
        list.push_back(id.toStdString());
    }
    return list;
}

} // namespace

QString teacherDateIso(const QDateTime &date)
{
    // toJson passes joiningDate here without a validity check and fromJson refuses a null there,
    // so an invalid date still yields text, that of a default Timestamp.
    if (!date.isValid()) {
        return Timestamp().toIsoUtc();
    }
    if (date.timeSpec() == Qt::UTC) {
        return Timestamp::fromDateTime(date).toIsoUtc();
    }
    return toLocalIsoString(date);
}

Json TeacherDto::toJson() const
{
    const Teacher &t = m_teacher;
    const auto date = [](const std::optional<QDateTime> &value) {
        return value ? teacherDtoJsonText(teacherDateIso(*value)) : Json(nullptr);
    };
    Json json = Json::object();
    json["id"] = teacherDtoJsonText(t.id);
    json["employeeId"] = teacherDtoJsonText(t.employeeId);
    json["firstName"] = teacherDtoJsonText(t.firstName);
    json["middleName"] = teacherDtoJsonText(t.middleName);
    json["lastName"] = teacherDtoJsonText(t.lastName);
    json["gender"] = teacherDtoJsonText(t.gender);
    // The guard keeps an unknown birth date null; without it teacherDateIso would store the
    // default Timestamp as if it were a real day.
    json["dateOfBirth"] = t.dateOfBirth.isValid() ? teacherDtoJsonText(teacherDateIso(t.dateOfBirth)) : Json(nullptr);
    json["email"] = teacherDtoJsonText(t.email);
    json["mobile"] = teacherDtoJsonText(t.mobile);
    json["alternateMobile"] = teacherDtoJsonText(t.alternateMobile);
    json["address"] = teacherDtoJsonText(t.address);
    json["city"] = teacherDtoJsonText(t.city);
    json["state"] = teacherDtoJsonText(t.state);
    json["country"] = teacherDtoJsonText(t.country);
    json["pincode"] = teacherDtoJsonText(t.pincode);
    json["photoUrl"] = teacherDtoJsonText(t.photoUrl);
    json["department"] = teacherDtoJsonText(t.department);
    json["designation"] = teacherDtoJsonText(t.designation);
    json["qualification"] = teacherDtoJsonText(t.qualification);
    json["experienceYears"] = t.experienceYears;
    json["joiningDate"] = teacherDtoJsonText(teacherDateIso(t.joiningDate));
    json["employmentStatus"] = teacherDtoJsonText(t.employmentStatus);
    json["emergencyContactName"] = teacherDtoJsonText(t.emergencyContactName);
    json["emergencyContactNumber"] = teacherDtoJsonText(t.emergencyContactNumber);
    json["emergencyContactRelation"] = teacherDtoJsonText(t.emergencyContactRelation);
    json["assignedSubjectIds"] = teacherDtoJsonIds(t.assignedSubjectIds);
    json["assignedClassIds"] = teacherDtoJsonIds(t.assignedClassIds);
    json["active"] = t.active;
    json["archived"] = t.archived;
    json["createdAt"] = date(t.createdAt);
    json["updatedAt"] = date(t.updatedAt);
    return json;
}

TeacherDto TeacherDto::fromJson(const Json &map)
{
    if (!map.is_object()) {
        throw std::invalid_argument("a teacher must be a map");
    }
    Teacher t;
    t.id = teacherDtoText(map, "id");
    t.employeeId = teacherDtoText(map, "employeeId");
    t.firstName = teacherDtoText(map, "firstName");
    t.middleName = teacherDtoOptionalText(map, "middleName");
    t.lastName = teacherDtoText(map, "lastName");
    t.gender = teacherDtoText(map, "gender");
    // An absent date becomes an invalid QDateTime, which toJson detects with isValid and writes as
    // null again.
    t.dateOfBirth = teacherDtoOptionalDate(map, "dateOfBirth").value_or(QDateTime());
    t.email = teacherDtoText(map, "email");
    t.mobile = teacherDtoText(map, "mobile");
    t.alternateMobile = teacherDtoOptionalText(map, "alternateMobile");
    t.address = teacherDtoText(map, "address");
    t.city = teacherDtoText(map, "city");
    t.state = teacherDtoText(map, "state");
    t.country = teacherDtoText(map, "country");
    t.pincode = teacherDtoText(map, "pincode");
    t.photoUrl = teacherDtoOptionalText(map, "photoUrl");
    t.department = teacherDtoText(map, "department");
    t.designation = teacherDtoText(map, "designation");
    t.qualification = teacherDtoText(map, "qualification");
    const Json *years = teacherDtoFind(map, "experienceYears");
    if (!years || !years->is_number()) {
        teacherDtoReject("experienceYears", "must hold a number");
    }
    // Whole numbers take the integer path; a fraction is cut towards zero, so 7.9 reads as 7. The
    // finite check has to come before the cast, because converting NaN or infinity to int is
    // undefined in C++.
    if (years->is_number_integer()) {
        t.experienceYears = int(years->get<qint64>());
    } else {
        const double value = years->get<double>();
        if (!std::isfinite(value)) {
            teacherDtoReject("experienceYears", "must hold a finite number");
        }
        t.experienceYears = int(std::trunc(value));
    }
    t.joiningDate = teacherDtoRequiredDate(map, "joiningDate");
    t.employmentStatus = teacherDtoText(map, "employmentStatus");
    t.emergencyContactName = teacherDtoText(map, "emergencyContactName");
    t.emergencyContactNumber = teacherDtoText(map, "emergencyContactNumber");
    t.emergencyContactRelation = teacherDtoText(map, "emergencyContactRelation");
    t.assignedSubjectIds = teacherDtoIds(map, "assignedSubjectIds");
    t.assignedClassIds = teacherDtoIds(map, "assignedClassIds");
    // A record without these flags counts as active and not archived.
    t.active = teacherDtoFlag(map, "active", true);
    t.archived = teacherDtoFlag(map, "archived", false);
    t.createdAt = teacherDtoOptionalDate(map, "createdAt");
    t.updatedAt = teacherDtoOptionalDate(map, "updatedAt");
    return TeacherDto(std::move(t));
}

} // namespace veltra::teachers
