/*
 * Checks how a roster is grouped into figures per class and per section. Students may name their
 * class or section by id or by name in any letter case, and those that match nothing still get a
 * row. Each test passes plain lists to one function and compares the rows by position, so the
 * order of the result is checked as well.
 */
#include "features/students/presentation/student_class_stats.h"

#include <gtest/gtest.h>

namespace veltra::students {
namespace {

// The texts are stored as given, so untidy values such as " BOY " reach the counting code
// unchanged.
Student statsStudent(const char *id, const char *classId, const char *section, const char *gender, bool active = true)
{
    Student s;
    s.id = QString::fromLatin1(id);
    s.classId = QString::fromLatin1(classId);
    s.sectionId = QString::fromLatin1(section);
    s.gender = QString::fromLatin1(gender);
    s.active = active;
    return s;
}

TEST(StudentClassStatsTest, ClassesCountTheirStudentsByIdOrByName)
{
    const std::vector<structure::ClassEntity> classes {
        {QStringLiteral("cls_s1_class_6"), QStringLiteral("s1"), {}, QStringLiteral("Class 6"), 9, true},
        {QStringLiteral("cls_s1_class_5"), QStringLiteral("s1"), {}, QStringLiteral("Class 5"), 8, true},
    };
    const std::vector<structure::Section> sections {
        {QStringLiteral("sec_5_a"), QStringLiteral("cls_s1_class_5"), QStringLiteral("A"), true},
        {QStringLiteral("sec_5_b"), QStringLiteral("cls_s1_class_5"), QStringLiteral("B"), true},
    };
    const std::vector<Student> roster {
        statsStudent("1", "cls_s1_class_5", "sec_5_a", " BOY "),
        statsStudent("2", "Class 5", "sec_5_b", "f"),
        statsStudent("3", "class 5", "", "Other", false),
        statsStudent("4", "", "", "Male"),
        statsStudent("5", "Class 9", "X", "Female"),
    };
    // Class 6 is passed first, but rank 8 sorts before rank 9.
    const auto stats = studentClassStats(classes, roster, sections);
    ASSERT_EQ(stats.size(), 4U);
    EXPECT_EQ(stats[0].classId, "cls_s1_class_5");
    EXPECT_EQ(stats[0].rank, 8);
    // Student 1 matches by id, 2 and 3 by name. "Other" is neither boy nor girl, so the total of 3
    // exceeds boys plus girls, and student 3 is not active.
    EXPECT_EQ(stats[0].total, 3);
    EXPECT_EQ(stats[0].boys, 1);
    EXPECT_EQ(stats[0].girls, 1);
    EXPECT_EQ(stats[0].active, 2);
    EXPECT_EQ(stats[0].sectionCount, 2);
    EXPECT_EQ(stats[1].className, "Class 6");
    EXPECT_EQ(stats[1].total, 0);
    // Values that match no class keep their own key, with rank 999; no class at all is "_unassigned".
    EXPECT_EQ(stats[2].classId, "Class 9");
    EXPECT_EQ(stats[2].rank, 999);
    // No known section belongs to "Class 9"; the one counted is the "X" its student carries.
    EXPECT_EQ(stats[2].sectionCount, 1);
    EXPECT_EQ(stats[3].classId, "_unassigned");
    EXPECT_EQ(stats[3].className, "_unassigned");
    EXPECT_EQ(stats[3].boys, 1);
}

TEST(StudentClassStatsTest, SectionsOfAClassAndTheUnassigned)
{
    const std::vector<structure::Section> sections {
        {QStringLiteral("sec_a"), QStringLiteral("c5"), QStringLiteral("A"), true},
        {QStringLiteral("sec_b"), QStringLiteral("c5"), QStringLiteral("B"), true},
        {QStringLiteral("sec_x"), QStringLiteral("c6"), QStringLiteral("A"), true},
    };
    const std::vector<Student> roster {
        statsStudent("1", "c5", "sec_a", "Male"),
        statsStudent("2", "C5", "A", "Female"),
        statsStudent("3", "c5", "", "Female"),
        statsStudent("4", "c6", "sec_x", "Male"),
    };
    const auto stats = studentSectionStats(QStringLiteral("c5"), roster, sections);
    ASSERT_EQ(stats.size(), 3U);
    EXPECT_EQ(stats[0].sectionId, "sec_a");
    // Student 2 names class "C5" and section "A". That resolves to sec_a, not to sec_x, which is
    // also called "A" but belongs to c6.
    EXPECT_EQ(stats[0].total, 2);
    EXPECT_EQ(stats[0].girls, 1);
    // A section without students keeps its row.
    EXPECT_EQ(stats[1].total, 0);
    EXPECT_EQ(stats[2].sectionId, "_none");
    EXPECT_EQ(stats[2].sectionName, "Unassigned");
    EXPECT_EQ(stats[2].total, 1);
}

} // namespace
} // namespace veltra::students
