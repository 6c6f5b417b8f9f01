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
    // Writes a new admission under its id; an id naming a stored admission is refused (kAdmissionExists) and
    // nothing is written over it.
    virtual QCoro::Task<Result<void>> createAdmission(Admission admission) = 0;
    // The fields of the admission that differ from the stored ones, weighed against the stored copy.
    virtual QCoro::Task<Result<void>> updateAdmission(Admission admission) = 0;
    // A step of the admission the page showed (`shown`): writes its status `to` (and the time) and nothing else,
    // held to the status the page showed. Refused, nothing written, when the stored admission is missing or of
    // another school ("Admission not found"), approved ("Admission already approved"), cancelled ("Admission is
    // cancelled") or moved on another desk since the page showed it (the changed-elsewhere message with the
    // status it has now).
    virtual QCoro::Task<Result<void>> moveAdmission(Admission shown, AdmissionStatus to) = 0;
    // Marks the admission the page showed approved and creates its student in one transaction; answers the new
    // student's id. Writes only the admission's status (and the time); refused as moveAdmission, as stored when
    // the transaction reads it.
    virtual QCoro::Task<Result<QString>> approveAdmissionAndCreateStudent(Admission admission) = 0;
};

inline const QString kAdmissionNoSchool = QStringLiteral("No school selected");
inline const QString kAdmissionNotFound = QStringLiteral("Admission not found");
inline const QString kAdmissionAlreadyApproved = QStringLiteral("Admission already approved");
inline const QString kAdmissionCancelled = QStringLiteral("Admission is cancelled");
inline const QString kAdmissionExists = QStringLiteral("This admission is saved already");

} // namespace veltra::admissions
