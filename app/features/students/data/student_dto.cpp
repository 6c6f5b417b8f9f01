/*
 * Turns students into their stored JSON and reads them back from loosely shaped maps. A full read
 * goes through mapperStudent, which indexes the map's non-null keys and then fills the fields; the
 * filter and sort fields come from mapperListFields, which the batch reader can also run on its
 * own with the same rules. Dates are read through a MapperDates object: a single map gets a plain
 * SafeDate reader, a batch gets one that remembers texts and day offsets for as long as its
 * StudentBatchReader lives. Missing or blank texts end as an absent optional, an empty text or a
 * fixed default.
 */
#include "features/students/data/student_dto.h"

#include "veltra/foundation/safe_date.h"

#include "veltra/foundation/date_utils.h"

#include "core/database/entity_json_codec.h"
#include "veltra/foundation/timestamp.h"

#include <QDebug>
#include <QRegularExpression>

#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace veltra::students {

using database::DateTimeValue;
using database::EntityJsonCodec;

namespace {

Json dtoText(const QString &text)
{
    return Json(text.toStdString());
}

Json dtoOptional(const std::optional<QString> &text)
{
    // An absent value is written as null, so the key stays in the object; the mapper counts null
    // as missing, so the value comes back absent.
    return text ? dtoText(*text) : Json(nullptr);
}

// A null pointer, a JSON null and a text that is blank after trimming all give nullopt, so a
// result that is present is never empty. mapperSplit needs that, because it takes the first part
// without a check.
std::optional<QString> mapperOptional(const Json *value)
{
    if (!value || value->is_null()) {
        return std::nullopt;
    }
    const QString text = EntityJsonCodec::asString(*value).trimmed();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// The fallback also stands in for blank text, not only for a missing key: with the fallback
// "Unknown", the value "  " gives "Unknown".
QString mapperText(const Json *value, const QString &fallback = {})
{
    return mapperOptional(value).value_or(fallback);
}


// (first part, rest) of a name split on runs of white space.
std::pair<std::optional<QString>, std::optional<QString>> mapperSplit(const Json *value)
{
    const auto text = mapperOptional(value);
    if (!text) {
        return {std::nullopt, std::nullopt};
    }
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QStringList parts = text->split(blanks, Qt::SkipEmptyParts);
    // The text is trimmed and not empty, so there is a first part to take. "One Two   Three" gives
    // "One" and "Two Three"; "One" gives "One" and a rest that is present but empty.
    const QString first = parts.takeFirst();
    return {first, parts.join(QLatin1Char(' '))};
}

Json dateJson(const QDateTime &date)
{
    return dtoText(studentDateIso(date));
}

Json optionalDateJson(const std::optional<QDateTime> &date)
{
    return date ? dateJson(*date) : Json(nullptr);
}

} // namespace

bool studentFlagValue(const Json *value, bool fallback)
{
    if (!value || value->is_null()) {
        return fallback;
    }
    if (value->is_boolean()) {
        return value->get<bool>();
    }
    // Trimming and lower-casing come before the comparison, so " Yes " counts as true. The words
    // compared below must therefore be in lower case, or they would never match.
    const QString text = EntityJsonCodec::asString(*value).trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1") || text == QLatin1String("yes")
        || text == QLatin1String("active")) {
        return true;
    }
    if (text == QLatin1String("false") || text == QLatin1String("0") || text == QLatin1String("no")
        || text == QLatin1String("inactive")) {
        return false;
    }
    return fallback;
}

QString studentDateIso(const QDateTime &date)
{
    if (!date.isValid()) {
        // An invalid date is stored as the text of the unknown date, so the field still holds a
        // date. The call ends after one more round only because unknownStudentDate() is expected
        // to be valid.
        return studentDateIso(unknownStudentDate());
    }
    // Only the Qt::UTC spec sets the flag; a date held with a fixed offset or a named zone is
    // passed as not UTC.
    return DateTimeValue {Timestamp::fromDateTime(date), date.timeSpec() == Qt::UTC}.toIso();
}

StudentDto StudentDto::fromDomain(Student student)
{
    return StudentDto(std::move(student));
}

