#pragma once

#include "features/academics/domain/academic_records.h"
#include "veltra/foundation/json.h"

// The JSON forms of terms and exams: the field names as keys, dates as ISO-8601 text (read strictly),
// "active" and "archived" as booleans (absent: true and false), "createdAt" and "updatedAt" optional. A
// missing or non-text "id", link ("academicYearId" / "termId"), "name", date or exam "description" makes
// the conversion fail.
namespace veltra::academics {

struct TermDto
{
    Term value;

    static Result<TermDto> fromJson(const Json &json);
    static TermDto fromDomain(const Term &term) { return {term}; }
    Term toDomain() const { return value; }
    Json toJson() const;
};

struct ExamDto
{
    Exam value;

    static Result<ExamDto> fromJson(const Json &json);
    static ExamDto fromDomain(const Exam &exam) { return {exam}; }
    Exam toDomain() const { return value; }
    Json toJson() const;
};

// Strict ISO-8601 date-time text as a local date-time; nothing for anything else.
std::optional<QDateTime> academicParseIso(const Json &value);
// ISO-8601 text of a date-time (local, without zone).
std::string academicIsoText(const QDateTime &value);
// The conversion failure of a field: FormatException: "<key>" <what>.
Failure academicDtoError(const char *key, const char *what);
// The field's text; fails when it is missing or not text.
Result<QString> academicDtoText(const Json &json, const char *key);

} // namespace veltra::academics
