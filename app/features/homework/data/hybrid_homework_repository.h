#pragma once

#include "core/services/hybrid/offline_first_records.h"
#include "features/homework/domain/homework_repository.h"

#include <memory>

namespace veltra::homework {

class HomeworkRepositoryImpl;

// Local-first homework: lists answer from the cache entry of the same query or the local table and refresh
// from the cloud; creates, updates and deletes go to the local table and the write queue. Submissions and
// uploads need a connection.
class HybridHomeworkRepository : public HomeworkRepository, public std::enable_shared_from_this<HybridHomeworkRepository>
{
public:
    HybridHomeworkRepository(std::shared_ptr<HomeworkRepositoryImpl> cloud, hybrid::OfflineFirstServices services,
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

    QCoro::Task<Result<std::vector<Homework>>> localHomeworks(HomeworkQuery query);
    static Json localRow(const Homework &homework, bool dirty);

private:
    QCoro::Task<Result<Homework>> writeEdit(std::optional<Homework> opened, Homework edited);
    QCoro::Task<> storeCloudList(HomeworkQuery query, std::vector<Homework> homeworks);
    QCoro::Task<Result<Homework>> save(Homework homework, QString operation);

    std::shared_ptr<HomeworkRepositoryImpl> m_cloud;
    hybrid::OfflineFirstRecords m_records;
    hybrid::RecordWriteGuard m_guard;
};

} // namespace veltra::homework