// Each key written here is the first name that the mapper looks for in that field, so a stored
// student is found again under the same keys. A key renamed here has to be added to the mapper's
// names as well, with the old one kept for students already stored.
Json StudentDto::toJson() const
{
    const Student &s = m_student;
    Json j = Json::object();
    j["id"] = dtoText(s.id);
    j["admissionNumber"] = dtoText(s.admissionNumber);
    j["rollNumber"] = dtoOptional(s.rollNumber);
    j["firstName"] = dtoText(s.firstName);
    j["middleName"] = dtoOptional(s.middleName);
    j["lastName"] = dtoText(s.lastName);
    j["gender"] = dtoText(s.gender);
    j["dateOfBirth"] = dateJson(s.dateOfBirth);
    j["bloodGroup"] = dtoOptional(s.bloodGroup);
    j["category"] = dtoOptional(s.category);
    j["religion"] = dtoOptional(s.religion);
    j["caste"] = dtoOptional(s.caste);
    j["aadhaarNumber"] = dtoOptional(s.aadhaarNumber);
    j["penNumber"] = dtoOptional(s.penNumber);
    j["schoolRegisterNumber"] = dtoOptional(s.schoolRegisterNumber);
    j["nicNumber"] = dtoOptional(s.nicNumber);
    j["fatherName"] = dtoText(s.fatherName);
    j["motherName"] = dtoText(s.motherName);
    j["guardianName"] = dtoOptional(s.guardianName);
    j["mobile"] = dtoText(s.mobile);
    j["alternateMobile"] = dtoOptional(s.alternateMobile);
    j["email"] = dtoOptional(s.email);
    j["address"] = dtoText(s.address);
    j["city"] = dtoText(s.city);
    j["state"] = dtoText(s.state);
    j["country"] = dtoText(s.country);
    j["pincode"] = dtoText(s.pincode);
    j["photoUrl"] = dtoOptional(s.photoUrl);
    j["schoolId"] = dtoText(s.schoolId);
    j["academicYearId"] = dtoText(s.academicYearId);
    j["classId"] = dtoText(s.classId);
    j["sectionId"] = dtoText(s.sectionId);
    j["houseId"] = dtoOptional(s.houseId);
    j["admissionDate"] = dateJson(s.admissionDate);
    j["transportEnabled"] = s.transportEnabled;
    j["hostelEnabled"] = s.hostelEnabled;
    j["active"] = s.active;
    j["archived"] = s.archived;
    // These two dates may be null. The date of birth and the admission date go through dateJson
    // instead, which writes the unknown date for an invalid one.
    j["createdAt"] = optionalDateJson(s.createdAt);
    j["updatedAt"] = optionalDateJson(s.updatedAt);
    return j;
}

