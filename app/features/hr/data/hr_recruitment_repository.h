#pragma once

#include "features/hr/domain/hr_recruitment.h"
#include "features/hr/domain/hr_repository.h"

#include <memory>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::hr {

// The recruitment desk's two collections, read and written directly in the cloud database (no local copy,
// no offline queue). Like the HR repository, every call acts for the signed-in user: lists need the actor's
// own school, writes need hrManage and reach only the actor's school's documents.
class HrRecruitmentRepository
{
public:
    HrRecruitmentRepository(std::shared_ptr<platform::DocumentStore> documents, HrActorResolver actor);

    HrListStream<JobOpening> watchOpenings(QString schoolId) const;
    HrListStream<JobApplication> watchApplications(QString schoolId) const;

    // The new document's id.
    QCoro::Task<Result<QString>> createOpening(JobOpening opening);
    // Refuses a blank candidate name ("Candidate name is required").
    QCoro::Task<Result<QString>> createApplication(JobApplication application);
    // Writes the stage and "updatedAt" into the application (merged), moved on from `shown`, the stage the screen
    // showed: a stage another desk set meanwhile refuses the move with that stage (none: the stored stage moves).
    QCoro::Task<Result<void>> setStage(QString applicationId, QString stage, std::optional<QString> shown = std::nullopt);
    QCoro::Task<Result<JobApplication>> getApplication(QString applicationId);
    // Marks the application hired by this employee: stage "joined" and the employee's id, in one
    // transaction that refuses an application that already produced an employee.
    QCoro::Task<Result<void>> recordHire(QString applicationId, QString employeeId);

private:
    Result<HrActorContext> writer() const;
    Result<HrActorContext> reader(const QString &schoolId) const;

    std::shared_ptr<platform::DocumentStore> m_documents;
    HrActorResolver m_actor;
};

// The employee record made from an application: code "EMP" and the time's milliseconds modulo 100000, the
// name split at single blanks (first word, then the rest; "New Hire" without a name), department
// "Academics", designation the position (else "Teacher"), joining now, active and permanent.
HrEmployee employeeFromApplication(const JobApplication &application, const QString &schoolId, const QDateTime &now);

// "Create employee": writes the chosen stage, refuses an application already hired ("This applicant is
// already an employee"), saves the employee through the HR repository, then records the hire. Answers the
// new employee's id; on a failure the application keeps the chosen stage.
QCoro::Task<Result<QString>> hireApplicant(std::shared_ptr<HrRecruitmentRepository> recruitment,
                                           std::shared_ptr<HrRepository> hr, QString applicationId,
                                           QString chosenStage, QString schoolId,
                                           std::optional<QString> shownStage = std::nullopt);

} // namespace veltra::hr
