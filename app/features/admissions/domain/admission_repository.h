#pragma once

#include "features/admissions/domain/admission.h"
#include "veltra/foundation/failure.h"

#include <qcoro/qcorotask.h>

#include <vector>

// The admissions of one school, read and written in the cloud directly (no local table, no write queue).
// Each call answers a Failure (the error's own text) or its value; a repository without a school refuses
// every call with "No school selected".
namespace veltra::admissions {

class AdmissionRepository
{
public:
    virtual ~AdmissionRepository() = default;

    // The school's admissions in the database's order; one document that does not convert fails the list.
    virtual QCoro::Task<Result<std::vector<Admission>>> getAdmissions() = 0;
    // Writes the whole admission under its id, replacing any document of that id.
    virtual QCoro::Task<Result<void>> createAdmission(Admission admission) = 0;
    // Partial update of the admission's document.
    virtual QCoro::Task<Result<void>> updateAdmission(Admission admission) = 0;
    // Marks the admission approved and creates its student in one transaction; answers the new student's
    // id. Refuses an admission that is missing or of another school ("Admission not found"), already
    // approved ("Admission already approved") or cancelled ("Admission is cancelled"), as stored when the
    // transaction reads it.
    virtual QCoro::Task<Result<QString>> approveAdmissionAndCreateStudent(Admission admission) = 0;
};

inline const QString kAdmissionNoSchool = QStringLiteral("No school selected");
inline const QString kAdmissionNotFound = QStringLiteral("Admission not found");
inline const QString kAdmissionAlreadyApproved = QStringLiteral("Admission already approved");
inline const QString kAdmissionCancelled = QStringLiteral("Admission is cancelled");

} // namespace veltra::admissions
