#pragma once

#include "features/examinations/domain/examination_records.h"
#include "veltra/foundation/failure.h"

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

namespace veltra::examinations {

inline const QString kExaminationNotFound = QStringLiteral("Examination not found");
inline const QString kProcessingNeedsConnection = QStringLiteral("Processing needs a connection");

// Examinations, their schedules and the marks of students. Every call answers a Failure or its value and
// never throws. Result processing builds on these reads.
class ExaminationRepository
{
public:
    virtual ~ExaminationRepository() = default;

    virtual QCoro::Task<Result<std::vector<Examination>>> getExaminations(
        QString schoolId, std::optional<QString> classId = std::nullopt, std::optional<QString> term = std::nullopt) = 0;
    // The examination as saved (id and createdAt filled in).
    virtual QCoro::Task<Result<Examination>> createExamination(Examination examination) = 0;
    // The examination with updatedAt set to now.
    virtual QCoro::Task<Result<Examination>> updateExamination(Examination examination) = 0;
    // An edit made on a form that opened `opened`: only the fields it changed are written, each held to its value
    // then; a field another desk changed since is kept, the same field changed there too refuses the save with
    // the other desk's value. Answers the examination as saved.
    virtual QCoro::Task<Result<Examination>> updateExaminationFrom(Examination opened, Examination edited)
    {
        (void)opened;
        return updateExamination(std::move(edited));
    }
    virtual QCoro::Task<Result<void>> deleteExamination(QString examinationId) = 0;
    virtual QCoro::Task<Result<std::vector<ExamSchedule>>> getExamSchedules(QString schoolId, QString examinationId) = 0;
    virtual QCoro::Task<Result<std::vector<StudentMark>>> getStudentMarks(
        QString schoolId, QString examinationId, std::optional<QString> subject = std::nullopt) = 0;
    // The student's marks in every examination.
    virtual QCoro::Task<Result<std::vector<StudentMark>>> getMarksForStudent(QString schoolId, QString studentId) = 0;
    // Saves every mark or none (see marksRefusal); a mark with an id replaces the stored one.
    virtual QCoro::Task<Result<void>> saveMarks(std::vector<StudentMark> marks) = 0;
    // saveMarks for marks edited from `opened`, the marks as the form read them (one without an id: none was
    // stored then). A repository that weighs changes field by field sends each mark as the fields changed since
    // then, and refuses a mark whose field another desk changed meanwhile to another value; the others save
    // the marks whole.
    virtual QCoro::Task<Result<void>> saveMarksFrom(std::vector<StudentMark> opened, std::vector<StudentMark> marks)
    {
        opened.clear();
        return saveMarks(std::move(marks));
    }
    // Every mark of the examination in the school, as grading needs them. A repository that keeps local
    // copies answers the cloud's marks with its own unsent ones laid over them, and refuses offline
    // (kProcessingNeedsConnection); the others answer getStudentMarks.
    virtual QCoro::Task<Result<std::vector<StudentMark>>> marksForProcessing(QString schoolId, QString examinationId)
    {
        return getStudentMarks(std::move(schoolId), std::move(examinationId), std::nullopt);
    }
};

} // namespace veltra::examinations
