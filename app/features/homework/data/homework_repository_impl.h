#pragma once

#include "core/services/hybrid/offline_first_records.h"
#include "features/homework/domain/homework_repository.h"

#include <memory>

namespace veltra::platform {
class DocumentStore;
class FileStorage;
} // namespace veltra::platform

namespace veltra::homework {

// Homework in the cloud collection "homeworks", submissions in "homework_submissions", files in the file
// store. Failures carry the operation's prefix ("Failed to get homeworks: ...").
class HomeworkRepositoryImpl : public HomeworkRepository
{
public:
    HomeworkRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents, std::shared_ptr<platform::FileStorage> files,
                           hybrid::RecordWriteGuard guard);

    QCoro::Task<Result<std::vector<Homework>>> getHomeworks(HomeworkQuery query) override;
    QCoro::Task<Result<Homework>> createHomework(Homework homework) override;
    QCoro::Task<Result<Homework>> updateHomework(Homework homework) override;
    QCoro::Task<Result<Homework>> updateHomeworkFrom(Homework opened, Homework edited) override;
    QCoro::Task<Result<void>> deleteHomework(QString id) override;
    QCoro::Task<Result<std::vector<HomeworkSubmission>>> getSubmissions(
        QString schoolId, std::optional<QString> homeworkId, std::optional<QString> studentId) override;
    QCoro::Task<Result<void>> markSubmission(HomeworkSubmission submission) override;
    QCoro::Task<Result<void>> markSubmissionFrom(std::optional<HomeworkSubmission> opened,
                                                 HomeworkSubmission edited) override;
    QCoro::Task<Result<QString>> uploadFile(QString storagePath, QString localFile) override;

    // Newest createdAt first (stable for equal times).
    static void sortNewestFirst(std::vector<Homework> &homeworks);
    // updateHomeworkFrom with the copy the form opened, updateHomework without it (the edit is then weighed whole
    // against the stored homework).
    QCoro::Task<Result<Homework>> writeEdit(std::optional<Homework> opened, Homework edited);
    QCoro::Task<Result<void>> writeSubmission(std::optional<HomeworkSubmission> opened, HomeworkSubmission submission);

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
    std::shared_ptr<platform::FileStorage> m_files;
    hybrid::RecordWriteGuard m_guard;
};

} // namespace veltra::homework
