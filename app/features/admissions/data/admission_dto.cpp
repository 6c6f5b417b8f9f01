#include "features/admissions/data/admission_dto.h"

#include "features/students/data/student_dto.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/foundation/timestamp.h"

#include <QRegularExpression>

#include <nlohmann/json.hpp>

namespace veltra::admissions {

namespace {

Json admissionDtoText(const QString &text)
{
    return json::fromQString(text);
}

Json admissionDtoOptional(const std::optional<QString> &text)
{
    return text ? json::fromQString(*text) : Json(nullptr);
}

// Reads the JSON of one admission, collecting the first conversion error.
class AdmissionDtoReader
{
public:
    explicit AdmissionDtoReader(const Json &json)
        : m_json(json)
    {
    }

    QString required(const char *key)
    {
        const auto it = m_json.find(key);
        if (it == m_json.end() || !it->is_string()) {
            fault(QStringLiteral("\"%1\" is missing or not text").arg(QLatin1String(key)));
            return {};
        }
        return json::toQString(*it);
    }

    std::optional<QString> optional(const char *key)
    {
        const auto it = m_json.find(key);
        if (it == m_json.end() || it->is_null()) {
            return std::nullopt;
        }
        if (!it->is_string()) {
            fault(QStringLiteral("\"%1\" is not text").arg(QLatin1String(key)));
            return std::nullopt;
        }
        return json::toQString(*it);
    }

    // A strict ISO-8601 date-time: UTC when the text names a zone, local time otherwise.
    QDateTime date(const char *key)
    {
        const QString text = required(key);
        if (!m_error.isEmpty()) {
            return {};
        }
        const auto parsed = Timestamp::parseIso(text);
        if (!parsed) {
            fault(QStringLiteral("\"%1\" is not an ISO-8601 date: %2").arg(QLatin1String(key), text));
            return {};
        }
        static const QRegularExpression zoned(QStringLiteral("(Z|[+-]\\d\\d:?\\d\\d)$"));
        return zoned.match(text).hasMatch() ? parsed->toUtcDateTime() : parsed->toDateTime();
    }

    const QString &error() const { return m_error; }

private:
    void fault(const QString &message)
    {
        if (m_error.isEmpty()) {
            m_error = message;
        }
    }

    const Json &m_json;
    QString m_error;
};

} // namespace

AdmissionDto AdmissionDto::fromDomain(const Admission &admission)
{
    AdmissionDto dto;
    dto.m_fields = admission;
    dto.m_status = AdmissionStatusX::name(admission.status);
    return dto;
}

Admission AdmissionDto::toDomain() const
{
    Admission admission = m_fields;
    admission.status = AdmissionStatusX::fromName(m_status);
    return admission;
}

Json AdmissionDto::toJson() const
{
    const Admission &a = m_fields;
    Json j = Json::object();
    j["id"] = admissionDtoText(a.id);
    j["admissionNumber"] = admissionDtoText(a.admissionNumber);
    j["enquiryNumber"] = admissionDtoText(a.enquiryNumber);
    j["firstName"] = admissionDtoText(a.firstName);
    j["lastName"] = admissionDtoText(a.lastName);
    j["fatherName"] = admissionDtoText(a.fatherName);
    j["motherName"] = admissionDtoText(a.motherName);
    j["guardianName"] = admissionDtoOptional(a.guardianName);
    j["previousSchool"] = admissionDtoOptional(a.previousSchool);
    j["dateOfBirth"] = admissionDtoText(students::studentDateIso(a.dateOfBirth));
    j["gender"] = admissionDtoText(a.gender);
    j["bloodGroup"] = admissionDtoOptional(a.bloodGroup);
    j["category"] = admissionDtoOptional(a.category);
    j["religion"] = admissionDtoOptional(a.religion);
    j["aadhaarNumber"] = admissionDtoOptional(a.aadhaarNumber);
    j["mobile"] = admissionDtoText(a.mobile);
    j["email"] = admissionDtoOptional(a.email);
    j["address"] = admissionDtoText(a.address);
    j["emergencyContact"] = admissionDtoText(a.emergencyContact);
    j["classAppliedFor"] = admissionDtoText(a.classAppliedFor);
    j["academicSession"] = admissionDtoText(a.academicSession);
    j["status"] = admissionDtoText(m_status);
    j["createdAt"] = admissionDtoText(students::studentDateIso(a.createdAt));
    j["updatedAt"] = admissionDtoText(students::studentDateIso(a.updatedAt));
    return j;
}

Result<AdmissionDto> AdmissionDto::fromJson(const Json &json)
{
    if (!json.is_object()) {
        return fail(ServerFailure(QStringLiteral("Admission is not a map")));
    }
    AdmissionDtoReader r(json);
    AdmissionDto dto;
    Admission &a = dto.m_fields;
    a.id = r.required("id");
    a.admissionNumber = r.required("admissionNumber");
    a.enquiryNumber = r.required("enquiryNumber");
    a.firstName = r.required("firstName");
    a.lastName = r.required("lastName");
    a.fatherName = r.required("fatherName");
    a.motherName = r.required("motherName");
    a.guardianName = r.optional("guardianName");
    a.previousSchool = r.optional("previousSchool");
    a.dateOfBirth = r.date("dateOfBirth");
    a.gender = r.required("gender");
    a.bloodGroup = r.optional("bloodGroup");
    a.category = r.optional("category");
    a.religion = r.optional("religion");
    a.aadhaarNumber = r.optional("aadhaarNumber");
    a.mobile = r.required("mobile");
    a.email = r.optional("email");
    a.address = r.required("address");
    a.emergencyContact = r.required("emergencyContact");
    a.classAppliedFor = r.required("classAppliedFor");
    a.academicSession = r.required("academicSession");
    dto.m_status = r.required("status");
    a.createdAt = r.date("createdAt");
    a.updatedAt = r.date("updatedAt");
    if (!r.error().isEmpty()) {
        return fail(ServerFailure(QStringLiteral("Invalid admission ") + a.id + QStringLiteral(": ") + r.error()));
    }
    a.status = AdmissionStatusX::fromName(dto.m_status);
    return dto;
}

} // namespace veltra::admissions
