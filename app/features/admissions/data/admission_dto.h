#pragma once

#include "features/admissions/domain/admission.h"
#include "veltra/foundation/failure.h"
#include "veltra/foundation/json.h"

// The stored form of an admission: the 24 fields of Admission with the status as text, and their JSON
// form (every key written, absent optional values as null, dates as ISO-8601 text).
namespace veltra::admissions {

class AdmissionDto
{
public:
    AdmissionDto() = default;
    static AdmissionDto fromDomain(const Admission &admission);
    // The status text read as the status of that name, `enquiry` when none matches.
    Admission toDomain() const;

    Json toJson() const;
    // Every required field must be text (dates ISO-8601 text); optional ones may be absent or null.
    static Result<AdmissionDto> fromJson(const Json &json);

    const QString &status() const { return m_status; }

    bool operator==(const AdmissionDto &) const = default;

private:
    // The fields other than the status, as the domain value holds them.
    Admission m_fields;
    QString m_status;
};

} // namespace veltra::admissions
