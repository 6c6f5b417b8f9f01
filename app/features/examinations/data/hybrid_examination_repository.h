#pragma once

#include "core/services/hybrid/offline_first_records.h"
#include "features/examinations/domain/examination_repository.h"
#include "features/examinations/domain/report_card.h"

#include <memory>

namespace veltra::examinations {

class ExaminationRepositoryImpl;

// Local-first examinations and marks, in the local table `result` beside report-card rows: examination
// rows "exam_<id>" and mark rows "mark_<id>" (row field "kind"), the record id read from the payload's own
// "id". Writes go to the local table and the write queue; schedules are read from the cloud only.
class HybridExaminationRepository : public ExaminationRepository,
                                    public std::enable_shared_from_this<HybridExaminationRepository>
{
public:
    // With `actor`, saving marks needs marksEnter or examManage. Online, marks of a locked subject are
    // refused before anything is written; offline the upload refuses them.
    HybridExaminationRepository(std::shared_ptr<ExaminationRepositoryImpl> cloud, hybrid::OfflineFirstServices services,
                                hybrid::RecordWriteGuard guard, ExamActorResolver actor = {});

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
    // Without the marks the grid read, each mark is weighed against this desk's copy.
    QCoro::Task<Result<void>> saveMarks(std::vector<StudentMark> marks) override;
    // Each mark goes into the queue as the fields it changed with their values before (the grid's, else this
    // desk's copy); one whose field this desk's copy already holds with another desk's other value is refused
    // and nothing is saved. The upload weighs the rest field by field.
    QCoro::Task<Result<void>> saveMarksFrom(std::vector<StudentMark> opened, std::vector<StudentMark> marks) override;
    // Online only: the cloud's marks with this desktop's unsent ones laid over them.
    QCoro::Task<Result<std::vector<StudentMark>>> marksForProcessing(QString schoolId, QString examinationId) override;

    QCoro::Task<Result<std::vector<Examination>>> localExaminations(QString schoolId, std::optional<QString> classId,
                                                                    std::optional<QString> term);
    // Marks of the school, of the examination and of the student when given, of the subject when given.
    QCoro::Task<Result<std::vector<StudentMark>>> localMarks(QString schoolId, std::optional<QString> examinationId,
                                                             std::optional<QString> studentId,
                                                             std::optional<QString> subject);

    // Row ids and kinds of the shared results table, as the record catalogue names them.
    static QString examinationRowId(const QString &id);
    static QString markRowId(const QString &id);
    static Json examinationRow(const Examination &examination, bool dirty);
    static Json markRow(const StudentMark &mark, bool dirty);

private:
    QCoro::Task<Result<Examination>> saveExamination(Examination examination, QString operation);
    QCoro::Task<Result<void>> writeMarks(std::optional<std::vector<StudentMark>> opened, std::vector<StudentMark> marks);
    // This desk's copy of the mark: under the id made of its key, else under the id it carries.
    std::optional<StudentMark> heldMark(const StudentMark &mark) const;
    QCoro::Task<Result<Examination>> writeEdit(std::optional<Examination> opened, Examination edited);
    QCoro::Task<> storeExaminations(std::vector<Examination> examinations);
    QCoro::Task<> storeMarks(QString schoolId, QString queryKey, std::vector<StudentMark> marks);
    QCoro::Task<Result<std::vector<StudentMark>>> readMarks(QString schoolId, std::optional<QString> examinationId,
                                                            std::optional<QString> studentId,
                                                            std::optional<QString> subject);

    std::shared_ptr<ExaminationRepositoryImpl> m_cloud;
    hybrid::OfflineFirstRecords m_records;
    hybrid::RecordWriteGuard m_guard;
    ExamActorResolver m_actor;
};

} // namespace veltra::examinations
