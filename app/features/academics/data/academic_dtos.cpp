#include "features/academics/data/academic_dtos.h"

#include "veltra/foundation/date_utils.h"
#include "veltra/foundation/timestamp.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>

namespace veltra::academics {

namespace {

Result<QDateTime> academicDtoDate(const Json &json, const char *key)
{
    const auto found = json.find(key);
    if (found == json.end()) {
        return fail(academicDtoError(key, "is missing"));
    }
    const auto parsed = academicParseIso(*found);
    if (!parsed) {
        return fail(academicDtoError(key, "is not an ISO-8601 date"));
    }
    return *parsed;
}

Result<std::optional<QDateTime>> academicDtoOptionalDate(const Json &json, const char *key)
{
    const auto found = json.find(key);
    if (found == json.end() || found->is_null()) {
        return std::optional<QDateTime>();
    }
    const auto parsed = academicParseIso(*found);
    if (!parsed) {
        return fail(academicDtoError(key, "is not an ISO-8601 date"));
    }
    return std::optional<QDateTime>(*parsed);
}

Result<bool> academicDtoFlag(const Json &json, const char *key, bool fallback)
{
    const auto found = json.find(key);
    if (found == json.end() || found->is_null()) {
        return fallback;
    }
    if (!found->is_boolean()) {
        return fail(academicDtoError(key, "is not a boolean"));
    }
    return found->get<bool>();
}

void academicDtoPutOptional(Json &json, const char *key, const std::optional<QDateTime> &value)
{
    if (value) {
        json[key] = academicIsoText(*value);
    }
}

} // namespace

std::optional<QDateTime> academicParseIso(const Json &value)
{
    if (!value.is_string()) {
        return std::nullopt;
    }
    // Year-month-day, optionally a time with optional fraction and zone: nothing else passes.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^\d{4}-\d{2}-\d{2}([T ]\d{2}:\d{2}(:\d{2}(\.\d{1,9})?)?(Z|[+-]\d{2}(:?\d{2})?)?)?$)"));
    const QString text = QString::fromStdString(value.get<std::string>());
    if (!pattern.match(text).hasMatch()) {
        return std::nullopt;
    }
    if (text.size() == 10) {
        const QDate day = QDate::fromString(text, Qt::ISODate);
        return day.isValid() ? std::optional<QDateTime>(localDateTime(day, 0)) : std::nullopt;
    }
    const auto stamp = Timestamp::parseIso(text);
    if (!stamp) {
        return std::nullopt;
    }
    return stamp->toDateTime();
}

std::string academicIsoText(const QDateTime &value)
{
    return toLocalIsoString(value.toLocalTime()).toStdString();
}

Result<TermDto> TermDto::fromJson(const Json &json)
{
    if (!json.is_object()) {
        return fail(ServerFailure(QStringLiteral("FormatException: a term is not a map")));
    }
    Term term;
    auto id = academicDtoText(json, "id");
    auto year = academicDtoText(json, "academicYearId");
    auto name = academicDtoText(json, "name");
    auto start = academicDtoDate(json, "startDate");
    auto end = academicDtoDate(json, "endDate");
    auto active = academicDtoFlag(json, "active", true);
    auto archived = academicDtoFlag(json, "archived", false);
    auto created = academicDtoOptionalDate(json, "createdAt");
    auto updated = academicDtoOptionalDate(json, "updatedAt");
    for (const Failure *error : {id ? nullptr : &id.error(), year ? nullptr : &year.error(),
                                 name ? nullptr : &name.error(), start ? nullptr : &start.error(),
                                 end ? nullptr : &end.error(), active ? nullptr : &active.error(),
                                 archived ? nullptr : &archived.error(), created ? nullptr : &created.error(),
                                 updated ? nullptr : &updated.error()}) {
        if (error) {
            return fail(*error);
        }
    }
    term.id = *id;
    term.academicYearId = *year;
    term.name = *name;
    term.startDate = *start;
    term.endDate = *end;
    term.active = *active;
    term.archived = *archived;
    term.createdAt = *created;
    term.updatedAt = *updated;
    return TermDto {term};
}

Json TermDto::toJson() const
{
    Json json = Json::object();
    json["id"] = value.id.toStdString();
    json["academicYearId"] = value.academicYearId.toStdString();
    json["name"] = value.name.toStdString();
    json["startDate"] = academicIsoText(value.startDate);
    json["endDate"] = academicIsoText(value.endDate);
    json["active"] = value.active;
    json["archived"] = value.archived;
    academicDtoPutOptional(json, "createdAt", value.createdAt);
    academicDtoPutOptional(json, "updatedAt", value.updatedAt);
    return json;
}

Result<ExamDto> ExamDto::fromJson(const Json &json)
{
    if (!json.is_object()) {
        return fail(ServerFailure(QStringLiteral("FormatException: an exam is not a map")));
    }
    auto id = academicDtoText(json, "id");
    auto term = academicDtoText(json, "termId");
    auto name = academicDtoText(json, "name");
    auto start = academicDtoDate(json, "startDate");
    auto end = academicDtoDate(json, "endDate");
    auto description = academicDtoText(json, "description");
    auto active = academicDtoFlag(json, "active", true);
    auto archived = academicDtoFlag(json, "archived", false);
    auto created = academicDtoOptionalDate(json, "createdAt");
    auto updated = academicDtoOptionalDate(json, "updatedAt");
    for (const Failure *error : {id ? nullptr : &id.error(), term ? nullptr : &term.error(),
                                 name ? nullptr : &name.error(), start ? nullptr : &start.error(),
                                 end ? nullptr : &end.error(), description ? nullptr : &description.error(),
                                 active ? nullptr : &active.error(), archived ? nullptr : &archived.error(),
                                 created ? nullptr : &created.error(), updated ? nullptr : &updated.error()}) {
        if (error) {
            return fail(*error);
        }
    }
    Exam exam;
    exam.id = *id;
    exam.termId = *term;
    exam.name = *name;
    exam.startDate = *start;
    exam.endDate = *end;
    exam.description = *description;
    exam.active = *active;
    exam.archived = *archived;
    exam.createdAt = *created;
    exam.updatedAt = *updated;
    return ExamDto {exam};
}

Json ExamDto::toJson() const
{
    Json json = Json::object();
    json["id"] = value.id.toStdString();
    json["termId"] = value.termId.toStdString();
    json["name"] = value.name.toStdString();
    json["startDate"] = academicIsoText(value.startDate);
    json["endDate"] = academicIsoText(value.endDate);
    json["description"] = value.description.toStdString();
    json["active"] = value.active;
    json["archived"] = value.archived;
    academicDtoPutOptional(json, "createdAt", value.createdAt);
    academicDtoPutOptional(json, "updatedAt", value.updatedAt);
    return json;
}

Failure academicDtoError(const char *key, const char *what)
{
    return ServerFailure(QStringLiteral("FormatException: \"") + QString::fromLatin1(key) + QStringLiteral("\" ")
                         + QString::fromLatin1(what));
}

Result<QString> academicDtoText(const Json &json, const char *key)
{
    const auto found = json.find(key);
    if (found == json.end() || !found->is_string()) {
        return fail(academicDtoError(key, "is missing or not text"));
    }
    return QString::fromStdString(found->get<std::string>());
}

} // namespace veltra::academics
