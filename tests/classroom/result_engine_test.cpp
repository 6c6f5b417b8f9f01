// The result engine: bands with their tolerance, subject pass rules, ranking and the class analytics.
#include "features/examinations/domain/result_engine.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace veltra;
using namespace veltra::examinations;

namespace {

// The tests share this one instance through a const reference, so a test can ask it for results
// but not change it for the next test.
const ExaminationResultEngine &engine()
{
    return ExaminationResultEngine::instance();
}

// The maximum applies to one subject: two subjects under a maximum of 100 give a total out of 200.
// A pass mark of 0 selects the percentage rule, where a subject needs 33 % of the maximum.
Examination examOf(int max, int pass)
{
    Examination e;
    e.id = QStringLiteral("e1");
    e.maxMarks = max;
    e.passingMarks = pass;
    return e;
}

// The mark carries no maximum here; the engine takes it from the examination. Grace is kept apart
// from the obtained marks so that a test can see the two added.
StudentMark markOf(const char *subject, int obtained, int grace = 0, bool absent = false)
{
    StudentMark m;
    m.examId = QStringLiteral("e1");
    m.studentId = QStringLiteral("kid");
    m.subject = QString::fromLatin1(subject);
    m.marksObtained = obtained;
    m.graceMarks = grace;
    m.isAbsent = absent;
    return m;
}

// Builds a result without grading anything, so that a percentage can be set to differences far
// smaller than whole marks would give. The final grade and the rank keep their defaults.
ProcessedStudentResult resultOf(const char *student, double percentage, const char *status = "Pass")
{
    ProcessedStudentResult r;
    r.studentId = QString::fromLatin1(student);
    r.percentage = percentage;
    r.passFailStatus = QString::fromLatin1(status);
    return r;
}

} // namespace

TEST(ResultEngineTest, BandsReachTheirBoundaryWithinTheTolerance)
{
    struct Case
    {
        double percent;
        const char *letter;
        double gpa;
        const char *division;
    };
    // The values sit on a band's lower edge or just under it. 89.9999999995 is 5e-10 short of 90
    // and still earns A+, while 69.999 is 0.001 short of 70 and drops to B, so the tolerance lies
    // between those two distances. It absorbs floating point error without lifting a real
    // shortfall.
    const std::vector<Case> cases {
        {100, "A+", 10, "Distinction"}, {90, "A+", 10, "Distinction"}, {89.9999999995, "A+", 10, "Distinction"},
        {89.99, "A", 9, "First"},       {80, "A", 9, "First"},         {70, "B+", 8, "First"},
        {69.999, "B", 7, "Second"},     {60, "B", 7, "Second"},        {50, "C", 6, "Second"},
        {40, "D", 5, "Third"},          {33, "E", 4, "Pass"},          {32.9999999995, "E", 4, "Pass"},
        {32.99, "F", 0, "Fail"},        {0, "F", 0, "Fail"},           {-5, "F", 0, "Fail"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.percent);
        EXPECT_STREQ(engine().bandForPercent(c.percent).letter, c.letter);
        EXPECT_EQ(engine().letterGrade(false, c.percent), QString::fromLatin1(c.letter));
        // Exact comparison of doubles works because the grade points are whole numbers taken from
        // the band, not computed from the percentage.
        EXPECT_EQ(engine().gpaFromPercent(false, c.percent), c.gpa);
        EXPECT_EQ(engine().divisionFromPercent(false, c.percent), QString::fromLatin1(c.division));
        // The first argument marks the student as failed and overrides the percentage: even 100
        // gives F, 0 points and Fail.
        EXPECT_EQ(engine().letterGrade(true, c.percent), QStringLiteral("F"));
        EXPECT_EQ(engine().gpaFromPercent(true, c.percent), 0.0);
        EXPECT_EQ(engine().divisionFromPercent(true, c.percent), QStringLiteral("Fail"));
    }
    EXPECT_EQ(ExaminationResultEngine::bands().size(), 8u);
    // The pass percentage has to equal the lower edge of the E band, or a student could pass with
    // an F or fail with an E.
    EXPECT_EQ(ExaminationResultEngine::kPassPercent, 33);
}

