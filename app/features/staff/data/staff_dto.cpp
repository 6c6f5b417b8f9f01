/*
 * Turns a staff record into JSON and back, strict on the way in. Reading goes through small
 * helpers that look up one key, treat a missing key and a stored null alike, and throw
 * std::invalid_argument when the value has the wrong shape, so a record is read whole or not at
 * all. Writing sends dates through staffDateIso, and the trailing Z it leaves on UTC dates is what
 * later tells the reader to rebuild a UTC time instead of a local one. The helpers keep no state;
 * the record itself lives in the StaffDto.
 */
#include "features/staff/data/staff_dto.h"

#include "veltra/foundation/timestamp.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>

namespace veltra::staff {

namespace {

// It never returns, so callers may use a value straight after the check that leads here. For the
// key id the message reads: staff key `id` must hold text.
[[noreturn]] void staffDtoReject(const char *key, const char *what)
{
    throw std::invalid_argument(std::string("staff key `") + key + "` " + what);
}

// The pointer leads into the passed map, so it is usable only while that map lives unchanged.
const Json *staffDtoFind(const Json &map, const char *key)
{
    const auto it = map.find(key);
    return it == map.end() || it->is_null() ? nullptr : &*it;
}

// Only the type is checked: an empty string passes as a valid required text, while a missing key,
// a null or a number throws.
QString staffDtoText(const Json &map, const char *key)
{
    const Json *value = staffDtoFind(map, key);
    if (!value || !value->is_string()) {
        staffDtoReject(key, "must hold text");
    }
    return QString::fromStdString(value->get<std::string>());
}

// Absence and emptiness stay apart: a missing key or null gives nullopt, but an empty string gives
// a present, empty text. toJson writes them back as null and as an empty string, so the difference
// survives a round trip.
std::optional<QString> staffDtoOptionalText(const Json &map, const char *key)
{
    const Json *value = staffDtoFind(map, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        staffDtoReject(key, "must hold text or null");
    }
    return QString::fromStdString(value->get<std::string>());
}

QDateTime staffDtoDate(const Json &value, const char *key)
{
    if (!value.is_string()) {
        staffDtoReject(key, "must hold ISO-8601 text");
    }
    const auto parsed = Timestamp::parseIso(QString::fromStdString(value.get<std::string>()));
    if (!parsed) {
        staffDtoReject(key, "is not an ISO-8601 date");
    }
    // The zone is decided from the text, not from the parsed value: 2024-05-01T10:00:00Z takes the
    // UTC branch, the same text without Z the other one. Trimming keeps a trailing blank from
    // hiding the Z.
    const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
    return text.endsWith(QLatin1Char('Z')) ? parsed->toUtcDateTime() : parsed->toDateTime();
}

QDateTime staffDtoRequiredDate(const Json &map, const char *key)
{
    const Json *value = staffDtoFind(map, key);
    if (!value) {
        staffDtoReject(key, "must hold ISO-8601 text");
    }
    return staffDtoDate(*value, key);
}

std::optional<QDateTime> staffDtoOptionalDate(const Json &map, const char *key)
{
    const Json *value = staffDtoFind(map, key);
    if (!value) {
        return std::nullopt;
    }
    return staffDtoDate(*value, key);
}

// The fallback covers only a missing key or null. A value of another type, such as the text "true"
// or the number 1, is rejected and not converted.
bool staffDtoFlag(const Json &map, const char *key, bool fallback)
{
    const Json *value = staffDtoFind(map, key);
    if (!value) {
        return fallback;
    }
    if (!value->is_boolean()) {
        staffDtoReject(key, "must hold a boolean");
    }
    return value->get<bool>();
}

Json staffDtoJsonText(const QString &text)
{
    return Json(text.toStdString());
}

Json staffDtoJsonText(const std::optional<QString> &text)
{
    return text ? staffDtoJsonText(*text) : Json(nullptr);
}

} // namespace

QString staffDateIso(const QDateTime &date)
{
    if (!date.isValid()) {
        // An invalid date still yields text, that of a default Timestamp. toJson relies on this
        // for joiningDate, because a null there would be refused by staffDtoRequiredDate on the
        // next read.
        return Timestamp().toIsoUtc();
    }
    // Only dates marked as UTC get the Z form. Every other valid date is written as local time,
    // which keeps the two kinds apart when the text is read again.
    if (date.timeSpec() == Qt::UTC) {
        return Timestamp::fromDateTime(date).toIsoUtc();
    }
    return toLocalIsoString(date);
}

Json StaffDto::toJson() const
{
    const Staff &t = m_staff;
    const auto date = [](const std::optional<QDateTime> &value) {
        return value ? staffDtoJsonText(staffDateIso(*value)) : Json(nullptr);
    };
    Json json = Json::object();
    json["id"] = staffDtoJsonText(t.id);
    json["employeeId"] = staffDtoJsonText(t.employeeId);
    json["firstName"] = staffDtoJsonText(t.firstName);
    json["middleName"] = staffDtoJsonText(t.middleName);
    json["lastName"] = staffDtoJsonText(t.lastName);
    json["gender"] = staffDtoJsonText(t.gender);
    // The date of birth is not an optional in Staff, so an invalid QDateTime plays the part of
    // "absent". It is tested here, before staffDateIso would replace it with a default date;
    // fromJson turns the null back into an invalid QDateTime.
    json["dateOfBirth"] = t.dateOfBirth.isValid() ? staffDtoJsonText(staffDateIso(t.dateOfBirth)) : Json(nullptr);
    json["email"] = staffDtoJsonText(t.email);
    json["mobile"] = staffDtoJsonText(t.mobile);
    json["alternateMobile"] = staffDtoJsonText(t.alternateMobile);
    json["address"] = staffDtoJsonText(t.address);
    json["city"] = staffDtoJsonText(t.city);
    json["state"] = staffDtoJsonText(t.state);
    json["country"] = staffDtoJsonText(t.country);
    json["pincode"] = staffDtoJsonText(t.pincode);
    json["photoUrl"] = staffDtoJsonText(t.photoUrl);
    json["qualification"] = staffDtoJsonText(t.qualification);
    json["experienceYears"] = t.experienceYears;
    json["joiningDate"] = staffDtoJsonText(staffDateIso(t.joiningDate));
    json["employmentStatus"] = staffDtoJsonText(t.employmentStatus);
    json["emergencyContactName"] = staffDtoJsonText(t.emergencyContactName);
    json["emergencyContactNumber"] = staffDtoJsonText(t.emergencyContactNumber);
    json["emergencyContactRelation"] = staffDtoJsonText(t.emergencyContactRelation);
    json["role"] = staffDtoJsonText(t.role);
    json["active"] = t.active;
    json["archived"] = t.archived;
    json["createdAt"] = date(t.createdAt);
    json["updatedAt"] = date(t.updatedAt);
    return json;
}

StaffDto StaffDto::fromJson(const Json &map)
{
    // Checked before any lookup, so an array or a plain value is refused as a whole and not
    // reported as a missing id.
    if (!map.is_object()) {
        throw std::invalid_argument("a staff must be a map");
    }
    Staff t;
    // Keys are read one after another, so when several are malformed the exception names the first
    // one in this order.
    t.id = staffDtoText(map, "id");
    t.employeeId = staffDtoText(map, "employeeId");
    t.firstName = staffDtoText(map, "firstName");
    t.middleName = staffDtoOptionalText(map, "middleName");
    t.lastName = staffDtoText(map, "lastName");
    t.gender = staffDtoText(map, "gender");
    t.dateOfBirth = staffDtoOptionalDate(map, "dateOfBirth").value_or(QDateTime());
    t.email = staffDtoText(map, "email");
    t.mobile = staffDtoText(map, "mobile");
    t.alternateMobile = staffDtoOptionalText(map, "alternateMobile");
    t.address = staffDtoText(map, "address");
    t.city = staffDtoText(map, "city");
    t.state = staffDtoText(map, "state");
    t.country = staffDtoText(map, "country");
    t.pincode = staffDtoText(map, "pincode");
    t.photoUrl = staffDtoOptionalText(map, "photoUrl");
    t.qualification = staffDtoText(map, "qualification");
    const Json *years = staffDtoFind(map, "experienceYears");
    if (!years || !years->is_number()) {
        staffDtoReject("experienceYears", "must hold a number");
    }
    if (years->is_number_integer()) {
        t.experienceYears = int(years->get<qint64>());
    } else {
        // A fractional number is cut towards zero: 7.9 gives 7. NaN and infinity are refused
        // first, because converting them to int is undefined in C++.
        const double value = years->get<double>();
        if (!std::isfinite(value)) {
            staffDtoReject("experienceYears", "must hold a finite number");
        }
        t.experienceYears = int(std::trunc(value));
    }
    t.joiningDate = staffDtoRequiredDate(map, "joiningDate");
    t.employmentStatus = staffDtoText(map, "employmentStatus");
    t.emergencyContactName = staffDtoText(map, "emergencyContactName");
    t.emergencyContactNumber = staffDtoText(map, "emergencyContactNumber");
    t.emergencyContactRelation = staffDtoText(map, "emergencyContactRelation");
    t.role = staffDtoText(map, "role");
    // The fallbacks match the defaults in Staff: a document holding neither flag reads as active
    // and not archived.
    t.active = staffDtoFlag(map, "active", true);
    t.archived = staffDtoFlag(map, "archived", false);
    t.createdAt = staffDtoOptionalDate(map, "createdAt");
    t.updatedAt = staffDtoOptionalDate(map, "updatedAt");
    return StaffDto(std::move(t));
}

} // namespace veltra::staff
