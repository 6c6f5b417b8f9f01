#pragma once

#include "core/providers/async_notifier_provider.h"
#include "core/providers/provider.h"
#include "features/homework/domain/homework_repository.h"

#include <memory>
#include <vector>

namespace veltra::hybrid {
class HybridOfflineBootstrap;
}
namespace veltra::platform {
class FileStorage;
}

namespace veltra::homework {

extern const providers::Provider<hybrid::HybridOfflineBootstrap *> homeworkOfflineBootstrapProvider;
// The file store of the signed-in identity (attachments and submitted files).
extern const providers::Provider<std::shared_ptr<platform::FileStorage>> homeworkFileStorageProvider;
// The local-first repository once the local-first layer runs, else the cloud repository alone.
extern const providers::Provider<std::shared_ptr<HomeworkRepository>> homeworkRepositoryProvider;

// The homework of the signed-in user's school (never the previewed one); a student sees the class and
// section of their own student record, whatever the screen asked for.
class HomeworkList : public providers::AsyncNotifier<std::vector<Homework>>
{
public:
    explicit HomeworkList(HomeworkListParams params)
        : m_params(std::move(params))
    {
    }
    QCoro::Task<std::vector<Homework>> build(providers::Ref ref) override;
    // Each throws "Not authenticated" signed out and the Failure of the repository; a success updates the
    // loaded list.
    QCoro::Task<void> addHomework(Homework homework);
    QCoro::Task<void> updateHomework(Homework homework);
    // The edit of a form that opened `opened`: the fields it changed (updateHomeworkFrom).
    QCoro::Task<void> updateHomework(Homework opened, Homework edited);
    QCoro::Task<void> deleteHomework(QString id);

private:
    QCoro::Task<void> saveEdit(std::optional<Homework> opened, Homework edited);

    HomeworkListParams m_params;
};
extern const providers::ProviderFamily<providers::AsyncNotifierProvider<HomeworkList, std::vector<Homework>>,
                                       HomeworkListParams>
    homeworkListProvider;

// The submissions of one student record (the viewed student, not whoever is signed in).
class StudentSubmissions : public providers::AsyncNotifier<std::vector<HomeworkSubmission>>
{
public:
    explicit StudentSubmissions(QString studentId)
        : m_studentId(std::move(studentId))
    {
    }
    QCoro::Task<std::vector<HomeworkSubmission>> build(providers::Ref ref) override;
    // The viewed student's own submission of the homework ("<homeworkId>_<studentId>"). Only that student
    // marks it: anyone else is refused "Only the student can submit homework"; signed out "Not
    // authenticated".
    QCoro::Task<void> markSubmission(QString homeworkId, QString status, QStringList attachments = {},
                                     QString studentRemarks = {});

private:
    QString m_studentId;
};
extern const providers::ProviderFamily<
    providers::AsyncNotifierProvider<StudentSubmissions, std::vector<HomeworkSubmission>>, QString>
    studentSubmissionsProvider;

// The submissions of one homework, as a teacher grades them.
class TeacherSubmissions : public providers::AsyncNotifier<std::vector<HomeworkSubmission>>
{
public:
    explicit TeacherSubmissions(QString homeworkId)
        : m_homeworkId(std::move(homeworkId))
    {
    }
    QCoro::Task<std::vector<HomeworkSubmission>> build(providers::Ref ref) override;
    // Nothing before the list is loaded; throws when the loaded list has no such submission.
    QCoro::Task<void> gradeSubmission(QString submissionId, std::optional<QString> grade = std::nullopt,
                                      std::optional<QString> teacherRemarks = std::nullopt);

private:
    QString m_homeworkId;
};
extern const providers::ProviderFamily<
    providers::AsyncNotifierProvider<TeacherSubmissions, std::vector<HomeworkSubmission>>, QString>
    teacherSubmissionsProvider;

} // namespace veltra::homework
