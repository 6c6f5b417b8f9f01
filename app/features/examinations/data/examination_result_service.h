#pragma once

#include "features/examinations/domain/examination_repository.h"
#include "features/examinations/domain/report_card.h"

#include <QSet>
#include <QString>

#include <memory>

namespace veltra::platform {
class DocumentStore;
}
namespace veltra::database {
class LocalDatabase;
}
namespace veltra::enterprise {
class AuditLogger;
}
namespace veltra::students {
class StudentRepository;
}

namespace veltra::examinations {

// The examination moved to the status of its report cards ("Generated" once they are made, "Published" once
// published), through the repository; nothing when it has that status or is not found.
QCoro::Task<Result<void>> moveExaminationToCardStatus(std::shared_ptr<ExaminationRepository> examinations,
                                                      QString schoolId, QString examinationId, QString status);

// The result runs this program has under way, by examination, class and section: one program never runs
// two of the same at once.
class ResultRunRegistry
{
public:
    // False when that run is already under way.
    bool begin(const QString &key)
    {
        if (m_running.contains(key)) {
            return false;
        }
        m_running.insert(key);
        return true;
    }
    void end(const QString &key) { m_running.remove(key); }
    bool isRunning(const QString &key) const { return m_running.contains(key); }

private:
    QSet<QString> m_running;
};

// Result processing: grades the students of one examination, class and section with the result engine,
// ranks them and replaces the class's report cards in "report_cards", keeping a local copy of each card.
// Also the class analytics over stored cards and the per-subject marks locks of "exam_marks_locks".
// Every change is audited. Failures are ServerFailure values; nothing throws.
//
// A run replaces the cards or leaves the earlier ones: the new cards are written first, in commits of at
// most 400, and the earlier cards deleted after; when a commit fails the cards this run wrote are removed
// again (with more than 400 earlier cards, those of deletion commits already made stay deleted). Runs of one examination, class and section never overlap: within a program through the
// registry, across programs through a claim document ("result_processing_claims/<school>__<exam>__<class>
// __<section>") taken in a transaction and released at the end; a claim older than ten minutes is taken
// over. Processing and locks need examManage in the school.
class ExaminationResultService
{
public:
    struct Collaborators
    {
        std::shared_ptr<platform::DocumentStore> documents;
        std::shared_ptr<ExaminationRepository> examinations;
        std::shared_ptr<students::StudentRepository> students;
        // Optional: the local copies of the cards.
        std::shared_ptr<database::LocalDatabase> localDb;
        // Optional.
        std::shared_ptr<enterprise::AuditLogger> audit;
        ExamActorResolver actor;
        // The program's runs; a new registry when none is given.
        std::shared_ptr<ResultRunRegistry> runs;
    };

    explicit ExaminationResultService(Collaborators collaborators);

    // The number of report cards written.
    QCoro::Task<Result<int>> processAndWriteResults(QString schoolId, QString examinationId, QString classId,
                                                    QString sectionId);
    // The same for the examination's own class and section.
    QCoro::Task<Result<int>> processExamination(QString schoolId, QString examinationId);
    // The engine's analytics over the stored cards of the examination, every class and section.
    QCoro::Task<Result<AnalyticsMap>> analyticsFromCards(QString examinationId, QString schoolId);
    QCoro::Task<Result<void>> setMarksLock(QString examinationId, bool locked, QString schoolId, QString subject);
    // Whether marks of the subject are locked (a stored lock of the school holding "locked" true).
    QCoro::Task<Result<bool>> isMarksLocked(QString examinationId, QString schoolId, QString subject);

    // "<examId>__<subject>".
    static QString lockId(const QString &examinationId, const QString &subject);
    static QString claimId(const QString &schoolId, const QString &examinationId, const QString &classId,
                           const QString &sectionId);

    static constexpr int kOperationsPerCommit = 400;
    static constexpr qint64 kClaimLifetimeMs = 10 * 60 * 1000;

    static constexpr const char *kExaminationNotFound = "Examination not found";
    static constexpr const char *kNoActiveStudents = "No active students in class/section";
    static constexpr const char *kAlreadyRunning = "Result processing already running";

private:
    std::optional<Failure> refused(const QString &schoolId) const;
    QCoro::Task<Result<Examination>> findExamination(QString schoolId, QString examinationId);
    QCoro::Task<Result<int>> runClaimed(QString schoolId, Examination examination, QString classId, QString sectionId);
    QCoro::Task<Result<void>> claim(QString id, QString schoolId, QString token, Json fields);
    QCoro::Task<> release(QString id, QString token);
    QCoro::Task<> audit(QString action, QString details);

    Collaborators m_c;
};

} // namespace veltra::examinations
