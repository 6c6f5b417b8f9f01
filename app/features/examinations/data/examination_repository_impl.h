#pragma once

#include "core/services/hybrid/offline_first_records.h"
#include "features/examinations/domain/examination_repository.h"
#include "features/examinations/domain/report_card.h"

#include <memory>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::examinations {

// Examinations, schedules and marks in the cloud collections "examinations", "exam_schedules" and
// "student_marks". Failures are UnknownFailure with the operation's prefix ("Failed to fetch marks: ...").
class ExaminationRepositoryImpl : public ExaminationRepository
{
public:
    // Most writes in one commit of saveMarks.
    static constexpr int kMarksPerCommit = 400;

    // With `actor`, saving marks needs marksEnter or examManage; without it, anyone the guard lets through.
    ExaminationRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents, hybrid::RecordWriteGuard guard,
                              ExamActorResolver actor = {});

    QCoro::Task<Result<std::vector<Examination>>> getExaminations(QString schoolId, std::optional<QString> classId,
                                                                  std::optional<QString> term) override;
    QCoro::Task<Result<Examination>> createExamination(Examination examination) override;
    QCoro::Task<Result<Examination>> updateExamination(Examination examination) override;
    QCoro::Task<Result<Examination>> updateExaminationFrom(Examination opened, Examination edited) override;
    QCoro::Task<Result<void>> deleteExamination(QString examinationId) override;
    QCoro::Task<Result<std::vector<ExamSchedule>>> getExamSchedules(QString schoolId, QString examinationId) override;
    QCoro::Task<Result<std::vector<StudentMark>>> getStudentMarks(QString schoolId, QString examinationId,
                                                                  std::optional<QString> subject) override;
    QCoro::Task<Result<std::vector<StudentMark>>> getMarksForStudent(QString schoolId, QString studentId) override;
    // Commits of at most kMarksPerCommit writes; a failed commit ends the call with its failure (the
    // commits before it stay written). Nothing is written when a subject of the marks is locked.
    QCoro::Task<Result<void>> saveMarks(std::vector<StudentMark> marks) override;
    // Each commit is a transaction that reads the stored marks first: a field another desk changed since
    // `opened` to another value than this save's refuses the save, naming both values, and nothing more is
    // written; the fields changed here only are written.
    QCoro::Task<Result<void>> saveMarksFrom(std::vector<StudentMark> opened, std::vector<StudentMark> marks) override;

    // The examination of that id, none when there is none.
    QCoro::Task<Result<std::optional<Examination>>> getExamination(QString examinationId);
    // The first subject of the marks (in their order) whose examination and subject are locked in
    // "exam_marks_locks", none when none is.
    QCoro::Task<Result<std::optional<QString>>> lockedSubject(std::vector<StudentMark> marks);
    // Why the signed-in account may not save marks ("Not authenticated", a missing right), or none.
    static std::optional<QString> marksRightsRefusal(const ExamActorResolver &actor);
    // updateExaminationFrom with the copy the form opened, updateExamination without it (the edit is then weighed
    // whole against the stored examination).
    QCoro::Task<Result<Examination>> writeEdit(std::optional<Examination> opened, Examination edited);

private:
    QCoro::Task<Result<void>> writeMarks(std::optional<std::vector<StudentMark>> opened, std::vector<StudentMark> marks);
    // One transaction over `marks`, weighed against `opened` (see saveMarksFrom).
    QCoro::Task<Result<void>> writeMarksFrom(std::vector<StudentMark> opened, std::vector<StudentMark> marks,
                                             QDateTime now);
    QCoro::Task<Result<std::vector<StudentMark>>> marksWhere(QString schoolId, QString field, QString value,
                                                             std::optional<QString> subject, QString prefix);

    std::shared_ptr<platform::DocumentStore> m_documents;
    hybrid::RecordWriteGuard m_guard;
    ExamActorResolver m_actor;
};

// "Marks are locked for <subject>".
QString marksLockedMessage(const QString &subject);

} // namespace veltra::examinations
