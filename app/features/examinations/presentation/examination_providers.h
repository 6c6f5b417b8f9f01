#pragma once

#include "core/providers/async_notifier_provider.h"
#include "core/providers/future_provider.h"
#include "core/providers/provider.h"
#include "features/examinations/domain/examination_repository.h"
#include "features/examinations/domain/report_card.h"

#include <memory>
#include <optional>
#include <vector>

namespace veltra::hybrid {
class HybridOfflineBootstrap;
}
namespace veltra::auth {
class AuthState;
}

namespace veltra::examinations {

class ExaminationResultService;
class ReportCardRepositoryImpl;
class ResultRunRegistry;

// The signed-in account as the examination code sees it, in the school it works on (the previewed one,
// else its own, else none).
std::optional<ExamActor> resolveExamActor(const auth::AuthState &state, const std::optional<QString> &effectiveSchoolId);

extern const providers::Provider<hybrid::HybridOfflineBootstrap *> examinationOfflineBootstrapProvider;
// The local-first repository once the local-first layer runs, else the cloud repository alone. Saves are
// refused "Not authenticated" while nobody is signed in; marks need marksEnter or examManage.
extern const providers::Provider<std::shared_ptr<ExaminationRepository>> examinationRepositoryProvider;
// The report cards of the default cloud app; generation runs result processing.
extern const providers::Provider<std::shared_ptr<ReportCardRepositoryImpl>> reportCardRepositoryProvider;
// The result runs of this program (kept for the whole run, so that one program never overlaps itself).
extern const providers::Provider<std::shared_ptr<ResultRunRegistry>> resultRunRegistryProvider;
// Result processing, class analytics and marks locks.
extern const providers::Provider<std::shared_ptr<ExaminationResultService>> examinationResultServiceProvider;

struct ExaminationListArgs
{
    std::optional<QString> classId;
    std::optional<QString> term;

    bool operator==(const ExaminationListArgs &) const = default;
    bool operator<(const ExaminationListArgs &other) const;
};

// The examinations of the school, of a class and term when given.
class ExaminationList : public providers::AsyncNotifier<std::vector<Examination>>
{
public:
    explicit ExaminationList(ExaminationListArgs args)
        : m_args(std::move(args))
    {
    }
    QCoro::Task<std::vector<Examination>> build(providers::Ref ref) override;
    // Each needs a signed-in account with examManage ("Not authenticated", else the missing right) and
    // throws the repository's Failure; a success updates this entry's loaded list (a list still loading
    // is left alone: its build reads the change).
    QCoro::Task<void> createExamination(Examination examination);
    QCoro::Task<void> updateExamination(Examination examination);
    // The edit of a form that opened `opened`: the fields it changed (updateExaminationFrom).
    QCoro::Task<void> updateExamination(Examination opened, Examination edited);
    QCoro::Task<void> deleteExamination(QString examinationId);

private:
    QCoro::Task<void> saveEdit(std::optional<Examination> opened, Examination edited);

    ExaminationListArgs m_args;
};
extern const providers::ProviderFamily<providers::AsyncNotifierProvider<ExaminationList, std::vector<Examination>>,
                                       ExaminationListArgs>
    examinationListProvider;

struct ExamMarksArgs
{
    QString examinationId;
    std::optional<QString> subject;

    bool operator==(const ExamMarksArgs &) const = default;
    bool operator<(const ExamMarksArgs &other) const;
};

// The marks of one examination, of one subject when given.
class ExamMarks : public providers::AsyncNotifier<std::vector<StudentMark>>
{
public:
    explicit ExamMarks(ExamMarksArgs args)
        : m_args(std::move(args))
    {
    }
    QCoro::Task<std::vector<StudentMark>> build(providers::Ref ref) override;
    // Throws the repository's Failure (a locked subject, a missing right); a success reads the marks again.
    QCoro::Task<void> saveMarks(std::vector<StudentMark> marks);
    // saveMarks for marks edited from `opened`, the marks as the grid read them (ExaminationRepository::saveMarksFrom).
    QCoro::Task<void> saveMarksFrom(std::vector<StudentMark> opened, std::vector<StudentMark> marks);

private:
    ExamMarksArgs m_args;
};
extern const providers::ProviderFamily<providers::AsyncNotifierProvider<ExamMarks, std::vector<StudentMark>>,
                                       ExamMarksArgs>
    examMarksProvider;

class ExamScheduleList : public providers::AsyncNotifier<std::vector<ExamSchedule>>
{
public:
    explicit ExamScheduleList(QString examinationId)
        : m_examinationId(std::move(examinationId))
    {
    }
    QCoro::Task<std::vector<ExamSchedule>> build(providers::Ref ref) override;

private:
    QString m_examinationId;
};
extern const providers::ProviderFamily<providers::AsyncNotifierProvider<ExamScheduleList, std::vector<ExamSchedule>>,
                                       QString>
    examScheduleListProvider;

// The marks of one student in every examination.
class StudentMarks : public providers::AsyncNotifier<std::vector<StudentMark>>
{
public:
    explicit StudentMarks(QString studentId)
        : m_studentId(std::move(studentId))
    {
    }
    QCoro::Task<std::vector<StudentMark>> build(providers::Ref ref) override;

private:
    QString m_studentId;
};
extern const providers::ProviderFamily<providers::AsyncNotifierProvider<StudentMarks, std::vector<StudentMark>>, QString>
    studentMarksProvider;

// The report cards of one examination, every class and section of the school.
class ReportCardList : public providers::AsyncNotifier<std::vector<ReportCard>>
{
public:
    explicit ReportCardList(QString examinationId)
        : m_examinationId(std::move(examinationId))
    {
    }
    QCoro::Task<std::vector<ReportCard>> build(providers::Ref ref) override;
    // Nothing signed out; otherwise loading, then the cards read again, or the failure as this entry's
    // error. Never throw.
    QCoro::Task<void> publishReportCards();
    // Result processing of the examination's own class and section.
    QCoro::Task<void> generateReportCards();

private:
    QCoro::Task<void> runThenRebuild(bool publish);
    QString m_examinationId;
};
extern const providers::ProviderFamily<providers::AsyncNotifierProvider<ReportCardList, std::vector<ReportCard>>, QString>
    reportCardListProvider;

// One card; signed out the error "Not authenticated".
extern const providers::ProviderFamily<providers::FutureProvider<ReportCard>, QString> reportCardDetailProvider;
// The older analytics of an examination's cards; signed out an empty map.
extern const providers::ProviderFamily<providers::FutureProvider<Json>, QString> resultAnalyticsProvider;
// A student's cards in every examination (a family reads only the published ones).
extern const providers::ProviderFamily<providers::FutureProvider<std::vector<ReportCard>>, QString>
    studentReportCardsProvider;

} // namespace veltra::examinations