namespace {

// What reads a student's dates: SafeDate itself, or a batch's memo of it.
class MapperDates
{
public:
    virtual ~MapperDates() = default;
    // SafeDate::tryParse of the value.
    virtual std::optional<QDateTime> read(const Json &value, const QString &field) = 0;
};

class MapperSafeDates final : public MapperDates
{
public:
    std::optional<QDateTime> read(const Json &value, const QString &field) override
    {
        return SafeDate::tryParse(value, field);
    }
};

// The id of a map: its own "id", or one given in its place.
struct MapperId
{
    // When false, the map's own "id" counts and `value` is ignored.
    bool replaced = false;
    const Json *value = nullptr; // when replaced; null pointer or a null value: no id
};

// The fields that the lists filter and sort on (those of `fields`), read from the map through `pick` (the
// first of the keys the map holds with a value that is not null).
template<typename Pick>
void mapperListFields(Student &s, const Pick &pick, MapperDates &dates, unsigned fields = StudentBatchReader::allListFields)
{
    using R = StudentBatchReader;
    if (fields & R::firstNameField) {
        // A key that is present wins even when its text is blank: {"firstName": " ", "name": "One
        // Two"} gives "Student", not "One". The name is looked at only when firstName is missing
        // or null.
        if (const Json *first = pick({"firstName"})) {
            s.firstName = mapperText(first);
        } else if (const auto namePart = mapperSplit(pick({"name"})).first) {
            s.firstName = *namePart;
        } else {
            // Also reached when "name" is there but blank, as mapperSplit then gives no first
            // part.
            s.firstName = mapperText(pick({"studentName", "student_name"}));
        }
        if (s.firstName.isEmpty()) {
            s.firstName = QStringLiteral("Student");
        }
    }
    if (fields & R::rollNumberField) {
        s.rollNumber = mapperOptional(pick({"rollNumber", "rollNo", "roll"}));
    }
    if (fields & R::genderField) {
        s.gender = mapperText(pick({"gender"}), QStringLiteral("Unknown"));
    }
    if (fields & R::categoryField) {
        // Caste stands in for a category that is missing or null. A blank category is present, so
        // it ends as no category and caste is not tried.
        s.category = mapperOptional(pick({"category", "caste"}));
    }
    if (fields & R::placementFields) {
        s.classId = mapperText(pick({"classId", "class", "className"}));
        s.sectionId = mapperText(pick({"sectionId", "section", "sectionName"}));
    }
    if (fields & R::admissionDateField) {
        // One value is picked and read once: when admissionDate is present but cannot be read, the
        // result is the unknown date and dateOfBirth is not tried.
        const Json *admitted = pick({"admissionDate", "dateOfBirth"});
        s.admissionDate = (admitted ? dates.read(*admitted, QStringLiteral("admissionDate")) : std::nullopt)
                              .value_or(SafeDate::unknown());
    }
    if (fields & R::flagFields) {
        // A student whose map says nothing about these flags counts as active and not archived.
        s.active = studentFlagValue(pick({"active"}), true);
        s.archived = studentFlagValue(pick({"archived"}), false);
    }
}

// Builds the index, swaps the id if asked to, then fills each field from the first of its names
// that is found. A value that is not an object leaves the index empty, so the student is made of
// defaults, such as firstName "Student", country "India" and, unless an id is given, id "unknown".
Student mapperStudent(const Json &m, MapperId id, MapperDates &dates)
{
    // One pass over the map's keys; every field then looks its keys up in the index.
    std::unordered_map<std::string_view, const Json *> index;
    if (m.is_object()) {
        index.reserve(m.size() * 2);
        for (auto it = m.begin(); it != m.end(); ++it) {
            if (!it->is_null()) {
                // The views point at the keys inside `m` and the pointers at its values, so `m`
                // must stay unchanged while the index is in use. Nulls are left out, so a null
                // under one name lets the next name win.
                index.emplace(it.key(), &*it);
            }
        }
    }
    if (id.replaced) {
        // The map's own id has to go first, because emplace would keep an entry that is already
        // there. With no id given in its place, the field ends as "unknown".
        index.erase("id");
        if (id.value && !id.value->is_null()) {
            index.emplace("id", id.value);
        }
    }
    // The order of the names is their rank: for {"dateOfBirth", "dob", "DOB"}, a map that holds
    // both dob and dateOfBirth gives dateOfBirth, wherever they stand in the map.
    const auto pick = [&index](std::initializer_list<const char *> keys) -> const Json * {
        for (const char *key : keys) {
            const auto found = index.find(key);
            if (found != index.end()) {
                return found->second;
            }
        }
        return nullptr;
    };
    // For dates that a student must have: missing and unreadable both give the unknown date, while
    // createdAt and updatedAt below stay absent.
    const auto required = [&dates](const Json *value, const QString &field) {
        return (value ? dates.read(*value, field) : std::nullopt).value_or(SafeDate::unknown());
    };
    const auto [namePart, nameRest] = mapperSplit(pick({"name"}));

    Student s;
    mapperListFields(s, pick, dates);
    // As with firstName, a lastName that is present but blank stays empty; the rest of "name" is
    // used only when lastName is missing or null.
    if (const Json *last = pick({"lastName"})) {
        s.lastName = mapperText(last);
    } else {
        s.lastName = nameRest.value_or(QString());
    }
    s.id = mapperText(pick({"id"}), QStringLiteral("unknown"));
    s.admissionNumber = mapperText(pick({"admissionNumber", "admissionNo", "admission_no", "admNo"}));
    s.middleName = mapperOptional(pick({"middleName"}));
    s.dateOfBirth = required(pick({"dateOfBirth", "dob", "DOB"}), QStringLiteral("dateOfBirth"));
    s.bloodGroup = mapperOptional(pick({"bloodGroup"}));
    s.religion = mapperOptional(pick({"religion"}));
    s.caste = mapperOptional(pick({"caste"}));
    s.aadhaarNumber = mapperOptional(pick({"aadhaarNumber", "aadhaar"}));
    s.penNumber = mapperOptional(pick({"penNumber", "pen"}));
    s.schoolRegisterNumber = mapperOptional(pick({"schoolRegisterNumber", "srNo", "srNumber"}));
    s.nicNumber = mapperOptional(pick({"nicNumber", "nic", "admissionNo"}));
    s.fatherName = mapperText(pick({"fatherName", "father"}));
    s.motherName = mapperText(pick({"motherName", "mother"}));
    s.guardianName = mapperOptional(pick({"guardianName", "guardian"}));
    s.mobile = mapperText(pick({"mobile", "phone", "contact"}));
    s.alternateMobile = mapperOptional(pick({"alternateMobile"}));
    s.email = mapperOptional(pick({"email"}));
    s.address = mapperText(pick({"address"}));
    s.city = mapperText(pick({"city"}));
    s.state = mapperText(pick({"state"}));
    s.country = mapperText(pick({"country"}), QStringLiteral("India"));
    s.pincode = mapperText(pick({"pincode", "pinCode", "pin"}));
    s.photoUrl = mapperOptional(pick({"photoUrl", "photo"}));
    s.schoolId = mapperText(pick({"schoolId"}));
    s.academicYearId = mapperText(pick({"academicYearId"}));
    s.houseId = mapperOptional(pick({"houseId", "house"}));
    s.transportEnabled = studentFlagValue(pick({"transportEnabled"}), false);
    s.hostelEnabled = studentFlagValue(pick({"hostelEnabled"}), false);
    const Json *created = pick({"createdAt"});
    s.createdAt = created ? dates.read(*created, QStringLiteral("createdAt")) : std::nullopt;
    const Json *updated = pick({"updatedAt"});
    s.updatedAt = updated ? dates.read(*updated, QStringLiteral("updatedAt")) : std::nullopt;
    return s;
}

// Reads `count` digits starting at `from`, and gives -1 at the first other character, so signs and
// spaces are refused: "2024" builds up as 2, 20, 202, 2024. The caller must make sure that from +
// count lies within the text, as nothing is checked here.
int mapperDigits(std::string_view text, size_t from, size_t count)
{
    int n = 0;
    for (size_t i = from; i < from + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return -1;
        }
        n = n * 10 + (c - '0');
    }
    return n;
}

} // namespace

