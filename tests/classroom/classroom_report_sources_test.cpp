// The report rows of attendance and homework: the fields the reports read, from the module's own rows only.
#include "classroom_test_support.h"

#include "core/reporting/report_data_source.h"
#include "features/attendance/data/attendance_report_sources.h"
#include "features/homework/data/homework_report_sources.h"

using namespace veltra;

namespace {
using ClassroomReportTest = test::ClassroomTest;
} // namespace

// Writes go through the hybrid repositories and reads through ReportDataSource, both over the same
// local database. Each fetch expects one row, which shows that deleted records and other tables
// stay out of the report.
TEST_F(ClassroomReportTest, ReportRowsOfAttendanceAndHomework)
{
    reporting::ReportDataSource source(bootstrap->localDb());
    attendance::registerAttendanceReportSources(source, bootstrap->localDb());
    homework::registerHomeworkReportSources(source, bootstrap->localDb());

    // The id is made during the save, so the expectation below takes it from the returned record
    // instead of a literal.
    const auto saved = wait(attendanceRepo->saveRecord(attendanceOf(QStringLiteral("kid1"), QDateTime(QDate(2026, 3, 5), QTime(0, 0)),
                                                                    attendance::AttendanceStatus::halfDay, QStringLiteral("10"))));
    ASSERT_TRUE(saved.has_value());
    auto created = wait(homeworkRepo->createHomework(homeworkOf(QStringLiteral("Fractions"), QStringLiteral("5"), QStringLiteral("Maths"))));
    ASSERT_TRUE(created.has_value());
    // A second homework is created and then deleted, so the size check of 1 fails if deleted
    // records reach the report.
    auto gone = wait(homeworkRepo->createHomework(homeworkOf(QStringLiteral("Old"), QStringLiteral("5"), QStringLiteral("Maths"))));
    ASSERT_TRUE(gone.has_value());
    ASSERT_TRUE(wait(homeworkRepo->deleteHomework(gone->id)).has_value());
    // Rows of other kinds in other tables never show up.
    ASSERT_TRUE(wait(examRepo->createExamination(examinationOf(QStringLiteral("Unit"), 20))).has_value());

    const auto attendanceRows = wait(source.fetch(QStringLiteral("attendance"), {}, QStringLiteral("s1")));
    ASSERT_EQ(attendanceRows.size(), 1u);
    // The whole object is compared, so an extra field in the row fails the test just like a
    // missing or changed one.
    EXPECT_EQ(attendanceRows[0], (Json {{"id", saved->id.toStdString()}, {"schoolId", "s1"}, {"dateKey", "2026-03-05"},
                                        {"studentId", "kid1"}, {"classId", "10"}, {"status", "halfDay"}}));
    const auto homeworkRows = wait(source.fetch(QStringLiteral("homework"), {}, QStringLiteral("s1")));
    ASSERT_EQ(homeworkRows.size(), 1u);
    EXPECT_EQ(homeworkRows[0], (Json {{"id", created->id.toStdString()}, {"schoolId", "s1"}, {"title", "Fractions"},
                                      {"classId", "5"}, {"subject", "Maths"}, {"dueDate", "2026-03-09T00:00:00.000"}}));
    // The table holds a row of "s1" at this point, so the empty result comes from the school
    // filter.
    EXPECT_TRUE(wait(source.fetch(QStringLiteral("attendance"), {}, QStringLiteral("s2"))).empty());
}
