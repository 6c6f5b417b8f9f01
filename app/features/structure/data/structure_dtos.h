#pragma once

#include "features/structure/domain/structure_records.h"
#include "veltra/foundation/failure.h"
#include "veltra/foundation/json.h"

// The data-transfer twins of the structure records: the same fields, read from and written to document
// maps. `toJson` gives the fields in declaration order with the document id under "id".
//
// The academic-year, class and section readers are tolerant: they normalise the map (cloud time stamps
// become ISO text) and read each field loosely, trying older key names in a fixed order; they never fail.
// The school and subject readers are strict: a missing or mistyped field is a failure.
namespace veltra::structure {

struct SchoolDto : School
{
    static Result<SchoolDto> fromJson(const Json &json);
    static SchoolDto fromDomain(const School &school) { return SchoolDto {school}; }
    School toDomain() const { return *this; }
    Json toJson() const;
};

struct AcademicYearDto : AcademicYear
{
    static AcademicYearDto fromJson(const Json &json);
    static AcademicYearDto fromDomain(const AcademicYear &year) { return AcademicYearDto {year}; }
    AcademicYear toDomain() const { return *this; }
    // "startDate" and "endDate" as ISO-8601 text.
    Json toJson() const;
};

struct ClassDto : ClassEntity
{
    static ClassDto fromJson(const Json &json);
    static ClassDto fromDomain(const ClassEntity &entity) { return ClassDto {entity}; }
    ClassEntity toDomain() const { return *this; }
    Json toJson() const;
};

struct SectionDto : Section
{
    static SectionDto fromJson(const Json &json);
    static SectionDto fromDomain(const Section &section) { return SectionDto {section}; }
    Section toDomain() const { return *this; }
    Json toJson() const;
};

struct SubjectDto : Subject
{
    static Result<SubjectDto> fromJson(const Json &json);
    static SubjectDto fromDomain(const Subject &subject) { return SubjectDto {subject}; }
    Subject toDomain() const { return *this; }
    Json toJson() const;
};

// The map a record is stored as: `toJson` without "id", academic-year dates as cloud time stamps.
Json academicYearDocument(const AcademicYear &year);
Json classDocument(const ClassEntity &entity);
Json sectionDocument(const Section &section);
Json subjectDocument(const Subject &subject);
Json schoolDocument(const School &school);

} // namespace veltra::structure