StudentDto StudentJsonMapper::fromLooseMap(const Json &m)
{
    MapperSafeDates dates;
    return StudentDto::fromDomain(mapperStudent(m, {}, dates));
}

// SafeDate's reading, remembered for the batch. The texts this store writes itself
// ("yyyy-MM-ddTHH:mm:ss.zzz", three more digits when the microseconds are not zero, "Z" when UTC) are
// read here exactly as SafeDate reads them, the offset of their day (the costly part: each local
// conversion consults the time zone) taken from the memo; any other value goes to SafeDate.
class StudentBatchReader::Dates final : public MapperDates
{
public:
    std::optional<QDateTime> read(const Json &value, const QString &field) override
    {
        // Only texts are remembered; a value of another type goes to SafeDate each time.
        if (!value.is_string()) {
            return SafeDate::tryParse(value, field);
        }
        const std::string &text = value.get_ref<const std::string &>();
        // The text alone is the key and the field name plays no part, so a date first met as
        // createdAt is reused for updatedAt.
        if (const auto known = m_known.find(text); known != m_known.end()) {
            return known->second;
        }
        std::optional<QDateTime> date = ownText(text);
        if (!date) {
            date = SafeDate::tryParse(value, field);
        }
        // A text that cannot be read is not remembered, so SafeDate sees it again each time it
        // turns up.
        if (date) {
            m_known.emplace(text, *date);
        }
        return date;
    }

private:
    std::optional<QDateTime> ownText(std::string_view text)
    {
        const bool utc = !text.empty() && text.back() == 'Z';
        const std::string_view body = utc ? text.substr(0, text.size() - 1) : text;
        // The length test comes first, as the fixed positions after it are read without a bounds
        // check. 23 characters end with the milliseconds, 26 have three more digits.
        if ((body.size() != 23 && body.size() != 26) || body[4] != '-' || body[7] != '-' || body[10] != 'T'
            || body[13] != ':' || body[16] != ':' || body[19] != '.') {
            return std::nullopt;
        }
        const int year = mapperDigits(body, 0, 4);
        const int month = mapperDigits(body, 5, 2);
        const int day = mapperDigits(body, 8, 2);
        const int hours = mapperDigits(body, 11, 2);
        const int minutes = mapperDigits(body, 14, 2);
        const int seconds = mapperDigits(body, 17, 2);
        const int millis = mapperDigits(body, 20, 3);
        // The last three digits of the long form only have to be digits; they are then dropped,
        // since QDateTime counts in milliseconds.
        if (year < 0 || month < 0 || day < 0 || hours < 0 || minutes < 0 || seconds < 0 || millis < 0
            || (body.size() == 26 && mapperDigits(body, 23, 3) < 0)) {
            return std::nullopt;
        }
        const QDate date = normalizedDate(year, month, day);
        if (!date.isValid()) {
            return std::nullopt;
        }
        // 02:03:04.005 gives ((2 * 60 + 3) * 60 + 4) * 1000 + 5 = 7384005.
        const qint64 offsetMs = ((qint64(hours) * 60 + minutes) * 60 + seconds) * 1000 + millis;
        if (utc) {
            return QDateTime(date, QTime(0, 0), Qt::UTC).addMSecs(offsetMs);
        }
        // localDateTime(date, offsetMs), as SafeDate builds it: on a day whose offset from UTC stays the
        // same (nearly all of them) the wall clock reading less that offset, from the memo of the day's
        // offset; any other day goes to localDateTime itself.
        const qint64 dayMs = 24LL * 60 * 60 * 1000;
        // A time of 24 hours or more moves the day on: 25:00:00.000 is 90000000 ms, one day and
        // 3600000 ms, so 01:00 of the next day. The memo must be asked for that day, not for the
        // one in the text.
        const QDate shown = date.addDays(offsetMs / dayMs);
        const qint64 msIntoDay = offsetMs % dayMs;
        auto steady = m_steadyOffsets.find(shown.toJulianDay());
        // The empty answer is stored too, so a day with a change of offset is examined only once.
        if (steady == m_steadyOffsets.end()) {
            steady = m_steadyOffsets.emplace(shown.toJulianDay(), steadyLocalOffsetMs(shown)).first;
        }
        if (!steady->second) {
            return localDateTime(shown, msIntoDay);
        }
        // The wall clock is counted as if it were UTC and the offset is then taken off: at
        // 19800000 ms (5 h 30 min) ahead of UTC, 10:00 becomes 04:30 UTC.
        const qint64 wall = QDateTime(shown, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch() + msIntoDay;
        return QDateTime::fromMSecsSinceEpoch(wall - *steady->second, Qt::LocalTime);
    }

    // Grows with each new date text and is dropped only with the reader, so a reader should live
    // no longer than its batch.
    std::unordered_map<std::string, QDateTime> m_known;
    // Offsets from UTC of steady days by Julian day; none for a day with a change of offset near it.
    std::unordered_map<qint64, std::optional<qint64>> m_steadyOffsets;
};

StudentBatchReader::StudentBatchReader()
    : m_dates(std::make_unique<Dates>())
{
}

// Defined here because unique_ptr needs the complete Dates class to delete it, and the header only
// declares that class.
StudentBatchReader::~StudentBatchReader() = default;

Student StudentBatchReader::read(const Json &map)
{
    return mapperStudent(map, {}, *m_dates);
}

Student StudentBatchReader::read(const Json &map, const Json *id)
{
    // `replaced` is set even when `id` is null, which tells "no id" apart from "keep the map's own
    // id".
    return mapperStudent(map, MapperId {true, id}, *m_dates);
}

void StudentBatchReader::readListFields(const Json &map, Student &into, unsigned fields)
{
    // Looks the names up in the map directly, which spares building an index for a few fields. It
    // must keep the rule of the index: the first name with a value that is not null wins.
    const auto pick = [&map](std::initializer_list<const char *> keys) -> const Json * {
        if (!map.is_object()) {
            return nullptr;
        }
        for (const char *key : keys) {
            const auto found = map.find(key);
            if (found != map.end() && !found->is_null()) {
                return &*found;
            }
        }
        return nullptr;
    };
    mapperListFields(into, pick, *m_dates, fields);
}

} // namespace veltra::students
