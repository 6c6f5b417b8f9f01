#pragma once

#include "features/students/domain/student.h"
#include "veltra/foundation/json.h"

#include <memory>
#include <optional>

// The persistence form of a student and the tolerant reader of every stored student.
namespace veltra::students {

// The stored form of a student: the same fields as Student, and their JSON form (keys = field names in
// declaration order; absent optional values as null; dates as ISO-8601 text; no "customFields").
class StudentDto
{
public:
    StudentDto() = default;
    static StudentDto fromDomain(Student student);
    Student toDomain() const & { return m_student; }
    Student toDomain() && { return std::move(m_student); }
    Json toJson() const;

    bool operator==(const StudentDto &) const = default;

private:
    explicit StudentDto(Student student)
        : m_student(std::move(student))
    {
    }
    Student m_student;
};

// Reads a stored student from a loosely shaped map (cloud document, local row payload, cached list,
// imported row): several names per key, text forms of numbers, booleans from text. Never fails for a map.
class StudentJsonMapper
{
public:
    StudentJsonMapper() = delete;
    static StudentDto fromLooseMap(const Json &map);
};

// Reads the stored students of one batch (a list being loaded) as fromLooseMap does, with the same
// results, but faster: a date text met before in the batch is not read again, and a local midnight is
// worked out once per day. The local time zone is taken as fixed while the reader lives. One thread.
class StudentBatchReader
{
public:
    StudentBatchReader();
    ~StudentBatchReader();
    StudentBatchReader(const StudentBatchReader &) = delete;
    StudentBatchReader &operator=(const StudentBatchReader &) = delete;

    // fromLooseMap(map).
    Student read(const Json &map);
    // fromLooseMap of the map with its "id" replaced by `*id` (no pointer, or null: without an "id").
    Student read(const Json &map, const Json *id);
    // The fields the lists filter and sort on.
    enum ListField : unsigned {
        firstNameField = 1,
        rollNumberField = 2,
        admissionDateField = 4,
        placementFields = 8, // class and section
        genderField = 16,
        categoryField = 32,
        flagFields = 64, // active and archived
        allListFields = 127,
    };
    // Reads only those of `fields` into `into`, exactly as read() reads them; its other fields are left as
    // they are.
    void readListFields(const Json &map, Student &into, unsigned fields = allListFields);

private:
    class Dates;
    std::unique_ptr<Dates> m_dates;
};

// The ISO-8601 text a student's date is stored as: UTC dates with "Z", local ones without a zone.
QString studentDateIso(const QDateTime &date);
// A stored flag: true or false, or a text ("true", "1", "yes", "active" / "false", "0", "no", "inactive", any
// case); `fallback` when absent, null or anything else.
bool studentFlagValue(const Json *value, bool fallback);

} // namespace veltra::students
