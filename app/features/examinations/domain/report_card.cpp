/*
 * Converts a student's report card to and from JSON and text, and counts the figures shown on the
 * examination hub. Reading is strict about identity, totals and grade, but fills in remarks,
 * promotion and status when they are missing. The hub count goes once through the examinations
 * with their marks and cards and relies on the same status texts that the cards carry, so a card
 * read without a status adds to neither the published results nor the average.
 */
#include "features/examinations/domain/report_card.h"

#include "core/services/hybrid/record_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

namespace veltra::examinations {

namespace rj = hybrid::record_json;

// The text is built in three pieces, each with its own numbering from %1 and filled before they
// are joined. Texts go in together in the last call of a piece, so a remark containing "%1" stays
// as typed.
QString ReportCard::toString() const
{
    QStringList lines;
    for (const SubjectMark &line : subjectMarks) {
        lines << line.toString();
    }
    return QStringLiteral("ReportCard(id: %1, schoolId: %2, studentId: %3, classId: %4, sectionId: %5, examId: %6, "
                          "academicYear: %7, term: %8, subjectMarks: [%9], ")
               .arg(id, schoolId, studentId, classId, sectionId, examId, academicYear, term,
                    lines.join(QStringLiteral(", ")))
        + QStringLiteral("totalMarksObtained: %1, totalMaxMarks: %2, percentage: %3, finalGrade: %4, "
                         "passFailStatus: %5, teacherRemarks: %6, principalRemarks: %7, promotionStatus: %8, "
                         "status: %9, ")
              .arg(totalMarksObtained)
              .arg(totalMaxMarks)
              .arg(percentage)
              .arg(finalGrade, passFailStatus, teacherRemarks, principalRemarks, promotionStatus, status)
        + QStringLiteral("createdAt: %1, updatedAt: %2)")
              .arg(rj::isoText(createdAt), updatedAt ? rj::isoText(*updatedAt) : QStringLiteral("null"));
}

Json ReportCard::toJson() const
{
    Json json = Json::object();
    json["id"] = id.toStdString();
    json["schoolId"] = schoolId.toStdString();
    json["studentId"] = studentId.toStdString();
    json["classId"] = classId.toStdString();
    json["sectionId"] = sectionId.toStdString();
    json["examId"] = examId.toStdString();
    json["academicYear"] = academicYear.toStdString();
    json["term"] = term.toStdString();
    // Starts as an explicit array so that a card without subjects is written as an empty list; a
    // default Json would be null, which fromJson refuses.
    Json lines = Json::array();
    for (const SubjectMark &line : subjectMarks) {
        lines.push_back(line.toJson());
    }
    json["subjectMarks"] = std::move(lines);
    json["totalMarksObtained"] = totalMarksObtained;
    json["totalMaxMarks"] = totalMaxMarks;
    json["percentage"] = percentage;
    json["finalGrade"] = finalGrade.toStdString();
    json["passFailStatus"] = passFailStatus.toStdString();
    json["teacherRemarks"] = teacherRemarks.toStdString();
    json["principalRemarks"] = principalRemarks.toStdString();
    json["promotionStatus"] = promotionStatus.toStdString();
    json["status"] = status.toStdString();
    json["createdAt"] = rj::isoText(createdAt).toStdString();
    json["updatedAt"] = rj::isoValue(updatedAt);
    return json;
}

// An exception from a single subject line fails the whole card, so no card comes back with part of
// its subjects.
ReportCard ReportCard::fromJson(const Json &json)
{
    ReportCard card;
    card.id = rj::requiredText(json, "id");
    card.schoolId = rj::requiredText(json, "schoolId");
    card.studentId = rj::requiredText(json, "studentId");
    card.classId = rj::requiredText(json, "classId");
    card.sectionId = rj::requiredText(json, "sectionId");
    card.examId = rj::requiredText(json, "examId");
    card.academicYear = rj::requiredText(json, "academicYear");
    card.term = rj::requiredText(json, "term");
    const auto lines = json.find("subjectMarks");
    if (lines == json.end() || !lines->is_array()) {
        throw std::invalid_argument("\"subjectMarks\" must be a list");
    }
    for (const Json &line : *lines) {
        card.subjectMarks.push_back(SubjectMark::fromJson(line));
    }
    card.totalMarksObtained = int(rj::requiredInt(json, "totalMarksObtained"));
    card.totalMaxMarks = int(rj::requiredInt(json, "totalMaxMarks"));
    const auto percentage = json.find("percentage");
    // Whole numbers are accepted too: 75 is read as 75.0. A number given as text is refused.
    if (percentage == json.end() || !percentage->is_number()) {
        throw std::invalid_argument("\"percentage\" must be a number");
    }
    card.percentage = percentage->get<double>();
    card.finalGrade = rj::requiredText(json, "finalGrade");
    card.passFailStatus = rj::requiredText(json, "passFailStatus");
    card.teacherRemarks = rj::optionalText(json, "teacherRemarks").value_or(QString());
    card.principalRemarks = rj::optionalText(json, "principalRemarks").value_or(QString());
    card.promotionStatus = rj::optionalText(json, "promotionStatus").value_or(QString());
    card.status = rj::optionalText(json, "status").value_or(QStringLiteral("Pending"));
    card.createdAt = rj::requiredDateTime(json, "createdAt");
    card.updatedAt = rj::optionalDateTime(json, "updatedAt");
    return card;
}

// The date decides only between upcoming and pending marks; published results and the average are
// counted for every examination, even one without a valid start date.
ExaminationHubFigures examinationHubFigures(const std::vector<ExaminationHubRecords> &records, const QDate &today)
{
    ExaminationHubFigures figures;
    double percentSum = 0;
    int cardCount = 0;
    for (const ExaminationHubRecords &record : records) {
        const Examination &exam = record.examination;
        // The start is turned into a local calendar date before it is compared with `today`, so
        // the hour plays no part. An examination starting today has already begun, and one without
        // a valid start is neither upcoming nor pending.
        const QDate start = exam.startDate.isValid() ? exam.startDate.toLocalTime().date() : QDate();
        if (start.isValid() && start > today) {
            ++figures.upcoming;
        } else if (start.isValid()) {
            // Counts subjects, not students: one mark by any student, an absent one included,
            // settles a subject. An examination with three subjects and marks in only one adds 2.
            for (const QString &subject : exam.subjects) {
                const bool marked = std::any_of(record.marks.begin(), record.marks.end(),
                                                [&](const StudentMark &mark) { return mark.subject == subject; });
                if (!marked) {
                    ++figures.pendingMarks;
                }
            }
        }
        bool published = false;
        // One published card is enough to count the examination, and it is counted once however
        // many there are. The loop still goes through all cards because the average needs each
        // processed one.
        for (const ReportCard &card : record.cards) {
            published = published || card.status == kReportCardPublished;
            if (card.status == kReportCardPublished || card.status == kReportCardGenerated) {
                percentSum += card.percentage;
                ++cardCount;
            }
        }
        if (published) {
            ++figures.publishedResults;
        }
    }
    // The mean is taken over cards, not over examinations: one card at 90 in one examination and
    // three at 50 in another give 240 / 4 = 60, not 70. Without processed cards the average stays
    // empty, which keeps it apart from a real 0 and avoids dividing by zero.
    if (cardCount > 0) {
        figures.classAverage = percentSum / cardCount;
    }
    return figures;
}

} // namespace veltra::examinations
