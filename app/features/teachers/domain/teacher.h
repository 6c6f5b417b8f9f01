#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// The teacher record and the query of the teacher lists. Plain values: copy one and change the fields that
// differ (the copy is the record's copyWith).
namespace veltra::teachers {

// The collection of teacher documents.
inline constexpr auto kTeachersCollection = "teachers";

struct Teacher
{
    QString id;
    QString employeeId;
    QString firstName;
    std::optional<QString> middleName;
    QString lastName;
    QString gender;
    QDateTime dateOfBirth;
    QString email;
    QString mobile;
    std::optional<QString> alternateMobile;
    QString address;
    QString city;
    QString state;
    QString country;
    QString pincode;
    std::optional<QString> photoUrl;
    QString department;
    QString designation;
    QString qualification;
    int experienceYears = 0;
    QDateTime joiningDate;
    QString employmentStatus;
    QString emergencyContactName;
    QString emergencyContactNumber;
    QString emergencyContactRelation;
    QStringList assignedSubjectIds;
    QStringList assignedClassIds;
    bool active = true;
    bool archived = false;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;

    // First name, the middle name when present and not empty, and the last name, joined by one blank.
    QString fullName() const;
    // "Teacher(id: ..., employeeId: ..., ...)" with every field in declaration order.
    QString toString() const;

    bool operator==(const Teacher &) const = default;
};

// The query of every teacher list. Only `archived`, `searchQuery`, `offset` and `limit` change the list;
// the other fields are carried for the screens.
struct TeacherQueryParams
{
    std::optional<QString> searchQuery;
    std::optional<QString> department;
    std::optional<QString> designation;
    std::optional<QString> employmentStatus;
    std::optional<bool> active;
    bool archived = false;
    // Matching teachers skipped before the list starts.
    int offset = 0;
    // The most teachers listed; none lists every matching teacher.
    std::optional<int> limit;
    std::optional<QString> sortBy;
    bool sortAscending = true;

    // "TeacherQueryParams(searchQuery: ..., ...)".
    QString toString() const;

    bool operator==(const TeacherQueryParams &) const = default;
};

} // namespace veltra::teachers
