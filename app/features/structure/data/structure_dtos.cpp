/*
 * Converts the school structure records between JSON and their DTOs, and domain entities into the
 * documents to be stored. Schools and subjects are read strictly, and the first unfit field
 * becomes a failure. Academic years, classes and sections are read leniently: the JSON is
 * normalized, several key spellings are tried and the codec converts what it finds. For storing,
 * an entity passes through its DTO and toJson(), then loses its id; an academic year also has its
 * dates turned from text into timestamp values.
 */
#include "features/structure/data/structure_dtos.h"

#include "core/database/entity_json_codec.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"

#include <nlohmann/json.hpp>

#include <initializer_list>

namespace veltra::structure {

using database::EntityJsonCodec;

namespace {

// The first of `keys` that is present and not null, or null.
Json structureDtoFirstPresent(const Json &map, std::initializer_list<const char *> keys)
{
    if (!map.is_object()) {
        return Json();
    }
    for (const char *key : keys) {
        const auto found = map.find(key);
        // A null does not end the search, but an empty text does. With the keys "name" and
        // "title", a null name and the title "A" give "A", while an empty name is returned as it
        // is.
        if (found != map.end() && !found->is_null()) {
            return *found;
        }
    }
    return Json();
}

QString structureDtoText(const Json &map, std::initializer_list<const char *> keys)
{
    return EntityJsonCodec::asString(structureDtoFirstPresent(map, keys));
}

bool structureDtoBool(const Json &map, std::initializer_list<const char *> keys)
{
    // A missing flag reaches the codec as null, so the caller cannot choose a default here as it
    // can with StructureStrictReader::flag().
    return EntityJsonCodec::asBool(structureDtoFirstPresent(map, keys));
}

QDateTime structureDtoDate(const Json &map, std::initializer_list<const char *> keys)
{
    return EntityJsonCodec::asDateTime(structureDtoFirstPresent(map, keys)).toDateTime();
}

// ISO-8601 text of a record date: UTC dates end in "Z", local ones carry no zone.
std::string structureDtoIso(const QDateTime &dateTime)
{
    if (!dateTime.isValid()) {
        return {};
    }
    const Timestamp instant = Timestamp::fromDateTime(dateTime);
    // A date with a fixed offset or a named time zone is not Qt::UTC either, so it takes the local
    // branch.
    return (dateTime.timeSpec() == Qt::UTC ? instant.toIsoUtc() : instant.toLocalIso()).toStdString();
}

Json structureDtoStoredDate(const Json &isoText)
{
    // Expects the text that structureDtoIso() wrote. Anything that is not text, or does not parse,
    // becomes null.
    if (isoText.is_string()) {
        if (const auto instant = Timestamp::parseIso(QString::fromStdString(isoText.get<std::string>()))) {
            return platform::cloud::timestampValue(*instant);
        }
    }
    return Json();
}

// Strict reading: the field must be text.
class StructureStrictReader
{
public:
    // Keeps a reference to the JSON and the bare pointer to the record name, so both must outlive
    // the reader. The callers here pass their own parameter and a string literal.
    StructureStrictReader(const Json &json, const char *record)
        : m_json(json)
        , m_record(record)
    {
    }

    // Missing, null and non-text values are all problems, while an empty text is accepted. Reading
    // goes on with an empty result after a problem, so the caller must ask failure() before it
    // uses the record.
    QString text(const char *key)
    {
        const Json *value = find(key);
        if (!value || !value->is_string()) {
            mark(key, "text");
            return {};
        }
        return QString::fromStdString(value->get<std::string>());
    }
    // Missing and null both mean no value and are no problem; a number or another type is one.
    std::optional<QString> optionalText(const char *key)
    {
        const Json *value = find(key);
        if (!value || value->is_null()) {
            return std::nullopt;
        }
        if (!value->is_string()) {
            mark(key, "text or null");
            return std::nullopt;
        }
        return QString::fromStdString(value->get<std::string>());
    }
    // Nothing is converted: 1 or the text "true" is marked as a problem, while a missing or null
    // field takes the given default.
    bool flag(const char *key, bool whenMissing)
    {
        const Json *value = find(key);
        if (!value || value->is_null()) {
            return whenMissing;
        }
        if (!value->is_boolean()) {
            mark(key, "a boolean");
            return whenMissing;
        }
        return value->get<bool>();
    }
    int integerPart(const char *key)
    {
        const Json *value = find(key);
        if (!value || !value->is_number()) {
            mark(key, "a number");
            return 0;
        }
        // A fraction is cut towards zero: 2.9 gives 2 and -2.9 gives -2.
        return value->is_number_integer() ? int(value->get<qint64>()) : int(value->get<double>());
    }

