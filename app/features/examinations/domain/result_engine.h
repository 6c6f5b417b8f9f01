#pragma once

#include "features/examinations/domain/examination_records.h"
#include "veltra/foundation/json.h"

#include <QString>

#include <array>
#include <vector>

namespace veltra::examinations {

// One band of the fixed grading scheme: from `minPercent` (inclusive) up to the next band.
struct GradeBand
{
    double minPercent = 0;
    const char *letter = "F";
    double gpa = 0;
    const char *division = "Fail";
};

// One subject line of a result or a report card.
struct SubjectMark
{
    QString subject;
    int marksObtained = 0;
    int maxMarks = 0;
    QString grade;
    bool isAbsent = false;

    bool operator==(const SubjectMark &) const = default;
    QString toString() const;
    Json toJson() const;
    // Requires the first four keys (numbers truncated toward zero); "isAbsent" false when absent. Throws
    // std::invalid_argument for a missing or wrong value.
    static SubjectMark fromJson(const Json &json);
};

// The graded result of one student in one examination.
struct ProcessedStudentResult
{
    QString studentId;
    std::vector<SubjectMark> subjectMarks;
    int totalMarksObtained = 0;
    int totalMaxMarks = 0;
    double percentage = 0;
    QString finalGrade;
    double gpa = 0;
    QString division;
    QString passFailStatus;
    bool promotionEligible = false;
    // 0 until ranked.
    int rank = 0;

    bool operator==(const ProcessedStudentResult &) const = default;

    // The report-card document: "id", "schoolId", "studentId", "classId", "sectionId", "examId",
    // "academicYear", "term", "subjectMarks", "totalMarksObtained", "totalMaxMarks", "percentage",
    // "finalGrade", "gpa", "division", "passFailStatus", "promotionStatus", "rank", "teacherRemarks",
    // "principalRemarks", "status" ("Generated"), in this order.
    Json toReportCardMap(const QString &reportCardId, const QString &schoolId, const QString &classId,
                         const QString &sectionId, const QString &examId, const QString &academicYear,
                         const QString &term) const;
};

// Grades, ranks and summarises results with the fixed scheme (eight bands, pass at 33 %). Pure: no
// storage, no clock. A percentage is compared with a boundary after adding 1e-9, so that a value short of
// it only by rounding reaches it; ranks share a place within 1e-6 of the first result of their group.
class ExaminationResultEngine
{
public:
    static constexpr double kPassPercent = 33;
    static constexpr double kBoundaryTolerance = 1e-9;
    static constexpr double kRankTolerance = 1e-6;
    static const std::array<GradeBand, 8> &bands();

    static const ExaminationResultEngine &instance();

    const GradeBand &bandForPercent(double percent) const;
    QString letterGrade(bool failed, double percent) const;
    double gpaFromPercent(bool failed, double percent) const;
    QString divisionFromPercent(bool failed, double percent) const;

    // Rank 0; marks in the order given, only those of the examination's subjects (all when it lists none).
    ProcessedStudentResult processStudent(const Examination &examination, const QString &studentId,
                                          const std::vector<StudentMark> &marks) const;
    // Highest percentage first, competition ranks (91, 91, 85 rank 1, 1, 3).
    std::vector<ProcessedStudentResult> assignRanks(std::vector<ProcessedStudentResult> results) const;
    // "classResultSummary" {"pass", "fail"}, "highestMarks", "lowestMarks", "averageMarks",
    // "passPercentage", "failPercentage", "gradeDistribution", "weakSubjects", "strongSubjects",
    // "topPerformers".
    Json analytics(const std::vector<ProcessedStudentResult> &results) const;
};

} // namespace veltra::examinations
