#pragma once

#include "features/teachers/domain/teacher.h"
#include "veltra/foundation/json.h"

// The stored form of a teacher: cloud documents (after their time stamps are turned into text), local row
// payloads and cached lists.
namespace veltra::teachers {

class TeacherDto
{
public:
    TeacherDto() = default;
    static TeacherDto fromDomain(Teacher teacher) { return TeacherDto(std::move(teacher)); }
    Teacher toDomain() const { return m_teacher; }

    // All 31 keys in field order: dates as ISO-8601 text (absent ones null), optional texts null when
    // absent, the id lists as arrays of text.
    Json toJson() const;
    // Strict: a key of the wrong shape (a required text missing, a date that is not ISO-8601 text, ...)
    // throws std::invalid_argument naming the key.
    static TeacherDto fromJson(const Json &map);

    bool operator==(const TeacherDto &) const = default;

private:
    explicit TeacherDto(Teacher teacher)
        : m_teacher(std::move(teacher))
    {
    }
    Teacher m_teacher;
};

// The ISO-8601 text a teacher's date is stored as: UTC dates with "Z", others as local time without a zone.
QString teacherDateIso(const QDateTime &date);

} // namespace veltra::teachers
