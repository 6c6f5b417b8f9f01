/*
 * Turns raw marks into graded results, ranks them and sums up a whole set of them as JSON.
 * processStudent filters the marks, grades each subject, then derives grade, GPA, division and
 * status from one percentage and one failed flag. It leaves the rank at 0, and assignRanks fills
 * it in once the results of a group are together. analytics takes processed results and works out
 * its own leading ranks, so it does not need assignRanks to run first. The engine holds no
 * changing state: the band table and the shared instance are built once and stay constant.
 */
#include "features/examinations/domain/result_engine.h"

#include "core/services/hybrid/record_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <stdexcept>

namespace veltra::examinations {

namespace rj = hybrid::record_json;

namespace {

// analytics recognises a pass by this word, ignoring case; with another word here it would count
// passing results as failed.
const QString kPass = QStringLiteral("Pass");
const QString kFail = QStringLiteral("Fail");

} // namespace

QString SubjectMark::toString() const
{
    return QStringLiteral("SubjectMark(subject: %1, marksObtained: %2, maxMarks: %3, grade: %4, isAbsent: %5)")
        .arg(subject)
        .arg(marksObtained)
        .arg(maxMarks)
        .arg(grade, isAbsent ? QStringLiteral("true") : QStringLiteral("false"));
}

// Writes the keys that fromJson reads, so a renamed key must change in both.
Json SubjectMark::toJson() const
{
    Json json = Json::object();
    json["subject"] = subject.toStdString();
    json["marksObtained"] = marksObtained;
    json["maxMarks"] = maxMarks;
    json["grade"] = grade.toStdString();
    json["isAbsent"] = isAbsent;
    return json;
}

SubjectMark SubjectMark::fromJson(const Json &json)
{
    // Tested before any key is read, so that a list or a plain value is reported as such and not
    // as a missing subject.
    if (!json.is_object()) {
        throw std::invalid_argument("a subject line must be a map");
    }
    SubjectMark line;
    line.subject = rj::requiredText(json, "subject");
    line.marksObtained = int(rj::requiredInt(json, "marksObtained"));
    line.maxMarks = int(rj::requiredInt(json, "maxMarks"));
    line.grade = rj::requiredText(json, "grade");
    line.isAbsent = rj::optionalBool(json, "isAbsent", false);
    return line;
}

// The result knows only its student, so the caller supplies the other identifiers. The rank is
// written as it stands: a result that has not been through assignRanks yields a card with rank 0.
Json ProcessedStudentResult::toReportCardMap(const QString &reportCardId, const QString &schoolId,
                                             const QString &classId, const QString &sectionId, const QString &examId,
                                             const QString &academicYear, const QString &term) const
{
    Json card = Json::object();
    card["id"] = reportCardId.toStdString();
    card["schoolId"] = schoolId.toStdString();
    card["studentId"] = studentId.toStdString();
    card["classId"] = classId.toStdString();
    card["sectionId"] = sectionId.toStdString();
    card["examId"] = examId.toStdString();
    card["academicYear"] = academicYear.toStdString();
    card["term"] = term.toStdString();
    Json lines = Json::array();
    for (const SubjectMark &line : subjectMarks) {
        lines.push_back(line.toJson());
    }
    card["subjectMarks"] = std::move(lines);
    card["totalMarksObtained"] = totalMarksObtained;
    card["totalMaxMarks"] = totalMaxMarks;
    card["percentage"] = percentage;
    card["finalGrade"] = finalGrade.toStdString();
    card["gpa"] = gpa;
    card["division"] = division.toStdString();
    card["passFailStatus"] = passFailStatus.toStdString();
    card["promotionStatus"] = promotionEligible ? "Eligible" : "NotEligible";
    card["rank"] = rank;
    card["teacherRemarks"] = "";
    card["principalRemarks"] = "";
    card["status"] = "Generated";
    return card;
}

// The order is part of the contract: bandForPercent takes the first row that fits, so rows must
// fall from the highest minimum to 0, with the failing band last as its fallback. The table is
// static, so references to its rows stay valid after the call.
const std::array<GradeBand, 8> &ExaminationResultEngine::bands()
{
    static const std::array<GradeBand, 8> kBands {{
        {90, "A+", 10, "Distinction"},
        {80, "A", 9, "First"},
        {70, "B+", 8, "First"},
        {60, "B", 7, "Second"},
        {50, "C", 6, "Second"},
        {40, "D", 5, "Third"},
        {33, "E", 4, "Pass"},
        {0, "F", 0, "Fail"},
    }};
    return kBands;
}

const ExaminationResultEngine &ExaminationResultEngine::instance()
{
    static const ExaminationResultEngine engine;
    return engine;
}

// With the tolerance, 79.9999999999 reaches the 80 band and gets "A", while 79.99 stays at "B+". A
// value that fits no row, such as a negative one or NaN, falls through to the last band.
const GradeBand &ExaminationResultEngine::bandForPercent(double percent) const
{
    // The bands are listed highest first.
    const double reached = percent + kBoundaryTolerance;
    for (const GradeBand &band : bands()) {
        if (band.minPercent <= reached) {
            return band;
        }
    }
    return bands().back();
}

// The failed flag overrides the percentage here and in the next two methods. A student at 85 % who
// failed one subject gets "F", GPA 0 and "Fail", so all three must be given the same flag.
QString ExaminationResultEngine::letterGrade(bool failed, double percent) const
{
    return failed ? QStringLiteral("F") : QString::fromLatin1(bandForPercent(percent).letter);
}

double ExaminationResultEngine::gpaFromPercent(bool failed, double percent) const
{
    return failed ? 0.0 : bandForPercent(percent).gpa;
}

QString ExaminationResultEngine::divisionFromPercent(bool failed, double percent) const
{
    return failed ? kFail : QString::fromLatin1(bandForPercent(percent).division);
}

// For example, with a maximum of 100 and a passing mark of 40, marks of 90 and 35 give 125 of 200,
// or 62.5 %. The 35 fails its subject, so the whole result is "F" with GPA 0, although 62.5 %
// alone would be a "B".
ProcessedStudentResult ExaminationResultEngine::processStudent(const Examination &examination,
                                                               const QString &studentId,
                                                               const std::vector<StudentMark> &marks) const
{
    const int max = examination.maxMarks;
    const int pass = examination.passingMarks;
    ProcessedStudentResult result;
    result.studentId = studentId;
    // A subject counts once: of a mark stored twice by an earlier release, the newer. Only the examination's
    // subjects count: a mark of a subject it no longer lists (renamed or dropped after the mark was entered) is
    // on no card and in no total.
    std::vector<StudentMark> subjects = oneMarkEach(marks);
    // Without this test an examination that lists no subjects would lose all its marks, since
    // none_of is true for an empty range.
    if (!examination.subjects.isEmpty()) {
        std::erase_if(subjects, [&examination](const StudentMark &mark) {
            // Outer spaces are ignored but case is not: "Maths " matches "Maths", "maths" does
            // not.
            return std::none_of(examination.subjects.begin(), examination.subjects.end(),
                                [&mark](const QString &subject) { return subject.trimmed() == mark.subject.trimmed(); });
        });
    }
    result.subjectMarks.reserve(subjects.size());
    bool anyFailed = false;
    for (const StudentMark &mark : subjects) {
        // An absence scores 0 whatever marks are stored with it. Grace marks count towards both
        // the pass and the totals.
        const int obtained = mark.isAbsent ? 0 : mark.marksObtained + mark.graceMarks;
        // A maximum of 0 or less fails the subject, which also keeps the division below from
        // running with a zero divisor.
        bool passes = !mark.isAbsent && max > 0;
        if (passes) {
            // A passing mark above 0 is compared with the raw marks. Otherwise the percentage rule
            // applies: with a maximum of 50, 17 marks are 34 % and pass, 16 are 32 % and fail.
            passes = pass > 0 ? obtained >= pass : double(obtained) / max * 100 + kBoundaryTolerance >= kPassPercent;
        }
        const double subjectPercent = max > 0 ? double(obtained) / max * 100 : 0.0;
        SubjectMark line;
        line.subject = mark.subject;
        line.marksObtained = obtained;
        line.maxMarks = max;
        // The band letter is used only for a pass: 36 of 100 lies in the "E" band, but with a
        // passing mark of 40 the line shows "F".
        line.grade = passes ? QString::fromLatin1(bandForPercent(subjectPercent).letter) : QStringLiteral("F");
        line.isAbsent = mark.isAbsent;
        result.subjectMarks.push_back(std::move(line));
        result.totalMarksObtained += obtained;
        // An absent subject still adds its maximum, so 80 of 100 in one subject and an absence in
        // another make 40 %, not 80 %.
        result.totalMaxMarks += max;
        anyFailed = anyFailed || !passes;
    }
    result.percentage = result.totalMaxMarks > 0 ? double(result.totalMarksObtained) / result.totalMaxMarks * 100 : 0.0;
    // Passing each subject is not enough. With a passing mark of 30, marks of 31 and 32 out of 100
    // both pass, yet the overall 31.5 % fails. A student with no counted marks has 0 % and fails
    // here too.
    const bool failed = anyFailed || result.percentage + kBoundaryTolerance < kPassPercent;
    result.finalGrade = letterGrade(failed, result.percentage);
    result.gpa = gpaFromPercent(failed, result.percentage);
    result.division = divisionFromPercent(failed, result.percentage);
    result.passFailStatus = failed ? kFail : kPass;
    result.promotionEligible = !failed;
    result.rank = 0;
    return result;
}

std::vector<ProcessedStudentResult> ExaminationResultEngine::assignRanks(std::vector<ProcessedStudentResult> results) const
{
    std::stable_sort(results.begin(), results.end(),
                     [](const ProcessedStudentResult &a, const ProcessedStudentResult &b) { return a.percentage > b.percentage; });
    int groupRank = 1;
    double reference = 0;
    for (size_t i = 0; i < results.size(); ++i) {
        if (i == 0 || std::abs(results[i].percentage - reference) > kRankTolerance) {
            groupRank = int(i) + 1;
            reference = results[i].percentage;
        }
        results[i].rank = groupRank;
    }
    return results;
}

Json ExaminationResultEngine::analytics(const std::vector<ProcessedStudentResult> &results) const
{
    Json out = Json::object();
    // Returns the same keys as a filled summary, and keeps the averages below from dividing by
    // zero.
    if (results.empty()) {
        out["classResultSummary"] = Json {{"pass", 0}, {"fail", 0}};
        out["highestMarks"] = 0;
        out["lowestMarks"] = 0;
        out["averageMarks"] = 0;
        out["passPercentage"] = 0.0;
        out["failPercentage"] = 0.0;
        out["gradeDistribution"] = Json::object();
        out["weakSubjects"] = Json::array();
        out["strongSubjects"] = Json::array();
        out["topPerformers"] = Json::array();
        return out;
    }
    int passed = 0;
    int failed = 0;
    double sum = 0;
    // Both start values lie outside real totals and mean that nothing has been seen; they are
    // turned into 0 when written out.
    qint64 highest = -1;
    double lowest = 1e12;
    Json distribution = Json::object();
    // Subjects in order of first appearance.
    std::vector<std::pair<QString, std::vector<int>>> subjects;
    // Maps a subject to its position in the vector. The map alone would sort by name and lose the
    // order of first appearance, which decides ties in the averages.
    std::map<QString, size_t> subjectIndex;
    for (const ProcessedStudentResult &result : results) {
        if (result.passFailStatus.toLower() == QLatin1String("pass")) {
            ++passed;
        } else {
            ++failed;
        }
        sum += result.totalMarksObtained;
        highest = std::max<qint64>(highest, result.totalMarksObtained);
        lowest = std::min<double>(lowest, result.totalMarksObtained);
        const std::string grade = result.finalGrade.toStdString();
        distribution[grade] = distribution.value(grade, 0) + 1;
        for (const SubjectMark &line : result.subjectMarks) {
            auto [it, added] = subjectIndex.try_emplace(line.subject, subjects.size());
            if (added) {
                subjects.emplace_back(line.subject, std::vector<int> {});
            }
            // The zero of an absent student is included and lowers the subject's average.
            subjects[it->second].second.push_back(line.marksObtained);
        }
    }
    const int n = passed + failed;
    std::vector<std::pair<QString, double>> averages;
    averages.reserve(subjects.size());
    for (const auto &[name, marks] : subjects) {
        double total = 0;
        for (const int m : marks) {
            total += m;
        }
        averages.emplace_back(name, marks.empty() ? 0.0 : total / double(marks.size()));
    }
    std::stable_sort(averages.begin(), averages.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    // A subject is strong or weak, never both: each list takes at most half of the subjects (an odd middle
    // subject is neither).
    const size_t listed = std::min<size_t>(3, averages.size() / 2);
    Json strong = Json::array();
    for (size_t i = 0; i < listed; ++i) {
        strong.push_back(averages[i].first.toStdString());
    }
    Json weak = Json::array();
    for (size_t i = 0; i < listed; ++i) {
        // Read from the end, so the weakest subject comes first.
        weak.push_back(averages[averages.size() - 1 - i].first.toStdString());
    }
    // The five best as assignRanks orders and ranks them: a rank depends only on the results before it in
    // that order, so a partial sort of positions (ties in the given order) gives the same five and ranks
    // without copying or sorting every result.
    Json top = Json::array();
    std::vector<size_t> order(results.size());
    std::iota(order.begin(), order.end(), size_t(0));
    const size_t shown = std::min<size_t>(order.size(), 5);
    std::partial_sort(order.begin(), order.begin() + std::ptrdiff_t(shown), order.end(), [&](size_t a, size_t b) {
        return results[a].percentage > results[b].percentage
            || (!(results[b].percentage > results[a].percentage) && a < b);
    });
    int groupRank = 1;
    double reference = 0;
    for (size_t i = 0; i < shown; ++i) {
        const ProcessedStudentResult &result = results[order[i]];
        if (i == 0 || std::abs(result.percentage - reference) > kRankTolerance) {
            groupRank = int(i) + 1;
            reference = result.percentage;
        }
        top.push_back(Json {{"studentId", result.studentId.toStdString()},
                            {"percentage", result.percentage},
                            {"rank", groupRank},
                            {"grade", result.finalGrade.toStdString()}});
    }
    out["classResultSummary"] = Json {{"pass", passed}, {"fail", failed}};
    out["highestMarks"] = highest < 0 ? 0 : highest;
    out["lowestMarks"] = lowest > 1e11 ? qint64(0) : qint64(lowest);
    // The mean of the students' total marks, not of their percentages.
    out["averageMarks"] = sum / n;
    out["passPercentage"] = double(passed) / n * 100;
    out["failPercentage"] = double(failed) / n * 100;
    out["gradeDistribution"] = std::move(distribution);
    out["weakSubjects"] = std::move(weak);
    out["strongSubjects"] = std::move(strong);
    out["topPerformers"] = std::move(top);
    return out;
}

} // namespace veltra::examinations
