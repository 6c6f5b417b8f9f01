#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// The student record and the query of the student lists. Plain values: copy one and change the fields that
// differ (the copy is the record's copyWith).
namespace veltra::students {

// The collection of student documents.
inline constexpr auto kStudentsCollection = "students";
// The address a record took from the admission it was made from (typed at the admission desk): while the record's
// "email" is still that address, it links no account to the record; the office's own save of another address,
// or of that one again after clearing it, removes it.
inline constexpr auto kAdmissionEmailField = "admissionEmail";

struct Student
{
    QString id;
    QString admissionNumber;
    std::optional<QString> rollNumber;
    QString firstName;
    std::optional<QString> middleName;
    QString lastName;
    QString gender;
    QDateTime dateOfBirth;
    std::optional<QString> bloodGroup;
    std::optional<QString> category;
    std::optional<QString> religion;
    std::optional<QString> caste;
    std::optional<QString> aadhaarNumber;
    std::optional<QString> penNumber;
    std::optional<QString> schoolRegisterNumber;
    std::optional<QString> nicNumber;
    QString fatherName;
    QString motherName;
    std::optional<QString> guardianName;
    QString mobile;
    std::optional<QString> alternateMobile;
    std::optional<QString> email;
    QString address;
    QString city;
    QString state;
    QString country = QStringLiteral("India");
    QString pincode;
    std::optional<QString> photoUrl;
    QString schoolId;
    QString academicYearId;
    // The class document id, or the class name in its normal form (StudentClassKey decides which).
    QString classId;
    QString sectionId;
    std::optional<QString> houseId;
    QDateTime admissionDate;
    bool transportEnabled = false;
    bool hostelEnabled = false;
    bool active = true;
    bool archived = false;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;

    // First name, the middle name when present and not empty, and the last name, joined by one blank (a
    // student without a last name keeps the trailing blank).
    QString fullName() const;

    bool operator==(const Student &) const = default;
};

// SafeDate::unknown() (1970-01-01 00:00 UTC): the date of a student whose stored date is missing or unreadable;
// isUnknownStudentDate is SafeDate::isUnknown.
QDateTime unknownStudentDate();
bool isUnknownStudentDate(const QDateTime &date);

// The query of every student list.
struct StudentQueryParams
{
    std::optional<QString> searchQuery;
    std::optional<QString> schoolId;
    std::optional<QString> academicYearId;
    std::optional<QString> classId;
    std::optional<QString> sectionId;
    std::optional<QString> gender;
    std::optional<QString> category;
    std::optional<QString> houseId;
    std::optional<int> admissionYear;
    std::optional<bool> active;
    bool archived = false;
    int offset = 0;
    int limit = 20;
    // "name", "admissionDate" or "rollNumber"; anything else keeps the stored order.
    std::optional<QString> sortBy;
    bool sortAscending = true;

    bool operator==(const StudentQueryParams &) const = default;
};

} // namespace veltra::students
