#pragma once

#include "features/admissions/domain/admission.h"
#include "features/students/domain/student.h"
#include "features/students/domain/student_lifecycle_models.h"
#include "veltra/foundation/failure.h"

#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace veltra::platform {
class DocumentStore;
}
namespace veltra::database {
class LocalDatabase;
}
namespace veltra::enterprise {
class AuditLogger;
}
namespace veltra::admissions {
class AdmissionRepository;
}

namespace veltra::students {

class StudentRepository;

// Who acts: the signed-in user's role name, the school it works in ("" when none) and its user id.
struct LifecycleActor
{
    QString role;
    QString schoolId;
    QString userId;
};

// Every event of a student's life beyond plain editing: the admission steps that end in a student record,
// academic session actions, promotion runs, transfer, withdrawal and migration, profile extensions and
// class-teacher assignments. Students change only through the student repository; history entries and
// profile extensions are also kept in the local store; each event leaves an audit entry when somebody is
// signed in. Every call answers a Failure or its value; a call without a school is refused with "No school
// selected".
class StudentLifecycleRepository
{
public:
    struct Collaborators
    {
        std::shared_ptr<platform::DocumentStore> documents;
        std::shared_ptr<StudentRepository> students;
        std::shared_ptr<admissions::AdmissionRepository> admissions;
        // The local store of the offline layer; none before it is initialised (no local copy then).
        std::shared_ptr<database::LocalDatabase> localDb;
        // None: no audit entries.
        std::shared_ptr<enterprise::AuditLogger> auditLogger;
        std::function<std::optional<LifecycleActor>()> actor;
    };

    // Called after each student of a promotion run with the number handled so far and the total.
    using PromotionProgress = std::function<void(int done, int total)>;

    explicit StudentLifecycleRepository(Collaborators collaborators);

    // Approves the admission into a new student; once that has committed the call succeeds, even when the
    // history or audit entry after it cannot be written (that is logged).
    QCoro::Task<Result<void>> confirmAdmission(admissions::Admission admission);
    QCoro::Task<Result<admissions::Admission>> markDocumentsVerified(admissions::Admission admission);
    QCoro::Task<Result<void>> cancelAdmission(admissions::Admission admission);

    // The stored state of the school's session, or the initial state when there is none.
    QCoro::Task<Result<AcademicSessionState>> getSessionState(QString schoolId, QString academicYearId);
    // Applies a session action to one of the school's academic years. An action the state does not allow
    // ("open" and "set_current" are always allowed) ends with "Session action not allowed: <action>" and
    // writes nothing. "open" and "set_current" clear the school's other current sessions in the same batch
    // that writes the new state.
    QCoro::Task<Result<AcademicSessionState>> mutateSession(QString schoolId, QString academicYearId, QString action);
    // Moves the students to the target class, section and academic year, one after another. Students that
    // cannot be read, are inactive or archived, or fail to update are listed in `failed`; the run document
    // is written at the end, and also when an error stops the run (with the students promoted so far).
    QCoro::Task<Result<PromotionResult>> promoteStudents(QString schoolId, QStringList studentIds,
                                                         QString targetAcademicYearId, QString targetClassId,
                                                         QString targetSectionId, QString reason,
                                                         QStringList detainedIds = {},
                                                         PromotionProgress progress = {});
    // `type`: "transfer", "withdrawal" or "migration". The student leaves (inactive, archived) with a
    // transfer certificate number.
    QCoro::Task<Result<TransferRecord>> transferOrWithdraw(Student student, QString type, QString reason,
                                                           std::optional<QString> destinationSchool = std::nullopt);
    // The student's latest stored transfer, withdrawal or migration with a certificate number, or none.
    QCoro::Task<Result<std::optional<TransferRecord>>> latestTransfer(QString schoolId, QString studentId);
    // The extension a lifecycle step leaves: a new one is written whole; a stored one takes only the lifecycle
    // status (and a student code it lacks), so that what the profile holds besides is kept.
    QCoro::Task<Result<StudentProfileExtension>> saveProfileExtension(StudentProfileExtension extension);
    // A new assignment (a new id when it has none); one naming a stored assignment is refused.
    QCoro::Task<Result<TeacherAssignment>> saveTeacherAssignment(TeacherAssignment assignment);

    // "PROM-", the time in milliseconds since the epoch, "-", the first six characters of a new UUID.
    static QString newPromotionRunId();

private:
    QCoro::Task<Result<void>> admissionStep(admissions::Admission before, admissions::Admission after,
                                            QString toStatus, QString note, QString action, QString details);
    QCoro::Task<Result<void>> writeAdmissionHistory(admissions::Admission before, QString toStatus, QString note);
    QCoro::Task<Result<void>> writeStatusHistory(StudentStatusHistory entry);
    QCoro::Task<> writeLocalCopy(QString rowId, Json map);
    QCoro::Task<Result<void>> audit(QString action, QString details);
    QCoro::Task<std::optional<Failure>> checkTargets(QString schoolId, QString yearId, QString classId,
                                                     QString sectionId);
    std::optional<LifecycleActor> actor() const;
    QString performedBy() const;

    Collaborators m_c;
};

inline const QString kLifecycleNoSchool = QStringLiteral("No school selected");

} // namespace veltra::students