TEST(ResultEngineTest, GradingOneStudent)
{
    struct Case
    {
        const char *name;
        int max;
        int pass;
        std::vector<StudentMark> marks;
        double percentage;
        const char *grade;
        const char *status;
        // One expected grade for each mark, in the order the marks are passed in.
        std::vector<const char *> lineGrades;
    };
    // The line grade comes from the percentage, the subject's pass from the pass mark, so they can
    // disagree: 25 of 100 with a pass mark of 20 passes but shows F, and (25 + 95) / 200 = 60 %
    // gives B overall. The absent case reaches 200 / 300, which would be a B, yet one failed
    // subject turns the final grade into F. With a maximum of 0 the percentage is 0 and not the
    // result of a division by zero.
    const std::vector<Case> cases {
        {"33 of 100 everywhere, percentage rule", 100, 0, {markOf("Maths", 33), markOf("Science", 33)}, 33, "E", "Pass",
         {"E", "E"}},
        {"39 and 1 grace reach a pass mark of 40", 100, 40, {markOf("Maths", 39, 1), markOf("Science", 90)}, 65, "B",
         "Pass", {"D", "A+"}},
        {"a pass mark under 33 % passes the subject with F on its line", 100, 20,
         {markOf("Maths", 25), markOf("Science", 95)}, 60, "B", "Pass", {"F", "A+"}},
        {"absent fails the student however high the rest", 100, 33,
         {markOf("Maths", 80, 0, true), markOf("Science", 100), markOf("English", 100)}, 200.0 / 3, "F", "Fail",
         {"F", "A+", "A+"}},
        {"a maximum of 0 fails every subject", 0, 0, {markOf("Maths", 10)}, 0, "F", "Fail", {"F"}},
        {"no marks fail", 100, 33, {}, 0, "F", "Fail", {}},
        {"every subject passed but under 33 % overall", 100, 10, {markOf("Maths", 20), markOf("Science", 20)}, 20, "F",
         "Fail", {"F", "F"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = engine().processStudent(examOf(c.max, c.pass), QStringLiteral("kid"), c.marks);
        EXPECT_EQ(r.studentId, QStringLiteral("kid"));
        // 200 / 3 has no exact double, hence the small margin.
        EXPECT_NEAR(r.percentage, c.percentage, 1e-9);
        EXPECT_EQ(r.finalGrade, QString::fromLatin1(c.grade));
        EXPECT_EQ(r.passFailStatus, QString::fromLatin1(c.status));
        EXPECT_EQ(r.promotionEligible, std::string(c.status) == "Pass");
        // Grading one student cannot know the others, so the rank stays 0 until assignRanks sees
        // the whole class.
        EXPECT_EQ(r.rank, 0);
        // Stops the case on a wrong count, because the loop below indexes both lists by the same
        // number.
        ASSERT_EQ(r.subjectMarks.size(), c.lineGrades.size());
        for (size_t i = 0; i < c.lineGrades.size(); ++i) {
            EXPECT_EQ(r.subjectMarks[i].grade, QString::fromLatin1(c.lineGrades[i])) << i;
            EXPECT_EQ(r.subjectMarks[i].maxMarks, c.max);
        }
    }
    // Absent lines count 0 whatever was recorded, grace counts toward the total.
    const auto r = engine().processStudent(examOf(100, 33), QStringLiteral("kid"),
                                           {markOf("Maths", 80, 0, true), markOf("Science", 50, 5)});
    EXPECT_EQ(r.subjectMarks[0].marksObtained, 0);
    EXPECT_TRUE(r.subjectMarks[0].isAbsent);
    // 0 for the absent Maths, 50 for Science and 5 grace.
    EXPECT_EQ(r.totalMarksObtained, 55);
    // An absent subject still counts its full maximum, so absence lowers the percentage: 55 of 200
    // instead of 55 of 100.
    EXPECT_EQ(r.totalMaxMarks, 200);
    EXPECT_EQ(r.division, QStringLiteral("Fail"));
    EXPECT_EQ(r.gpa, 0.0);
    const auto pass = engine().processStudent(examOf(100, 0), QStringLiteral("kid"), {markOf("Maths", 33)});
    EXPECT_EQ(pass.gpa, 4.0);
    // 33 % sits on the edge of the E band, whose division is itself called "Pass".
    EXPECT_EQ(pass.division, QStringLiteral("Pass"));
}

TEST(ResultEngineTest, CompetitionRanking)
{
    // The input is deliberately out of order: assignRanks returns the results sorted from the
    // highest percentage down.
    const auto ranked = engine().assignRanks({resultOf("c", 85), resultOf("a", 91), resultOf("b", 91)});
    ASSERT_EQ(ranked.size(), 3u);
    // Two results share first place, so the second place is skipped and 85 gets its position, 3.
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ((std::vector<int> {ranked[0].rank, ranked[1].rank, ranked[2].rank}), (std::vector<int> {1, 1, 3}));
    EXPECT_EQ(ranked[2].studentId, QStringLiteral("c"));

    // Within 1e-6 of the group's first result: one place; the next distinct percentage takes its position.
    const auto close = engine().assignRanks(
        {resultOf("x", 75.0000001), resultOf("y", 75.0000005), resultOf("z", 70), resultOf("w", 95)});
    EXPECT_EQ(close[0].rank, 1);
    // After 95 come the two values near 75, which differ by 4e-7 and share rank 2; 70 stands
    // fourth and gets rank 4.
    EXPECT_EQ(close[1].rank, 2);
    EXPECT_EQ(close[2].rank, 2);
    EXPECT_EQ(close[3].rank, 4);
    // Measured against the group's first result, not the one before: 80, 80 - 0.8e-6, 80 - 1.6e-6.
    const auto chain = engine().assignRanks({resultOf("p", 80), resultOf("q", 80 - 0.8e-6), resultOf("r", 80 - 1.6e-6)});
    EXPECT_EQ(chain[1].rank, 1);
    // The last value is within 0.8e-6 of its neighbour but 1.6e-6 below the first, so it opens a
    // new group at position 3. Comparing neighbours would let a long chain of tiny steps share one
    // rank.
    EXPECT_EQ(chain[2].rank, 3);
    EXPECT_TRUE(engine().assignRanks({}).empty());
}

TEST(ResultEngineTest, Analytics)
{
    // An empty class still yields the full set of keys with zeros and empty lists, so a reader
    // needs no special case and nothing is divided by the number of students.
    EXPECT_EQ(engine().analytics({}),
              (Json {{"classResultSummary", {{"pass", 0}, {"fail", 0}}}, {"highestMarks", 0}, {"lowestMarks", 0},
                     {"averageMarks", 0}, {"passPercentage", 0.0}, {"failPercentage", 0.0},
                     {"gradeDistribution", Json::object()}, {"weakSubjects", Json::array()},
                     {"strongSubjects", Json::array()}, {"topPerformers", Json::array()}}));

    auto one = engine().processStudent(examOf(100, 33), QStringLiteral("kid"), {markOf("Maths", 70), markOf("Science", 50)});
    const Json single = engine().analytics({one});
    // Highest, lowest and average work on total marks, here 70 + 50, not on percentages.
    EXPECT_EQ(single["highestMarks"], 120);
    EXPECT_EQ(single["lowestMarks"], 120);
    EXPECT_EQ(single["averageMarks"], 120.0);
    EXPECT_EQ(single["passPercentage"], 100.0);
    EXPECT_EQ(single["failPercentage"], 0.0);
    // A subject is strong or weak, never both.
    EXPECT_EQ(single["strongSubjects"], (Json {"Maths"}));
    EXPECT_EQ(single["weakSubjects"], (Json {"Science"}));
    // The result went in with rank 0 and comes out with rank 1: analytics ranks the results itself
    // and does not rely on the caller having done so.
    EXPECT_EQ(single["topPerformers"],
              (Json::array({{{"studentId", "kid"}, {"percentage", 60.0}, {"rank", 1}, {"grade", "B"}}})));
    QStringList keys;
    for (auto it = single.begin(); it != single.end(); ++it) {
        keys << QString::fromStdString(it.key());
    }
    // The Json type iterates in insertion order, so this fixes the order in which analytics writes
    // its keys as well as their names.
    EXPECT_EQ(keys.join(QLatin1Char(',')),
              QStringLiteral("classResultSummary,highestMarks,lowestMarks,averageMarks,passPercentage,failPercentage,"
                             "gradeDistribution,weakSubjects,strongSubjects,topPerformers"));

    std::vector<ProcessedStudentResult> many;
    for (int i = 0; i < 7; ++i) {
        // Over the seven students A averages 60 (30 to 90), B 61, C 90 and D 13 (10 to 16). Strong
        // subjects are listed from the best down, weak ones from the worst up.
        many.push_back(engine().processStudent(examOf(100, 33), QStringLiteral("s%1").arg(i),
                                               {markOf("A", 30 + i * 10), markOf("B", 61), markOf("C", 90), markOf("D", 10 + i)}));
    }
    const Json summary = engine().analytics(many);
    EXPECT_EQ(summary["strongSubjects"], (Json {"C", "B"}));
    EXPECT_EQ(summary["weakSubjects"], (Json {"D", "A"}));
    EXPECT_EQ(summary["topPerformers"].size(), 5u);
    // The best five are chosen by percentage, regardless of passing: D is under 33 for the whole
    // class, so s6 leads with 257 of 400 although it failed.
    EXPECT_EQ(summary["topPerformers"][0]["studentId"], "s6");
    EXPECT_EQ(summary["classResultSummary"], (Json {{"pass", 0}, {"fail", 7}}));
    EXPECT_EQ(summary["gradeDistribution"], (Json {{"F", 7}}));
}

// The summary's five best are the first five of the ranking, with its ranks, whatever order the results
// come in: ties straddling the fifth place, near-equal percentages and fewer than five results.
TEST(ResultEngineTest, TopPerformersAreTheFirstFiveOfTheRanking)
{
    std::vector<double> many;
    // Yields multiples of 5 from 0 to 60, repeating every 13 results. 60 and 55 occur three times
    // each, so the 55s take places four to six and straddle the cut after the fifth.
    for (int i = 0; i < 40; ++i) {
        many.push_back(double(i * 7 % 13) * 5);
    }
    // In the first case five results of 91 fill all five places and 85 is left out. In the third,
    // steps of 0.8e-6 pair up into groups with ranks 1, 1, 3, 3, 5, and the sixth value shares
    // rank 5 but falls outside the cut.
    const std::vector<std::vector<double>> cases = {
        {85, 91, 91, 60, 91, 70, 91, 91, 50},
        {75.0000001, 75.0000005, 70, 95, 75.0000009, 75, 75.0000002},
        {79, 80 - 4e-6, 80 - 3.2e-6, 80 - 2.4e-6, 80 - 1.6e-6, 80 - 0.8e-6, 80},
        {40, 90, 40},
        many,
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(c);
        std::vector<ProcessedStudentResult> results;
        std::vector<std::string> names;
        for (size_t i = 0; i < cases[c].size(); ++i) {
            names.push_back("k" + std::to_string(i));
            results.push_back(resultOf(names.back().c_str(), cases[c][i]));
        }
        // The expectation comes from assignRanks itself, so analytics must also agree with it on
        // which of several tied students come first.
        const auto ranked = engine().assignRanks(results);
        Json expected = Json::array();
        for (size_t i = 0; i < ranked.size() && i < 5; ++i) {
            expected.push_back(Json {{"studentId", ranked[i].studentId.toStdString()},
                                     {"percentage", ranked[i].percentage},
                                     {"rank", ranked[i].rank},
                                     {"grade", ranked[i].finalGrade.toStdString()}});
        }
        EXPECT_EQ(engine().analytics(results)["topPerformers"], expected);
    }
}

TEST(ResultEngineTest, ReportCardMapAndSubjectLines)
{
    auto r = engine().processStudent(examOf(50, 20), QStringLiteral("kid"), {markOf("Maths", 45)});
    // Set by hand because processStudent leaves the rank at 0, and the card should show that it is
    // carried over.
    r.rank = 2;
    const Json card = r.toReportCardMap(QStringLiteral("c1"), QStringLiteral("s1"), QStringLiteral("10"),
                                        QStringLiteral("A"), QStringLiteral("e1"), QStringLiteral("2025-26"),
                                        QStringLiteral("Term 1"));
    QStringList keys;
    for (auto it = card.begin(); it != card.end(); ++it) {
        keys << QString::fromStdString(it.key());
    }
    // The order of the card's keys is part of what is checked, not just their presence.
    EXPECT_EQ(keys.join(QLatin1Char(',')),
              QStringLiteral("id,schoolId,studentId,classId,sectionId,examId,academicYear,term,subjectMarks,"
                             "totalMarksObtained,totalMaxMarks,percentage,finalGrade,gpa,division,passFailStatus,"
                             "promotionStatus,rank,teacherRemarks,principalRemarks,status"));
    EXPECT_EQ(card["subjectMarks"],
              (Json::array({{{"subject", "Maths"}, {"marksObtained", 45}, {"maxMarks", 50}, {"grade", "A+"}, {"isAbsent", false}}})));
    EXPECT_EQ(card["promotionStatus"], "Eligible");
    EXPECT_EQ(card["rank"], 2);
    EXPECT_EQ(card["status"], "Generated");
    EXPECT_EQ(card["percentage"], 90.0);

    // A fractional mark is cut, not rounded: 45.7 reads as 45. A missing "isAbsent" means present,
    // whereas a missing "marksObtained" below is an error, since guessing 0 would silently fail
    // the student.
    const SubjectMark line = SubjectMark::fromJson(Json {{"subject", "Maths"}, {"marksObtained", 45.7}, {"maxMarks", 50}, {"grade", "A"}});
    EXPECT_EQ(line.marksObtained, 45);
    EXPECT_FALSE(line.isAbsent);
    EXPECT_EQ(line.toString(), QStringLiteral("SubjectMark(subject: Maths, marksObtained: 45, maxMarks: 50, grade: A, isAbsent: false)"));
    EXPECT_THROW(SubjectMark::fromJson(Json {{"subject", "Maths"}, {"maxMarks", 50}, {"grade", "A"}}), std::invalid_argument);
}
