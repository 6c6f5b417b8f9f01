#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// A prospective student's application, from the first enquiry to approval or rejection.
namespace veltra::admissions {

inline constexpr auto kAdmissionsCollection = "admissions";

enum class AdmissionStatus { enquiry, pending, approved, rejected, cancelled };

struct AdmissionStatusX
{
    // The stored name ("enquiry" ... "cancelled").
    static QString name(AdmissionStatus status);
    // The label shown to users ("Enquiry" ... "Cancelled").
    static QString label(AdmissionStatus status);
    // The status of that name; any other text reads as `enquiry`.
    static AdmissionStatus fromName(const QString &name);
};

struct Admission
{
    QString id;
    QString admissionNumber;
    QString enquiryNumber;
    QString firstName;
    QString lastName;
    QString fatherName;
    QString motherName;
    std::optional<QString> guardianName;
    std::optional<QString> previousSchool;
    QDateTime dateOfBirth;
    QString gender;
    std::optional<QString> bloodGroup;
    std::optional<QString> category;
    std::optional<QString> religion;
    std::optional<QString> aadhaarNumber;
    QString mobile;
    std::optional<QString> email;
    QString address;
    QString emergencyContact;
    QString classAppliedFor;
    QString academicSession;
    AdmissionStatus status = AdmissionStatus::enquiry;
    QDateTime createdAt;
    QDateTime updatedAt;

    // "Admission(id: ..., admissionNumber: ..., ...)": every field in declaration order.
    QString toString() const;

    bool operator==(const Admission &) const = default;
};

} // namespace veltra::admissions
