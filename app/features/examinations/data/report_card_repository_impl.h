#pragma once

#include "features/examinations/domain/report_card.h"
#include "veltra/foundation/failure.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::examinations {

class ExaminationResultService;

// Report cards in the cloud collection "report_cards": one card, the cards of an examination or of a
// student, publishing, the teacher's and principal's remarks, generation (result processing for the
// examination's own class and section) and the older analytics. Cloud only. Failures are UnknownFailure
// with the operation's prefix ("Failed to fetch report cards: ...") or "Report card not found".
class ReportCardRepositoryImpl
{
public:
    // `processing` runs generation; without it generation fails.
    ReportCardRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents, ExamActorResolver actor,
                             std::shared_ptr<ExaminationResultService> processing = nullptr);

    // A card of another school reads as missing.
    QCoro::Task<Result<ReportCard>> getReportCard(QString reportCardId, QString schoolId);
    // Every class and section of the examination.
    QCoro::Task<Result<std::vector<ReportCard>>> getReportCardsByExam(QString examinationId, QString schoolId);
    QCoro::Task<Result<std::vector<ReportCard>>> getReportCardsByStudent(QString studentId, QString schoolId);
    // Every card of the examination in the school becomes "Published", in commits of at most 400; cards
    // already published are left as they are, so publishing again completes a publish that failed part way.
    // Needs marksPublish or examManage.
    QCoro::Task<Result<void>> publishReportCards(QString examinationId, QString schoolId);
    // Result processing of the examination's own class and section: its cards replace the earlier ones.
    QCoro::Task<Result<void>> generateReportCards(QString examinationId, QString schoolId);
    // The remarks of one card of the caller's school. Needs examManage.
    QCoro::Task<Result<void>> saveRemarks(QString reportCardId, QString teacherRemarks, QString principalRemarks);
    // The older class summary: two weak and two strong subjects, no top performers, missing grades
    // under "N/A".
    QCoro::Task<Result<AnalyticsMap>> getResultAnalytics(QString examinationId, QString schoolId);

    // A card document (data with the document id) as the record; time stamps become local ISO-8601 text.
    static ReportCard cardFromDocument(const Json &data, const QString &documentId);

    static constexpr int kOperationsPerCommit = 400;
    static constexpr const char *kNotFound = "Report card not found";

private:
    QCoro::Task<Result<std::vector<ReportCard>>> cardsWhere(QString field, QString value, QString schoolId,
                                                            QString prefix);

    std::shared_ptr<platform::DocumentStore> m_documents;
    ExamActorResolver m_actor;
    std::shared_ptr<ExaminationResultService> m_processing;
};

} // namespace veltra::examinations