    // The first problem met, as a failure.
    std::optional<Failure> failure() const
    {
        if (m_problem.isEmpty()) {
            return std::nullopt;
        }
        return ServerFailure(m_problem);
    }

private:
    const Json *find(const char *key) const
    {
        // JSON that is not an object has no fields at all, so the failure then names the first
        // required field, such as "School: field "id" must be text".
        if (!m_json.is_object()) {
            return nullptr;
        }
        const auto found = m_json.find(key);
        return found == m_json.end() ? nullptr : &*found;
    }
    void mark(const char *key, const char *expected)
    {
        // Later problems are ignored. If "board" is a number and "city" is missing, only "board"
        // is reported, because it is read first. The text also serves as the sign that something
        // went wrong.
        if (m_problem.isEmpty()) {
            m_problem = QString::fromLatin1(m_record) + QStringLiteral(": field \"") + QString::fromLatin1(key)
                + QStringLiteral("\" must be ") + QString::fromLatin1(expected);
        }
    }

    const Json &m_json;
    const char *m_record;
    QString m_problem;
};

Json structureDtoWithoutId(Json map)
{
    // The map is taken by value, so the caller's copy keeps its id. It must be a JSON object,
    // since erasing by key throws on other types; the toJson() methods here return objects.
    map.erase("id");
    return map;
}

} // namespace

Result<SchoolDto> SchoolDto::fromJson(const Json &json)
{
    StructureStrictReader reader(json, "School");
    SchoolDto dto;
    dto.id = reader.text("id");
    dto.schoolCode = reader.text("schoolCode");
    dto.schoolName = reader.text("schoolName");
    dto.board = reader.text("board");
    dto.address = reader.text("address");
    dto.city = reader.text("city");
    dto.state = reader.text("state");
    dto.country = reader.text("country");
    dto.pincode = reader.text("pincode");
    dto.phone = reader.text("phone");
    dto.email = reader.text("email");
    dto.principalName = reader.text("principalName");
    dto.logoUrl = reader.optionalText("logoUrl");
    // A school without this field counts as active. The logo is the only other field that may be
    // missing; the texts above must be present.
    dto.active = reader.flag("active", true);
    if (auto failure = reader.failure()) {
        return fail(*failure);
    }
    return dto;
}

Json SchoolDto::toJson() const
{
    Json json = Json::object();
    json["id"] = id.toStdString();
    json["schoolCode"] = schoolCode.toStdString();
    json["schoolName"] = schoolName.toStdString();
    json["board"] = board.toStdString();
    json["address"] = address.toStdString();
    json["city"] = city.toStdString();
    json["state"] = state.toStdString();
    json["country"] = country.toStdString();
    json["pincode"] = pincode.toStdString();
    json["phone"] = phone.toStdString();
    json["email"] = email.toStdString();
    json["principalName"] = principalName.toStdString();
    // A missing logo is written as null, not left out, and optionalText() reads it back as no
    // value.
    json["logoUrl"] = logoUrl ? Json(logoUrl->toStdString()) : Json();
    json["active"] = active;
    return json;
}

AcademicYearDto AcademicYearDto::fromJson(const Json &json)
{
    const Json map = EntityJsonCodec::normalize(json);
    AcademicYearDto dto;
    dto.id = structureDtoText(map, {"id"});
    dto.schoolId = structureDtoText(map, {"schoolId"});
    // The first spelling with a value wins: "sessionName" is used only when "name" is missing or
    // null, and "title" only after both.
    dto.name = structureDtoText(map, {"name", "sessionName", "title"});
    dto.startDate = structureDtoDate(map, {"startDate", "start"});
    dto.endDate = structureDtoDate(map, {"endDate", "end"});
    // "isCurrent" counts only when the other two are missing or null, so a year with "active"
    // false stays inactive even if "isCurrent" is true.
    dto.active = structureDtoBool(map, {"active", "isActive", "isCurrent"});
    return dto;
}

Json AcademicYearDto::toJson() const
{
    Json json = Json::object();
    json["id"] = id.toStdString();
    json["schoolId"] = schoolId.toStdString();
    json["name"] = name.toStdString();
    // Dates leave the DTO as ISO text; academicYearDocument() turns that text into timestamp
    // values for storing.
    json["startDate"] = structureDtoIso(startDate);
    json["endDate"] = structureDtoIso(endDate);
    json["active"] = active;
    return json;
}

ClassDto ClassDto::fromJson(const Json &json)
{
    const Json map = EntityJsonCodec::normalize(json);
    ClassDto dto;
    dto.id = structureDtoText(map, {"id"});
    dto.schoolId = structureDtoText(map, {"schoolId"});
    dto.academicYearId = structureDtoText(map, {"academicYearId", "academicSessionId", "yearId"});
    dto.name = structureDtoText(map, {"name", "className", "grade", "class"});
    // Zero is a value like any other here: "displayOrder" 0 with "order" 5 gives 0, because only
    // missing and null fields are passed over.
    dto.displayOrder = int(EntityJsonCodec::asInt(structureDtoFirstPresent(map, {"displayOrder", "order", "sortOrder"})));
    dto.active = structureDtoBool(map, {"active", "isActive"});
    return dto;
}

Json ClassDto::toJson() const
{
    // Writes only the first of the spellings that fromJson() accepts, so a class read from
    // "className" is written back under "name".
    Json json = Json::object();
    json["id"] = id.toStdString();
    json["schoolId"] = schoolId.toStdString();
    json["academicYearId"] = academicYearId.toStdString();
    json["name"] = name.toStdString();
    json["displayOrder"] = displayOrder;
    json["active"] = active;
    return json;
}

SectionDto SectionDto::fromJson(const Json &json)
{
    const Json map = EntityJsonCodec::normalize(json);
    SectionDto dto;
    dto.id = structureDtoText(map, {"id"});
    // A section carries no school id of its own; the class id is its only link to the rest of the
    // structure.
    dto.classId = structureDtoText(map, {"classId", "class_id", "gradeId"});
    dto.name = structureDtoText(map, {"name", "sectionName", "section"});
    dto.active = structureDtoBool(map, {"active", "isActive"});
    return dto;
}

Json SectionDto::toJson() const
{
    Json json = Json::object();
    json["id"] = id.toStdString();
    json["classId"] = classId.toStdString();
    json["name"] = name.toStdString();
    json["active"] = active;
    return json;
}

Result<SubjectDto> SubjectDto::fromJson(const Json &json)
{
    StructureStrictReader reader(json, "Subject");
    SubjectDto dto;
    dto.id = reader.text("id");
    dto.schoolId = reader.text("schoolId");
    dto.name = reader.text("name");
    dto.code = reader.text("code");
    // Must be present and numeric, or the whole subject is refused; the class order above is read
    // leniently instead.
    dto.displayOrder = reader.integerPart("displayOrder");
    // The two defaults differ: a subject that says nothing is compulsory and active.
    dto.optional = reader.flag("optional", false);
    dto.active = reader.flag("active", true);
    if (auto failure = reader.failure()) {
        return fail(*failure);
    }
    return dto;
}

Json SubjectDto::toJson() const
{
    Json json = Json::object();
    json["id"] = id.toStdString();
    json["schoolId"] = schoolId.toStdString();
    json["name"] = name.toStdString();
    json["code"] = code.toStdString();
    json["displayOrder"] = displayOrder;
    json["optional"] = optional;
    json["active"] = active;
    return json;
}

Json academicYearDocument(const AcademicYear &year)
{
    Json map = structureDtoWithoutId(AcademicYearDto::fromDomain(year).toJson());
    // toJson() writes both date keys, so each is replaced in place. A date whose text does not
    // parse stays in the document as null.
    map["startDate"] = structureDtoStoredDate(map["startDate"]);
    map["endDate"] = structureDtoStoredDate(map["endDate"]);
    return map;
}

Json classDocument(const ClassEntity &entity)
{
    // A class holds no dates, so taking out the id is all that separates its JSON from the stored
    // document.
    return structureDtoWithoutId(ClassDto::fromDomain(entity).toJson());
}

Json sectionDocument(const Section &section)
{
    return structureDtoWithoutId(SectionDto::fromDomain(section).toJson());
}

Json subjectDocument(const Subject &subject)
{
    return structureDtoWithoutId(SubjectDto::fromDomain(subject).toJson());
}

Json schoolDocument(const School &school)
{
    // The null that toJson() writes for a missing logo is kept in the stored document.
    return structureDtoWithoutId(SchoolDto::fromDomain(school).toJson());
}

} // namespace veltra::structure
