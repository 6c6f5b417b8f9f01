#include "features/admissions/domain/admission.h"

#include <QStringList>

namespace veltra::admissions {

namespace {

struct AdmissionStatusRow
{
    AdmissionStatus status;
    const char *name;
    const char *label;
};

constexpr AdmissionStatusRow kAdmissionStatusRows[] = {
    {AdmissionStatus::enquiry, "enquiry", "Enquiry"},
    {AdmissionStatus::pending, "pending", "Pending"},
    {AdmissionStatus::approved, "approved", "Approved"},
    {AdmissionStatus::rejected, "rejected", "Rejected"},
    {AdmissionStatus::cancelled, "cancelled", "Cancelled"},
};

QString admissionOptionalText(const std::optional<QString> &text)
{
    return text ? *text : QStringLiteral("null");
}

QString admissionDateText(const QDateTime &date)
{
    return date.isValid() ? date.toString(Qt::ISODateWithMs) : QStringLiteral("null");
}

} // namespace

QString AdmissionStatusX::name(AdmissionStatus status)
{
    for (const auto &row : kAdmissionStatusRows) {
        if (row.status == status) {
            return QString::fromLatin1(row.name);
        }
    }
    return {};
}

QString AdmissionStatusX::label(AdmissionStatus status)
{
    for (const auto &row : kAdmissionStatusRows) {
        if (row.status == status) {
            return QString::fromLatin1(row.label);
        }
    }
    return {};
}

AdmissionStatus AdmissionStatusX::fromName(const QString &name)
{
    for (const auto &row : kAdmissionStatusRows) {
        if (name == QLatin1String(row.name)) {
            return row.status;
        }
    }
    return AdmissionStatus::enquiry;
}

QString Admission::toString() const
{
    const QStringList parts {
        QStringLiteral("id: ") + id,
        QStringLiteral("admissionNumber: ") + admissionNumber,
        QStringLiteral("enquiryNumber: ") + enquiryNumber,
        QStringLiteral("firstName: ") + firstName,
        QStringLiteral("lastName: ") + lastName,
        QStringLiteral("fatherName: ") + fatherName,
        QStringLiteral("motherName: ") + motherName,
        QStringLiteral("guardianName: ") + admissionOptionalText(guardianName),
        QStringLiteral("previousSchool: ") + admissionOptionalText(previousSchool),
        QStringLiteral("dateOfBirth: ") + admissionDateText(dateOfBirth),
        QStringLiteral("gender: ") + gender,
        QStringLiteral("bloodGroup: ") + admissionOptionalText(bloodGroup),
        QStringLiteral("category: ") + admissionOptionalText(category),
        QStringLiteral("religion: ") + admissionOptionalText(religion),
        QStringLiteral("aadhaarNumber: ") + admissionOptionalText(aadhaarNumber),
        QStringLiteral("mobile: ") + mobile,
        QStringLiteral("email: ") + admissionOptionalText(email),
        QStringLiteral("address: ") + address,
        QStringLiteral("emergencyContact: ") + emergencyContact,
        QStringLiteral("classAppliedFor: ") + classAppliedFor,
        QStringLiteral("academicSession: ") + academicSession,
        QStringLiteral("status: AdmissionStatus.") + AdmissionStatusX::name(status),
        QStringLiteral("createdAt: ") + admissionDateText(createdAt),
        QStringLiteral("updatedAt: ") + admissionDateText(updatedAt),
    };
    return QStringLiteral("Admission(") + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

} // namespace veltra::admissions
