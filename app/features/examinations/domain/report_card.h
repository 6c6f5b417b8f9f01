#pragma once

#include "features/examinations/domain/result_engine.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace veltra::examinations {

// The stored result of one student in one examination, as read back from "report_cards". A processed
// card's "gpa", "division" and "rank" are not part of the record.
struct ReportCard
{
    QString id;
    QString schoolId;
    QString studentId;
    QString classId;
    QString sectionId;
    QString examId;
    QString academicYear;
    QString term;
    std::vector<SubjectMark> subjectMarks;
    int totalMarksObtained = 0;
    int totalMaxMarks = 0;
    double percentage = 0;
    QString finalGrade;
    QString passFailStatus;
    QString teacherRemarks;
    QString principalRemarks;
    QString promotionStatus;
    // "Generated", "Published"; "Pending" only as the reading default.
    QString status = QStringLiteral("Pending");
    QDateTime createdAt;
    std::optional<QDateTime> updatedAt;

    bool operator==(const ReportCard &) const = default;
    QString toString() const;
    // The twenty keys in declaration order, date-times as ISO-8601 text.
    Json toJson() const;
    // Throws std::invalid_argument for a missing or wrong value.
    static ReportCard fromJson(const Json &json);
};

// A class analytics map. Wrapped: a Result of a bare Json cannot be awaited with this compiler.
struct AnalyticsMap
{
    Json map;
};

inline const QString kReportCardPublished = QStringLiteral("Published");
inline const QString kReportCardGenerated = QStringLiteral("Generated");

// Who works on examinations: the signed-in account, the school it works in (the previewed one during an
// operator's preview) and the examination rights of its role.
struct ExamActor
{
    QString uid;
    // The enumeration name of the role ("schoolAdmin").
    QString role;
    QString schoolId;
    // examManage: examinations, result processing, report cards and marks locks.
    bool canManage = false;
    // marksEnter or examManage.
    bool canEnterMarks = false;
    // marksPublish or examManage.
    bool canPublish = false;
};
// Nothing while nobody is signed in.
using ExamActorResolver = std::function<std::optional<ExamActor>()>;

inline const QString kExamNotAuthenticated = QStringLiteral("Not authenticated");

// One examination with what has been recorded for it, as the examination hub counts it.
struct ExaminationHubRecords
{
    Examination examination;
    std::vector<StudentMark> marks;
    std::vector<ReportCard> cards;
};

// The examination hub's figures: examinations starting after `today`; examinations with published
// results; subjects of examinations already begun that have no marks at all; the mean percentage of the
// processed report cards (none without a card).
struct ExaminationHubFigures
{
    int upcoming = 0;
    int publishedResults = 0;
    int pendingMarks = 0;
    std::optional<double> classAverage;

    bool operator==(const ExaminationHubFigures &) const = default;
};
ExaminationHubFigures examinationHubFigures(const std::vector<ExaminationHubRecords> &records, const QDate &today);

} // namespace veltra::examinations
