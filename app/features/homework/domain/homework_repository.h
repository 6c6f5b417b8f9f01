#pragma once

#include "features/homework/domain/homework_records.h"
#include "veltra/foundation/failure.h"

#include <qcoro/qcorotask.h>

#include <vector>

namespace veltra::homework {

inline const QString kMarkingNeedsConnection = QStringLiteral("Marking submissions requires a connection");
inline const QString kUploadNeedsConnection = QStringLiteral("File upload requires a connection");
inline const QString kOnlyStudentSubmits = QStringLiteral("Only the student can submit homework");

// Homework, submissions and their files; every call answers a Failure or its value and never throws.
class HomeworkRepository
{
public:
    virtual ~HomeworkRepository() = default;

    // Newest createdAt first.
    virtual QCoro::Task<Result<std::vector<Homework>>> getHomeworks(HomeworkQuery query) = 0;
    virtual QCoro::Task<Result<Homework>> createHomework(Homework homework) = 0;
    virtual QCoro::Task<Result<Homework>> updateHomework(Homework homework) = 0;
    // An edit made on a form that opened `opened`: only the fields it changed are written, each held to its value
    // then; a field another desk changed since is kept, the same field changed there too refuses the save with
    // the other desk's value. Answers the homework as saved.
    virtual QCoro::Task<Result<Homework>> updateHomeworkFrom(Homework opened, Homework edited)
    {
        (void)opened;
        return updateHomework(std::move(edited));
    }
    virtual QCoro::Task<Result<void>> deleteHomework(QString id) = 0;
    virtual QCoro::Task<Result<std::vector<HomeworkSubmission>>> getSubmissions(
        QString schoolId, std::optional<QString> homeworkId, std::optional<QString> studentId) = 0;
    // Creates or replaces the submission "<homeworkId>_<studentId>".
    virtual QCoro::Task<Result<void>> markSubmission(HomeworkSubmission submission) = 0;
    // A submission marked from the copy a list showed (`opened`; none: there was none): only the fields the mark
    // changed are written, so a student's work and a teacher's grade made on other desks stay; the same field
    // changed there too refuses the mark with the other desk's value.
    virtual QCoro::Task<Result<void>> markSubmissionFrom(std::optional<HomeworkSubmission> opened,
                                                         HomeworkSubmission edited)
    {
        (void)opened;
        return markSubmission(std::move(edited));
    }
    // Stores a local file at the storage path; answers its download address.
    virtual QCoro::Task<Result<QString>> uploadFile(QString storagePath, QString localFile) = 0;
};

} // namespace veltra::homework
